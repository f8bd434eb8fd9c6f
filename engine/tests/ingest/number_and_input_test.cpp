/*
 * Tests that decimal parsing gives strtod's value bit for bit, that the short-decimal parser
 * accepts only plain decimals of limited length, that the UTF-8 check done in pieces agrees with
 * the whole-text check, and that InputBytes opens files or fails with the caller's wording.
 * Results are compared as raw bits, so a sign of zero or a wrong rounding shows up as a
 * difference.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "core/utf8.h"
#include "ingest/cell.h"
#include "ingest/file_input.h"
#include "support/test_support.h"

namespace vorn::ingest {
namespace {

// The bits strtod gives in the C locale: the correctly rounded value.
std::uint64_t reference_bits(const std::string& text) {
  // The null end pointer ignores where parsing stopped; only well-formed texts reach this.
  const double d = std::strtod(text.c_str(), nullptr);
  // Copied through memcpy so doubles compare as bits: -0 differs from 0, and equal NaNs match.
  std::uint64_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  return bits;
}

std::uint64_t bits_of(double d) {
  std::uint64_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  return bits;
}

TEST(ParseDecimal, RoundsEveryFormLikeStrtod) {
  // These cover signed zeros, 2^53+1 (halfway between two doubles), overflow to infinity,
  // underflow to zero, leading zeros, and texts with no integer or no fraction digits.
  for (const std::string text : {"0",
                                 "-0",
                                 "+0.0",
                                 "50.32",
                                 "0.1",
                                 "0.3",
                                 "-2.30",
                                 "123456789012345",
                                 "1234567890123456",
                                 "0.1234567890123456789",
                                 "9007199254740993",
                                 "1.7976931348623157e308",
                                 "4.9e-324",
                                 "1e400",
                                 "-1e-400",
                                 "00000000000000000001.5",
                                 "0.0000000000000000000001",
                                 "0.00000000000000000000001",
                                 ".5",
                                 "5.",
                                 "2.5e3",
                                 "999999999999999.9"}) {
    const auto parsed = parse_decimal(text);
    ASSERT_TRUE(parsed) << text;
    EXPECT_EQ(bits_of(*parsed), reference_bits(text)) << text;
  }
  // Random short decimals, the shape of prices and rates in real files.
  std::mt19937_64 rng(7);
  for (int n = 0; n < 200000; ++n) {
    // For example, int_digits 0 and frac_digits 2 gives "0.47"; the dot appears only with fraction
    // digits, so a text never ends in a dot.
    const int int_digits = static_cast<int>(rng() % 10);
    const int frac_digits = static_cast<int>(rng() % 12);
    std::string text = rng() % 2 ? "-" : "";
    for (int i = 0; i < int_digits; ++i) text += static_cast<char>('0' + rng() % 10);
    // An empty integer part gets a '0', so every random text has a digit before any dot.
    if (int_digits == 0) text += '0';
    if (frac_digits > 0) text += '.';
    for (int i = 0; i < frac_digits; ++i) text += static_cast<char>('0' + rng() % 10);
    const auto parsed = parse_decimal(text);
    ASSERT_TRUE(parsed) << text;
    ASSERT_EQ(bits_of(*parsed), reference_bits(text)) << text;
  }
}

TEST(ParseDecimal, RejectsWhatIsNotAPlainLiteral) {
  // Spaces, hex, a bare exponent, trailing text and a comma decimal are all refused.
  for (const std::string text :
       {"", "-", ".", "1.2.3", "1e", "1e+", "0x10", " 1", "1 ", "nan(1)", "1,5", "--1", "1e5x"}) {
    EXPECT_FALSE(parse_decimal(text)) << text;
  }
  // Named special values do parse, unlike "nan(1)".
  EXPECT_TRUE(std::isnan(*parse_decimal("NaN")));
  EXPECT_EQ(*parse_decimal("-Infinity"), -HUGE_VAL);
}

// The one-pass parser takes exactly the short plain decimals, with strtod's value; every other
// text is left to the full parser.
TEST(ParseShortDecimal, TakesOnlyShortPlainDecimals) {
  // The cases put the limit at fifteen digits written, leading zeros included: "0.00000000000001"
  // and "+.000000000000001" pass with fifteen, and "0.000000000000001" fails with sixteen.
  for (const std::string text :
       {"0", "-0", "+7", "5.", ".5", "-.25", "50.32", "000000000000001", "123456789012345",
        "12345678901234.5", "0.00000000000001", "-99999999999999.9", "+.000000000000001"}) {
    const auto parsed = parse_short_decimal(text);
    ASSERT_TRUE(parsed) << text;
    EXPECT_EQ(bits_of(*parsed), reference_bits(text)) << text;
  }
  // Rejected here are sixteen or more digits, exponents, malformed signs or dots, spaces and named
  // values.
  for (const std::string text : {"", "-", "+", ".", "-.", "1.2.3", "..5", "1234567890123456",
                                 "123456789012345.6", "0.000000000000001", "1e5", "--1", "+-1",
                                 "1-", " 1", "1 ", "0x1", "nan", "12345678901234567890"}) {
    EXPECT_FALSE(parse_short_decimal(text)) << text;
  }
}

// The check in pieces gives the whole-text verdict wherever a sequence, a broken one or a stray
// continuation byte falls against the pieces' edges.
TEST(InputBytes, Utf8CheckInPiecesAgreesWithTheWholeText) {
  // The ASCII text spans three such pieces plus 100 bytes, so inserts can straddle both inner
  // edges.
  constexpr std::size_t kPiece = std::size_t{1} << 20;
  const std::string ascii(3 * kPiece + 100, 'a');
  struct Insert {
    std::string bytes;
    bool valid;
  };
  const std::vector<Insert> inserts = {{"\xC3\xA9", true},
                                       {"\xE2\x82\xAC", true},
                                       {"\xF0\x9F\x98\x80", true},
                                       {"\xC3", false},
                                       {"\xE2\x82", false},
                                       {"\xA9", false},
                                       {"\xA9\xA9\xA9\xA9\xA9", false},
                                       {"\xFF", false},
                                       {"\xED\xA0\x80", false}};
  for (const Insert& insert : inserts) {
    for (const std::size_t edge : {kPiece, 2 * kPiece}) {
      // before is how many insert bytes fall before the edge; for the three-byte euro sign, before
      // 1 leaves one byte ending the first piece and two starting the next.
      for (std::size_t before = 0; before <= insert.bytes.size(); ++before) {
        std::string text = ascii;
        text.replace(edge - before, insert.bytes.size(), insert.bytes);
        // The whole-text check is the reference; the encoded surrogate ED A0 80 must fail in both.
        ASSERT_EQ(core::utf8::is_valid(text), insert.valid);
        EXPECT_EQ(is_valid_utf8(text), insert.valid) << edge << " " << before;
      }
    }
  }
  // Every piece but the last valid: the verdict comes from the last piece alone.
  EXPECT_FALSE(is_valid_utf8(ascii + "\xC3"));
  EXPECT_TRUE(is_valid_utf8(ascii + "\xC3\xA9"));
  // Empty input has no pieces and counts as valid.
  EXPECT_TRUE(is_valid_utf8(""));
}

TEST(InputBytes, MapsFilesAndReadsWhatCannotBeMapped) {
  testing::TempDir dir;
  const std::string text = "date,store\n2021-01-01,S1\n";
  testing::write_file_bytes(dir / "a.csv", text);
  testing::write_file_bytes(dir / "empty.csv", "");
  // The two texts are wording used in errors: the first shows when opening fails, the second when
  // mapping or reading fails.
  auto mapped = InputBytes::open(dir / "a.csv", "open", "read");
  ASSERT_TRUE(mapped);
  // The view survives moving the holder.
  InputBytes moved = std::move(*mapped);
  EXPECT_EQ(moved.view(), text);
  auto empty = InputBytes::open(dir / "empty.csv", "open", "read");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->view(), "");
  // A missing file fails at opening, so the error carries "open it".
  auto missing = InputBytes::open(dir / "missing.csv", "open it", "read");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().full_text().find("open it"), std::string::npos);
  // A directory opens but cannot be mapped or read.
  auto directory = InputBytes::open(dir.path().string(), "open", "read it");
  ASSERT_FALSE(directory);
  EXPECT_NE(directory.error().full_text().find("read it"), std::string::npos);
}

}  // namespace
}  // namespace vorn::ingest
