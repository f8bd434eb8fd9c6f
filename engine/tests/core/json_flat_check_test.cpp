#include "core/json_flat_check.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace vorn::core::json
