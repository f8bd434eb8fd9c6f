#include "core/json_flat_check.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "core/json.h"

namespace vorn::core::json {
namespace {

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
  const std::string alphabet = "{}[]\",:.-+0123456789eEtrufalsn \t\r\n\\x\x01\x80";
  std::mt19937 rng(7);
  std::size_t taken = 0, checked = 0;
  for (int round = 0; round < 20000; ++round) {
    std::string text = seeds[static_cast<std::size_t>(round) % std::size(seeds)];
    const int edits = 1 + round % 3;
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

}  // namespace
}  // namespace vorn::core::json
