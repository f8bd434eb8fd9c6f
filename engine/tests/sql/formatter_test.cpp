/*
 * Pins the exact bytes of each QueryResult rendering: the aligned text table, CSV and JSON. It
 * also covers the csv_escape and json_escape helpers, the csv_size and json_size counts, and
 * to_upper. Each expectation is a complete literal, so any change to padding, separators, escaping
 * or line ends fails here. The text cases show that a column's width is its longest cell in bytes,
 * while padding is counted in characters. As a result, multi-byte cells receive extra padding.
 */
#include "sql/formatter.h"

#include <gtest/gtest.h>

#include <string>

#include "sql/upper_case.h"

namespace vorn::sql {
namespace {

// Each "─" is one character but three UTF-8 bytes, so n is the number of underline characters,
// matching a column's byte width.
std::string rule(std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += "─";
  return s;
}

// Widths: column 0 is 7 ("Samples" beats "Metric" at 6); column 1 is 9 ("120 vs 80" beats
// "0.123456" at 8).
const QueryResult kExample{{"Metric", "Value"}, {{"JSD", "0.123456"}, {"Samples", "120 vs 80"}}};

// Every cell, the last included, is padded to its column width, and cells are joined by two
// spaces. "Value" therefore becomes "Value" plus four spaces, while "120 vs 80" already fills 9
// and gets none.
TEST(TextForm, AlignsColumnsAndKeepsTrailingSpaces) {
  EXPECT_EQ(kExample.to_text(), "Metric   Value    \n" + rule(7) + "  " + rule(9) +
                                    "\nJSD      0.123456 \nSamples  120 vs 80\n");
}

// "é" is 2 bytes, so column 1 is 2 wide. "x" and "é" each get one space of padding, and the empty
// cell gets two, giving four spaces after "abcdefghijk".
TEST(TextForm, WidthsInBytesPaddingInCharacters) {
  const QueryResult t{{"Cramér's V", "x"}, {{"0.1234", "é"}, {"abcdefghijk", ""}}};
  // Column 0: header 11 bytes, row 11 bytes -> width 11; "Cramér's V" has 10 characters.
  EXPECT_EQ(t.to_text(), "Cramér's V   x \n" + rule(11) + "  " + rule(2) +
                             "\n0.1234       é \nabcdefghijk    \n");
}

TEST(TextForm, ShapesOfHeaderAndRows) {
  EXPECT_EQ((QueryResult{{}, {{"a", "b"}}}).to_text(), "");
  EXPECT_EQ((QueryResult{{"A"}, {}}).to_text(), "A\n─\n");
  // Short rows stop early, long rows are cut to the header, an empty row is an empty line.
  const QueryResult t{{"A", "B"}, {{"xx"}, {"1", "2", "ignored-wide-cell"}, {}}};
  // Column 0 is 2 wide because of "xx", so "A" gets one space plus the two-space gap. The third
  // cell of the second row widens nothing and is not printed.
  EXPECT_EQ(t.to_text(), "A   B\n" + rule(2) + "  " + rule(1) + "\nxx\n1   2\n\n");
}

// Stray bytes each count as one character. "\xff\xfe" therefore fills width 2 with no padding,
// while the valid two-byte "\xc3\xa9" counts as one character and gets a trailing space.
TEST(TextForm, InvalidUtf8CountsEachStrayByte) {
  const QueryResult t{{"h"}, {{"\xff\xfe"}, {"\xc3\xa9"}}};
  EXPECT_EQ(t.to_text(), "h \n" + rule(2) + "\n\xff\xfe\n\xc3\xa9 \n");
}

TEST(TextForm, VeryWideColumnIsLaidOutLikeAnyOther) {
  const std::string wide(70000, 'w');
  const QueryResult t{{"Output", "n"}, {{wide, "1"}}};
  const std::string text = t.to_text();
  EXPECT_EQ(text.substr(0, 6), "Output");
  // The data line is "\n", the 70000-byte cell, a two-space gap, "1" and "\n", which is
  // wide.size() + 5 bytes ending the text.
  EXPECT_EQ(text.find("\n" + wide + "  1\n"), text.size() - wide.size() - 5);
}

// These cases quote for a comma, a quote or a newline, doubling inner quotes. A bare carriage
// return, surrounding spaces and the empty string stay as they are.
TEST(Csv, QuotingRule) {
  EXPECT_EQ(csv_escape("plain"), "plain");
  EXPECT_EQ(csv_escape(""), "");
  EXPECT_EQ(csv_escape("a,\"b\""), "\"a,\"\"b\"\"\"");
  EXPECT_EQ(csv_escape("two\nlines"), "\"two\nlines\"");
  EXPECT_EQ(csv_escape("\r"), "\r");
  EXPECT_EQ(csv_escape("  padded  "), "  padded  ");
}

TEST(Csv, TableLayout) {
  EXPECT_EQ(kExample.to_csv(), "Metric,Value\nJSD,0.123456\nSamples,120 vs 80\n");
  // CSV neither pads nor trims. A missing header still yields an empty first line, and a row
  // longer than the header keeps all its cells.
  EXPECT_EQ((QueryResult{{}, {{"a"}, {}}}).to_csv(), "\na\n\n");
  EXPECT_EQ((QueryResult{{"A", "B"}, {{"1", "2", "3"}}}).to_csv(), "A,B\n1,2,3\n");
}

TEST(Json, EscapesBackslashFirstAndEveryControlCharacter) {
  EXPECT_EQ(json_escape("\\n"), "\\\\n");
  EXPECT_EQ(json_escape("q\"\n\r\t"), "q\\\"\\n\\r\\t");
  EXPECT_EQ(json_escape(std::string("\0\x01\x1f\b\f", 5)), "\\u0000\\u0001\\u001f\\u0008\\u000c");
  EXPECT_EQ(json_escape("é\x7f"), "é\x7f");
}

TEST(Json, ExactLayout) {
  EXPECT_EQ(kExample.to_json(),
            "[\n  {\"Metric\": \"JSD\", \"Value\": \"0.123456\"},\n"
            "  {\"Metric\": \"Samples\", \"Value\": \"120 vs 80\"}\n]");
  // A table with no rows still prints the opening and closing lines.
  EXPECT_EQ((QueryResult{{"A"}, {}}).to_json(), "[\n]");
  // Extra cells get the empty key; header columns beyond a short row are left out.
  EXPECT_EQ((QueryResult{{"A", "B"}, {{"1", "2", "3"}, {"x"}, {}}}).to_json(),
            "[\n  {\"A\": \"1\", \"B\": \"2\", \"\": \"3\"},\n  {\"A\": \"x\"},\n  {}\n]");
}

// The third table exercises every escape, a short row, an empty row and an extra cell, so the size
// functions must follow the same rules as the renderers.
TEST(Renderings, SizesMatchTheRenderedText) {
  const QueryResult tables[] = {
      kExample,
      {{}, {}},
      {{"a,\"b\"", "c\nd"}, {{"\\", "\x01\t"}, {"x"}, {}, {"1", "2", "3"}}},
  };
  for (const auto& t : tables) {
    EXPECT_EQ(t.csv_size(), t.to_csv().size());
    EXPECT_EQ(t.json_size(), t.to_json().size());
  }
}

// These cases need full Unicode mappings that can lengthen the text: ß becomes SS, ﬁ becomes FI,
// and ΐ becomes three code points. Invalid sequences are copied unchanged while their valid
// neighbours are still mapped.
TEST(Utf8, UpperCasingCoversTheWholeRange) {
  EXPECT_EQ(to_upper("jsd"), "JSD");
  EXPECT_EQ(to_upper("Hellinger"), "HELLINGER");
  EXPECT_EQ(to_upper("straße"), "STRASSE");
  EXPECT_EQ(to_upper("ﬁx"), "FIX");
  EXPECT_EQ(to_upper("éàÿ"), "ÉÀŸ");
  EXPECT_EQ(to_upper("ǆ"), "Ǆ");
  EXPECT_EQ(to_upper("ΐ"), "\u0399\u0308\u0301");
  EXPECT_EQ(to_upper("ⓐ"), "Ⓐ");
  EXPECT_EQ(to_upper("𐐨"), "𐐀");  // outside the basic plane
  EXPECT_EQ(to_upper("ǅ"), "Ǆ");  // title case maps up too
  EXPECT_EQ(to_upper("名前 42_x"), "名前 42_X");
  EXPECT_EQ(to_upper("a\xff\xed\xa0\x80z"), "A\xff\xed\xa0\x80Z");  // invalid bytes kept
}

}  // namespace
}  // namespace vorn::sql
