/*
 * Tests the two-sided distribution comparison at three levels: compare_distributions on histograms
 * and category counts built in memory, execute_compare against a fixture database with a query
 * cache, and the engine's compare, which parses reference strings and picks the variable. The two
 * free helpers build objects whose total_count is the sum of their counts, so the sample figures
 * in the expectations follow from the bins alone. The Compare fixture stores price histograms for
 * every region and time pair but channel counts at one key only. The cache tests rebuild the key
 * from stored ids and versions, plant a value under it, and check that changed data is never
 * answered from it.
 */
#include "query/compare.h"

#include <gtest/gtest.h>

#include "query/planner.h"
#include "query_fixture.h"

namespace vorn::query {
namespace {

// total_count starts at 0 and gathers every bin, so {2, 2, 0, 0} gives a total of 4.
core::DistributionObject hist(double lo, double hi, std::vector<std::uint64_t> bins) {
  core::Histogram h{lo, hi, std::move(bins), 0};
  for (auto c : h.bin_counts) h.total_count += c;
  core::DistributionObject object;
  object.repr = std::move(h);
  return object;
}

// `unknown` fills the third field and also seeds total_count before the listed counts are added,
// so {1, 1} with 2 unknown totals 4.
core::DistributionObject cat(std::vector<std::string> categories, std::vector<std::uint64_t> counts,
                             std::uint64_t unknown = 0) {
  core::CategoryCounts c{std::move(categories), std::move(counts), unknown, unknown};
  for (auto n : c.counts) c.total_count += n;
  core::DistributionObject object;
  object.repr = std::move(c);
  return object;
}

// Expected values below were computed independently with python3 from the formulas
// (base-2 logarithms, smoothing 1e-10 on the divisor side of KL).
TEST(CompareDistributions, HistogramMeasures) {
  // A holds half its mass in bins 0 and 1, B in bins 1 and 2; with width-1 bins each half moves
  // one bin, which gives Wasserstein 1.
  const auto r = compare_distributions(hist(0, 4, {2, 2, 0, 0}), hist(0, 4, {0, 2, 2, 0}));
  ASSERT_TRUE(r) << r.error().full_text();
  EXPECT_DOUBLE_EQ(r->jsd, 0.5);
  EXPECT_DOUBLE_EQ(r->hellinger, 0.7071067811865476);
  ASSERT_TRUE(r->wasserstein);
  EXPECT_DOUBLE_EQ(*r->wasserstein, 1.0);
  // Each side has an empty bin where the other has mass, so only the smoothing keeps KL finite,
  // and both directions are equal by symmetry.
  EXPECT_DOUBLE_EQ(r->kl_a_to_b, 17.109640474545014);
  EXPECT_DOUBLE_EQ(r->kl_b_to_a, 17.109640474545014);
  // Here psi equals the sum of the two KL directions.
  EXPECT_DOUBLE_EQ(r->psi, 34.21928094909003);
  EXPECT_DOUBLE_EQ(r->entropy_a, 1.0);
  EXPECT_DOUBLE_EQ(r->entropy_b, 1.0);
  EXPECT_EQ(r->samples_a, 4u);
  EXPECT_EQ(r->samples_b, 4u);
  // n_eff = 2, half width 1.96 * sqrt(0.25 / 2) = 0.693, clamped to [0, 1]
  EXPECT_EQ(r->ci_low, 0.0);
  EXPECT_EQ(r->ci_high, 1.0);
  // Four samples per side fall below the 30 that sufficient_samples needs.
  EXPECT_FALSE(r->sufficient_samples);
  EXPECT_TRUE(r->top_shifts.empty());
}

TEST(CompareDistributions, CategoricalMeasuresCountUnknownsInTheTotals) {
  // A: web 3, store 1. B: web 1, store 1 and 2 labels outside the list.
  const auto r =
      compare_distributions(cat({"web", "store"}, {3, 1}), cat({"web", "store"}, {1, 1}, 2));
  ASSERT_TRUE(r) << r.error().full_text();
  EXPECT_DOUBLE_EQ(r->jsd, 0.09436093777043358);
  EXPECT_DOUBLE_EQ(r->hellinger, 0.25881904510252074);
  EXPECT_DOUBLE_EQ(r->kl_a_to_b, 1.188721875468732);
  // Negative because B's listed shares sum to 0.5, not 1: 0.25 x log2(0.25 / 0.75) is about
  // -0.396, and store adds 0.
  EXPECT_DOUBLE_EQ(r->kl_b_to_a, -0.3962406251923115);
  EXPECT_DOUBLE_EQ(r->entropy_a, 0.8112781244591328);
  EXPECT_DOUBLE_EQ(r->entropy_b, 1.0);
  EXPECT_FALSE(r->wasserstein);
  EXPECT_EQ(r->samples_b, 4u);
  EXPECT_EQ(r->ci_low, 0.0);
  EXPECT_DOUBLE_EQ(r->ci_high, 0.4995099373403563);
  ASSERT_EQ(r->top_shifts.size(), 2u);
  // web has the larger absolute shift, so it comes first; its last field equals the whole jsd,
  // while store's share is unchanged and its last field is 0.
  EXPECT_EQ(r->top_shifts[0], (CategoryShift{"web", 0.75, 0.25, -0.5, 0.09436093777043358}));
  EXPECT_EQ(r->top_shifts[1], (CategoryShift{"store", 0.25, 0.25, 0.0, 0.0}));
}

// jsd and Hellinger come out exactly 0, but psi and KL are only checked within 1e-8 because of the
// smoothing.
TEST(CompareDistributions, SelfComparisonIsZeroDivergence) {
  const auto r = compare_distributions(hist(0, 4, {2, 2, 0, 0}), hist(0, 4, {2, 2, 0, 0}));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->jsd, 0.0);
  EXPECT_EQ(r->hellinger, 0.0);
  EXPECT_EQ(*r->wasserstein, 0.0);
  EXPECT_LT(std::abs(r->psi), 1e-8);
  EXPECT_LT(std::abs(r->kl_a_to_b), 1e-8);
  EXPECT_EQ(r->ci_low, 0.0);
  EXPECT_DOUBLE_EQ(r->ci_high, 1.385929291125633e-06);  // 1.96 * sqrt(1e-12 / 2)
}

// Against an all-zero side the result is a fixed one: KL, psi and entropy_b are 0, Hellinger is 1,
// and the interval collapses onto jsd 0.5.
TEST(CompareDistributions, EmptySides) {
  const auto one = compare_distributions(hist(0, 4, {2, 2, 0, 0}), hist(0, 4, {0, 0, 0, 0}));
  ASSERT_TRUE(one);
  EXPECT_EQ(one->jsd, 0.5);
  EXPECT_EQ(one->hellinger, 1.0);
  EXPECT_EQ(one->psi, 0.0);
  EXPECT_EQ(one->kl_a_to_b, 0.0);
  EXPECT_EQ(one->kl_b_to_a, 0.0);
  EXPECT_EQ(one->entropy_b, 0.0);
  EXPECT_EQ(one->wasserstein, 0.0);
  EXPECT_EQ(one->ci_low, 0.5);
  EXPECT_EQ(one->ci_high, 0.5);
  EXPECT_FALSE(one->sufficient_samples);

  // Two empty sides with different labels give a default result.
  const auto none = compare_distributions(cat({"a"}, {0}), cat({"b"}, {0}));
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, CompareResult{});  // every measure 0, interval [0, 0], no shifts
}

TEST(CompareDistributions, HistogramsAreRebinnedOntoTheCommonRange) {
  // 10 bins over [0, 10] and 5 bins over [5, 20] both become 10 bins over [0, 20]: A's unit
  // bins pair up exactly, each of B's width-3 bins splits 1 + 2 over two targets.
  const auto r = compare_distributions(hist(0, 10, std::vector<std::uint64_t>(10, 1)),
                                       hist(5, 20, std::vector<std::uint64_t>(5, 3)));
  ASSERT_TRUE(r);
  // Sample counts stay those of the stored bins, 10 x 1 and 5 x 3, after rebinning.
  EXPECT_EQ(r->samples_a, 10u);
  EXPECT_EQ(r->samples_b, 15u);
  ASSERT_TRUE(r->wasserstein);
  EXPECT_DOUBLE_EQ(*r->wasserstein, 7.466666666666667);
}

TEST(CompareDistributions, ShiftsCoverTheAlignedListOrderedByAbsoluteShift) {
  // a: -0.5, b: 0, c: +0.5; the tie between a and c keeps category order.
  const auto r = compare_distributions(cat({"a", "b"}, {1, 1}), cat({"b", "c"}, {1, 1}));
  ASSERT_TRUE(r);
  ASSERT_EQ(r->top_shifts.size(), 3u);
  EXPECT_EQ(r->top_shifts[0], (CategoryShift{"a", 0.5, 0.0, -0.5, 0.25}));
  EXPECT_EQ(r->top_shifts[1], (CategoryShift{"c", 0.0, 0.5, 0.5, 0.25}));
  // b has no shift, so it comes last.
  EXPECT_EQ(r->top_shifts[2], (CategoryShift{"b", 0.5, 0.5, 0.0, 0.0}));
  EXPECT_DOUBLE_EQ(r->jsd, 0.5);
}

// A histogram against category counts is refused, and with no bins on either side the message
// names A.
TEST(CompareDistributions, Failures) {
  const auto mismatch = compare_distributions(hist(0, 4, {1, 0, 0, 0}), cat({"a"}, {1}));
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error().full_text(), "type mismatch for compare");
  const auto no_bins = compare_distributions(hist(0, 4, {}), hist(0, 4, {}));
  ASSERT_FALSE(no_bins);
  EXPECT_EQ(no_bins.error().full_text(), "failed to rebin A");
}

// The limit of 30 applies to each side on its own.
TEST(SufficientSamples, NeedsThirtyOnEachSide) {
  EXPECT_FALSE(sufficient_samples(29, 30));
  EXPECT_FALSE(sufficient_samples(30, 29));
  EXPECT_TRUE(sufficient_samples(30, 30));
}

// time 1 and time 2 each have north and south price histograms, so a slice naming only a time sums
// two objects; channel exists only at north and time 1.
class Compare : public testing::QueryFixture {
 protected:
  void SetUp() override {
    QueryFixture::SetUp();
    define_continuous("price", 4, 0.0, 4.0);
    define_categorical("channel", {"web", "store"});
    define_dimension("region");
    define_dimension("time");
    add_hist("price", {{"region", "north"}, {"time", "1"}}, {2, 0, 0, 0});
    add_hist("price", {{"region", "south"}, {"time", "1"}}, {0, 2, 0, 0});
    add_hist("price", {{"region", "north"}, {"time", "2"}}, {0, 2, 0, 0});
    add_hist("price", {{"region", "south"}, {"time", "2"}}, {0, 2, 0, 0});
    add_cat("channel", {{"region", "north"}, {"time", "1"}}, {1, 1});
  }
};

// The first compare stores one entry; planting 0.125 under the rebuilt key shows that a repeat
// reads the cache, and a new version on B adds a second entry instead of reusing the first.
TEST_F(Compare, RepeatIsAnsweredFromTheCacheUntilAnExactSideChanges) {
  const DimensionPairs a{{"region", "north"}, {"time", "1"}};
  const DimensionPairs b{{"region", "south"}, {"time", "1"}};
  const auto first = execute_compare(db(), engine_.cache(), "price", a, b);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->jsd, 1.0);
  EXPECT_EQ(engine_.cache().size(), 1u);
  // The entry sits under the ids and versions of the two stored objects, and a repeat is
  // answered from it (a planted value comes back).
  const auto& stored_a = stored("price", to_dimension_key(a));
  const auto& stored_b = stored("price", to_dimension_key(b));
  const CompareCacheKey key{stored_a.id, stored_a.version, stored_b.id, stored_b.version, {}, {}};
  ASSERT_TRUE(engine_.cache().get_compare(key));
  CompareResult planted = *first;
  planted.jsd = 0.125;
  engine_.cache().put_compare(key, planted);
  const auto again = execute_compare(db(), engine_.cache(), "price", a, b);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->jsd, 0.125);
  EXPECT_EQ(engine_.cache().size(), 1u);

  // south at time 1 becomes {2, 2, 0, 0}, so B's shares are [0.5, 0.5] against A's [1, 0] and B
  // still totals 4 samples.
  add_hist("price", {{"region", "south"}, {"time", "1"}}, {2, 0, 0, 0});  // version bump on B
  const auto after = execute_compare(db(), engine_.cache(), "price", a, b);
  ASSERT_TRUE(after);
  EXPECT_DOUBLE_EQ(after->jsd, 0.31127812445913283);  // [1, 0] against [0.5, 0.5], python3
  EXPECT_EQ(after->samples_b, 4u);
  EXPECT_EQ(engine_.cache().size(), 2u);
}

// t1 sums north {2, 0, 0, 0} and south {0, 2, 0, 0}; t2 sums two {0, 2, 0, 0}; the second call at
// the next check is served from the cache.
TEST_F(Compare, RolledUpSideIsNeverStaleWhenALaterContributorChanges) {
  const DimensionPairs t1{{"time", "1"}}, t2{{"time", "2"}};
  const auto before = execute_compare(db(), engine_.cache(), "price", t1, t2);
  ASSERT_TRUE(before);
  EXPECT_EQ(before->samples_a, 4u);  // [2, 2] against [0, 4]
  EXPECT_EQ(before->jsd, execute_compare(db(), engine_.cache(), "price", t1, t2)->jsd);

  // New counts reach south (the second contributor of time 1), not north (the first).
  add_hist("price", {{"region", "south"}, {"time", "1"}}, {0, 0, 0, 4});
  const auto after = execute_compare(db(), engine_.cache(), "price", t1, t2);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->samples_a, 8u);
  EXPECT_NE(after->jsd, before->jsd);
  // The cached answer must match a comparison of freshly resolved distributions.
  EXPECT_EQ(*after, *compare_distributions(*resolve_distribution(db(), "price", t1),
                                           *resolve_distribution(db(), "price", t2)));

  // A contributor that did not exist before joins the slice.
  add_hist("price", {{"region", "east"}, {"time", "1"}}, {0, 0, 4, 0});
  const auto joined = execute_compare(db(), engine_.cache(), "price", t1, t2);
  ASSERT_TRUE(joined);
  EXPECT_EQ(joined->samples_a, 12u);
}

// channel has no object at time 2, so the compare fails and the cache stays empty.
TEST_F(Compare, FailuresAreNotCached) {
  const auto missing =
      execute_compare(db(), engine_.cache(), "channel", {{"time", "1"}}, {{"time", "2"}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().full_text(),
            "distribution not found for variable 'channel' and dimensions {\"time\": \"2\"}");
  EXPECT_EQ(engine_.cache().size(), 0u);
}

// price is defined first in SetUp, so it is the schema's first variable; histograms report
// Wasserstein and channel's categories do not.
TEST_F(Compare, EngineChoosesTheVariable) {
  // Explicit argument, then A's variable segment, then B's, then the schema's first variable.
  const auto explicit_var =
      engine_.compare(db(), "variable:channel/time:1", "time:1", std::string("price"));
  ASSERT_TRUE(explicit_var);
  EXPECT_TRUE(explicit_var->wasserstein);
  const auto from_a = engine_.compare(db(), "variable:channel/region:north", "time:1");
  ASSERT_TRUE(from_a) << from_a.error().full_text();
  EXPECT_FALSE(from_a->wasserstein);
  const auto from_b = engine_.compare(db(), "region:north", "time:1/variable:channel");
  ASSERT_TRUE(from_b);
  EXPECT_FALSE(from_b->wasserstein);
  const auto first = engine_.compare(db(), "time:1", "time:2");
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->wasserstein);

  // Neither reference has a dim:value segment, and the error names A's segment.
  const auto bad_a = engine_.compare(db(), "oops", "also bad");
  ASSERT_FALSE(bad_a);
  EXPECT_EQ(bad_a.error().full_text(), "invalid reference segment 'oops'");
}

// A new database has no variables, so no variable can be chosen.
TEST(CompareEngine, NoVariableInSchema) {
  vorn::testing::TempDir dir;
  auto db = storage::Database::create_with_options(dir / "db", false);
  ASSERT_TRUE(db);
  const auto r = QueryEngine().compare(*db, "a:1", "a:2");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().full_text(), "no variable available in schema");
}

}  // namespace
}  // namespace vorn::query
