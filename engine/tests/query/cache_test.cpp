#include "query/cache.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "query/lru_map.h"
#include "query/query_engine.h"

namespace vorn::query {
namespace {

TEST(LruMap, EvictsLeastRecentlyUsedAndReplaces) {
  LruMap<int, std::string> map(2);
  map.put(1, "one");
  map.put(2, "two");
  ASSERT_NE(map.find(1), nullptr);  // 1 is now the most recent
  map.put(3, "three");              // evicts 2
  EXPECT_EQ(map.find(2), nullptr);
  ASSERT_NE(map.find(1), nullptr);
  EXPECT_EQ(*map.find(3), "three");
  map.put(3, "drei");  // replacing does not grow the map
  EXPECT_EQ(map.size(), 2u);
  EXPECT_EQ(*map.find(3), "drei");
  EXPECT_NE(map.find(1), nullptr);

  LruMap<int, int> none(0);
  none.put(1, 1);
  EXPECT_EQ(none.find(1), nullptr);
}

TEST(LruMap, KeepsWithinWeightBudget) {
  LruMap<int, int> map(10, 5);
  map.put(1, 1, 3);
  map.put(2, 2, 2);
  EXPECT_EQ(map.weight(), 5u);
  map.put(3, 3, 1);  // over budget: 1 goes
  EXPECT_EQ(map.find(1), nullptr);
  EXPECT_EQ(map.weight(), 3u);
  map.put(2, 0, 6);  // heavier than the budget: not kept, and the old value is gone too
  EXPECT_EQ(map.find(2), nullptr);
  EXPECT_NE(map.find(3), nullptr);
  EXPECT_EQ(map.weight(), 1u);
}

TEST(QueryCache, KeyCoversBothSidesInOrderAndRollUpState) {
  QueryCache cache(10);
  CompareResult r;
  r.jsd = 0.25;
  const CompareCacheKey key{1, 2, 3, 4, std::nullopt, std::nullopt};
  cache.put_compare(key, r);
  ASSERT_TRUE(cache.get_compare(key));
  EXPECT_EQ(cache.get_compare(key)->jsd, 0.25);
  EXPECT_FALSE(cache.get_compare({3, 4, 1, 2, std::nullopt, std::nullopt}));  // sides swapped
  EXPECT_FALSE(cache.get_compare({1, 3, 3, 4, std::nullopt, std::nullopt}));  // other version

  CompareCacheKey rolled = key;
  rolled.rollup_a = RollUpState{{{"region", "north"}}, 2, 5};
  EXPECT_FALSE(cache.get_compare(rolled));
  cache.put_compare(rolled, r);
  EXPECT_TRUE(cache.get_compare(rolled));
  for (auto change : {0, 1, 2}) {
    CompareCacheKey other = rolled;
    if (change == 0) other.rollup_a->slice = {{"region", "south"}};
    if (change == 1) other.rollup_a->contributors = 3;
    if (change == 2) other.rollup_a->version_sum = 6;
    EXPECT_FALSE(cache.get_compare(other)) << change;
  }
}

TEST(QueryCache, EvictsBeyondCapacity) {
  QueryCache cache(2);
  for (std::uint64_t id = 1; id <= 3; ++id) cache.put_compare({id, 1, id, 1, {}, {}}, {});
  EXPECT_EQ(cache.size(), 2u);
  EXPECT_FALSE(cache.get_compare({1, 1, 1, 1, {}, {}}));
  EXPECT_TRUE(cache.get_compare({3, 1, 3, 1, {}, {}}));
}

TEST(QueryCache, LongShiftListsAreBoundedTogether) {
  QueryCache cache;
  CompareResult big;
  big.top_shifts.resize(QueryCache::kShiftBudget / 2 + 1);
  cache.put_compare({1, 1, 1, 1, {}, {}}, big);
  cache.put_compare({2, 1, 2, 1, {}, {}}, big);  // both together exceed the budget
  EXPECT_FALSE(cache.get_compare({1, 1, 1, 1, {}, {}}));
  EXPECT_TRUE(cache.get_compare({2, 1, 2, 1, {}, {}}));
}

TEST(QueryEngine, DefaultCacheIsSharedByCopies) {
  const QueryEngine engine;
  EXPECT_EQ(engine.cache().capacity(), 10000u);
  EXPECT_EQ(engine.cache().size(), 0u);
  const QueryEngine copy = engine;
  copy.cache().put_compare({1, 1, 2, 1, {}, {}}, {});
  EXPECT_EQ(engine.cache().size(), 1u);
  EXPECT_NE(&QueryEngine().cache(), &engine.cache());  // a fresh engine has its own
}

// A matrix of n values whose cells hold i + j, with one exact side per value.
std::shared_ptr<const PairwiseMatrix> square(std::size_t n) {
  auto m = std::make_shared<PairwiseMatrix>();
  for (std::size_t i = 0; i < n; ++i) {
    m->result.values.push_back(std::to_string(i));
    m->result.matrix.emplace_back();
    for (std::size_t j = 0; j < n; ++j) m->result.matrix.back().push_back(double(i + j));
    m->sides.push_back({i + 1, 1, std::nullopt});
  }
  return m;
}

TEST(PairwiseCache, EvictsByCountAndBytes) {
  const PairwiseKey a{"price", "region", false}, b{"price", "region", true},
      c{"price", "shop", false};
  PairwiseCache two(2);
  two.put(a, square(3));
  two.put(b, square(3));
  ASSERT_NE(two.get(a), nullptr);  // a is now the most recent
  two.put(c, square(3));           // evicts b
  EXPECT_EQ(two.get(b), nullptr);
  ASSERT_NE(two.get(a), nullptr);
  ASSERT_NE(two.get(c), nullptr);
  EXPECT_EQ(two.get(c)->result.matrix[2][1], 3.0);
  EXPECT_EQ(two.size(), 2u);

  // 100 x 100 cells are 80,000 bytes: one matrix fits 120,000 bytes, two do not.
  PairwiseCache bytes(8, 120000);
  bytes.put(a, square(100));
  bytes.put(b, square(100));
  EXPECT_EQ(bytes.get(a), nullptr);
  EXPECT_NE(bytes.get(b), nullptr);
  bytes.put(c, square(3));  // small ones fit beside it
  EXPECT_NE(bytes.get(b), nullptr);
  EXPECT_NE(bytes.get(c), nullptr);
  PairwiseCache small(8, 50000);  // heavier than the whole budget: not kept
  small.put(a, square(100));
  EXPECT_EQ(small.get(a), nullptr);
  EXPECT_EQ(small.size(), 0u);
}

}  // namespace
}  // namespace vorn::query
