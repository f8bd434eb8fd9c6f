/*
 * Checks saturating_to_i64 and clamp_to_bin at their edges (NaN, infinities, values at and past
 * the int64 range, values below zero or at and past the bin count), and that bin_index gives
 * nullopt for a continuous variable with zero bins.
 */
#include "core/numeric.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/distribution.h"

namespace vorn::core {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
constexpr auto kMin = std::numeric_limits<std::int64_t>::min();

// 0x1p63 is 2^63, one past the int64 maximum, so it saturates, while -2^63 is exactly the minimum;
// NaN maps to 0.
TEST(Numeric, SaturatingConversionIsDefinedEverywhere) {
  struct Case {
    double in;
    std::int64_t out;
  };
  for (const Case c :
       {Case{kNaN, 0}, Case{kInf, kMax}, Case{-kInf, kMin}, Case{0x1p63, kMax}, Case{-0x1p63, kMin},
        Case{-0x1p64, kMin}, Case{0x1p62, 0x4000000000000000}, Case{-3.0, -3}, Case{-0.0, 0}}) {
    EXPECT_EQ(saturating_to_i64(c.in), c.out) << c.in;
  }
}

// The last index is the bin count minus one, so 5.0 and infinity land in bin 4 of 5, and with one
// bin everything lands in 0.
TEST(Numeric, ClampToBinKeepsInsideTheBins) {
  EXPECT_EQ(clamp_to_bin(kNaN, 5), 0u);
  EXPECT_EQ(clamp_to_bin(-1.0, 5), 0u);
  EXPECT_EQ(clamp_to_bin(-kInf, 5), 0u);
  EXPECT_EQ(clamp_to_bin(3.0, 5), 3u);
  EXPECT_EQ(clamp_to_bin(5.0, 5), 4u);
  EXPECT_EQ(clamp_to_bin(kInf, 5), 4u);
  EXPECT_EQ(clamp_to_bin(kInf, 1), 0u);
}

TEST(Numeric, BinIndexWithoutBinsGivesNone) {
  EXPECT_EQ(bin_index(Continuous{0, std::pair{0.0, 1.0}}, 0.5), std::nullopt);
}

}  // namespace
}  // namespace vorn::core
