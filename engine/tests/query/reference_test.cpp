/*
 * Tests the text form of a reference. parse_reference splits it on '/' into segments and each
 * segment at its first ':'. A 'variable' key sets the variable, every other key becomes a
 * dimension pair, and later duplicates win. build_ref_string joins a primary pair and filters into
 * that text without escaping, and build_reference must give exactly what parsing that text gives,
 * success or failure alike.
 */
#include "query/reference.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vorn::query {
namespace {

// One accepted text with the variable and pairs it should parse to; nullopt means the text names
// no variable.
struct ParseCase {
  std::string text;
  std::optional<std::string> variable;
  DimensionPairs dimensions;
};

TEST(ParseReference, AcceptsSegments) {
  // A colon inside a value stays in it because only the first ':' splits, and 'variable:' still
  // names a variable, an empty one.
  const std::vector<ParseCase> cases = {
      {"region:north/month:2024-01", std::nullopt, {{"region", "north"}, {"month", "2024-01"}}},
      {"variable:price/region:north", "price", {{"region", "north"}}},
      {"variable:price", "price", {}},
      {" region:north", std::nullopt, {{" region", "north"}}},  // nothing is trimmed
      {"time:2024-01-01T10:00", std::nullopt, {{"time", "2024-01-01T10:00"}}},
      {"variable:a/variable:b", "b", {}},
      {"region:x/region:y", std::nullopt, {{"region", "y"}}},
      {":", std::nullopt, {{"", ""}}},
      {"Variable:x", std::nullopt, {{"Variable", "x"}}},  // the key is case-sensitive
      {"variable:", "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto ref = parse_reference(c.text);
    ASSERT_TRUE(ref) << ref.error().full_text();
    EXPECT_EQ(ref->variable, c.variable);
    EXPECT_EQ(ref->dimensions, c.dimensions);
  }
}

TEST(ParseReference, RejectsEmptyAndColonlessSegments) {
  // Text made only of whitespace, ASCII or not, counts as empty; otherwise an empty segment or one
  // without ':' fails, and every failure carries InvalidArgument.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "reference cannot be empty"},
      {"  ", "reference cannot be empty"},
      {"\t\n", "reference cannot be empty"},
      {"\xC2\xA0\xE3\x80\x80", "reference cannot be empty"},  // no-break and ideographic spaces
      {"region:north/", "invalid reference segment ''"},
      {"a:1//b:2", "invalid reference segment ''"},
      {"region", "invalid reference segment 'region'"},
      {"a:1/ /b:2", "invalid reference segment ' '"},
      {"a:1/bad/c", "invalid reference segment 'bad'"},  // the first bad segment is named
  };
  for (const auto& [text, message] : cases) {
    SCOPED_TRACE(text);
    const auto ref = parse_reference(text);
    ASSERT_FALSE(ref);
    EXPECT_EQ(ref.error().full_text(), message);
    EXPECT_EQ(ref.error().code(), ErrorCode::InvalidArgument);
  }
}

// Local pair type handed to both builders, which read its dimension and value fields.
struct Ref {
  std::string dimension;
  std::string value;
};

TEST(BuildRefString, JoinsPrimaryAndFilters) {
  EXPECT_EQ(build_ref_string(Ref{"region", "north"},
                             std::vector<Ref>{{"channel", "web"}, {"year", "2024"}}),
            "region:north/channel:web/year:2024");
  // A colon in the value is written as is, since parsing splits only at the first one.
  EXPECT_EQ(build_ref_string(Ref{"time", "12:30"}, std::vector<Ref>{}), "time:12:30");
  // What it builds parses back into the same pairs.
  const auto parsed =
      parse_reference(build_ref_string(Ref{"a", "1"}, std::vector<Ref>{{"b", "x:y"}}));
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->dimensions, (DimensionPairs{{"a", "1"}, {"b", "x:y"}}));
}

// The parsed form must be exactly what writing the text and parsing it gives, including the
// odd pieces that only the text form splits: a "/" inside a value or name, a second ":", a
// dimension called "variable", and the failure (same message, first bad piece) of each.
TEST(BuildReference, MatchesParsingTheBuiltText) {
  struct Case {
    Ref first;
    std::vector<Ref> rest;
  };
  // Several of these make the text split differently from the pairs given; for example the value
  // 'north/month:jan' becomes a second segment.
  const std::vector<Case> cases = {
      {{"region", "north"}, {{"channel", "web"}, {"year", "2024"}}},
      {{"time", "12:30"}, {}},
      {{"region", "x"}, {{"region", "y"}}},
      {{"variable", "price"}, {{"region", "north"}, {"variable", "qty"}}},
      {{"region", "north/month:jan"}, {}},
      {{"a/b:c", "1"}, {}},
      {{"a:b", "c/d:e"}, {}},
      {{"", ""}, {{"b", ""}}},
      {{"region", "north/"}, {}},
      {{"region", "a/b"}, {{"c", "1/"}}},
      {{"region", "ok"}, {{"x/y", "1"}}},
      {{"a/", "1"}, {}},
  };
  for (const auto& c : cases) {
    const std::string text = build_ref_string(c.first, c.rest);
    SCOPED_TRACE(text);
    const auto expected = parse_reference(text);
    const auto built = build_reference(c.first, c.rest);
    // When parsing fails, build_reference must fail with an equal error, not merely fail too.
    ASSERT_EQ(built.has_value(), expected.has_value());
    if (expected) {
      EXPECT_EQ(*built, *expected);
    } else {
      EXPECT_EQ(built.error(), expected.error());
    }
  }
}

TEST(BuildReference, SplitsWhereTheTextWould) {
  const auto split = build_reference(Ref{"region", "north/variable:price"}, std::vector<Ref>{});
  ASSERT_TRUE(split) << split.error().full_text();
  EXPECT_EQ(split->variable, "price");
  EXPECT_EQ(split->dimensions, (DimensionPairs{{"region", "north"}}));

  // The built text is region:a/b/c:1/, so 'b' is reported before the trailing empty segment.
  const auto bad = build_reference(Ref{"region", "a/b"}, std::vector<Ref>{{"c", "1/"}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().full_text(), "invalid reference segment 'b'");
}

}  // namespace
}  // namespace vorn::query
