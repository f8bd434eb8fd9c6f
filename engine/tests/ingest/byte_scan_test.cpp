/*
 * Checks the byte scanners against plain byte-by-byte loops, for both the default entry points and
 * the word-based versions in `byte_scan_detail`. Line-feed counting runs over spans of
 * `kLineFeedSpan` bytes. The 64-byte block classifiers (`classify_csv_block`, `field_marks`,
 * `record_marks`, `line_feeds`) are compared bit for bit with masks in which bit i stands for byte
 * i. `count_bits` is checked against `std::popcount`.
 */
#include "ingest/byte_scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <string>

namespace vorn::ingest {
namespace {

// Both ways of marking bytes (vectors where the target has them, words elsewhere) agree with a
// byte-by-byte reading, over blocks rich in the bytes they mark and blocks of plain ASCII.
TEST(ByteScan, CountsLineFeedsOfASpan) {
  // Spans without, with every byte and with some line feeds, the most any lane can count.
  std::uint32_t state = 7;
  for (int round = 0; round < 40; ++round) {
    std::string span(kLineFeedSpan, 'a');
    for (char& c : span) {
      // A fixed-seed linear congruential step, so a failing round reproduces from its number
      // alone.
      state = state * 1103515245u + 12345u;
      const std::uint32_t r = (state >> 16) % 40;
      // Round 0 gives no line feeds and round 1 makes every byte one. Later rounds turn about
      // round/40 of the bytes into line feeds, and a few into a byte above 0x7F that must not be
      // counted.
      c = round == 1 || r < static_cast<std::uint32_t>(round) ? '\n' : r == 39 ? '\x8a' : 'a';
    }
    const auto want = static_cast<std::size_t>(std::count(span.begin(), span.end(), '\n'));
    EXPECT_EQ(count_line_feeds(span.data()), want) << round;
    EXPECT_EQ(byte_scan_detail::count_line_feeds_words(span.data()), want) << round;
  }
}

TEST(ByteScan, BlockMarksAgreeWithAByteLoop) {
  const std::string rich =
      ",\n\r\"\\\t\x01\x1F\x20\x7F\x80\xBF\xC3\xFF"
      "a0";
  const std::string ascii = ",\na0 .-";
  std::uint32_t state = 2024;
  auto next = [&state](std::uint32_t bound) {
    state = state * 1103515245u + 12345u;
    return (state >> 16) % bound;
  };
  // Odd rounds use only the short ASCII set. Even rounds take a fully random byte a quarter of the
  // time, and otherwise a byte from `rich`.
  for (int round = 0; round < 3000; ++round) {
    char block[64];
    for (char& c : block) {
      if (round % 2 == 1) {
        c = ascii[next(static_cast<std::uint32_t>(ascii.size()))];
      } else {
        c = next(4) == 0 ? static_cast<char>(next(256))
                         : rich[next(static_cast<std::uint32_t>(rich.size()))];
      }
    }
    CsvBlock want;
    for (int i = 0; i < 64; ++i) {
      const auto c = static_cast<unsigned char>(block[i]);
      const std::uint64_t bit = std::uint64_t{1} << i;
      if (c == ',') want.commas |= bit;
      if (c == '\n') want.newlines |= bit;
      // `odd` marks control bytes other than the line feed, plus quote and backslash.
      if ((c < 0x20 && c != '\n') || c == '"' || c == '\\') want.odd |= bit;
      if (c >= 0x80) want.high |= bit;
    }
    for (const CsvBlock& got :
         {classify_csv_block(block), byte_scan_detail::classify_csv_block_words(block)}) {
      ASSERT_EQ(got.commas, want.commas) << round;
      ASSERT_EQ(got.newlines, want.newlines) << round;
      ASSERT_EQ(got.odd, want.odd) << round;
      ASSERT_EQ(got.high, want.high) << round;
    }
    for (const FieldMarks& got : {field_marks(block), byte_scan_detail::field_marks_words(block)}) {
      ASSERT_EQ(got.commas, want.commas) << round;
      ASSERT_EQ(got.newlines, want.newlines) << round;
      // `field_marks` keeps only whether any odd or high byte is present, not where.
      ASSERT_EQ(got.rare, (want.odd | want.high) != 0) << round;
    }
    RecordMarks marks;
    for (int i = 0; i < 64; ++i) {
      const std::uint64_t bit = std::uint64_t{1} << i;
      if (block[i] == '"') marks.quotes |= bit;
      if (block[i] == ',') marks.commas |= bit;
      // Unlike `newlines`, `breaks` also marks carriage returns.
      if (block[i] == '\n' || block[i] == '\r') marks.breaks |= bit;
    }
    for (const RecordMarks& got :
         {record_marks(block), byte_scan_detail::record_marks_words(block)}) {
      ASSERT_EQ(got.quotes, marks.quotes) << round;
      ASSERT_EQ(got.commas, marks.commas) << round;
      ASSERT_EQ(got.breaks, marks.breaks) << round;
    }
    ASSERT_EQ(line_feeds(block), want.newlines) << round;
    ASSERT_EQ(byte_scan_detail::line_feeds_words(block), want.newlines) << round;
    ASSERT_EQ(count_bits(want.commas | want.high << 1),
              std::popcount(want.commas | want.high << 1));
  }
  // Edge masks: none set, all set, only the top bit, and alternating bits.
  for (const std::uint64_t x : {std::uint64_t{0}, ~std::uint64_t{0}, std::uint64_t{1} << 63,
                                std::uint64_t{0x5555555555555555u}}) {
    EXPECT_EQ(count_bits(x), static_cast<unsigned>(std::popcount(x))) << x;
  }
}

}  // namespace
}  // namespace vorn::ingest
