/*
 * Tests that parse turns JSON text into Value trees with the right number kind, decoded strings
 * and ordered object members, and that every failure carries a message naming the problem with a
 * line and column. Each error case is also run through validate, which must report exactly the
 * text parse reports. parse_ok and parse_error record a failure when the outcome is the opposite
 * of the expected one, so each test reads as plain expectations on values or messages.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>

#include "core/json.h"
#include "core/json_validate.h"

namespace vorn::core::json {
namespace {

// On failure the error text is recorded and a default Value is returned, so the test goes on and
// its later comparison fails as well.
Value parse_ok(std::string_view text) {
  auto r = parse(text);
  EXPECT_TRUE(r.has_value()) << text << " -> " << (r ? "" : r.error().full_text());
  return r ? *r : Value{};
}

// Gives an empty string when parsing unexpectedly succeeds, which then mismatches any expected
// message.
std::string parse_error(std::string_view text) {
  auto r = parse(text);
  EXPECT_FALSE(r.has_value()) << text;
  return r ? std::string() : r.error().full_text();
}

// Plain integers that fit become uint64, negative ones that fit become int64, and anything with a
// fraction or exponent, or past both ranges, becomes a double: 18446744073709551616 is UINT64_MAX
// + 1 and -9223372036854775809 is INT64_MIN - 1.
TEST(JsonParse, NumberKinds) {
  EXPECT_EQ(parse_ok("0"), Value(std::uint64_t{0}));
  EXPECT_EQ(parse_ok("18446744073709551615"), Value(UINT64_MAX));
  EXPECT_EQ(parse_ok("-1"), Value(std::int64_t{-1}));
  EXPECT_EQ(parse_ok("-9223372036854775808"), Value(INT64_MIN));
  // Beyond the integer kinds: a correctly rounded double.
  EXPECT_EQ(parse_ok("18446744073709551616"), Value(18446744073709551616.0));
  EXPECT_EQ(parse_ok("-9223372036854775809"), Value(-9223372036854775809.0));
  EXPECT_EQ(parse_ok("1.5"), Value(1.5));
  EXPECT_EQ(parse_ok("1e2"), Value(100.0));
  EXPECT_EQ(parse_ok("-2.5E-3"), Value(-0.0025));
  EXPECT_EQ(parse_ok("0.1"), Value(0.1));
  EXPECT_EQ(parse_ok("2.2250738585072014e-308"), Value(2.2250738585072014e-308));
  // "-0" is not a negative integer; it stays a negative zero.
  const Value neg_zero = parse_ok("-0");
  ASSERT_TRUE(std::holds_alternative<double>(neg_zero.v));
  EXPECT_TRUE(std::signbit(std::get<double>(neg_zero.v)));
  // Underflow rounds to zero rather than failing.
  EXPECT_EQ(parse_ok("1e-400"), Value(0.0));
  // A zero mantissa with a huge exponent is zero, not an overflow, so the exponent alone must not
  // decide the range.
  EXPECT_EQ(parse_ok("0.000e999999999999"), Value(0.0));
}

TEST(JsonParse, StringsAndEscapes) {
  EXPECT_EQ(parse_ok(R"("a\"b\\c\/d\b\f\n\r\t")"), Value("a\"b\\c/d\b\f\n\r\t"));
  EXPECT_EQ(parse_ok(R"("\u0041\u00e9\u20AC")"), Value("A\xC3\xA9\xE2\x82\xAC"));
  EXPECT_EQ(parse_ok(R"("\ud83d\ude00")"), Value("\xF0\x9F\x98\x80"));
  EXPECT_EQ(parse_ok("\"caf\xC3\xA9 \xF0\x9F\x98\x80\""), Value("caf\xC3\xA9 \xF0\x9F\x98\x80"));
  EXPECT_EQ(parse_ok(R"("\u0000")"), Value(std::string(1, '\0')));
}

// The repeated key "b" stays as two entries in text order, so Object compares as an ordered list
// of pairs rather than a map.
TEST(JsonParse, ContainersKeepOrderAndRepeatedKeys) {
  const Value v =
      parse_ok(R"( {"b": [1, -2, 3.5, true, false, null, {}], "a": {"x": []}, "b": "again"} )");
  const Object expected{
      {"b", Array{Value(std::uint64_t{1}), Value(std::int64_t{-2}), Value(3.5), Value(true),
                  Value(false), Value(Null{}), Value(Object{})}},
      {"a", Object{{"x", Array{}}}},
      {"b", Value("again")},
  };
  EXPECT_EQ(v, Value(expected));
}

TEST(JsonParse, RoundTripsThroughTheWriter) {
  for (std::string_view text :
       {R"({"k":[1,-1,1.5,"s\n\u0001",null,true,{"z":{}}],"a":1e20,"b":1.5e-7})",
        R"([18446744073709551615,-9223372036854775808,0.1])"}) {
    EXPECT_EQ(to_string(parse_ok(text)), text);
    EXPECT_TRUE(validate(text).has_value()) << text;
  }
}

// The column counts the characters read on the line up to and including the offending one, so an
// EOF reports the line's length: 0 for "", 2 for the second line of "   \n  ".
TEST(JsonParse, ErrorsNameWhatAndWhere) {
  struct Case {
    std::string_view text;
    std::string_view message;
  };
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   \n  ", "EOF while parsing a value at line 2 column 2"},
      {"x", "expected value at line 1 column 1"},
      {"123 4", "trailing characters at line 1 column 5"},
      {"{}\n}", "trailing characters at line 2 column 1"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{\"a\":1 \"b\"}", "expected `,` or `}` at line 1 column 8"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"\"a\x01\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 "
       "column 3"},
      {R"("\x")", "invalid escape at line 1 column 3"},
      {R"("\u12g4")", "invalid escape at line 1 column 6"},
      {R"("\ud800")", "unexpected end of hex escape at line 1 column 8"},
      {R"("\ud800\u0041")", "lone leading surrogate in hex escape at line 1 column 13"},
      {R"("\udc00")", "lone trailing surrogate in hex escape at line 1 column 7"},
      {"\"\xC3\x28\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xED\xA0\x80\"", "invalid unicode code point at line 1 column 2"},  // UTF-8 surrogate
      {"\"\xC0\xAF\"", "invalid unicode code point at line 1 column 2"},      // overlong
      {"01", "invalid number at line 1 column 2"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-a", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.e5", "invalid number at line 1 column 3"},
      {"1e+", "EOF while parsing a value at line 1 column 3"},
      {"+1", "expected value at line 1 column 1"},
      {"1e400", "number out of range at line 1 column 5"},
      {"-1.5e309", "number out of range at line 1 column 8"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"nul1", "expected ident at line 1 column 4"},
      {"NaN", "expected value at line 1 column 1"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_error(c.text), c.message) << c.text;
    // Validation alone reports exactly what parsing reports.
    const Status checked = validate(c.text);
    ASSERT_FALSE(checked.has_value()) << c.text;
    EXPECT_EQ(checked.error().full_text(), c.message);
  }
}

// Validation skips the range check where no double can overflow (no exponent, at most 308
// integer digits): the edge on both sides, where parsing and validation must still agree.
TEST(JsonParse, RangeOfLongIntegerParts) {
  // The largest double is about 1.8e308, a 309-digit number: 308 nines fit, 309 nines do not. "1"
  // and "2" followed by 308 zeros both have 309 digits, 1e308 fitting and 2e308 overflowing, so at
  // that length the range must really be checked.
  const std::string fits(308, '9'), too_long(309, '9');
  for (const std::string& text : {fits, fits + ".5", "-" + fits, "1" + std::string(308, '0')}) {
    EXPECT_TRUE(parse(text).has_value()) << text.size();
    EXPECT_TRUE(validate(text).has_value()) << text.size();
  }
  for (const std::string& text : {too_long, "-" + too_long + ".25", "2" + std::string(308, '0')}) {
    const std::string message = parse_error(text);
    EXPECT_TRUE(message.starts_with("number out of range")) << message;
    const Status checked = validate(text);
    ASSERT_FALSE(checked.has_value()) << text.size();
    EXPECT_EQ(checked.error().full_text(), message);
  }
}

// Depth 128 is allowed and the 129th opener fails at its own column. Each "{\"a\":" is 5
// characters, so the 129th brace sits at column 128 * 5 + 1 = 641.
TEST(JsonParse, NestingIsBoundedWithoutExhaustingTheStack) {
  const std::string ok = std::string(128, '[') + std::string(128, ']');
  EXPECT_TRUE(parse(ok).has_value());
  const std::string deep = std::string(129, '[') + std::string(129, ']');
  EXPECT_EQ(parse_error(deep), "recursion limit exceeded at line 1 column 129");
  // Far deeper input fails the same way instead of overflowing the stack.
  EXPECT_EQ(parse_error(std::string(1'000'000, '[')),
            "recursion limit exceeded at line 1 column 129");
  std::string objects;
  for (int i = 0; i < 200; ++i) objects += "{\"a\":";
  EXPECT_EQ(parse_error(objects), "recursion limit exceeded at line 1 column 641");
}

}  // namespace
}  // namespace vorn::core::json
