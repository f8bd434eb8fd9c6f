#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "core/json.h"

namespace vorn::core::json {
namespace {

std::string rendered(std::string_view text) {
  double d = 0;
  std::from_chars(text.data(), text.data() + text.size(), d);
  std::string out;
  write_double(d, out);
  return out;
}

TEST(JsonNumberText, CanonicalTextsAreTheWritersOwn) {
  for (std::string_view text : {"50.32",
                                "0.5",
                                "3.0",
                                "30.0",
                                "-0.0",
                                "-7.25",
                                "0.0001",
                                "0.00001",
                                "0.00012",
                                "12345678901234.5",
                                "99999999999999.0",
                                "0.1",
                                "0.30000000000001",
                                "-0.00099",
                                "2.30",
                                "0.00",
                                "-0.000",
                                "10.500",
                                "1.0000000000000000000",
                                "0.000010"}) {
    const std::string_view canonical = canonical_double_text(text);
    EXPECT_EQ(canonical, rendered(text)) << text;
    EXPECT_EQ(canonical.data(), text.data()) << text;
  }
  for (std::string_view text :
       {"00.5", "-", "1", "-0", "1e5", "1.5e3", "0.000001", "1.", ".5", "+1.5", "1.5 ", "1,5",
        "1.0000000000000002", "123456789012345.0", "0.0000010"}) {
    EXPECT_EQ(canonical_double_text(text), "") << text;
  }
}

// For decimals of at most 15 digits (after dropping trailing fraction zeros) the answer is the
// writer's text exactly when that text starts the number's own; beyond them it may only be empty.
TEST(JsonNumberText, AgreesWithTheWriterOnManyDecimals) {
  std::mt19937 rng(11);
  std::size_t found = 0;
  for (int round = 0; round < 200000; ++round) {
    const std::size_t int_digits = 1 + rng() % 14;
    const std::size_t frac_digits = 1 + rng() % (15 - int_digits + (round % 7 == 0 ? 3 : 0));
    std::string text = rng() % 4 == 0 ? "-" : "";
    // Integer parts of one zero often, so small magnitudes with leading fraction zeros come up.
    if (rng() % 3 == 0) {
      text += '0';
    } else {
      text += static_cast<char>('1' + rng() % 9);
      for (std::size_t i = 1; i < int_digits; ++i) text += static_cast<char>('0' + rng() % 10);
    }
    text += '.';
    for (std::size_t i = 0; i < frac_digits; ++i) {
      // Zeros are frequent so trailing and leading zeros are met.
      text += rng() % 3 == 0 ? '0' : static_cast<char>('0' + rng() % 10);
    }
    const std::string writer = rendered(text);
    const std::string_view canonical = canonical_double_text(text);
    if (!canonical.empty()) {
      ++found;
      EXPECT_EQ(canonical, writer) << text;
    }
    if (text.size() - (text[0] == '-' ? 1 : 0) <= 16) {
      EXPECT_EQ(!canonical.empty(), std::string_view(text).starts_with(writer)) << text;
    }
  }
  EXPECT_GT(found, 100000u);
}

std::string general(double d) {
  char text[kDoubleChars];
  return std::string(text, write_double_general(d, text));
}

std::string fast(double d) {
  char text[kDoubleChars];
  return std::string(text, write_double(d, text));
}

// The writer takes a shortcut for short decimals; it must print what the general route prints
// for every double, near the layout's and the shortcut's limits above all.
TEST(JsonNumberText, ShortcutPrintsWhatTheGeneralRoutePrints) {
  std::vector<double> edges = {
      0.0, -0.0, 0.1 + 0.2, 0.1, 1.0 / 3.0, std::numeric_limits<double>::denorm_min(),
      std::numeric_limits<double>::min(), -std::numeric_limits<double>::min() / 3,
      std::numeric_limits<double>::max(), std::numeric_limits<double>::epsilon(),
      std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN(),
      9007199254740993.0, 9007199254740992.0, 123456789012345.6, 999999999999999.9,
      99999999999999.99, 0.000099999999999999991,
      // The shortcut's longest texts in each layout.
      -12345678901234.5, -123456789012345.0, -0.000012345678901234, -0.0000123456789012345,
      -1.23456789012345, 0.00001,
      // Around where the shortcut starts its search: hundredths, tenths and whole numbers that
      // fit there with trailing zeros, and the largest values it starts with.
      8.41, 8.4, 8.0, 0.05, 0.5, 0.01, 100.0, 1230.0, 9999999999999.99, 9999999999999.9,
      10000000000000.5, 99999999999999.9};
  for (double limit : {1e-7, 1e-6, 1e-5, 1e-4, 1.0, 1e13, 1e14, 1e15, 1e16, 1e17, 1e21, 1e22}) {
    double d = limit;
    for (int i = 0; i < 8; ++i) d = std::nextafter(d, 0.0);
    for (int i = 0; i < 16; ++i, d = std::nextafter(d, 1e300)) {
      edges.push_back(d);
      edges.push_back(-d);
    }
  }
  for (int e = 53; e < 64; ++e) {
    for (std::uint64_t k : {0ull, 1ull, 3ull, 12345ull}) {
      edges.push_back(std::ldexp(1.0, e) + static_cast<double>(k << (e - 52)));
    }
  }
  for (double d : edges) EXPECT_EQ(fast(d), general(d)) << general(d);

  // Random bit patterns reach every exponent; random decimals k / 10^s of 1 to 17 digits reach
  // the shortcut, and just past what it takes.
  std::mt19937_64 rng(5);
  std::size_t mismatches = 0;
  auto check = [&](double d) {
    if (fast(d) == general(d)) return;
    if (++mismatches < 5) ADD_FAILURE() << general(d) << " printed as " << fast(d);
  };
  for (int round = 0; round < 1500000; ++round) {
    const std::uint64_t bits = rng();
    double d;
    std::memcpy(&d, &bits, sizeof d);
    check(d);

    const int digits = 1 + static_cast<int>(rng() % 17);
    std::uint64_t k = rng() % 100000000000000000ull;
    std::uint64_t bound = 1;
    for (int i = 0; i < digits; ++i) bound *= 10;
    k %= bound;
    const int s = static_cast<int>(rng() % 22);
    const std::string text = std::to_string(k) + "e-" + std::to_string(s);
    double decimal = 0;
    std::from_chars(text.data(), text.data() + text.size(), decimal);
    if (round % 2) decimal = -decimal;
    check(decimal);
  }
  EXPECT_EQ(mismatches, 0u);
}

}  // namespace
}  // namespace vorn::core::json
