/*
 * Hashes the cache keys and implements the cache wrappers, each of which guards an LruMap with its
 * own mutex. The hashes fold every field into a seed in order, and an optional roll-up state mixes
 * a 0 or 1 tag first. Each put works out a weight before taking the lock (bytes, counts held or
 * shift entries) and hands it to the LruMap along with the entry.
 */
#include "query/cache.h"

#include <functional>
#include <string_view>
#include <variant>

namespace vorn::query {
namespace {

void mix(std::size_t& seed, std::size_t value) {
  // The mixing is order-sensitive: mixing a then b differs from mixing b then a, which keeps the
  // two sides of a compare key apart.
  seed ^= value + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2);
}

void mix_key(std::size_t& seed, const core::DimensionKey& key) {
  for (const auto& [name, value] : key) {
    mix(seed, std::hash<std::string_view>{}(name));
    mix(seed, std::hash<std::string_view>{}(value));
  }
  // Mixing the pair count last separates keys of different lengths.
  mix(seed, key.size());
}

void mix_rollup(std::size_t& seed, const std::optional<RollUpState>& rollup) {
  if (!rollup) {
    // The 0 tag for an absent roll-up and the 1 tag before a present one keep an exact side apart
    // from a roll-up whose fields happen to hash alike.
    mix(seed, 0);
    return;
  }
  mix(seed, 1);
  mix_key(seed, rollup->slice);
  mix(seed, rollup->contributors);
  mix(seed, rollup->version_sum);
}

}  // namespace

std::size_t CompareCacheKeyHash::operator()(const CompareCacheKey& key) const {
  std::size_t seed = 0;
  mix(seed, key.id_a);
  mix(seed, key.version_a);
  mix(seed, key.id_b);
  mix(seed, key.version_b);
  mix_rollup(seed, key.rollup_a);
  mix_rollup(seed, key.rollup_b);
  return seed;
}

std::size_t PostingsKeyHash::operator()(const PostingsKey& key) const {
  std::size_t seed = std::hash<std::string_view>{}(key.variable);
  mix(seed, std::hash<std::string_view>{}(key.dimension));
  return seed;
}

std::size_t RollUpKeyHash::operator()(const RollUpKey& key) const {
  std::size_t seed = key.first_id;
  mix_rollup(seed, key.state);
  return seed;
}

std::size_t PairwiseKeyHash::operator()(const PairwiseKey& key) const {
  std::size_t seed = std::hash<std::string_view>{}(key.variable);
  mix(seed, std::hash<std::string_view>{}(key.dimension));
  mix(seed, key.wasserstein ? 1 : 0);
  return seed;
}

std::shared_ptr<const PairwiseMatrix> PairwiseCache::get(const PairwiseKey& key) {
  std::lock_guard lock(mutex_);
  const auto* found = map_.find(key);
  // A miss returns nullptr. The shared_ptr keeps the matrix alive even if the entry is evicted
  // after the lock is released.
  return found ? *found : nullptr;
}

void PairwiseCache::put(PairwiseKey key, std::shared_ptr<const PairwiseMatrix> matrix) {
  // Bytes held: the cells, the value texts and the side states (roll-up slices counted by their
  // texts; a slice here names one dimension).
  std::size_t bytes = 0;
  // The size is measured before the lock is taken, so the critical section holds only the map
  // update.
  for (const auto& row : matrix->result.matrix) bytes += row.size() * sizeof(double);
  for (const auto& value : matrix->result.values) bytes += sizeof(std::string) + value.size();
  for (const SideState& side : matrix->sides) {
    bytes += sizeof(SideState);
    if (side.rollup) {
      for (const auto& [name, value] : side.rollup->slice) bytes += name.size() + value.size();
    }
  }
  std::lock_guard lock(mutex_);
  map_.put(std::move(key), std::move(matrix), bytes);
}

std::size_t PairwiseCache::size() {
  std::lock_guard lock(mutex_);
  return map_.size();
}

std::shared_ptr<const core::DistributionObject> RollUpCache::get(const RollUpKey& key) {
  std::lock_guard lock(mutex_);
  const auto* found = map_.find(key);
  return found ? *found : nullptr;
}

void RollUpCache::put(RollUpKey key, std::shared_ptr<const core::DistributionObject> merged) {
  const std::size_t weight = std::visit(
      [](const auto& repr) {
        // A histogram weighs by its bin count and a categorical distribution by its counts plus
        // its category names, matching the bins-or-categories unit of kCountBudget.
        if constexpr (requires { repr.bin_counts; }) {
          return repr.bin_counts.size();
        } else {
          return repr.counts.size() + repr.categories.size();
        }
      },
      merged->repr);
  std::lock_guard lock(mutex_);
  map_.put(std::move(key), std::move(merged), weight);
}

std::shared_ptr<const DimensionPostings> PostingsCache::get(const PostingsKey& key) {
  std::lock_guard lock(mutex_);
  const auto* found = map_.find(key);
  return found ? *found : nullptr;
}

void PostingsCache::put(PostingsKey key, std::shared_ptr<const DimensionPostings> postings) {
  // Each scanned object contributes at most one position, so scanned bounds the positions held
  // across all lists, and each distinct value adds one more.
  const std::size_t weight = postings->scanned + postings->by_value.size();
  std::lock_guard lock(mutex_);
  map_.put(std::move(key), std::move(postings), weight);
}

std::optional<CompareResult> QueryCache::get_compare(const CompareCacheKey& key) {
  std::lock_guard lock(mutex_);
  const CompareResult* found = compare_.find(key);
  if (!found) return std::nullopt;
  // The result is copied out while the lock is held, because the stored entry may be evicted once
  // the lock is released.
  return *found;
}

void QueryCache::put_compare(CompareCacheKey key, CompareResult result) {
  const std::size_t weight = result.top_shifts.size();
  // Counted before locking and whether or not the map keeps the entry, so puts() tracks
  // computations, not cache contents.
  puts_.fetch_add(1, std::memory_order_relaxed);
  std::lock_guard lock(mutex_);
  compare_.put(std::move(key), std::move(result), weight);
}

std::size_t QueryCache::size() {
  std::lock_guard lock(mutex_);
  return compare_.size();
}

}  // namespace vorn::query
