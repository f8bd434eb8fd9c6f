// The compare cache shared by every copy of a QueryEngine, and the memo of slice candidates that
// lets a repeated roll-up skip its scan.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/dimension_key.h"
#include "query/lru_map.h"
#include "query/result_types.h"

namespace vorn::query {

// State of a side answered by summing several stored distributions. For a fixed variable and
// slice the contributors only ever grow in number (objects are appended, never removed) and each
// contributor's version only grows, so (contributors, version_sum) changes whenever any
// contributor receives new data: a cached result can never be served stale.
struct RollUpState {
  core::DimensionKey slice;
  std::uint64_t contributors = 0;
  std::uint64_t version_sum = 0;
  friend bool operator==(const RollUpState&, const RollUpState&) = default;
};

// The order of the sides matters. Exact sides carry no roll-up state; for a rolled-up side the
// id and version are those of its first contributor.
struct CompareCacheKey {
  std::uint64_t id_a = 0;
  std::uint64_t version_a = 0;
  std::uint64_t id_b = 0;
  std::uint64_t version_b = 0;
  std::optional<RollUpState> rollup_a;
  std::optional<RollUpState> rollup_b;
  friend bool operator==(const CompareCacheKey&, const CompareCacheKey&) = default;
};

struct CompareCacheKeyHash {
  std::size_t operator()(const CompareCacheKey& key) const;
};

// Positions, in the database's distribution list, of the distributions of one variable inside
// one slice, as found by scanning the first `scanned` objects of that variable.
struct SliceCandidates {
  std::size_t scanned = 0;
  std::uint64_t last_scanned_id = 0;  // guards against a memo that belongs to another database
  std::vector<std::size_t> positions;
};

struct SliceCacheKey {
  std::string variable;
  core::DimensionKey slice;
  friend bool operator==(const SliceCacheKey&, const SliceCacheKey&) = default;
};

struct SliceCacheKeyHash {
  std::size_t operator()(const SliceCacheKey& key) const;
};

class SliceCache {
 public:
  static constexpr std::size_t kCapacity = 4096;
  static constexpr std::size_t kPositionBudget = std::size_t{1} << 22;  // 32 MiB of positions

  SliceCache() : map_(kCapacity, kPositionBudget) {}

  std::shared_ptr<const SliceCandidates> get(const SliceCacheKey& key);
  void put(SliceCacheKey key, std::shared_ptr<const SliceCandidates> candidates);

 private:
  std::mutex mutex_;
  LruMap<SliceCacheKey, std::shared_ptr<const SliceCandidates>, SliceCacheKeyHash> map_;
};

class QueryCache {
 public:
  static constexpr std::size_t kDefaultCapacity = 10000;

  explicit QueryCache(std::size_t capacity = kDefaultCapacity) : compare_(capacity) {}

  // Each holds the mutex for the one map operation only. (A std::mutex cannot be left in a
  // failed state by a holder, so there is no unusable-lock path to handle.)
  std::optional<CompareResult> get_compare(const CompareCacheKey& key);
  void put_compare(CompareCacheKey key, CompareResult result);

  std::size_t size();
  std::size_t capacity() const { return compare_.capacity(); }

  SliceCache& slices() { return slices_; }

 private:
  std::mutex mutex_;
  LruMap<CompareCacheKey, CompareResult, CompareCacheKeyHash> compare_;
  SliceCache slices_;
};

}  // namespace vorn::query
