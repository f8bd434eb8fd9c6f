#include "core/ascii.h"

#include <gtest/gtest.h>

#include <string_view>

namespace vorn::core {
namespace {

TEST(Ascii, EqualsIgnoringCaseFoldsOnlyLatinLetters) {
  struct Case {
    std::string_view a, b;
    bool equal;
  };
  for (const Case c : {
           Case{"", "", true},
           Case{"NaN", "nan", true},
           Case{"Infinity", "INFINITY", true},
           Case{"inf", "infinity", false},  // a prefix is not a match
           Case{"inf", "inf ", false},
           // Neighbours of the letter ranges differ only in bit 0x20, but are not letters.
           Case{"@", "`", false},
           Case{"[", "{", false},
           Case{"^", "~", false},
           Case{"_", "\x7f", false},
           // UTF-8 letters are not ASCII: "É" and "é" stay apart, and no byte of them folds.
           Case{"\xc3\x89", "\xc3\xa9", false},
           Case{"caf\xc3\xa9", "CAF\xc3\xa9", true},
       }) {
    EXPECT_EQ(equals_ignoring_ascii_case(c.a, c.b), c.equal) << c.a << " / " << c.b;
    EXPECT_EQ(equals_ignoring_ascii_case(c.b, c.a), c.equal) << c.b << " / " << c.a;
  }
}

TEST(Ascii, LowerAndUpperMapEveryByte) {
  for (int i = 0; i < 256; ++i) {
    const char c = static_cast<char>(i);
    const bool upper = i >= 'A' && i <= 'Z';
    const bool lower = i >= 'a' && i <= 'z';
    EXPECT_EQ(ascii_lower(c), upper ? static_cast<char>(i + 32) : c) << i;
    EXPECT_EQ(ascii_upper(c), lower ? static_cast<char>(i - 32) : c) << i;
  }
}

}  // namespace
}  // namespace vorn::core
