// Dependence measures on databases built through the registry. Expected measures are hand-checked:
// a diagonal 2x2 block of equal counts carries exactly 1 bit, proportional rows carry 0 bits, and
// the conditional-histogram table [[30, 0, 0, 0], [0, 0, 0, 10]] carries its row entropy,
// -(0.75 log2 0.75 + 0.25 log2 0.25) = 0.8112781244591328 (Python 3, math.log2).
#include "query/mutual_info.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/distribution.h"
#include "query/cache.h"
#include "query/compare.h"
#include "query/query_engine.h"
#include "query/query_fixture.h"

namespace vorn::query {
namespace {

using core::DimensionKey;

constexpr double kPriceColorMi = 0.8112781244591328;

class DependenceTest : public testing::QueryFixture {
 protected:
  void SetUp() override {
    QueryFixture::SetUp();
    define_categorical("color", {"red", "blue"});
    define_categorical("size", {"s", "m", "l"});
    define_continuous("price", 4, 0.0, 4.0);
    define_dimension("region");
  }

  void declare(std::string x, std::string y) {
    ASSERT_TRUE(db_->define_joint(std::move(x), std::move(y)));
  }

  // Adds `cells` to the joint of (a, b) at `key`, creating it (empty when `cells` is empty).
  void joint(const std::string& a, const std::string& b, const DimensionKey& key,
             const core::CellDelta& cells) {
    ASSERT_TRUE(vorn::testing::add_cells(*db_, a, b, key, cells));
  }

  static DimensionKey region(const std::string& value) { return {{"region", value}}; }

  // Through the engine's text form, which reads the reference before anything else.
  Result<double> mutual_info(std::string_view a, std::string_view b, std::string_view reference) {
    return QueryEngine().mutual_info(*db_, a, b, reference);
  }

  // Regions east, north, south and west; joints of (color, size) at north (1 bit), south (0 bits,
  // three times the samples), east (empty) and the empty key (1 bit); a joint of (price, color)
  // at north. The pairs are declared with the larger name first.
  void populate() {
    declare("size", "color");
    declare("price", "color");
    add_hist("price", region("north"), {10});
    add_hist("price", region("south"), {0, 0, 0, 10});
    add_hist("price", region("east"), {10});
    add_hist("price", region("west"), {0, 5});
    joint("color", "size", region("north"), {{{0, 0}, 50}, {{1, 1}, 50}});
    joint("size", "color", region("south"),
          {{{0, 0}, 75}, {{0, 1}, 75}, {{1, 0}, 75}, {{1, 1}, 75}});
    joint("color", "size", region("east"), {});
    joint("color", "size", {}, {{{0, 0}, 10}, {{1, 2}, 10}});
    joint("price", "color", region("north"), {{{0, 0}, 30}, {{1, 3}, 10}});
  }
};

std::string error_of(const auto& result) {
  return result.has_value() ? std::string("<no error>") : result.error().full_text();
}

TEST_F(DependenceTest, MutualInfoAtExactKey) {
  populate();
  EXPECT_EQ(mutual_info("color", "size", "region:north"), 1.0);
  EXPECT_EQ(mutual_info("size", "color", "region:north"), 1.0);
  EXPECT_EQ(mutual_info("color", "size", "variable:price/region:north"), 1.0);
  EXPECT_EQ(mutual_info("color", "size", "region:south"), 0.0);
  EXPECT_EQ(mutual_info("color", "size", "region:east"), 0.0);  // N = 0
  EXPECT_EQ(mutual_info("price", "color", "region:north"), kPriceColorMi);
}

TEST_F(DependenceTest, MutualInfoErrors) {
  populate();
  EXPECT_EQ(error_of(mutual_info("size", "price", "region:north")),
            "no joint distribution defined for 'size' and 'price'; call define_joint() first");
  EXPECT_EQ(error_of(mutual_info("color", "size", "region:west")),
            "joint distribution not found for 'color' and 'size' at {\"region\": \"west\"}");
  EXPECT_EQ(error_of(mutual_info("color", "size", "region:nowhere")),
            "joint distribution not found for 'color' and 'size' at {\"region\": \"nowhere\"}");
  EXPECT_EQ(error_of(mutual_info("color", "size", "  ")), "reference cannot be empty");
}

// Joints are stored per complete key; a slice that leaves dimensions out sums the joints inside
// it, as a comparison sums distributions. Apart, each shop's table carries 0 bits; summed, the
// diagonal carries 1 bit.
TEST_F(DependenceTest, SlicesThatLeaveOutDimensionsSumTheJointsInside) {
  populate();
  define_dimension("shop");
  for (const DimensionKey& key : {DimensionKey{{"region", "x"}, {"shop", "s1"}},
                                  DimensionKey{{"region", "x"}, {"shop", "s2"}},
                                  DimensionKey{{"region", "y"}, {"shop", "s1"}}}) {
    add_hist("price", key, {1});
  }
  joint("color", "size", {{"region", "x"}, {"shop", "s1"}}, {{{0, 0}, 10}});
  joint("color", "size", {{"region", "x"}, {"shop", "s2"}}, {{{1, 1}, 30}});
  joint("size", "color", {{"region", "y"}, {"shop", "s1"}}, {{{0, 0}, 5}, {{1, 1}, 5}});
  EXPECT_EQ(mutual_info("color", "size", "region:x/shop:s1"), 0.0);
  EXPECT_EQ(mutual_info("color", "size", "region:x"), kPriceColorMi);
  EXPECT_EQ(mutual_info("size", "color", "region:x"), kPriceColorMi);
  // The exact joint wins over the sum of the wider keys inside the slice.
  EXPECT_EQ(mutual_info("color", "size", "region:north"), 1.0);
  // The empty slice of a pair stored only at keys holds them all.
  EXPECT_EQ(mutual_info("color", "price", "variable:price"), kPriceColorMi);
  const auto shop = mutual_info("color", "size", "shop:s1");
  ASSERT_TRUE(shop.has_value()) << shop.error().full_text();
  EXPECT_GT(*shop, 0.0);  // 10 in (red, s) and 5 + 5 on the diagonal

  const auto cmi = execute_conditional_mutual_info(*db_, "color", "size", "region");
  ASSERT_TRUE(cmi.has_value()) << cmi.error().full_text();
  ASSERT_EQ(cmi->per_value.size(), 4u);  // north, south, x, y
  EXPECT_EQ(cmi->per_value[2].value, "x");
  EXPECT_EQ(cmi->per_value[2].mi, kPriceColorMi);
  EXPECT_EQ(cmi->per_value[2].samples, 40u);
  EXPECT_EQ(cmi->per_value[3], (DimensionMI{"y", 1.0, 1.0, 1.0, 10}));
  const auto by_shop = execute_conditional_mutual_info(*db_, "color", "size", "shop");
  ASSERT_TRUE(by_shop.has_value()) << by_shop.error().full_text();
  EXPECT_EQ(by_shop->per_value.size(), 2u);
  EXPECT_EQ(by_shop->total_samples, 50u);

  const auto over_region = execute_discover_correlations(*db_, std::string("region"), 10);
  ASSERT_TRUE(over_region.has_value());
  EXPECT_EQ(over_region->joints_examined, 7u);  // 4 as before, two at x, one at y
}

TEST_F(DependenceTest, ConditionalMutualInfoWeighsBySamples) {
  populate();
  const auto r = execute_conditional_mutual_info(*db_, "size", "color", "region");
  ASSERT_TRUE(r.has_value()) << r.error().full_text();
  EXPECT_EQ(r->dimension, "region");
  // east (empty) and west (no joint) are left out; north and south in byte order.
  const std::vector<DimensionMI> expected = {{"north", 1.0, 1.0, 1.0, 100},
                                             {"south", 0.0, 0.0, 0.0, 300}};
  EXPECT_EQ(r->per_value, expected);
  EXPECT_EQ(r->total_samples, 400u);
  EXPECT_EQ(r->cmi, 0.25);  // 100/400 x 1 + 300/400 x 0
}

TEST_F(DependenceTest, ConditionalMutualInfoFurtherPairs) {
  populate();
  // A further pair on the conditioning dimension replaces the value: every value reads north.
  const auto same =
      execute_conditional_mutual_info(*db_, "color", "size", "region", {{"region", "north"}});
  ASSERT_TRUE(same.has_value()) << same.error().full_text();
  ASSERT_EQ(same->per_value.size(), 4u);
  EXPECT_EQ(same->per_value[0].value, "east");
  EXPECT_EQ(same->per_value[3].value, "west");
  for (const auto& e : same->per_value) EXPECT_EQ(e.mi, 1.0);
  EXPECT_EQ(same->cmi, 1.0);
  // A further pair on another dimension is added to every key.
  joint("color", "size", {{"region", "west"}, {"shop", "s1"}}, {{{0, 0}, 4}, {{1, 1}, 4}});
  const auto shop =
      execute_conditional_mutual_info(*db_, "color", "size", "region", {{"shop", "s1"}});
  ASSERT_TRUE(shop.has_value()) << shop.error().full_text();
  EXPECT_EQ(shop->per_value, (std::vector<DimensionMI>{{"west", 1.0, 1.0, 1.0, 8}}));
}

TEST_F(DependenceTest, ConditionalMutualInfoErrors) {
  populate();
  EXPECT_EQ(error_of(execute_conditional_mutual_info(*db_, "size", "price", "region")),
            "no joint distribution defined for 'size' and 'price'; call define_joint() first");
  EXPECT_EQ(error_of(execute_conditional_mutual_info(*db_, "color", "size", "shop")),
            "no values found for dimension 'shop'");
  declare("size", "price");  // declared, but no joint was ever stored
  EXPECT_EQ(error_of(execute_conditional_mutual_info(*db_, "size", "price", "region")),
            "no joint distributions found across dimension 'region'");
}

TEST_F(DependenceTest, DiscoverCorrelationsOverAllJoints) {
  populate();
  const auto r = execute_discover_correlations(*db_, std::nullopt, 10);
  ASSERT_TRUE(r.has_value()) << r.error().full_text();
  EXPECT_EQ(r->dimension, std::nullopt);
  EXPECT_EQ(r->joints_examined, 5u);  // four of (color, size) including the empty one, one more
  // Largest MI first; the two 1-bit joints keep their storage order.
  const std::vector<VariablePairCorrelation> expected = {
      {"size", "color", "region:north", 1.0, 1.0, 1.0, 100},
      {"size", "color", std::nullopt, 1.0, 1.0, 1.0, 20},
      {"price", "color", "region:north", kPriceColorMi, 1.0, 1.0, 40},
      {"size", "color", "region:south", 0.0, 0.0, 0.0, 300},
  };
  EXPECT_EQ(r->correlations, expected);

  const auto two = execute_discover_correlations(*db_, std::nullopt, 2);
  ASSERT_TRUE(two.has_value());
  EXPECT_EQ(two->correlations, (std::vector<VariablePairCorrelation>{expected[0], expected[1]}));
  const auto none = execute_discover_correlations(*db_, std::nullopt, 0);
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->correlations.empty());
  EXPECT_EQ(none->joints_examined, 5u);
}

TEST_F(DependenceTest, DiscoverCorrelationsOverOneDimension) {
  populate();
  const auto r = execute_discover_correlations(*db_, std::string("region"), 10);
  ASSERT_TRUE(r.has_value()) << r.error().full_text();
  EXPECT_EQ(r->dimension, "region");
  EXPECT_EQ(r->joints_examined, 4u);  // east, north, south of the first pair; north of the second
  const std::vector<VariablePairCorrelation> expected = {
      {"size", "color", "north", 1.0, 1.0, 1.0, 100},
      {"price", "color", "north", kPriceColorMi, 1.0, 1.0, 40},
      {"size", "color", "south", 0.0, 0.0, 0.0, 300},
  };
  EXPECT_EQ(r->correlations, expected);
}

TEST_F(DependenceTest, DiscoverCorrelationsNeedsADeclaredPair) {
  EXPECT_EQ(error_of(execute_discover_correlations(*db_, std::nullopt, 10)),
            "no joint distributions defined; call define_joint() first");
}

TEST_F(DependenceTest, JointTableOfEveryRepresentation) {
  core::ConditionalHistograms ch{
      {"a", "b"}, {core::Histogram{0, 1, {1, 2}, 3}, core::CategoryCounts{{"x"}, {4}, 1, 5}}, 8};
  const JointTable t = joint_count_table(ch);
  EXPECT_EQ(t.counts, (math::CountTable{{1, 2}, {4}}));
  EXPECT_EQ(t.total, 8u);
  const JointTable c = joint_count_table(core::ContingencyTable{{"a"}, {"b"}, {{7}}, 9});
  EXPECT_EQ(c.counts, (math::CountTable{{7}}));
  EXPECT_EQ(c.total, 9u);
}

class PairwiseTest : public DependenceTest {
 protected:
  void SetUp() override {
    DependenceTest::SetUp();
    // east and north all in bin 0, south all in bin 3: JSD 1 and Wasserstein 3 (width 1,
    // cumulative gaps 1, 1, 1, 0) between south and the others.
    add_hist("price", region("north"), {10});
    add_hist("price", region("south"), {0, 0, 0, 10});
    add_hist("price", region("east"), {10});
  }
  QueryCache cache_;
};

TEST_F(PairwiseTest, MetricChoosesTheCell) {
  using Matrix = std::vector<std::vector<double>>;
  const std::vector<std::string> values{"east", "north", "south"};
  const Matrix jsd{{0, 0, 1}, {0, 0, 1}, {1, 1, 0}};
  const Matrix wasserstein{{0, 0, 3}, {0, 0, 3}, {3, 3, 0}};
  const std::vector<std::pair<const char*, const Matrix*>> cases = {{"jsd", &jsd},
                                                                    {"psi", &jsd},
                                                                    {"wasserstein", &wasserstein},
                                                                    {"WASSERSTEIN", &wasserstein},
                                                                    {"WasserStein", &wasserstein}};
  for (const auto& [metric, matrix] : cases) {
    SCOPED_TRACE(metric);
    const auto r = execute_pairwise(*db_, cache_, "region", "price", metric);
    ASSERT_TRUE(r.has_value()) << r.error().full_text();
    EXPECT_EQ(r->values, values);
    EXPECT_EQ(r->matrix, *matrix);
  }
  EXPECT_EQ(cache_.size(), 3u);  // three comparisons, reused by every later metric
}

TEST_F(PairwiseTest, WassersteinOnCategoricalFallsBackToJsd) {
  add_cat("color", region("north"), {4});
  add_cat("color", region("south"), {4});
  add_cat("color", region("east"), {0, 4});
  const auto r = execute_pairwise(*db_, cache_, "region", "color", "wasserstein");
  ASSERT_TRUE(r.has_value()) << r.error().full_text();
  EXPECT_EQ(r->matrix, (std::vector<std::vector<double>>{{0, 1, 1}, {1, 0, 0}, {1, 0, 0}}));
}

TEST_F(PairwiseTest, SmallAndMissingDimensions) {
  define_dimension("shop");
  add_hist("price", {{"region", "north"}, {"shop", "s1"}}, {1});
  const auto one = execute_pairwise(*db_, cache_, "shop", "price", "jsd");
  ASSERT_TRUE(one.has_value()) << one.error().full_text();
  EXPECT_EQ(one->values, std::vector<std::string>{"s1"});
  EXPECT_EQ(one->matrix, (std::vector<std::vector<double>>{{0.0}}));
  const auto none = execute_pairwise(*db_, cache_, "price", "region", "jsd");
  ASSERT_TRUE(none.has_value()) << none.error().full_text();
  EXPECT_TRUE(none->values.empty());
  EXPECT_TRUE(none->matrix.empty());
  EXPECT_EQ(cache_.size(), 0u);
}

// Roll-ups over shops, with a cache too small to keep any of the pairs: every cell is still the
// comparison a COMPARE of the two regions gives, and a repeat is answered the same.
TEST_F(PairwiseTest, RolledUpSidesMatchCompareUnderEviction) {
  define_dimension("shop");
  const char* const regions[] = {"east", "north", "south"};
  for (int r = 0; r < 3; ++r) {
    for (int shop = 0; shop < 2; ++shop) {
      const std::uint64_t counts[] = {static_cast<std::uint64_t>(r + 1),
                                      static_cast<std::uint64_t>(shop + 2 * r), 3};
      add_hist("price", {{"region", regions[r]}, {"shop", "s" + std::to_string(shop)}},
               {counts[0], counts[1], counts[2]});
    }
  }
  QueryCache tiny(1);
  for (int round = 0; round < 2; ++round) {
    const auto r = execute_pairwise(*db_, tiny, "region", "price", "wasserstein");
    ASSERT_TRUE(r.has_value()) << r.error().full_text();
    for (std::size_t i = 0; i < 3; ++i) {
      for (std::size_t j = 0; j < 3; ++j) {
        if (i == j) continue;
        QueryCache fresh;
        const auto c = execute_compare(*db_, fresh, "price", {{"region", regions[i]}},
                                       {{"region", regions[j]}});
        ASSERT_TRUE(c.has_value()) << c.error().full_text();
        // The matrix is symmetric: its lower half holds the upper half's comparison.
        EXPECT_DOUBLE_EQ(r->matrix[i][j], *c->wasserstein) << regions[i] << " " << regions[j];
      }
    }
  }
}

TEST_F(PairwiseTest, MetricsThatFillTheSameCellsShareOneMatrix) {
  for (const char* metric : {"jsd", "wasserstein", "psi", "WASSERSTEIN", "jsd"}) {
    SCOPED_TRACE(metric);
    QueryCache fresh;
    const auto expected = execute_pairwise(*db_, fresh, "region", "price", metric);
    const auto r = execute_pairwise(*db_, cache_, "region", "price", metric);
    ASSERT_TRUE(r.has_value()) << r.error().full_text();
    ASSERT_TRUE(expected.has_value()) << expected.error().full_text();
    EXPECT_EQ(r->matrix, expected->matrix);
  }
  EXPECT_EQ(cache_.pairwise().size(), 2u);  // Jensen-Shannon cells and Wasserstein cells
}

// East is one stored object keyed by the region alone; north and south are summed over shops. The
// caches are too small to keep a single comparison, so any comparison not served from the kept
// matrix is computed and counted.
class PairwiseReuseTest : public DependenceTest {
 protected:
  void SetUp() override {
    DependenceTest::SetUp();
    define_dimension("shop");
    add_hist("price", region("east"), {5, 1});
    add_hist("price", shop("north", "s0"), {1, 2, 3});
    add_hist("price", shop("north", "s1"), {0, 4});
    add_hist("price", shop("south", "s0"), {0, 0, 2, 6});
    add_hist("price", shop("south", "s1"), {3});
  }
  static DimensionKey shop(const std::string& r, const std::string& s) {
    return {{"region", r}, {"shop", s}};
  }
  Result<PairwiseResult> pairwise(std::string_view metric = "wasserstein") {
    return execute_pairwise(*db_, tiny_, "region", "price", metric);
  }
  Result<PairwiseResult> fresh_pairwise(std::string_view metric = "wasserstein") {
    QueryCache fresh;
    return execute_pairwise(*db_, fresh, "region", "price", metric);
  }
  QueryCache tiny_{1};
};

TEST_F(PairwiseReuseTest, RepeatComputesNothing) {
  const auto first = pairwise();
  ASSERT_TRUE(first.has_value()) << first.error().full_text();
  EXPECT_EQ(tiny_.puts(), 3u);
  const auto again = pairwise();
  ASSERT_TRUE(again.has_value()) << again.error().full_text();
  EXPECT_EQ(*again, *first);
  EXPECT_EQ(tiny_.puts(), 3u);
  // The other metric is a matrix of its own.
  const auto jsd = pairwise("jsd");
  ASSERT_TRUE(jsd.has_value()) << jsd.error().full_text();
  EXPECT_NE(jsd->matrix, first->matrix);
  EXPECT_EQ(tiny_.puts(), 6u);
}

// After new data only the pairs of the changed side are compared again, and the matrix is the one
// a fresh engine gives.
TEST_F(PairwiseReuseTest, NewDataIsNeverServedStale) {
  struct Case {
    const char* what;
    DimensionKey key;
    std::vector<std::uint64_t> counts;
    std::uint64_t compared;
  };
  const std::vector<Case> cases = {
      {"new object in a rolled-up side", shop("north", "s2"), {0, 0, 0, 9}, 2},
      {"more counts in an existing contributor", shop("south", "s1"), {0, 7}, 2},
      {"more counts in an exact side", region("east"), {0, 0, 4}, 2},
      {"a new value of the dimension", shop("west", "s0"), {2, 2}, 3},
      {"a contributor of the new value", shop("west", "s1"), {0, 0, 0, 1}, 3},
  };
  ASSERT_TRUE(pairwise().has_value());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    add_hist("price", c.key, c.counts);
    const std::uint64_t before = tiny_.puts();
    const auto r = pairwise();
    const auto expected = fresh_pairwise();
    ASSERT_TRUE(r.has_value()) << r.error().full_text();
    ASSERT_TRUE(expected.has_value()) << expected.error().full_text();
    EXPECT_EQ(*r, *expected);
    EXPECT_EQ(tiny_.puts() - before, c.compared);
  }
}

// A value this variable has no data for fails the statement every time, and nothing is kept.
TEST_F(PairwiseReuseTest, FailuresAreNotKept) {
  add_cat("color", region("west"), {1});
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(error_of(pairwise()),
              "distribution not found for variable 'price' and dimensions {\"region\": \"west\"}");
  }
  EXPECT_EQ(tiny_.pairwise().size(), 0u);
  add_hist("price", shop("west", "s0"), {1});
  const auto r = pairwise();
  const auto expected = fresh_pairwise();
  ASSERT_TRUE(r.has_value()) << r.error().full_text();
  ASSERT_TRUE(expected.has_value()) << expected.error().full_text();
  EXPECT_EQ(*r, *expected);
  EXPECT_EQ(tiny_.pairwise().size(), 1u);
}

TEST_F(PairwiseTest, ComparisonErrorsPassThrough) {
  const auto r = execute_pairwise(*db_, cache_, "region", "weight", "jsd");
  EXPECT_EQ(error_of(r),
            "distribution not found for variable 'weight' and dimensions "
            "{\"region\": \"east\"}");
}

TEST_F(PairwiseTest, RefusesDimensionsTooLargeForAMatrix) {
  define_dimension("id");
  for (int i = 0; i < 2049; ++i) {
    ASSERT_TRUE(db_->ensure_distribution("price", {{"id", std::to_string(i)}}));
  }
  EXPECT_EQ(error_of(execute_pairwise(*db_, cache_, "id", "price", "jsd")),
            "dimension 'id' has 2049 values; pairwise comparison supports at most 2048");
}

}  // namespace
}  // namespace vorn::query
