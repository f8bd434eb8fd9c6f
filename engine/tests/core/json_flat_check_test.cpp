#include "core/json_flat_check.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"

namespace vorn::core::json {
namespace {

// Inserts, deletes or replaces `edits` bytes at random places, with bytes that matter to JSON.
void edit_randomly(std::string& text, int edits, std::mt19937& rng) {
  static const std::string alphabet = "{}[]\",:.-+0123456789eEtrufalsn \t\r\n\\x\x01\x80";
  for (int e = 0; e < edits; ++e) {
    const std::size_t at = rng() % (text.size() + 1);
    const char c = alphabet[rng() % alphabet.size()];
    switch (rng() % 3) {
      case 0:
        text.insert(at, 1, c);
        break;
      case 1:
        if (at < text.size()) text.erase(at, 1);
        break;
      default:
        if (at < text.size()) text[at] = c;
    }
  }
}

TEST(JsonFlatCheck, TakesTheCommonShapeAndLeavesTheRestToTheParser) {
  struct Case {
    std::string text;
    bool quick;
  };
  const Case cases[] = {
      {R"({"date":"2021-01-01","store":"S0274","revenue":50.32,"quantity":4,"d":0.00})", true},
      {"{}", true},
      {" \t{ \"a\" : -0 , \"b\":true,\"c\":false,\"d\":null,\"e\":\"\x7f~ \" }\r\n", true},
      {R"({"a":-12.5,"b":0,"c":"","d":1234567890123456789012345})", true},
      // Valid, but for the full parser.
      {R"({"a":1e5})", false},
      {R"({"a":1.5E-3})", false},
      {R"({"a":"x\"y"})", false},
      {R"({"a\n":1})", false},
      {"{\"a\":\"caf\xC3\xA9\"}", false},
      {R"({"a":[1]})", false},
      {R"({"a":{}})", false},
      {"[1,2]", false},
      {"\"text\"", false},
      {"{\"a\":1" + std::string(309, '0') + "}", false},
      // Invalid.
      {"", false},
      {"{", false},
      {R"({"a":1,})", false},
      {R"({"a":1}})", false},
      {R"({"a":01})", false},
      {R"({"a":1.})", false},
      {R"({"a":.5})", false},
      {R"({"a":-})", false},
      {R"({"a":+1})", false},
      {R"({"a":tru})", false},
      {R"({"a":truex})", false},
      {R"({"a" 1})", false},
      {R"({a:1})", false},
      {R"({"a":1 "b":2})", false},
      {"{\"a\":\"x\ty\"}", false},
      {R"({"a":"unterminated})", false},
      {R"({"a":1} x)", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_plain_flat_object(c.text), c.quick) << c.text;
    if (c.quick) {
      EXPECT_TRUE(parse(c.text).has_value()) << c.text;
    }
  }
}

// The quick check must never take a text the parser refuses: random edits of data lines, most of
// them broken, with the bytes that matter to the grammar.
TEST(JsonFlatCheck, NeverTakesWhatTheParserRefuses) {
  const std::string seeds[] = {
      R"({"date":"2021-01-01","store":"S0274","revenue":50.32,"quantity":4,"ok":true})",
      R"({ "a" : -0.5 , "b" : null , "c" : false , "d" : 10 })",
      R"({"a long member name":"a text long enough for several words","b":"x"})",
  };
  std::mt19937 rng(7);
  std::size_t taken = 0, checked = 0;
  for (int round = 0; round < 20000; ++round) {
    std::string text = seeds[static_cast<std::size_t>(round) % std::size(seeds)];
    const int edits = 1 + round % 3;
    edit_randomly(text, edits, rng);
    const bool quick = is_plain_flat_object(text);
    const bool valid = parse(text).has_value();
    if (quick) {
      ++taken;
      EXPECT_TRUE(valid) << text;
    }
    if (valid) ++checked;
  }
  // Both valid and invalid edits were met, and the quick path took many of the valid ones.
  EXPECT_GT(checked, 1000u);
  EXPECT_LT(checked, 19000u);
  EXPECT_GT(taken, checked / 2);
}

// The members of a parsed flat object as a learned shape sees them: (name, value as written).
std::vector<std::pair<std::string, std::string>> members_of(
    const FlatLineShape& shape, const std::vector<std::string_view>& values) {
  std::vector<std::pair<std::string, std::string>> members;
  for (std::size_t k = 0; k < shape.members(); ++k) {
    members.emplace_back(std::string(shape.name(k)), std::string(values[k]));
  }
  return members;
}

struct ShapeCase {
  std::string text;
  bool matches;
  std::vector<std::string> values;
};

// Learns `learned` (whose member names are `names`) and matches every case against its shape:
// a line taken is valid and its values are the expected ones.
void expect_matches(FlatLineShape& shape, const std::string& learned,
                    const std::vector<std::string>& names, const std::vector<ShapeCase>& cases) {
  std::vector<std::string_view> values;
  ASSERT_TRUE(shape.learn(learned, values));
  ASSERT_EQ(shape.members(), names.size());
  for (std::size_t k = 0; k < names.size(); ++k) EXPECT_EQ(shape.name(k), names[k]);
  for (const ShapeCase& c : cases) {
    ASSERT_EQ(shape.match(c.text, values), c.matches) << c.text;
    if (!c.matches) continue;
    EXPECT_TRUE(parse(c.text).has_value()) << c.text;
    ASSERT_EQ(values.size(), c.values.size());
    for (std::size_t k = 0; k < values.size(); ++k) EXPECT_EQ(values[k], c.values[k]) << c.text;
  }
}

TEST(FlatLineShape, MatchesLinesThatDifferOnlyInTheirValues) {
  const std::string learned = R"({"date":"2021-01-01", "n":4,"x":-0.5,"ok":true,"z":null})";
  const std::vector<ShapeCase> cases = {
      {learned, true, {R"("2021-01-01")", "4", "-0.5", "true", "null"}},
      {R"({"date":"", "n":"text","x":123456789012345678901,"ok":null,"z":false})",
       true,
       {R"("")", R"("text")", "123456789012345678901", "null", "false"}},
      {R"({"date":"a long text that spans more than one block", "n":0,"x":7.25,"ok":1,"z":2})",
       true,
       {R"("a long text that spans more than one block")", "0", "7.25", "1", "2"}},
      // Other bytes around the values, or values the quick check leaves to the parser.
      {R"({"date":"2021-01-01","n":4,"x":-0.5,"ok":true,"z":null})", false, {}},
      {R"({"date":"2021-01-01", "m":4,"x":-0.5,"ok":true,"z":null})", false, {}},
      {R"({"date":"2021-01-01", "n":4,"x":-0.5,"ok":true,"z":null} )", false, {}},
      {R"({"date":"2021-01-01", "n":4,"x":-0.5,"ok":true})", false, {}},
      {R"({"date":"2021-01-01", "n":4e2,"x":-0.5,"ok":true,"z":null})", false, {}},
      {R"({"date":"a\"b", "n":4,"x":-0.5,"ok":true,"z":null})", false, {}},
      {"{\"date\":\"caf\xC3\xA9\", \"n\":4,\"x\":-0.5,\"ok\":true,\"z\":null}", false, {}},
      {R"({"date":[1], "n":4,"x":-0.5,"ok":true,"z":null})", false, {}},
      // Invalid.
      {R"({"date":"2021-01-01", "n":04,"x":-0.5,"ok":true,"z":null})", false, {}},
      {R"({"date":"2021-01-01", "n":4,"x":-.5,"ok":true,"z":null})", false, {}},
      {R"({"date":"2021-01-01", "n":4,"x":-0.,"ok":true,"z":null})", false, {}},
      {R"({"date":"2021-01-01", "n":4,"x":-0.5,"ok":tru,"z":null})", false, {}},
      {R"({"date":"2021-01-01", "n":4,"x":-0.5,"ok":true,"z":nulll})", false, {}},
      {R"({"date":"2021-01-01, "n":4,"x":-0.5,"ok":true,"z":null})", false, {}},
      {"{\"date\":\"2021\t01\", \"n\":4,\"x\":-0.5,\"ok\":true,\"z\":null}", false, {}},
  };
  FlatLineShape shape;
  std::vector<std::string_view> values;
  EXPECT_FALSE(shape.match(learned, values));  // nothing learned yet
  expect_matches(shape, learned, {"date", "n", "x", "ok", "z"}, cases);
  // A line that is no plain flat object teaches nothing; another one replaces the shape.
  EXPECT_FALSE(shape.learn(R"({"a":[1]})", values));
  EXPECT_TRUE(shape.match(learned, values));
  ASSERT_TRUE(shape.learn("{}", values));
  EXPECT_EQ(shape.members(), 0u);
  EXPECT_TRUE(shape.match("{}", values));
  EXPECT_FALSE(shape.match(learned, values));
}

// The last value of a line ends a few bytes before the text does, so it is read apart from the
// values before it: every kind of value there, valid or not, as the byte-wise check judges it.
TEST(FlatLineShape, ReadsTheLastValueOfALineUpToItsEnd) {
  const std::vector<ShapeCase> cases = {
      {R"({"s":"a","n":1})", true, {R"("a")", "1"}},  // shorter than a block
      {R"({"s":"abc","n":7})", true, {R"("abc")", "7"}},
      {R"({"s":"abc","n":-1.25})", true, {R"("abc")", "-1.25"}},
      {R"({"s":"abc","n":-0})", true, {R"("abc")", "-0"}},
      {R"({"s":"abc","n":0.0})", true, {R"("abc")", "0.0"}},
      {R"({"s":"abc","n":1234567890123456789})", true, {R"("abc")", "1234567890123456789"}},
      {R"({"s":"abc","n":0.12345678901234567})", true, {R"("abc")", "0.12345678901234567"}},
      {R"({"s":"abc","n":"x"})", true, {R"("abc")", R"("x")"}},
      {R"({"s":"abc","n":""})", true, {R"("abc")", R"("")"}},
      {R"({"s":"abc","n":"a text longer than one block"})",
       true,
       {R"("abc")", R"("a text longer than one block")"}},
      {R"({"s":"abc","n":false})", true, {R"("abc")", "false"}},
      {R"({"s":"abc","n":07})", false, {}},
      {R"({"s":"abc","n":1.})", false, {}},
      {R"({"s":"abc","n":-})", false, {}},
      {R"({"s":"abc","n":--1})", false, {}},
      {R"({"s":"abc","n":1.5e3})", false, {}},
      {R"({"s":"abc","n":12)", false, {}},
      {R"({"s":"abc","n":12}})", false, {}},
      {R"({"s":"abc","n":1 })", false, {}},
      {R"({"s":"abc","n":"x})", false, {}},
      {R"({"s":"abc","n":"x\"})", false, {}},
      {R"({"s":"abc","n":"x\"y"})", false, {}},
      {"{\"s\":\"abc\",\"n\":\"caf\xC3\xA9\"}", false, {}},
      {"{\"s\":\"abc\",\"n\":\"a\tb\"}", false, {}},
      {R"({"s":"abc","n":"x",})", false, {}},
  };
  FlatLineShape shape;
  expect_matches(shape, R"({"s":"text","n":12})", {"s", "n"}, cases);
}

// A learned shape must never take a text the parser refuses, and what it takes it reads as
// learning that text afresh would: random edits of data lines against the shape of the line.
TEST(FlatLineShape, NeverTakesWhatTheParserRefuses) {
  const std::string seeds[] = {
      R"({"date":"2021-01-01","store":"S0274","revenue":50.32,"quantity":4,"ok":true})",
      R"({ "a" : -0.5 , "b" : null , "c" : false , "d" : 10 })",
      R"({"a long member name":"a text long enough for several words","b":"x","c":12345678.5})",
      R"({"n":1234567890123456,"m":-0.000000000001,"s":"0123456789abcdef"})",
  };
  std::mt19937 rng(11);
  std::size_t taken = 0, checked = 0;
  std::vector<std::string_view> values, again;
  for (int round = 0; round < 20000; ++round) {
    const std::string& seed = seeds[static_cast<std::size_t>(round) % std::size(seeds)];
    FlatLineShape shape;
    ASSERT_TRUE(shape.learn(seed, values));
    std::string text = seed;
    const int edits = 1 + round % 3;
    edit_randomly(text, edits, rng);
    const bool valid = parse(text).has_value();
    if (valid) ++checked;
    if (!shape.match(text, values)) continue;
    ++taken;
    ASSERT_TRUE(valid) << text;
    FlatLineShape fresh;
    ASSERT_TRUE(fresh.learn(text, again)) << text;
    EXPECT_EQ(members_of(shape, values), members_of(fresh, again)) << text;
  }
  // Many edits left the bytes around the values alone and were taken; others were not.
  EXPECT_GT(checked, 1000u);
  EXPECT_GT(taken, checked / 4);
  EXPECT_LT(taken, checked);
}

// A line is matched before its end is known, in bytes that go on after it: the shape takes the
// text up to its last byte, never a value or a piece reaching past the limit, whatever the bytes
// after the limit are, and tells which values are null.
TEST(FlatLineShape, FindsWhereALineItTakesEnds) {
  struct Case {
    std::string line;  // then the limit
    std::string after;
    std::size_t taken;  // bytes of the line the shape takes: kNone, kWhole or a count
    std::uint64_t nulls;
  };
  constexpr std::size_t kNone = 0, kWhole = SIZE_MAX;
  // Bytes after the limit that would extend a value or complete a piece if they were taken.
  const std::string digits = "0123456789012345678901234567890123456789";
  const std::string closing = "x\",\"n\":1}\n{\"s\":\"abc\",\"n\":12}\n" + digits;
  const std::vector<Case> cases = {
      {R"({"s":"abc","n":12})", "\n" + digits, kWhole, 0},
      {R"({"s":"abc","n":12})", "\r\n" + digits, kWhole, 0},
      {R"({"s":"abc","n":12})", "", kWhole, 0},
      {R"({"s":"abc","n":12} x)", "\n", 18, 0},  // taken up to its last byte: the caller judges
      {R"({"s":null,"n":null})", "\n" + digits, kWhole, 0b11},
      {R"({"s":"x","n":null})", "\n" + digits, kWhole, 0b10},
      {R"({"s":null,"n":-0.5})", digits, kWhole, 0b01},
      {R"({"s":"a long text of more than one block","n":true})", "}" + digits, kWhole, 0},
      {R"({"s":"abc","n":123)", "}\n" + digits, kNone, 0},  // the last piece past the limit
      {R"({"s":"abc","n":123)", "45}\n" + digits, kNone, 0},
      {R"({"s":"abc","n":1.)", "5}\n" + digits, kNone, 0},
      {R"({"s":"abc","n":-)", "1}\n" + digits, kNone, 0},
      {R"({"s":"ab)", closing, kNone, 0},
      {R"({"s":")", closing, kNone, 0},
      {R"({"s":"abc","n":"x)", "\"}\n" + digits, kNone, 0},
      {R"({"s":"abc","n":nul)", "l}\n" + digits, kNone, 0},
      {R"({"s":"abc","n":)", "", kNone, 0},  // nothing after the piece, not even a byte to read
      {R"({"s":)", "", kNone, 0},
      {R"({"s":"abc",)", R"("n":12})" + digits, kNone, 0},
      {R"({"s":"abc","n":01})", "\n" + digits, kNone, 0},
      {R"({"s":"abc","n":1e3})", "\n" + digits, kNone, 0},
      {"{\"s\":\"a\tb\",\"n\":1}", "\n" + digits, kNone, 0},
      {R"({"s":"abc", "n":12})", "\n" + digits, kNone, 0},
  };
  FlatLineShape shape;
  std::vector<std::string_view> values, matched;
  ASSERT_TRUE(shape.learn(R"({"s":"text","n":12})", values));
  for (const Case& c : cases) {
    // Exactly the bytes, so the address sanitizer sees a read past them.
    const std::string text = c.line + c.after;
    const std::vector<char> bytes(text.begin(), text.end());
    std::uint64_t nulls = ~std::uint64_t{0};
    const char* end = shape.match_line(bytes.data(), bytes.data() + c.line.size(),
                                       bytes.data() + bytes.size(), values, nulls);
    if (c.taken == kNone) {
      EXPECT_EQ(end, nullptr) << c.line << " before " << c.after;
      continue;
    }
    const std::size_t taken = c.taken == kWhole ? c.line.size() : c.taken;
    ASSERT_EQ(end, bytes.data() + taken) << c.line << " before " << c.after;
    EXPECT_EQ(nulls, c.nulls) << c.line;
    // What `match` takes, and as it reads it.
    ASSERT_TRUE(shape.match(std::string_view(bytes.data(), taken), matched)) << c.line;
    EXPECT_EQ(values, matched) << c.line;
  }
  // A shape whose bytes around the values hold a line feed spans lines: it takes none.
  const std::string spanning = "{\"s\":\"text\",\n\"n\":12}";
  ASSERT_TRUE(shape.learn(spanning, values));
  std::uint64_t nulls = 0;
  EXPECT_TRUE(shape.match(spanning, values));
  EXPECT_EQ(shape.match_line(spanning.data(), spanning.data() + spanning.size(),
                             spanning.data() + spanning.size(), values, nulls),
            nullptr);
}

// Random edits of data lines, cut at a random place (or not) and followed by the rest and other
// bytes, which are read but not taken: the shape takes a line as it stands exactly when `match`
// takes it, and takes nothing `match` refuses.
TEST(FlatLineShape, TakesALineFollowedByOtherBytesAsItTakesItAlone) {
  const std::string seeds[] = {
      R"({"date":"2021-01-01","store":"S0274","revenue":50.32,"quantity":4,"ok":true})",
      R"({"a":null,"b":"x","c":12345678.5,"d":-0.25,"e":false})",
  };
  const std::string tails[] = {"", "\n", "0123456789012345678901234567890123",
                               "\"}\n{\"a\":\"0123456789012345678901234567890\"}"};
  std::mt19937 rng(13);
  std::vector<std::string_view> values, matched;
  std::size_t taken = 0;
  for (int round = 0; round < 20000; ++round) {
    const std::string& seed = seeds[static_cast<std::size_t>(round) % std::size(seeds)];
    FlatLineShape shape;
    ASSERT_TRUE(shape.learn(seed, values));
    std::string text = seed;
    edit_randomly(text, 1 + round % 2, rng);
    const std::string joined = text + tails[rng() % std::size(tails)];
    const std::vector<char> bytes(joined.begin(), joined.end());  // a read past them is seen
    const std::size_t limit = rng() % 2 == 0 ? text.size() : rng() % (text.size() + 1);
    std::uint64_t nulls = 0;
    const char* end = shape.match_line(bytes.data(), bytes.data() + limit,
                                       bytes.data() + bytes.size(), values, nulls);
    const bool whole = shape.match(std::string_view(text).substr(0, limit), matched);
    ASSERT_EQ(end == bytes.data() + limit, whole) << text << " cut at " << limit;
    if (end == nullptr) continue;
    ++taken;
    ASSERT_LE(end, bytes.data() + limit) << text << " cut at " << limit;
    ASSERT_TRUE(shape.match(
        std::string_view(bytes.data(), static_cast<std::size_t>(end - bytes.data())), matched))
        << text;
    EXPECT_EQ(values, matched) << text;
    std::uint64_t expected_nulls = 0;
    for (std::size_t k = 0; k < values.size(); ++k) {
      if (values[k].front() == 'n') expected_nulls |= std::uint64_t{1} << k;
    }
    EXPECT_EQ(nulls, expected_nulls) << text;
  }
  EXPECT_GT(taken, 1000u);
}

}  // namespace
}  // namespace vorn::core::json
