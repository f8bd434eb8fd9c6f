// EXPORT, STATS, SCHEMA, DIMENSIONS and the text entry point (parse errors, hostile input).
#include <gtest/gtest.h>

#include <string>

#include "sql/executor_internal.h"
#include "sql/sql_fixture.h"

namespace vorn::sql::testing {
namespace {

// channel 4 x 10, price 4 regions (10 + 10 + 8 + 8) and 3 months x 10, device 2 x 10.
const std::string kStatsCsv =
    "Stat,Value\nDistributions,13\nTotal samples,126\nVariables,3\nDimensions,2\n";

// Adds no setup of its own, so each test starts from an empty database and calls build_shop itself
// when it needs the shop data.
class AdminStatements : public SqlFixture {};

TEST_F(AdminStatements, EmptyDatabase) {
  // STATS always returns its four rows, and on an empty database every value is "0" rather than
  // the table being empty.
  EXPECT_EQ(run("STATS").rows, (Rows{{"Distributions", "0"},
                                     {"Total samples", "0"},
                                     {"Variables", "0"},
                                     {"Dimensions", "0"}}));
  // DIMENSIONS and SCHEMA keep their headers with no rows when nothing is defined, so callers can
  // rely on the columns being present.
  const QueryResult dims = run("DIMENSIONS");
  EXPECT_EQ(dims.header, (Header{"Dimension", "Cardinality"}));
  EXPECT_TRUE(dims.rows.empty());
  const QueryResult schema = run("SCHEMA");
  EXPECT_EQ(schema.header, (Header{"Type", "Name", "Details"}));
  EXPECT_TRUE(schema.rows.empty());
  // NEAREST without a named variable takes one from the schema, so an empty schema fails before
  // any dimension is looked at.
  EXPECT_EQ(run_error("NEAREST region:north ON region"), "no variable in schema");
}

TEST_F(AdminStatements, StatsAndItsExports) {
  build_shop();
  // Words after STATS do not change the result; the table is the same one that kStatsCsv
  // describes.
  const QueryResult stats = run("STATS extra words are ignored");
  EXPECT_EQ(stats.header, (Header{"Stat", "Value"}));
  EXPECT_EQ(stats.to_csv(), kStatsCsv);

  // EXPORT replaces a table with a one-column "Output" table whose single cell holds the
  // serialized text, here exactly the plain table's to_csv.
  const QueryResult csv = run("EXPORT STATS AS CSV");
  EXPECT_EQ(csv.header, (Header{"Output"}));
  EXPECT_EQ(csv.rows, (Rows{{kStatsCsv}}));

  // JSON export is an array with one object per row, keyed by the header names, with every value
  // written as a string and two spaces of indent.
  const QueryResult json = run("EXPORT STATS AS JSON");
  EXPECT_EQ(json.rows, (Rows{{"[\n  {\"Stat\": \"Distributions\", \"Value\": \"13\"},\n"
                              "  {\"Stat\": \"Total samples\", \"Value\": \"126\"},\n"
                              "  {\"Stat\": \"Variables\", \"Value\": \"3\"},\n"
                              "  {\"Stat\": \"Dimensions\", \"Value\": \"2\"}\n]"}}));

  // The outer export wraps the inner one's single cell.
  EXPECT_EQ(run("EXPORT EXPORT STATS AS CSV AS JSON").rows,
            (Rows{{"[\n  {\"Output\": \"Stat,Value\\nDistributions,13\\nTotal samples,126\\n"
                   "Variables,3\\nDimensions,2\\n\"}\n]"}}));
  // The inner CSV contains newlines, so the outer CSV quotes the whole cell; kStatsCsv has no
  // quote characters, so nothing inside is doubled.
  EXPECT_EQ(run("EXPORT EXPORT STATS AS CSV AS CSV").rows,
            (Rows{{"Output\n\"" + kStatsCsv + "\"\n"}}));
}

TEST_F(AdminStatements, ExportPassesErrorsThrough) {
  build_shop();
  // An inner failure passes through EXPORT unchanged, so the wrapped statement must produce
  // exactly the bare statement's message.
  const std::string inner = run_error("COMPARE price BETWEEN region:north AND region:nowhere");
  EXPECT_EQ(run_error("EXPORT COMPARE price BETWEEN region:north AND region:nowhere AS CSV"),
            inner);
  // This also holds through two export levels around a SHOW whose slice does not exist.
  EXPECT_EQ(run_error("EXPORT EXPORT SHOW price AT x:y AS CSV AS JSON"), "distribution not found");
}

TEST_F(AdminStatements, ExportOfAnyStatementTable) {
  build_shop();
  const QueryResult t = run("EXPORT COMPARE channel BETWEEN region:north AND region:south AS CSV");
  const QueryResult plain = run("COMPARE channel BETWEEN region:north AND region:south");
  // Any statement's table can be exported; the cell equals to_csv of the same COMPARE run without
  // EXPORT.
  EXPECT_EQ(t.rows, (Rows{{plain.to_csv()}}));
  // A named dimension exports one object per value, keyed by the dimension's name, with values in
  // sorted order.
  EXPECT_EQ(run("EXPORT DIMENSIONS region AS JSON").rows[0][0],
            "[\n  {\"region\": \"east\"},\n  {\"region\": \"north\"},\n  {\"region\": \"south\"},\n"
            "  {\"region\": \"west\"}\n]");
}

TEST(ExportLayout, NestedGrowthIsBounded) {
  // Each CSV level doubles the quotes of the level below; JSON escapes them again.
  const QueryResult quotes{{"q"}, {{std::string(64, '"')}}};
  auto small = detail::wrap_exports(quotes, {false, true, false}, 4096);
  ASSERT_TRUE(small) << small.error().full_text();
  EXPECT_EQ(small->header, (Header{"Output"}));
  ASSERT_EQ(small->rows.size(), 1u);
  const auto once = detail::wrap_exports(quotes, {false, true}, 4096);
  ASSERT_TRUE(once);
  EXPECT_EQ(small->rows[0][0], once->to_csv());

  // Twelve CSV levels would grow the text far past 4096 bytes, so the call must fail instead of
  // returning a table.
  const std::vector<bool> deep(12, false);
  const auto big = detail::wrap_exports(quotes, deep, 4096);
  ASSERT_FALSE(big);
  // About 133, 273, 550, 1100, 2200 bytes for levels one to five; the sixth passes 4096.
  EXPECT_EQ(big.error().full_text().rfind("EXPORT output of ", 0), 0u);
  EXPECT_NE(big.error().full_text().find(" bytes exceeds the limit of 4096 bytes"),
            std::string::npos);
  // Five levels fit and six do not, which pins the exact level at which the limit is reached.
  EXPECT_TRUE(detail::wrap_exports(quotes, std::vector<bool>(5, false), 4096));
  EXPECT_FALSE(detail::wrap_exports(quotes, std::vector<bool>(6, false), 4096));
}

TEST_F(AdminStatements, ExportRefusesTextsAbove64MiB) {
  // Defines a single categorical variable so that one sample can carry a dimension value of nearly
  // 64 MiB.
  ASSERT_TRUE(db().define_variable({"v", core::Categorical{{"a"}, false}}));
  // The dimension value is 64 MiB minus 10 bytes, so CSV stays 7 bytes under the limit while JSON
  // goes 5 bytes over it.
  add("v", {{"q", std::string((std::size_t{64} << 20) - 10, 'x')}}, {1});
  // CSV: "q\n", the value and "\n" stay 7 bytes under the limit; JSON adds 15 bytes to it.
  EXPECT_EQ(run("EXPORT DIMENSIONS q AS CSV").rows[0][0].size(), (std::size_t{64} << 20) - 7);
  // JSON puts 11 bytes before the value and 4 bytes after it, so the total is 67108864 - 10 + 15 =
  // 67108869.
  EXPECT_EQ(run_error("EXPORT DIMENSIONS q AS JSON"),
            "EXPORT output of 67108869 bytes exceeds the limit of 67108864 bytes");
}

TEST_F(AdminStatements, SchemaDetails) {
  build_shop();
  // A continuous variable without a range shows an empty "range=", and a tiny bound such as 1e-7
  // prints in plain decimals as 0.0000001.
  ASSERT_TRUE(db().define_variable({"score", core::Continuous{10, std::nullopt}}));
  ASSERT_TRUE(db().define_variable({"ratio", core::Continuous{3, std::pair{-0.5, 1e-7}}}));
  // A dimension defined without granularity is listed as "granularity=none", even when it has no
  // stored values.
  ASSERT_TRUE(db().define_dimension({"shop", "col", std::nullopt}));
  const QueryResult t = run("SCHEMA");
  EXPECT_EQ(t.header, (Header{"Type", "Name", "Details"}));
  // Rows come in groups: variables in definition order, then dimensions, then joints. Categorical
  // rows give the category count and the unknown flag, and continuous rows give the bin count and
  // range.
  EXPECT_EQ(t.rows, (Rows{{"variable", "channel", "categorical  cats=3  unknown=true"},
                          {"variable", "price", "continuous  bins=4  range=[0, 100]"},
                          {"variable", "device", "categorical  cats=2  unknown=false"},
                          {"variable", "score", "continuous  bins=10  range="},
                          {"variable", "ratio", "continuous  bins=3  range=[-0.5, 0.0000001]"},
                          {"dimension", "region", "source=region_col  granularity=none"},
                          {"dimension", "time", "source=date  granularity=monthly"},
                          {"dimension", "shop", "source=col  granularity=none"},
                          {"joint", "channel × device", ""}}));
}

TEST_F(AdminStatements, Dimensions) {
  build_shop();
  ASSERT_TRUE(db().define_dimension({"shop", "col", std::nullopt}));
  // Without a name, DIMENSIONS gives each dimension's value count in definition order; shop was
  // only defined, so it has 0 values.
  EXPECT_EQ(run("DIMENSIONS").rows,
            (Rows{{"region", "4 values"}, {"time", "3 values"}, {"shop", "0 values"}}));
  const QueryResult region = run("DIMENSIONS region");
  EXPECT_EQ(region.header, (Header{"region"}));
  EXPECT_EQ(region.rows, (Rows{{"east"}, {"north"}, {"south"}, {"west"}}));
  // Name lookup is case-sensitive: "Region" matches nothing and gives an empty table headed by the
  // name as typed.
  const QueryResult none = run("DIMENSIONS Region");
  EXPECT_EQ(none.header, (Header{"Region"}));
  EXPECT_TRUE(none.rows.empty());
  // A reference after DIMENSIONS is not a name.
  EXPECT_EQ(run("DIMENSIONS region:north").header, (Header{"Dimension", "Cardinality"}));
}

TEST_F(AdminStatements, ParseErrorsArePrefixed) {
  // Every parse failure carries the "parse error: " prefix. An unknown first word lists all
  // statement keywords, and an unknown format after AS names the token it got.
  EXPECT_EQ(run_error(""), "parse error: empty query");
  EXPECT_EQ(run_error("SELECT *"),
            "parse error: unexpected token Ident(\"SELECT\"); expected COMPARE, EXPLAIN, TRACK, "
            "SHOW, RANK, MI, CMI, CORRELATIONS, PAIRWISE, NEAREST, EXPORT, STATS, SCHEMA, or "
            "DIMENSIONS");
  EXPECT_EQ(run_error("EXPORT STATS AS XML"),
            "parse error: expected CSV or JSON after AS, got Ident(\"XML\")");
}

// Each hostile input must end in a table with a header or in an error with text, whichever the
// executor chooses, without crashing.
TEST_F(AdminStatements, HostileTextEndsInATableOrAnError) {
  build_shop();
  std::string deep;
  // Builds 5000 nested EXPORTs closed by 5000 "AS JSON" clauses.
  for (int i = 0; i < 5000; ++i) deep += "EXPORT ";
  deep += "STATS";
  for (int i = 0; i < 5000; ++i) deep += " AS JSON";
  std::string words;
  for (int i = 0; i < 20000; ++i) words += "COMPARE ";
  // The inputs are deep nesting, a long run of one keyword, bytes that are not valid UTF-8, an
  // embedded NUL, a 100000-character metric word, and 10000 colons. The NUL string has its length
  // of 47 given explicitly, so the text does not stop at the NUL.
  const std::string inputs[] = {
      deep,
      words,
      "SHOW \xff\xfe AT \xc3:\x80",
      std::string("COMPARE price BETWEEN region:\0 AND region:north", 47),
      std::string("NEAREST region:north ON region USING ").append(100000, 'x'),
      std::string("COMPARE price ACROSS region WHERE ").append(10000, ':'),
  };
  for (const auto& text : inputs) {
    // Calls query directly because either outcome is allowed, whereas run and run_error each
    // expect one particular outcome.
    const auto r = query(db(), engine_, text);
    if (r) {
      EXPECT_FALSE(r->header.empty());
    } else {
      EXPECT_FALSE(r.error().full_text().empty());
    }
  }
}

}  // namespace
}  // namespace vorn::sql::testing
