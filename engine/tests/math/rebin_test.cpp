#include "math/rebin.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace vorn::math {
namespace {

using Counts = std::vector<std::uint64_t>;
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

core::Histogram hist(double min, double max, Counts bins) {
  core::Histogram h{min, max, std::move(bins), 0};
  for (auto c : h.bin_counts) h.total_count += c;
  return h;
}

TEST(RebinHistogram, TableOfLayouts) {
  struct Case {
    const char* name;
    core::Histogram source;
    std::size_t bins;
    double min, max;
    Counts expected;
  };
  const double nan = std::nan("");
  const std::vector<Case> cases = {
      {"identical layout", hist(0, 5, {4, 0, 7, 1, 9}), 5, 0, 5, {4, 0, 7, 1, 9}},
      // [0,10]x10 merged pairwise onto the common [0,20]x10 layout of a compare.
      {"pairs merge",
       hist(0, 10, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}),
       10,
       0,
       20,
       {3, 7, 11, 15, 19, 0, 0, 0, 0, 0}},
      {"coarse onto fine",
       hist(5, 20, {2, 4, 6, 8, 10}),
       10,
       0,
       20,
       {0, 0, 1, 1, 3, 3, 4, 5, 6, 7}},
      // One count split in half lands as round(0.5) = 1 on both sides: the total grows.
      {"half split rounds up", hist(0, 1, {1}), 2, 0, 1, {1, 1}},
      {"1.5 rounds away from zero", hist(0, 1, {3}), 2, 0, 1, {2, 2}},
      // Expected layouts checked against an independent Python implementation of the overlap rule.
      // Thirds of one count round to 0 each: the total shrinks.
      {"thirds round down", hist(0, 3, {1}), 3, 0, 3, {0, 0, 0}},
      // Straddling bins keep only the part inside the range.
      {"straddling edges", hist(0, 10, {10, 10}), 1, 2.5, 7.5, {10}},
      {"outside the range", hist(0, 30, {5, 6, 7}), 2, 10, 20, {3, 3}},
      {"wholly below", hist(-10, -5, {8}), 2, 0, 10, {0, 0}},
      {"wholly above", hist(20, 30, {8}), 2, 0, 10, {0, 0}},
      // Zero source width: every fraction is 0/0 and nothing is added.
      {"zero source width", hist(3, 3, {4, 5}), 4, 0, 10, {0, 0, 0, 0}},
      {"source without bins", hist(0, 1, {}), 3, 0, 1, {0, 0, 0}},
      // A NaN target range leaves both indexes at 0 and the NaN-aware overlap at the full source
      // width, so everything lands in the first bin.
      {"NaN target range", hist(0, 2, {3, 4}), 2, nan, nan, {7, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto out = rebin_histogram(core::DistributionRepr{c.source}, c.bins, c.min, c.max);
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(out->bin_counts, c.expected);
    std::uint64_t sum = 0;
    for (auto x : c.expected) sum += x;
    EXPECT_EQ(out->total_count, sum);
    EXPECT_TRUE(out->min == c.min || (std::isnan(out->min) && std::isnan(c.min)));
    EXPECT_TRUE(out->max == c.max || (std::isnan(out->max) && std::isnan(c.max)));
  }
}

TEST(RebinHistogram, CountsSaturateInsteadOfWrapping) {
  // 2^64 - 1 becomes 2^64 as a double; the conversion back saturates.
  const auto one = rebin_histogram(hist(0, 1, {kMax}), 1, 0, 1);
  ASSERT_TRUE(one.has_value());
  EXPECT_EQ(one->bin_counts, Counts{kMax});
  // Two huge bins merged into one target, and the total over two huge targets.
  core::Histogram two{0, 2, {kMax, kMax}, kMax};
  const auto merged = rebin_histogram(two, 1, 0, 2);
  ASSERT_TRUE(merged.has_value());
  EXPECT_EQ(merged->bin_counts, Counts{kMax});
  const auto kept = rebin_histogram(two, 2, 0, 2);
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(kept->total_count, kMax);
}

TEST(RebinHistogram, RefusesCategoricalAndZeroBins) {
  core::CategoryCounts cat{{"a"}, {1}, 0, 1};
  EXPECT_FALSE(rebin_histogram(core::DistributionRepr{cat}, 3, 0, 1).has_value());
  EXPECT_FALSE(rebin_histogram(hist(0, 1, {1}), 0, 0, 1).has_value());
}

TEST(AlignCategorical, OrderedUnionWithLookedUpCounts) {
  const std::vector<std::string> a{"b", "a"};
  const std::vector<std::string> b{"c"};
  const auto out = align_categorical(a, Counts{2, 1}, b, Counts{5});
  EXPECT_EQ(out.categories, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(out.counts_a, (Counts{1, 2, 0}));
  EXPECT_EQ(out.counts_b, (Counts{0, 0, 5}));
}

TEST(AlignCategorical, DuplicatesShortCountsAndByteOrder) {
  // "Z" (0x5A) < "a" (0x61) < "z" < "\xC3\xA9" (é, bytes above 0x7F sort last).
  const std::vector<std::string> a{"z", "\xC3\xA9", "z", "Z"};
  const std::vector<std::string> b{"a", "a"};
  const auto out = align_categorical(a, Counts{1, 2, 3}, b, Counts{7, 8});
  EXPECT_EQ(out.categories, (std::vector<std::string>{"Z", "a", "z", "\xC3\xA9"}));
  EXPECT_EQ(out.counts_a, (Counts{0, 0, 3, 2}));  // later "z" wins; "Z" has no count position
  EXPECT_EQ(out.counts_b, (Counts{0, 8, 0, 0}));
  const auto empty = align_categorical({}, {}, {}, {});
  EXPECT_TRUE(empty.categories.empty());
}

}  // namespace
}  // namespace vorn::math
