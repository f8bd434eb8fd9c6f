#include "core/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace vorn::core::utf8 {
namespace {

TEST(Utf8, SequenceLengthRejectsMalformedForms) {
  EXPECT_EQ(sequence_length("a", 0), 1u);
  EXPECT_EQ(sequence_length("é", 0), 2u);
  EXPECT_EQ(sequence_length("─", 0), 3u);
  EXPECT_EQ(sequence_length("𐐨", 0), 4u);
  EXPECT_EQ(sequence_length("a", 1), 0u);  // past the end
  for (const char* bad : {"\x80", "\xc0\xaf", "\xe0\x80\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80",
                          "\xf5\x80\x80\x80", "\xe2\x94"}) {
    EXPECT_EQ(sequence_length(bad, 0), 0u) << bad;
  }
}

// Encoding then decoding gives back each boundary scalar value, in the expected byte count.
TEST(Utf8, EncodeDecodeRoundTripAtLengthBoundaries) {
  struct Case {
    char32_t cp;
    std::size_t bytes;
  };
  for (const Case c :
       {Case{0x00, 1}, Case{0x7F, 1}, Case{0x80, 2}, Case{0x7FF, 2}, Case{0x800, 3},
        Case{0xD7FF, 3}, Case{0xE000, 3}, Case{0xFFFF, 3}, Case{0x10000, 4}, Case{0x10FFFF, 4}}) {
    std::string s;
    append_code_point(c.cp, s);
    ASSERT_EQ(s.size(), c.bytes) << std::hex << static_cast<unsigned>(c.cp);
    ASSERT_EQ(sequence_length(s, 0), c.bytes) << std::hex << static_cast<unsigned>(c.cp);
    EXPECT_EQ(decode(reinterpret_cast<const unsigned char*>(s.data()), c.bytes), c.cp);
  }
  std::string s;
  append_code_point(U'€', s);
  EXPECT_EQ(s, "\xe2\x82\xac");
}

TEST(Utf8, WhiteSpaceLengthAtBothEnds) {
  struct Case {
    std::string_view text;
    std::size_t leading;
    std::size_t trailing;
  };
  for (const Case c : {Case{" x\t", 1, 1}, Case{"\xc2\xa0x\xc2\x85", 2, 2},
                       Case{"\xe3\x80\x80x\xe2\x80\xa8", 3, 3}, Case{"x", 0, 0}, Case{"", 0, 0},
                       // Zero-width space is no white space; malformed forms never are, even
                       // when loosely decoded they would give one (overlong U+0020, a lead byte
                       // followed by a space, a stray continuation byte after U+3000).
                       Case{"\xe2\x80\x8bx", 0, 0}, Case{"\xc0\xa0x\xc0\xa0", 0, 0},
                       Case{"\xc2 x", 0, 0}, Case{"x\xe3\x80\x80\x80", 0, 0}}) {
    EXPECT_EQ(white_space_length(c.text, 0), c.leading) << c.text;
    EXPECT_EQ(trailing_white_space_length(c.text), c.trailing) << c.text;
  }
}

// The first bad byte is found wherever it falls against the steps that pass over ASCII (32 and
// 8 bytes), and sequences straddling a step are read whole.
TEST(Utf8, FirstInvalidAtEveryPlaceOfTheSteps) {
  const std::string ascii(100, 'a');
  for (std::size_t at = 0; at < 72; ++at) {
    for (const std::string_view bad : {"\x80", "\xFF", "\xC3", "\xE2\x82", "\xED\xA0\x80"}) {
      std::string text = ascii;
      text.replace(at, bad.size(), bad);
      EXPECT_EQ(first_invalid(text), at) << at << " " << bad.size();
    }
    for (const std::string_view good : {"\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80"}) {
      std::string text = ascii;
      text.replace(at, good.size(), good);
      EXPECT_EQ(first_invalid(text), text.size()) << at << " " << good.size();
      text[at + good.size() + 3] = '\x9F';
      EXPECT_EQ(first_invalid(text), at + good.size() + 3) << at << " " << good.size();
    }
  }
  EXPECT_EQ(first_invalid(ascii + "\xC3"), ascii.size());
}

}  // namespace
}  // namespace vorn::core::utf8
