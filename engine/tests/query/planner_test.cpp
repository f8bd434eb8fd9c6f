/*
 * Checks how the planner turns a variable and a set of dimension pairs into one distribution. An
 * exact key returns the stored object; any other set of pairs sums every stored object whose key
 * holds all of them. The fixture stores four price histograms and two channel count sets over
 * region and time. Each test reads them back through resolve_distribution, or through plan_slice
 * and materialize, and compares bins, totals, entropies and error text. The last two tests build
 * plans both by scanning and through a PostingsCache and require identical positions, including
 * for objects stored after the cache was first used.
 */
#include "query/planner.h"

#include <gtest/gtest.h>

#include "query_fixture.h"

namespace vorn::query {
namespace {

using core::CategoryCounts;
using core::Histogram;

class Planner : public testing::QueryFixture {
 protected:
  void SetUp() override {
    // The base setup runs first, before the definitions and objects that depend on it.
    QueryFixture::SetUp();
    define_continuous("price", 4, 0.0, 4.0);
    define_categorical("channel", {"web", "store"});
    define_dimension("region");
    define_dimension("time");
    // Histograms for the same key add up, so north1 ends as [1, 2, 0, 0] and the other keys stay
    // as given.
    add_hist("price", north1, {1, 1, 0, 0});
    add_hist("price", north1, {0, 1, 0, 0});  // a second batch: version 3
    add_hist("price", north2, {0, 0, 0, 5});
    add_hist("price", south1, {0, 0, 3, 0});
    // The vector holds one count per category, web then store; the last argument is the unknown
    // count of that object.
    add_cat("channel", north1, {2, 1}, 1);
    add_cat("channel", south1, {1, 0}, 1);
  }

  // Keys are written region first here, while some tests pass the same pairs in another order.
  const core::DimensionKey north1{{"region", "north"}, {"time", "1"}};
  const core::DimensionKey north2{{"region", "north"}, {"time", "2"}};
  const core::DimensionKey south1{{"region", "south"}, {"time", "1"}};
};

TEST_F(Planner, ExactKeyReturnsTheStoredObject) {
  // The pairs are given time first and still match north1, so pair order does not decide the exact
  // match.
  const auto got = resolve_distribution(db(), "price", {{"time", "1"}, {"region", "north"}});
  ASSERT_TRUE(got) << got.error().full_text();
  EXPECT_EQ(*got, stored("price", north1));
}

TEST_F(Planner, RollUpSumsContributorsAndKeepsTheFirstIdentity) {
  // Time 1 holds north1 [1, 2, 0, 0] and south1 [0, 0, 3, 0]; north2 has time 2 and is left out,
  // giving [1, 2, 3, 0].
  const auto got = resolve_distribution(db(), "price", {{"time", "1"}});
  ASSERT_TRUE(got) << got.error().full_text();
  const core::DistributionObject& first = stored("price", north1);
  // Identity fields come from north1, the first contributor, including its version 3, rather than
  // from a new identity for the sum.
  EXPECT_EQ(got->id, first.id);
  EXPECT_EQ(got->version, 3u);
  EXPECT_EQ(got->dimension_key, north1);
  EXPECT_EQ(got->last_updated, first.last_updated);
  const auto& h = std::get<Histogram>(got->repr);
  EXPECT_EQ(h.bin_counts, (std::vector<std::uint64_t>{1, 2, 3, 0}));
  EXPECT_EQ(h.total_count, 6u);
  EXPECT_EQ(got->sample_count, 6u);
  // -(1/6 log2 1/6 + 2/6 log2 2/6 + 3/6 log2 3/6), computed with python3
  EXPECT_DOUBLE_EQ(got->entropy, 1.4591479170272448);
}

TEST_F(Planner, RollUpOfCategoricalCountsUnknownsInTheTotal) {
  // Counts [2, 1] and [1, 0] add to [3, 1]; each object carries one unknown, so the total is 4 + 2
  // = 6.
  const auto got = resolve_distribution(db(), "channel", {{"time", "1"}});
  ASSERT_TRUE(got) << got.error().full_text();
  const auto& c = std::get<CategoryCounts>(got->repr);
  EXPECT_EQ(c.counts, (std::vector<std::uint64_t>{3, 1}));
  EXPECT_EQ(c.unknown_count, 2u);
  EXPECT_EQ(c.total_count, 6u);
  // -(3/6 log2 3/6 + 1/6 log2 1/6): the unknowns only enlarge the denominator
  EXPECT_DOUBLE_EQ(got->entropy, 0.9308270834535259);
}

TEST_F(Planner, NoPairsRollsUpTheWholeVariable) {
  // Empty pairs match all four price keys: [1, 2, 0, 0] + [0, 0, 0, 5] + [0, 0, 3, 0] gives [1, 2,
  // 3, 5].
  const auto got = resolve_distribution(db(), "price", {});
  ASSERT_TRUE(got);
  EXPECT_EQ(std::get<Histogram>(got->repr).bin_counts, (std::vector<std::uint64_t>{1, 2, 3, 5}));
  EXPECT_EQ(got->id, stored("price", north1).id);
}

TEST_F(Planner, NotFoundNamesVariableAndPairs) {
  ASSERT_TRUE(db().define_variable({"empty", core::Continuous{4, std::nullopt}}));
  // A variable defined but never written, a value no key has, a pair combination no key holds and
  // an undefined variable all give the same not-found message; pairs appear sorted by dimension
  // name, region before time, whatever order they were passed in.
  const std::vector<std::tuple<std::string, DimensionPairs, std::string>> cases = {
      {"empty", {}, "distribution not found for variable 'empty' and dimensions {}"},
      {"price",
       {{"region", "west"}},
       "distribution not found for variable 'price' and dimensions {\"region\": \"west\"}"},
      {"price",
       {{"time", "2"}, {"region", "south"}},
       "distribution not found for variable 'price' and dimensions "
       "{\"region\": \"south\", \"time\": \"2\"}"},
      {"nosuch", {}, "distribution not found for variable 'nosuch' and dimensions {}"},
  };
  for (const auto& [variable, pairs, message] : cases) {
    const auto got = resolve_distribution(db(), variable, pairs);
    ASSERT_FALSE(got) << message;
    EXPECT_EQ(got.error().full_text(), message);
  }
}

TEST_F(Planner, SliceMatchesOnlyObjectsHoldingEveryPair) {
  // An object with an extra dimension lies inside the slice; one with the pair missing does not.
  add_hist("price", {{"region", "north"}, {"time", "3"}, {"store", "s1"}}, {1, 0, 0, 0});
  add_hist("price", {{"store", "s1"}}, {0, 0, 0, 7});
  // north1 [1, 2, 0, 0], north2 [0, 0, 0, 5] and the three-pair object [1, 0, 0, 0] sum to [2, 2,
  // 0, 5]; the store-only [0, 0, 0, 7] adds nothing.
  const auto got = resolve_distribution(db(), "price", {{"region", "north"}});
  ASSERT_TRUE(got);
  EXPECT_EQ(std::get<Histogram>(got->repr).bin_counts, (std::vector<std::uint64_t>{2, 2, 0, 5}));
}

TEST_F(Planner, IndexTextCollisionIsNotMistakenForTheRequestedKey) {
  // {"a": "1/b:2"} and {"a": "1", "b": "2"} share one index text; the stored object does not lie
  // inside the second slice.
  add_hist("price", {{"a", "1/b:2"}}, {9, 0, 0, 0});
  // The request fails, so the stored object's real pairs are checked against the request, not just
  // its index text.
  const auto got = resolve_distribution(db(), "price", {{"a", "1"}, {"b", "2"}});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().full_text(),
            "distribution not found for variable 'price' and dimensions "
            "{\"a\": \"1\", \"b\": \"2\"}");
}

TEST_F(Planner, IndexedPlansMatchScannedOnesAndSeeLaterObjects) {
  // One cache is reused across both rounds of same_plans, so the second round runs against
  // postings that existed before the last two objects did.
  PostingsCache postings;
  add_hist("price", {{"region", "north"}, {"time", "3"}, {"store", "s1"}}, {1, 0, 0, 0});
  add_hist("price", {{"store", "s1"}}, {0, 0, 0, 7});
  const std::vector<core::DimensionKey> slices = {{{"time", "1"}},
                                                  {{"region", "north"}},
                                                  {{"store", "s1"}},
                                                  {{"region", "north"}, {"store", "s1"}},
                                                  {{"region", "south"}, {"time", "2"}},
                                                  {{"region", "nowhere"}},
                                                  {{"nosuch", "x"}},
                                                  {}};
  // A nullptr cache makes plan_slice scan. The cache makes it use postings. Both must agree on
  // whether a plan exists and on the exact position list.
  const auto same_plans = [&] {
    for (const auto& slice : slices) {
      SCOPED_TRACE(describe_pairs(slice));
      const auto scanned = plan_slice(db(), "price", slice, nullptr);
      const auto indexed = plan_slice(db(), "price", slice, &postings);
      ASSERT_EQ(scanned.has_value(), indexed.has_value());
      if (scanned) {
        EXPECT_EQ(*scanned->positions, *indexed->positions);
      }
    }
  };
  same_plans();
  // Objects created after the postings were built are found too.
  add_hist("price", {{"region", "east"}, {"time", "1"}}, {0, 4, 0, 0});
  add_hist("price", {{"region", "south"}, {"time", "2"}, {"store", "s1"}}, {0, 4, 0, 0});
  same_plans();
  // Time 1 now also takes the east object [0, 4, 0, 0], so north1, south1 and east sum to [1, 6,
  // 3, 0].
  const auto t1 = plan_slice(db(), "price", {{"time", "1"}}, &postings);
  ASSERT_TRUE(t1);
  EXPECT_EQ(std::get<Histogram>(materialize(db(), *t1).repr).bin_counts,
            (std::vector<std::uint64_t>{1, 6, 3, 0}));
}

TEST_F(Planner, IndexedPlansMatchScannedOnesOverManyInterleavedValues) {
  // More values than the grouping starts with room for, repeating in cycles rather than runs,
  // some too long to live inside their string, and objects without the dimension between them:
  // far more objects than the walk reads ahead.
  PostingsCache postings;
  constexpr int kValues = 70;
  // Every fifth value gets a long name; the rest are short, such as r1.
  const auto region = [](int v) {
    return v % 5 == 0 ? "a region whose name is too long to be stored inline " + std::to_string(v)
                      : "r" + std::to_string(v);
  };
  // This stores 210 histograms: region cycles through all 70 values three times, once each for
  // time 10, 11 and 12, and every ninth step adds a store object with no region.
  for (int i = 0; i < 3 * kValues; ++i) {
    const std::string time = std::to_string(10 + i / kValues);
    add_hist("price", {{"region", region(i % kValues)}, {"time", time}}, {1, 0, 0, 0});
    if (i % 9 == 0) add_hist("price", {{"time", time}, {"store", std::to_string(i)}}, {0, 1, 0, 0});
  }
  for (int v = 0; v < kValues; ++v) {
    const core::DimensionKey slice{{"region", region(v)}};
    SCOPED_TRACE(describe_pairs(slice));
    const auto scanned = plan_slice(db(), "price", slice, nullptr);
    const auto indexed = plan_slice(db(), "price", slice, &postings);
    ASSERT_TRUE(scanned && indexed);
    EXPECT_EQ(*scanned->positions, *indexed->positions);
    // Each region appears once per time, hence three positions.
    EXPECT_EQ(indexed->positions->size(), 3u);
  }
  // No object has region r70, since v stops at 69.
  EXPECT_FALSE(plan_slice(db(), "price", {{"region", "r70"}}, &postings));
}

}  // namespace
}  // namespace vorn::query
