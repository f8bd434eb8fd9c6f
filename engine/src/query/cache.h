// The compare cache shared by every copy of a QueryEngine, and the postings that let a repeated
// roll-up find its contributors without a scan.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/dimension_key.h"
#include "core/distribution.h"
#include "query/info_types.h"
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

// Cache-key half of a planned side: (id, version, roll-up state). Equal states stand for equal
// contents, so two pairs of equal states compare alike.
struct SideState {
  std::uint64_t id = 0;
  std::uint64_t version = 0;
  std::optional<RollUpState> rollup;
  friend bool operator==(const SideState&, const SideState&) = default;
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

// Where the objects of one variable stand (positions in the database's distribution list, in
// storage order), by the value they hold for one dimension. Built from the first `scanned`
// objects of the variable; objects without the dimension appear in no list.
struct DimensionPostings {
  using Positions = std::shared_ptr<const std::vector<std::size_t>>;
  std::size_t scanned = 0;
  std::uint64_t last_scanned_id = 0;  // guards against postings of another database
  std::unordered_map<std::string, Positions> by_value;
};

struct PostingsKey {
  std::string variable;
  std::string dimension;
  friend bool operator==(const PostingsKey&, const PostingsKey&) = default;
};

struct PostingsKeyHash {
  std::size_t operator()(const PostingsKey& key) const;
};

// Lets repeated roll-ups find their contributors without scanning the variable again.
class PostingsCache {
 public:
  static constexpr std::size_t kCapacity = 1024;
  static constexpr std::size_t kPositionBudget = std::size_t{1} << 23;  // 64 MiB of positions

  PostingsCache() : map_(kCapacity, kPositionBudget) {}

  std::shared_ptr<const DimensionPostings> get(const PostingsKey& key);
  void put(PostingsKey key, std::shared_ptr<const DimensionPostings> postings);

 private:
  std::mutex mutex_;
  LruMap<PostingsKey, std::shared_ptr<const DimensionPostings>, PostingsKeyHash> map_;
};

// A rolled-up side identified by its first contributor and its roll-up state, which together fix
// its contents (see RollUpState).
struct RollUpKey {
  std::uint64_t first_id = 0;
  RollUpState state;
  friend bool operator==(const RollUpKey&, const RollUpKey&) = default;
};

struct RollUpKeyHash {
  std::size_t operator()(const RollUpKey& key) const;
};

// Summed sides kept for reuse, so a slice compared against many others (pairwise, track) is
// summed once.
class RollUpCache {
 public:
  static constexpr std::size_t kCapacity = 1024;
  static constexpr std::size_t kCountBudget = std::size_t{1} << 22;  // bins or categories held

  RollUpCache() : map_(kCapacity, kCountBudget) {}

  std::shared_ptr<const core::DistributionObject> get(const RollUpKey& key);
  void put(RollUpKey key, std::shared_ptr<const core::DistributionObject> merged);

 private:
  std::mutex mutex_;
  LruMap<RollUpKey, std::shared_ptr<const core::DistributionObject>, RollUpKeyHash> map_;
};

// Which matrix a pairwise comparison fills: the variable, the dimension whose values it pairs, and
// whether its cells hold Wasserstein distances (the only thing the metric's name decides).
struct PairwiseKey {
  std::string variable;
  std::string dimension;
  bool wasserstein = false;
  friend bool operator==(const PairwiseKey&, const PairwiseKey&) = default;
};

struct PairwiseKeyHash {
  std::size_t operator()(const PairwiseKey& key) const;
};

// A finished matrix with the state of the side behind each of its values: a cell between two
// values whose sides are unchanged is still the comparison those sides give.
struct PairwiseMatrix {
  PairwiseResult result;
  std::vector<SideState> sides;  // indexed like result.values
};

// Whole pairwise matrices, which hold far more results than the compare cache and would otherwise
// be evicted by their own statement. One entry per key: a recomputed matrix replaces the last.
class PairwiseCache {
 public:
  static constexpr std::size_t kDefaultCapacity = 8;
  // Two matrices of the largest dimension pairwise accepts (2048 values, 32 MiB each).
  static constexpr std::size_t kDefaultByteBudget = std::size_t{64} << 20;

  explicit PairwiseCache(std::size_t capacity = kDefaultCapacity,
                         std::size_t byte_budget = kDefaultByteBudget)
      : map_(capacity, byte_budget) {}

  std::shared_ptr<const PairwiseMatrix> get(const PairwiseKey& key);
  void put(PairwiseKey key, std::shared_ptr<const PairwiseMatrix> matrix);
  std::size_t size();

 private:
  std::mutex mutex_;
  LruMap<PairwiseKey, std::shared_ptr<const PairwiseMatrix>, PairwiseKeyHash> map_;
};

class QueryCache {
 public:
  static constexpr std::size_t kDefaultCapacity = 10000;
  // Results of variables with very many categories carry long shift lists; this bounds the
  // memory they can hold together, below the entry capacity.
  static constexpr std::size_t kShiftBudget = std::size_t{1} << 21;

  explicit QueryCache(std::size_t capacity = kDefaultCapacity) : compare_(capacity, kShiftBudget) {}

  // Each holds the mutex for the one map operation only. (A std::mutex cannot be left in a
  // failed state by a holder, so there is no unusable-lock path to handle.)
  std::optional<CompareResult> get_compare(const CompareCacheKey& key);
  void put_compare(CompareCacheKey key, CompareResult result);

  std::size_t size();
  std::size_t capacity() const { return compare_.capacity(); }
  // Results offered by put_compare since the cache was made, kept or not: the comparisons that
  // were computed because no cache could answer them.
  std::uint64_t puts() const { return puts_.load(std::memory_order_relaxed); }

  PostingsCache& postings() { return postings_; }
  RollUpCache& rollups() { return rollups_; }
  PairwiseCache& pairwise() { return pairwise_; }

 private:
  std::mutex mutex_;
  LruMap<CompareCacheKey, CompareResult, CompareCacheKeyHash> compare_;
  std::atomic<std::uint64_t> puts_ = 0;
  PostingsCache postings_;
  RollUpCache rollups_;
  PairwiseCache pairwise_;
};

}  // namespace vorn::query
