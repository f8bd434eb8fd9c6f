#include "ingest/json_extract.h"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <random>
#include <string>

#include "core/json.h"

namespace vorn::ingest {
namespace {

bool same_cell(const Cell& a, const Cell& b) {
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case Cell::Kind::Null:
      return true;
    case Cell::Kind::Bool:
      return a.boolean == b.boolean;
    case Cell::Kind::U64:
      return a.u64 == b.u64;
    case Cell::Kind::I64:
      return a.i64 == b.i64;
    case Cell::Kind::Double:
      return std::bit_cast<std::uint64_t>(a.f64) == std::bit_cast<std::uint64_t>(b.f64);
    default:
      return a.text == b.text;
  }
}

// Number values read from a line are those of the general conversion, bit for bit, and their
// raw-log text is the writer's.
TEST(JsonMemberExtractor, NumbersAreTheConversionsOwn) {
  JsonMemberExtractor extractor({"x"});
  std::vector<Cell> cells;
  std::vector<char> present;
  std::vector<std::string> texts = {"0.1",
                                    "-0.0",
                                    "0.0",
                                    "2.30",
                                    "123456789012345.6",
                                    "1e5",
                                    "-1.5E-3",
                                    "0.000001",
                                    "9007199254740993.0",
                                    "4.35",
                                    "1.0000000000000002",
                                    "999999999999999.9",
                                    "0.00001",
                                    "0.000010",
                                    "-0.000012300",
                                    "0.0000",
                                    "-0.00",
                                    "10.000",
                                    "7.50",
                                    "-12.0"};
  std::mt19937 rng(5);
  for (int i = 0; i < 100000; ++i) {
    std::string text = rng() % 3 == 0 ? "-" : "";
    const std::size_t int_digits = 1 + rng() % 16;
    text += rng() % 4 == 0 ? '0' : static_cast<char>('1' + rng() % 9);
    for (std::size_t k = 1; k < int_digits && text.back() != '0'; ++k) {
      text += static_cast<char>('0' + rng() % 10);
    }
    text += '.';
    for (std::size_t k = 0, n = 1 + rng() % 17; k < n; ++k) {
      text += static_cast<char>('0' + rng() % 10);
    }
    texts.push_back(text);
  }
  // Integers too, of every length up to past what a word holds, for the reading of lines of a
  // known shape, which takes short numbers from one word.
  for (int i = 0; i < 2000; ++i) {
    std::string digits = std::to_string(rng()) + std::to_string(rng());
    digits.resize(1 + rng() % 12);
    if (digits.size() > 1 && digits.front() == '0') digits.front() = '7';
    texts.push_back((rng() % 3 == 0 ? "-" : "") + digits);
  }
  texts.push_back("-0");
  texts.push_back("0");
  // Lines of a known shape read their numbers where they are, with what follows them in the
  // line (here a member's bytes, or the end of the bytes) and without: the same as the checked
  // reading of the number alone.
  core::json::FlatLineShape followed, last;
  std::vector<std::string_view> values;
  ASSERT_TRUE(followed.learn(R"({"x":1,"y":"padding"})", values));
  ASSERT_TRUE(last.learn(R"({"x":1})", values));
  JsonMemberExtractor known({"x"});
  std::vector<Cell> known_cells;
  std::vector<char> known_present;
  std::size_t kept_count = 0;
  for (const std::string& text : texts) {
    const std::string line = "{\"x\":" + text + "}";
    ASSERT_TRUE(extractor.extract(line, cells, present));
    ASSERT_TRUE(present[0]) << text;
    for (const auto& [shape, known_line] :
         {std::pair{&followed, "{\"x\":" + text + ",\"y\":\"padding\"}"}, std::pair{&last, line}}) {
      if (!shape->match(known_line, values)) continue;  // an exponent: no plain flat line
      known.extract_known(known_line, *shape, known_cells, known_present);
      ASSERT_TRUE(known_present[0]) << known_line;
      EXPECT_TRUE(same_cell(known_cells[0], cells[0])) << known_line;
      EXPECT_EQ(known.number_text(0), extractor.number_text(0)) << known_line;
      EXPECT_EQ(known.flat_text(0), text) << known_line;
    }
    // The integers are compared with the checked reading above; the rest is of decimals.
    if (text.find_first_of(".eE") == std::string::npos) continue;
    ASSERT_EQ(cells[0].kind, Cell::Kind::Double) << text;
    double expected = 0;
    std::from_chars(text.data(), text.data() + text.size(), expected);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(cells[0].f64), std::bit_cast<std::uint64_t>(expected))
        << text;
    std::string written;
    write_cell(cells[0], written);
    const std::string_view kept = extractor.number_text(0);
    // Kept exactly when the writer's own judgement of the text keeps it.
    EXPECT_EQ(kept, core::json::canonical_double_text(text)) << text;
    if (!kept.empty()) {
      ++kept_count;
      EXPECT_EQ(kept, written) << text;
    }
  }
  EXPECT_GT(kept_count, texts.size() / 4);
}

// A line whose shape is known reads as the checked way reads it, also when the known shape
// changes between lines and when wanted columns are missing from it or repeated in it.
TEST(JsonMemberExtractor, LinesOfAKnownShapeReadAsCheckedOnes) {
  struct Case {
    std::string learned;
    std::vector<std::string> lines;  // of the learned shape
  };
  const std::vector<Case> cases = {
      {R"({"day":"2024-01-01","n":4,"x":1.5,"ok":true})",
       {R"({"day":"2024-01-02","n":-7,"x":null,"ok":false})",
        R"({"day":"","n":18446744073709551615,"x":-0.0,"ok":null})",
        R"({"day":"a, b: {c}","n":"text","x":0.000001,"ok":12})",
        R"({"day":"a text longer than a block of sixteen","n":1,"x":-9223372036854775808,"ok":"x"})"}},
      {R"({ "x" : 1 , "gone" : 2 , "day" : "d" })",
       {R"({ "x" : null , "gone" : "2" , "day" : 1.25 })",
        R"({ "x" : 123456789012345678901234 , "gone" : true , "day" : "" })"}},
      {R"({"n":1,"n":2})", {R"({"n":"first","n":"later"})", R"({"n":null,"n":3.5})"}},
      {"{}", {"{}"}},
  };
  const std::vector<std::string> columns = {"day", "n", "x", "ok", "absent"};
  JsonMemberExtractor known(columns);  // one for every case: the shape changes under it
  std::vector<Cell> known_cells, checked_cells;
  std::vector<char> known_present, checked_present;
  std::vector<std::string_view> values;
  std::size_t last_shape = known.flat_shape();
  for (const Case& c : cases) {
    core::json::FlatLineShape shape;
    ASSERT_TRUE(shape.learn(c.learned, values)) << c.learned;
    for (const std::string& line : c.lines) {
      ASSERT_TRUE(shape.match(line, values)) << line;
      known.extract_known(line, shape, known_cells, known_present);
      JsonMemberExtractor checked(columns);
      ASSERT_TRUE(checked.extract(line, checked_cells, checked_present)) << line;
      EXPECT_TRUE(known.plain_strings()) << line;
      ASSERT_EQ(known_present, checked_present) << line;
      for (std::size_t i = 0; i < columns.size(); ++i) {
        if (!known_present[i]) continue;
        EXPECT_TRUE(same_cell(known_cells[i], checked_cells[i])) << line << ", column " << i;
        EXPECT_EQ(known.flat_text(i), checked.flat_text(i)) << line << ", column " << i;
        if (known_cells[i].kind == Cell::Kind::Double) {
          EXPECT_EQ(known.number_text(i), checked.number_text(i)) << line;
        }
      }
      // Lines of other members read in between into the same flags, by either way of reading
      // other lines, leave nothing behind for the next line of the shape.
      for (const char* other : {R"({"absent":[1]})", R"({"absent":1})"}) {
        ASSERT_TRUE(known.extract(other, known_cells, known_present)) << other;
        known.extract_known(line, shape, known_cells, known_present);
        EXPECT_EQ(known_present, checked_present) << line << " after " << other;
      }
    }
    EXPECT_NE(known.flat_shape(), last_shape) << c.learned;
    last_shape = known.flat_shape();
  }
}

}  // namespace
}  // namespace vorn::ingest
