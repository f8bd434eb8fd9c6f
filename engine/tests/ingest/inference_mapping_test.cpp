#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "ingest/column_mapper.h"
#include "ingest/json_reader.h"
#include "ingest/schema_inference.h"

namespace vorn::ingest {
namespace {

using core::json::Value;

std::vector<Row> jsonl(const std::string& text) {
  auto rows = json_lines_rows_from_bytes(text);
  EXPECT_TRUE(rows.has_value());
  return rows ? *rows : std::vector<Row>{};
}

// The proposal for column "c" from one JSON-lines row per value text.
std::string proposal(const std::vector<std::string>& values, InferConfig config = {}) {
  std::string text;
  for (const auto& v : values) text += "{\"c\":" + v + "}\n";
  const auto rows = jsonl(text);
  const core::Schema s = infer_schema(rows, rows.size(), config);
  if (!s.dimensions.empty()) {
    return "dimension " + s.dimensions[0].granularity.value_or("-");
  }
  if (s.variables.empty()) return "nothing";
  if (const auto* c = std::get_if<core::Continuous>(&s.variables[0].var_type)) {
    return "continuous " + std::to_string(c->bins) + " " + std::to_string(c->range->first) + " " +
           std::to_string(c->range->second);
  }
  const auto& cat = std::get<core::Categorical>(s.variables[0].var_type);
  std::string out = cat.allow_unknown ? "categorical+" : "categorical";
  for (const auto& label : cat.categories) out += " " + label;
  return out;
}

TEST(SchemaInference, DecisionRules) {
  InferConfig three;
  three.max_categories = 3;
  InferConfig seven_bins;
  seven_bins.bins = 7;
  InferConfig dash_missing;
  dash_missing.na_values = {"-", "?"};
  struct Case {
    std::vector<std::string> values;
    std::string expected;
    InferConfig config = {};
  };
  const std::vector<Case> cases = {
      {{"2019", "2020", "2021"}, "dimension daily"},
      {{"\"2019\"", "2020.0"}, "dimension daily"},
      {{"1899", "2020"}, "continuous 20 1899.000000 2020.121000"},
      {{"2020.5", "2020"}, "continuous 20 2020.000000 2020.500500"},
      {{"5", "5"}, "continuous 20 5.000000 6.000000"},
      {{"0", "10"}, "continuous 20 0.000000 10.010000"},
      {{"\"1.5\"", "\"-2e1\"", "null"}, "continuous 20 -20.000000 1.521500"},
      {{"\"nan\"", "1", "3"}, "continuous 20 1.000000 3.002000"},
      {{"\"inf\"", "1"}, "categorical+ inf 1"},
      {{"\"\"", "1"}, "categorical+  1"},
      {{"true", "false", "true"}, "categorical+ true false"},
      {{"1.5", "\"abc\""}, "categorical+ 1.5 abc"},
      {{"[1,2]", "{\"k\":\"v\"}"}, "categorical+ [1,2] {\"k\":\"v\"}"},
      {{"\"2024-01-15\"", "\"2024/01/16\"", "\" 2024-01-17T10:00:00\""}, "dimension daily"},
      {{"\"2024-1-15\"", "\"2024-01-16\""}, "categorical+ 2024-1-15 2024-01-16"},
      {{"\"a\"", "\"b\"", "\"c\"", "\"d\""}, "dimension -", three},
      {{"\"a\"", "\"b\"", "\"c\"", "\"a\""}, "categorical+ a b c", three},
      {{"null", "null"}, "nothing"},
      {{"0", "10"}, "continuous 7 0.000000 10.010000", seven_bins},
      // Missing-value words other tools write do not make a numeric column text...
      {{"\"NA\"", "1", "3"}, "continuous 20 1.000000 3.002000"},
      {{"2.5", "\"N/A\"", "\"null\"", "\"NULL\"", "\"None\"", "0.5"},
       "continuous 20 0.500000 2.502000"},
      {{"\"NA\"", "2019", "2020"}, "dimension daily"},
      // ... as written only, and a text column keeps them as labels.
      {{"\"na\"", "1"}, "categorical+ na 1"},
      {{"\"NA\"", "\"x\""}, "categorical+ NA x"},
      {{"\"NA\"", "\"NA\""}, "categorical+ NA"},
      {{"\"NA\"", "\"inf\""}, "categorical+ NA inf"},
      // Configured missing-value texts are left out like nulls, in any column.
      {{"\"-\"", "1", "\"?\"", "3"}, "continuous 20 1.000000 3.002000", dash_missing},
      {{"\"-\"", "\"a\"", "\"?\""}, "categorical+ a", dash_missing},
      {{"\"-\"", "\"?\""}, "nothing", dash_missing},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const auto& v : c.values) joined += v + " ";
    EXPECT_EQ(proposal(c.values, c.config), c.expected) << joined;
  }
}

TEST(SchemaInference, ColumnsSampleAndDateColumns) {
  EXPECT_EQ(infer_schema({}, 0, {}), core::Schema{});
  // Columns in first-seen order (keys of a row byte-wise); only the sample counts.
  std::string text = "{\"b\":\"x\",\"a\":1}\n{\"c\":2}\n";
  for (int i = 0; i < 2000; ++i) text += "{\"a\":1}\n";
  text += "{\"late\":\"y\"}\n";
  const auto rows = jsonl(text);
  InferConfig config;
  config.date_columns = {"c", "never"};
  config.date_granularity = "monthly";
  const core::Schema s = infer_schema(rows, rows.size(), config);
  ASSERT_EQ(s.variables.size(), 2u);
  EXPECT_EQ(s.variables[0].name, "a");
  EXPECT_EQ(s.variables[1].name, "b");
  ASSERT_EQ(s.dimensions.size(), 1u);
  EXPECT_EQ(s.dimensions[0], (core::DimensionDefinition{"c", "c", "monthly"}));
  EXPECT_TRUE(s.joints.empty());
  // A sample of every row sees the late column.
  config.sample_size = UINT64_MAX;
  const core::Schema whole = infer_schema(rows, rows.size(), config);
  ASSERT_EQ(whole.variables.size(), 3u);
  EXPECT_EQ(whole.variables[2].name, "late");
  // A sample longer than any category list keeps only what it can still decide.
  std::string words;
  for (int i = 0; i < 5000; ++i) words += "{\"w\":\"w" + std::to_string(i % 60) + "\"}\n";
  EXPECT_EQ(infer_schema(jsonl(words), 5000, config).dimensions.at(0),
            (core::DimensionDefinition{"w", "w", std::nullopt}));
  // A null-only column listed as a date column is still proposed; `count` limits the sample.
  const auto nulls = jsonl("{\"d\":null}\n{\"e\":1}\n");
  config.date_columns = {"d"};
  const core::Schema only_first = infer_schema(nulls, 1, config);
  EXPECT_EQ(only_first.dimensions, (std::vector<core::DimensionDefinition>{{"d", "d", "monthly"}}));
  EXPECT_TRUE(only_first.variables.empty());
  // An empty string value makes the column text (the file pipeline hands empty CSV fields over
  // as nulls, see its tests).
  Row r1{{"n", Value("1")}}, r2{{"n", Value("")}};
  const std::vector<Row> csv_like{r1, r2};
  EXPECT_TRUE(std::holds_alternative<core::Categorical>(
      infer_schema(csv_like, 2, {}).variables.at(0).var_type));
}

// Labels are remembered per column while further columns are met: each label is listed once,
// in first-seen order, however the columns are stored meanwhile.
TEST(SchemaInference, LabelsOfManyTextColumnsAreListedOnce) {
  std::string text;
  for (int r = 0; r < 6; ++r) {
    text += "{";
    for (int c = 0; c < 9; ++c) {
      text += "\"c" + std::to_string(c) + "\":\"" + (r % 2 ? "odd" : "even") + "-" +
              std::string(c * 5, 'x') + "\",";
    }
    text += "\"z\":\"" + std::to_string(r / 3) + "a\"}\n";
  }
  const auto rows = jsonl(text);
  const core::Schema s = infer_schema(rows, rows.size(), {});
  ASSERT_EQ(s.variables.size(), 10u);
  for (int c = 0; c < 9; ++c) {
    const auto& cat = std::get<core::Categorical>(s.variables[c].var_type);
    EXPECT_EQ(cat.categories, (std::vector<std::string>{"even-" + std::string(c * 5, 'x'),
                                                        "odd-" + std::string(c * 5, 'x')}))
        << c;
  }
  EXPECT_EQ(std::get<core::Categorical>(s.variables[9].var_type).categories,
            (std::vector<std::string>{"0a", "1a"}));
}

TEST(ColumnMapping, IdentityMappingAndRowMapping) {
  core::Schema schema;
  schema.variables = {{"price", core::Continuous{5, std::pair{0.0, 10.0}}},
                      {"channel", core::Categorical{{"web"}, true}}};
  schema.dimensions = {
      {"region", "region", std::nullopt}, {"day", "date", "daily"}, {"day2", "date", "weekly"}};
  const IngestMapping m = identity_mapping(schema);
  EXPECT_EQ(m.variables.size(), 2u);
  EXPECT_EQ(m.variables.at("price"), "price");
  ASSERT_EQ(m.dimensions.size(), 2u);
  EXPECT_EQ(m.dimensions.at("date"), "day2");  // the later dimension on one source column

  Row row{{"price", Value()},
          {"region", Value(true)},
          {"date", Value(std::uint64_t{7})},
          {"other", Value("ignored")}};
  const auto mapped = map_row(row, m);
  ASSERT_TRUE(mapped.has_value());
  EXPECT_EQ(mapped->values, (std::map<std::string, Value>{{"price", Value()}}));
  EXPECT_EQ(mapped->dimensions,
            (std::map<std::string, std::string>{{"region", "true"}, {"day2", "7"}}));
  row["date"] = Value(2.5);
  EXPECT_EQ(map_row(row, m)->dimensions.at("day2"), "2.5");
  for (Value bad : {Value(), Value(core::json::Array{}), Value(core::json::Object{})}) {
    row["date"] = bad;
    EXPECT_FALSE(map_row(row, m).has_value());
  }
  row.erase("date");
  EXPECT_FALSE(map_row(row, m).has_value());
  // Without dimensions every row maps, even an empty one.
  const IngestMapping no_dims = identity_mapping(core::Schema{schema.variables, {}, {}});
  const auto empty = map_row(Row{}, no_dims);
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->values.empty() && empty->dimensions.empty());
}

}  // namespace
}  // namespace vorn::ingest
