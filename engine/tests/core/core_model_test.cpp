/*
 * Tests the core model: schema definition rules and name lookup, how continuous values pick a bin,
 * how distribution deltas and finalisation set counts, entropy and version, joint representations,
 * canonical dimension key text, error chains and codes, and JSON parse codes and number writing.
 * The two helpers build variable definitions for the schema and distribution tests. Each test
 * builds its own values, so no test depends on another or on the order they run in.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <utility>

#include "core/dimension_key.h"
#include "core/distribution.h"
#include "core/error.h"
#include "core/json.h"
#include "core/schema.h"

namespace vorn::core {
namespace {

// Builds a continuous variable with `bins` bins; a (low, high) range is optional and std::nullopt
// leaves it unset.
VariableDefinition continuous(std::string name, std::uint32_t bins,
                              std::optional<std::pair<double, double>> range = std::nullopt) {
  return {std::move(name), Continuous{bins, range}};
}
// Builds a categorical variable from `cats`; the second Categorical field is always passed as true
// here.
VariableDefinition categorical(std::string name, std::vector<std::string> cats) {
  return {std::move(name), Categorical{std::move(cats), true}};
}

TEST(Schema, DefineRulesInOrder) {
  Schema s;
  ASSERT_TRUE(s.define_variable(continuous("x", 1)));
  // Both rules fail here, since "x" is taken and the category list is empty, and the duplicate
  // error is the one returned.
  auto dup = s.define_variable(categorical("x", {}));  // duplicate test comes first
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().display(), "schema validation error: variable 'x' already exists");
  EXPECT_EQ(s.define_variable(categorical("c", {})).error().detail(),
            "variable 'c' must define at least one category");
  EXPECT_EQ(s.define_variable(continuous("z", 0)).error().detail(),
            "variable 'z' must have bins > 0");
  EXPECT_TRUE(
      s.define_variable(continuous("X", 3, std::pair{5.0, 5.0})));  // case differs; bad range ok
  ASSERT_TRUE(s.define_dimension({"x", "col", std::nullopt}));      // may share a variable's name
  EXPECT_EQ(s.define_dimension({"x", "other", "daily"}).error().display(),
            "schema validation error: dimension 'x' already exists");
  // None of the rejected definitions was added: only "x" and "X" remain.
  EXPECT_EQ(s.variables.size(), 2u);
  EXPECT_EQ(s.dimensions.size(), 1u);
}

// Lookups by name must follow every way a schema's lists are filled, copied and replaced.
TEST(Schema, NameLookupFollowsTheLists) {
  Schema built;
  for (int i = 0; i < 1000; ++i)
    ASSERT_TRUE(built.define_variable(continuous("v" + std::to_string(i), 2)));
  built.variables.push_back(continuous("pushed", 4));
  // Pushing onto the list bypasses define_variable, so names can repeat; lookup then returns the
  // earliest entry, index 7.
  built.variables.push_back(continuous("v7", 9));  // a repeat: the first stays the one found
  ASSERT_NE(built.find_variable("v999"), nullptr);
  EXPECT_EQ(built.find_variable("v999"), &built.variables[999]);
  EXPECT_EQ(built.find_variable("pushed"), &built.variables[1000]);
  EXPECT_EQ(built.find_variable("v7"), &built.variables[7]);
  EXPECT_EQ(built.find_variable("v1000"), nullptr);
  // define_variable also sees names that were pushed directly onto the list.
  EXPECT_FALSE(built.define_variable(continuous("pushed", 1)));

  Schema copy = built;  // the copy answers from its own lists
  EXPECT_EQ(copy.find_variable("v3"), &copy.variables[3]);
  ASSERT_TRUE(copy.define_variable(continuous("only_in_copy", 1)));
  EXPECT_EQ(built.find_variable("only_in_copy"), nullptr);
  EXPECT_NE(copy, built);

  // Assigning a new list drops every old name; "a" is found at its new index 1.
  copy.variables = {continuous("b", 1), continuous("a", 1)};  // replaced, order kept
  EXPECT_EQ(copy.find_variable("v3"), nullptr);
  EXPECT_EQ(copy.find_variable("a"), &copy.variables[1]);
  copy.variables.clear();
  EXPECT_EQ(copy.find_variable("a"), nullptr);
  EXPECT_TRUE(copy.define_variable(continuous("a", 1)));

  // Equality is the lists' alone, however the schemas were built.
  Schema defined, assigned;
  ASSERT_TRUE(defined.define_variable(continuous("p", 2)));
  ASSERT_TRUE(defined.define_dimension({"d", "col", std::nullopt}));
  assigned.variables = {continuous("p", 2)};
  assigned.dimensions = {{"d", "col", std::nullopt}};
  EXPECT_EQ(defined, assigned);
  EXPECT_EQ(assigned.find_dimension("d"), &assigned.dimensions[0]);
  // Dimensions are looked up by their first field ("d"), not by their column ("col").
  EXPECT_EQ(assigned.find_dimension("col"), nullptr);
}

TEST(Distribution, BinIndexRule) {
  const Continuous ten{10, std::nullopt};
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // With no range and 10 bins, the expected bins match flooring 10·x and clamping to 0..9: 0.5
  // gives 5, 7.3 gives 73 and clamps to 9, -2 clamps to 0, and NaN lands in bin 0.
  const std::pair<double, std::uint64_t> cases[] = {{0.05, 0},  {0.95, 9}, {1.0, 9}, {7.3, 9},
                                                    {-2, 0},    {nan, 0},  {inf, 9}, {-inf, 0},
                                                    {1e300, 9}, {0.5, 5}};
  for (auto [x, bin] : cases) EXPECT_EQ(bin_index(ten, x), bin) << x;
  // An empty range (1, 1) or a reversed one (2, 1) gives no bin at all.
  EXPECT_EQ(bin_index(Continuous{4, std::pair{1.0, 1.0}}, 1.0), std::nullopt);
  EXPECT_EQ(bin_index(Continuous{4, std::pair{2.0, 1.0}}, 1.5), std::nullopt);
}

TEST(Distribution, DeltasAndFinalisation) {
  // A new object starts at version 1 with entropy 0.
  auto obj = DistributionObject::make(7, "c", {}, repr_from_variable(categorical("c", {"a", "b"})));
  EXPECT_EQ(obj.version, 1u);
  EXPECT_EQ(obj.entropy, 0.0);
  obj.apply_delta(CategoricalDelta{{}, 3});
  obj.apply_delta(HistogramDelta{{{0, 5}}});  // wrong kind: ignored
  obj.finalize(100);
  EXPECT_EQ(obj.sample_count, 3u);
  EXPECT_TRUE(std::signbit(obj.entropy));  // only unknowns: -0.0
  EXPECT_EQ(obj.entropy, 0.0);
  // Index 9 is past the two categories, so the counts stay {1, 1} but the total still grows: 3 + 1
  // + 1 + 4 = 9. The version is 1 plus one per finalize, so 3.
  obj.apply_delta(CategoricalDelta{{{0, 1}, {1, 1}, {9, 4}}, 0});  // index 9 still raises the total
  obj.finalize(101);
  const auto& c = std::get<CategoryCounts>(obj.repr);
  EXPECT_EQ(c.counts, (std::vector<std::uint64_t>{1, 1}));
  EXPECT_EQ(c.total_count, 9u);
  EXPECT_EQ(obj.version, 3u);
  EXPECT_EQ(obj.last_updated, 101u);

  auto two = DistributionObject::make(1, "c", {}, repr_from_variable(categorical("c", {"a", "b"})));
  two.apply_delta(CategoricalDelta{{{0, 1}, {1, 1}}, 1});
  two.finalize(0);
  // Entropy sums over in-range counts with p = count / total: total 3 gives -2·(1/3)·log2(1/3) =
  // (2/3)·log2 3, and the unknown count adds only to the total.
  EXPECT_NEAR(two.entropy, 2.0 / 3.0 * std::log2(3.0), 1e-15);

  auto h = DistributionObject::make(2, "h", {}, repr_from_variable(continuous("h", 2)));
  // Bins 0 and 1 get one each, and index 5 is past both bins yet adds 2 to the total, so the total
  // is 4 and the entropy is -2·(1/4)·log2(1/4) = 1.0.
  h.apply_delta(HistogramDelta{{{0, 1}, {1, 1}, {5, 2}}});
  h.finalize(0);
  EXPECT_EQ(std::get<Histogram>(h.repr).total_count, 4u);
  EXPECT_DOUBLE_EQ(h.entropy, 1.0);
}

TEST(Distribution, JointReprAndCells) {
  // "channel" < "price": conditional histograms over channel's categories.
  auto ch =
      joint_repr_from_variables(categorical("channel", {"web", "shop"}), continuous("price", 4));
  ASSERT_TRUE(std::holds_alternative<ConditionalHistograms>(ch));
  JointDistributionObject j{1, {"channel", "price"}, {}, ch, 0, 0, 1};
  // Only the first cell is in range: category 2 is past the two categories and bin 4 is past the
  // four bins, so both are dropped and the total is 2.
  j.apply_cells({{{1, 3}, 2}, {{2, 0}, 5}, {{0, 4}, 5}});
  const auto& r = std::get<ConditionalHistograms>(j.repr);
  EXPECT_EQ(std::get<Histogram>(r.histograms[1]).bin_counts[3], 2u);
  EXPECT_EQ(r.total_count, 2u);
  EXPECT_EQ(j.sample_count, 2u);

  // Two continuous variables give a grid of a.bins × b.bins counts, and x_max takes a's upper
  // bound.
  auto grid = std::get<HistogramGrid>(
      joint_repr_from_variables(continuous("a", 2, std::pair{0.0, 10.0}), continuous("b", 3)));
  EXPECT_EQ(grid.counts.size(), 2u);
  EXPECT_EQ(grid.counts[0].size(), 3u);
  EXPECT_EQ(grid.x_max, 10.0);
}

TEST(DimensionKey, CanonicalText) {
  // Pairs are sorted by name and written as name:value, joined by '/'.
  EXPECT_EQ(canonical_dimension_key(
                dimension_key_from_pairs({{"region", "north"}, {"month", "2024-01"}})),
            "month:2024-01/region:north");
  // A repeated name keeps its last value.
  EXPECT_EQ(canonical_dimension_key(dimension_key_from_pairs({{"a", "1"}, {"a", "2"}})), "a:2");
  EXPECT_EQ(canonical_dimension_key({}), "");
  // Names sort by byte value: "B" (0x42) < "b" (0x62) < the UTF-8 lead byte 0xc3.
  EXPECT_EQ(canonical_dimension_key(
                dimension_key_from_pairs({{"b", "1"}, {"B", "2"}, {"\xc3\xa9", "3"}})),
            "B:2/b:1/\xc3\xa9:3");
}

TEST(Error, ChainRenderings) {
  // short_text is the outermost context, and full_text joins each link to its cause with ": ".
  Error e = Error("No such file").context("read file db/meta.edb");
  EXPECT_EQ(e.short_text(), "read file db/meta.edb");
  EXPECT_EQ(e.full_text(), "read file db/meta.edb: No such file");
  Error plain("file x has format version 4 but this build supports up to 3");
  EXPECT_EQ(plain.short_text(), plain.full_text());
}

TEST(Error, ChainKeepsTheRootCode) {
  EXPECT_EQ(Error("no code given").code(), ErrorCode::Internal);
  const Error root(ErrorCode::Corruption, "unexpected end of input");
  const Error wrapped = root.context("deserialize d.edb").context("open database");
  EXPECT_EQ(wrapped.code(), ErrorCode::Corruption);
  EXPECT_EQ(wrapped.full_text(), "open database: deserialize d.edb: unexpected end of input");
  // A context built around a cause takes the cause's code.
  EXPECT_EQ(Error("open database", Error(ErrorCode::ReadOnly, "x")).code(), ErrorCode::ReadOnly);
  // Same text, different kind: not the same error.
  EXPECT_NE(Error(ErrorCode::NotFound, "x"), Error(ErrorCode::Io, "x"));
  EXPECT_EQ(Error(ErrorCode::NotFound, "x"), Error(ErrorCode::NotFound, "x"));
}

TEST(Error, FromErrnoCodes) {
  const std::pair<int, ErrorCode> cases[] = {
      {ENOENT, ErrorCode::NotFound}, {ENOMEM, ErrorCode::OutOfMemory}, {EACCES, ErrorCode::Io},
      {ENOSPC, ErrorCode::Io},       {EEXIST, ErrorCode::Io},
  };
  for (const auto& [errnum, code] : cases) {
    // ENOENT and ENOMEM map to their own codes, and the other errnos shown map to Io; the text
    // adds strerror and "(os error N)".
    const Error e = Error::from_errno("read file m.edb", errnum);
    EXPECT_EQ(e.code(), code) << errnum;
    EXPECT_EQ(e.short_text(), "read file m.edb");
    EXPECT_EQ(e.full_text(), "read file m.edb: " + std::string(std::strerror(errnum)) +
                                 " (os error " + std::to_string(errnum) + ")");
  }
}

TEST(Error, CodeNamesAreDistinct) {
  const std::pair<ErrorCode, std::string_view> names[] = {
      {ErrorCode::Internal, "internal"},
      {ErrorCode::NotFound, "not_found"},
      {ErrorCode::Io, "io"},
      {ErrorCode::Corruption, "corruption"},
      {ErrorCode::InvalidArgument, "invalid_argument"},
      {ErrorCode::Schema, "schema"},
      {ErrorCode::ReadOnly, "read_only"},
      {ErrorCode::Locked, "locked"},
      {ErrorCode::Query, "query"},
      {ErrorCode::Unsupported, "unsupported"},
      {ErrorCode::OutOfMemory, "out_of_memory"},
  };
  for (const auto& [code, name] : names) EXPECT_EQ(error_code_name(code), name);
}

TEST(Json, ParseErrorsCarryTheCallersCode) {
  // Without a code the parse error is InvalidArgument; the code given changes only the code, never
  // the text.
  EXPECT_EQ(json::parse("{").error().code(), ErrorCode::InvalidArgument);
  const auto stored = json::parse("[1,", ErrorCode::Corruption);
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error().code(), ErrorCode::Corruption);
  EXPECT_EQ(stored.error().full_text(), json::parse("[1,").error().full_text());
}

TEST(Json, WriterNumbersAndEscapes) {
  const std::pair<double, const char*> doubles[] = {
      {1.0, "1.0"},
      {0.1, "0.1"},
      {-0.0, "-0.0"},
      {1e16, "1e16"},
      {1e15, "1000000000000000.0"},
      {1.5e-7, "1.5e-7"},
      {0.00001, "0.00001"},
      {1e-6, "1e-6"},
      {123.456, "123.456"},
      {1.25e20, "1.25e20"},
      {-2.5e-300, "-2.5e-300"},
      {5e-324, "5e-324"},
      {-1.7976931348623157e308, "-1.7976931348623157e308"},
      {-0.000123, "-0.000123"},
      {1234.56, "1234.56"},
      {9007199254740993.0, "9007199254740992.0"},
      {0.1 + 0.2, "0.30000000000000004"},
      {std::numeric_limits<double>::infinity(), "null"}};
  // Integral values keep ".0"; 1e16 switches to exponent form but 1e15 does not, and 1e-6 does
  // while 0.00001 does not. 9007199254740993 is not representable and is written as its nearest
  // double, and infinity becomes null.
  for (auto [d, text] : doubles) {
    std::string out;
    json::write_double(d, out);
    EXPECT_EQ(out, text) << d;
  }
  json::Object o{{"b", json::Value(std::uint64_t{1})},
                 {"a", json::Value(std::int64_t{-2})},
                 {"s", json::Value("q\"\\\n\x01\xc3\xa9")},
                 {"n", json::Value()}};
  EXPECT_EQ(json::to_string(json::Value(o)), R"({"b":1,"a":-2,"s":"q\"\\\n\u0001é","n":null})");
}

}  // namespace
}  // namespace vorn::core
