/*
 * Pins the text forms from number_format. Fixed decimals are rounded on the exact stored binary
 * value with ties to even, and a signed variant always shows a sign. The file also covers plain
 * and six-wide integers, the shortest round-tripping form with no exponent, and the bits and
 * percent wrappers. Across these functions NaN prints as "NaN" whatever its sign bit, and
 * infinities as "inf" with a minus when negative.
 */
#include "sql/number_format.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

namespace vorn::sql {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(NumberFormat, FixedRoundsTheExactValueWithTiesToEven) {
  struct Case {
    double x;
    int decimals;
    const char* want;
  };
  // 0.125, 0.375, 2.5 and 3.5 are exact binary ties and go to the even digit. 0.15 is stored
  // slightly below 0.15, so it rounds down to 0.1. Negative values that round to zero keep their
  // minus sign.
  const Case cases[] = {
      {0.123456789, 6, "0.123457"},
      {0.125, 2, "0.12"},  // exact binary tie goes to the even digit
      {0.375, 2, "0.38"},
      {2.5, 0, "2"},
      {3.5, 0, "4"},
      {0.15, 1, "0.1"},  // 0.15 is stored just below the tie
      {1.0, 4, "1.0000"},
      {-1.23456, 3, "-1.235"},
      {-0.0, 4, "-0.0000"},
      {-0.00001, 4, "-0.0000"},
      {1e20, 2, "100000000000000000000.00"},
      {123456789.0, 6, "123456789.000000"},
      {kNaN, 4, "NaN"},
      {-kNaN, 4, "NaN"},
      {kInf, 6, "inf"},
      {-kInf, 6, "-inf"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_fixed(c.x, c.decimals), c.want) << c.x;
}

TEST(NumberFormat, FixedPrintsEveryDigitOfTheLargestDouble) {
  const std::string s = format_fixed(std::numeric_limits<double>::max(), 2);
  // DBL_MAX has 309 integer digits; adding ".00" gives 312, so every digit is written out with no
  // exponent.
  EXPECT_EQ(s.size(), 309u + 3u);
  EXPECT_EQ(s.substr(0, 6), "179769");
  EXPECT_EQ(s.substr(s.size() - 3), ".00");
}

TEST(NumberFormat, SignedFixed) {
  EXPECT_EQ(format_signed_fixed(0.05, 4), "+0.0500");
  // -0.03125 is an exact tie at four decimals, so it goes to the even digit 2.
  EXPECT_EQ(format_signed_fixed(-0.03125, 4), "-0.0312");
  // Positive zero is given "+" and negative zero "-"; NaN gets no sign at all.
  EXPECT_EQ(format_signed_fixed(0.0, 4), "+0.0000");
  EXPECT_EQ(format_signed_fixed(-0.0, 4), "-0.0000");
  EXPECT_EQ(format_signed_fixed(kInf, 4), "+inf");
  EXPECT_EQ(format_signed_fixed(-kInf, 4), "-inf");
  EXPECT_EQ(format_signed_fixed(kNaN, 4), "NaN");
}

TEST(NumberFormat, Integers) {
  EXPECT_EQ(format_integer(0), "0");
  EXPECT_EQ(format_integer(18446744073709551615ull), "18446744073709551615");
  EXPECT_EQ(format_integer_w6(25), "    25");
  EXPECT_EQ(format_integer_w6(0), "     0");
  EXPECT_EQ(format_integer_w6(123456), "123456");
  // Values wider than six digits are printed in full, not cut.
  EXPECT_EQ(format_integer_w6(1234567), "1234567");
}

TEST(NumberFormat, ShortestHasNoExponentAndNoTrailingPointZero) {
  struct Case {
    double x;
    const char* want;
  };
  // The fewest digits that read back are printed positionally. 1e21 is written as 22 digits, and
  // integral values drop the ".0".
  const Case cases[] = {
      {100.0, "100"},
      {0.5, "0.5"},
      {1e-7, "0.0000001"},
      {0.1, "0.1"},
      {-2.25, "-2.25"},
      {0.0, "0"},
      {1e21, "1000000000000000000000"},
      {123456.789, "123456.789"},
      {kNaN, "NaN"},
      {kInf, "inf"},
      {-kInf, "-inf"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_shortest(c.x), c.want) << c.x;
  // The smallest subnormal still reads back to itself.
  const std::string tiny = format_shortest(5e-324);
  EXPECT_EQ(tiny.find('e'), std::string::npos);
  double back = 0;
  std::from_chars(tiny.data(), tiny.data() + tiny.size(), back);
  EXPECT_EQ(back, 5e-324);
}

TEST(NumberFormat, BitsAndPercent) {
  EXPECT_EQ(format_bits(1.5), "1.5000 bits");
  EXPECT_EQ(format_bits(kNaN), "NaN bits");
  EXPECT_EQ(format_percent(0.25), "25.0%");
  EXPECT_EQ(format_percent(1.0), "100.0%");
  // A ties-to-even rounding of exactly 0.05 would give "0.0%". "0.1%" follows only because the
  // exact product of the stored 0.0005 and 100 lies above the tie.
  EXPECT_EQ(format_percent(0.0005), "0.1%");  // 0.05 % rounds on the exact product
  EXPECT_EQ(format_percent(-kInf), "-inf%");
}

}  // namespace
}  // namespace vorn::sql
