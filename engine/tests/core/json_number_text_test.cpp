#include <gtest/gtest.h>

#include <charconv>
#include <random>
#include <string>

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

}  // namespace
}  // namespace vorn::core::json
