/*
 * Tests apply_batch and BatchApplier, which take MappedRow values (variable values plus dimension
 * strings) and add them to histogram, category and joint counts stored per dimension key in a
 * Database, optionally appending each counted row to a raw log with running record ids. A row
 * lacking a value for a declared dimension is skipped: it is neither counted nor logged and takes
 * no id. The cases cover how JSON values become bins and labels, date normalisation of dimension
 * values, raw-log text and ids across chunks and batches, read-only databases, the orientation of
 * stored joint tables, and independence from the worker count. The last case checks that deferring
 * finalisation leaves the same final state as applying batch after batch.
 */
#include "ingest/batch_updater.h"

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace vorn::ingest {
namespace {

using core::json::Value;
using storage::Database;
using testing::TempDir;

MappedRow row(std::map<std::string, Value> values, std::map<std::string, std::string> dims) {
  return MappedRow{std::move(values), std::move(dims)};
}

// Creates the database at dir/"db" with the raw log on or off and defines every variable,
// dimension and joint of the schema, each definition expected to succeed.
Database make_db(const TempDir& dir, bool raw_log, const core::Schema& schema) {
  auto db = Database::create_with_options(dir / "db", raw_log);
  EXPECT_TRUE(db.has_value());
  for (const auto& v : schema.variables) EXPECT_TRUE(db->define_variable(v).has_value());
  for (const auto& d : schema.dimensions) EXPECT_TRUE(db->define_dimension(d).has_value());
  for (const auto& [a, b] : schema.joints) EXPECT_TRUE(db->define_joint(a, b).has_value());
  return std::move(*db);
}

// Linear search for the distribution with this variable and exactly this dimension key; nullptr is
// what the tests use to show nothing was counted there.
const core::DistributionObject* find(const Database& db, const std::string& variable,
                                     const core::DimensionKey& key) {
  for (const auto& d : db.data().distributions) {
    if (d.variable == variable && d.dimension_key == key) return &d;
  }
  return nullptr;
}

// price has 5 bins over 0 to 10, so each bin is 2 wide. day is normalised to months, and region is
// kept as written.
core::Schema shop_schema() {
  core::Schema s;
  s.variables = {{"price", core::Continuous{5, std::pair{0.0, 10.0}}},
                 {"channel", core::Categorical{{"web", "7", "unknown"}, false}},
                 {"tier", core::Categorical{{"gold"}, true}}};
  s.dimensions = {{"region", "region", std::nullopt}, {"day", "date", "monthly"}};
  return s;
}

TEST(BatchUpdater, CountsPerKeyAndStats) {
  TempDir dir;
  const core::Schema schema = shop_schema();
  Database db = make_db(dir, false, schema);
  // An empty batch gives all-zero stats and stores nothing.
  EXPECT_EQ(*apply_batch(db, schema, {}), BatchStats{});
  EXPECT_TRUE(db.data().distributions.empty());

  const std::vector<MappedRow> rows = {
      row({{"price", Value(0.0)}, {"channel", Value("web")}, {"tier", Value("gold")}},
          {{"region", "n"}, {"day", "2024-03-15"}}),
      row({{"price", Value("4.5")}, {"channel", Value("web")}, {"tier", Value("silver")}},
          {{"region", "n"}, {"day", "2024-03-01T08:00:00"}}),
      row({{"price", Value(std::uint64_t{25})}, {"channel", Value(std::uint64_t{7})}},
          {{"region", "s"}, {"day", "2024-03-15"}}),
      row({{"price", Value(" 4.5")}, {"channel", Value(7.5)}, {"tier", Value()}},
          {{"region", "s"}, {"day", "2024-03-15"}}),
      row({{"price", Value(-3.0)}, {"channel", Value("phone")}}, {{"region", "s"}}),  // skipped
      row({}, {{"region", "e"}, {"day", "2024-03-15 08:00:00"}}),  // processed, counts nothing
  };
  const auto stats = apply_batch(db, schema, rows);
  ASSERT_TRUE(stats.has_value()) << stats.error().full_text();
  // Five rows are processed and one, the row without a day, is not.
  EXPECT_EQ(*stats, (BatchStats{5, 1, 5}));

  // "2024-03-15" and "2024-03-01T08:00:00" both normalise to "2024-03", so the first two rows
  // share the north key.
  const core::DimensionKey north{{"day", "2024-03"}, {"region", "n"}};
  const core::DimensionKey south{{"day", "2024-03"}, {"region", "s"}};
  // 0.0 falls in bin 0 and "4.5" in bin 2 (4.5 / 2 = 2.25).
  const auto* price_n = find(db, "price", north);
  ASSERT_NE(price_n, nullptr);
  EXPECT_EQ(std::get<core::Histogram>(price_n->repr).bin_counts,
            (std::vector<std::uint64_t>{1, 0, 1, 0, 0}));
  EXPECT_EQ(price_n->sample_count, 2u);
  // 25 is past the range and clamps to the last bin.
  EXPECT_EQ(std::get<core::Histogram>(find(db, "price", south)->repr).bin_counts,
            (std::vector<std::uint64_t>{0, 0, 0, 0, 1}));  // " 4.5" is not a number
  // One increment of 2 for the same key; 7 counts the label "7"; 7.5 is the label "7.5", which
  // is not in the list (and is not the label "unknown").
  EXPECT_EQ(std::get<core::CategoryCounts>(find(db, "channel", north)->repr).counts,
            (std::vector<std::uint64_t>{2, 0, 0}));
  EXPECT_EQ(std::get<core::CategoryCounts>(find(db, "channel", south)->repr).counts,
            (std::vector<std::uint64_t>{0, 1, 0}));
  const auto& tier = std::get<core::CategoryCounts>(find(db, "tier", north)->repr);
  EXPECT_EQ(tier.counts, std::vector<std::uint64_t>{1});
  EXPECT_EQ(tier.unknown_count, 1u);
  // The south rows either lack tier or give null, and neither creates a distribution.
  EXPECT_EQ(find(db, "tier", south), nullptr);  // null counts nothing
  EXPECT_EQ(db.data().distributions.size(), 5u);
}

// Inference turns every JSON value into a label by its JSON text; counting must find the same
// labels, or a column of booleans or decimals would land entirely in unknown.
TEST(BatchUpdater, EveryKindOfValueCountsUnderTheLabelInferenceGivesIt) {
  TempDir dir;
  core::Schema schema;
  // Labels are the values' compact JSON text: true gives "true", 2.5 gives "2.5", the largest
  // uint64 its full digits, and the array "[1,2]".
  schema.variables = {
      {"flag", core::Categorical{{"true", "false", "2.5", "18446744073709551615", "[1,2]"}, true}},
      {"size", core::Categorical{{"s", "m"}, false}}};
  schema.joints = {{"flag", "size"}};
  Database db = make_db(dir, false, schema);
  const std::vector<MappedRow> rows = {
      row({{"flag", Value(true)}, {"size", Value("s")}}, {}),
      row({{"flag", Value(false)}, {"size", Value("m")}}, {}),
      row({{"flag", Value(2.5)}}, {}),
      row({{"flag", Value(std::uint64_t{18446744073709551615ULL})}}, {}),
      row({{"flag", Value(core::json::Array{Value(std::uint64_t{1}), Value(std::uint64_t{2})})}},
          {}),
      row({{"flag", Value("maybe")}}, {}),
  };
  ASSERT_TRUE(apply_batch(db, schema, rows).has_value());
  const auto& flag = std::get<core::CategoryCounts>(find(db, "flag", {})->repr);
  EXPECT_EQ(flag.counts, (std::vector<std::uint64_t>{1, 1, 1, 1, 1}));
  EXPECT_EQ(flag.unknown_count, 1u);
  // Only the first two rows have both variables. "flag" sorts before "size", so flag labels index
  // the table's rows and size labels its columns.
  const auto* joint = db.get_joint_distribution("flag", "size", {});
  ASSERT_NE(joint, nullptr);
  EXPECT_EQ(std::get<core::ContingencyTable>(joint->repr).counts[0],
            (std::vector<std::uint64_t>{1, 0}));
  EXPECT_EQ(std::get<core::ContingencyTable>(joint->repr).counts[1],
            (std::vector<std::uint64_t>{0, 1}));
}

TEST(BatchUpdater, BinsOfAContinuousVariable) {
  TempDir dir;
  core::Schema schema;
  // Bins are 2 wide over 0 to 10: 1.99 stays in bin 0, 2 opens bin 1, and 10 (the upper edge)
  // joins the last bin.
  schema.variables = {{"x", core::Continuous{5, std::pair{0.0, 10.0}}}};
  Database db = make_db(dir, false, schema);
  // Strings are read as numbers when they are exactly one, case-insensitive nan and inf included,
  // and a leading "+" and a missing integer digit are accepted. NaN and negative values go to bin
  // 0, and infinity and anything at or past 10 go to bin 4.
  const std::vector<std::pair<Value, std::uint64_t>> cases = {
      {Value(0.0), 0},        {Value(1.99), 0},  {Value(std::uint64_t{2}), 1},
      {Value(10.0), 4},       {Value(25.0), 4},  {Value(std::int64_t{-3}), 0},
      {Value("4.5"), 2},      {Value("nan"), 0}, {Value("-INF"), 0},
      {Value("Infinity"), 4}, {Value("1e1"), 4}, {Value("+.5"), 0},
  };
  std::vector<std::uint64_t> expected(5, 0);
  std::vector<MappedRow> rows;
  for (const auto& [value, bin] : cases) {
    rows.push_back(row({{"x", value}}, {}));
    ++expected[bin];
  }
  // None of these is counted: surrounding spaces, hex, nan with a payload, booleans, arrays and
  // the empty string.
  for (Value ignored : {Value(" 4.5"), Value("4.5 "), Value("0x1"), Value("nan(1)"), Value(true),
                        Value(core::json::Array{}), Value("")}) {
    rows.push_back(row({{"x", ignored}}, {}));
  }
  ASSERT_TRUE(apply_batch(db, schema, rows).has_value());
  ASSERT_EQ(db.data().distributions.size(), 1u);
  EXPECT_EQ(std::get<core::Histogram>(db.data().distributions[0].repr).bin_counts, expected);
}

// Bins here are 1 wide, so i % 450 + 0.5 fills bins 0 to 449 twice each over 900 rows. Every third
// row gives "other", making 300 unknowns.
TEST(BatchUpdater, WideVariablesCountLikeNarrowOnes) {
  // 1000 bins and 300 categories take the sparse counting path.
  TempDir dir;
  core::Schema schema;
  std::vector<std::string> labels;
  for (int i = 0; i < 300; ++i) labels.push_back("l" + std::to_string(i));
  schema.variables = {{"x", core::Continuous{1000, std::pair{0.0, 1000.0}}},
                      {"c", core::Categorical{labels, true}}};
  Database db = make_db(dir, false, schema);
  std::vector<MappedRow> rows;
  for (int i = 0; i < 900; ++i) {
    rows.push_back(row({{"x", Value(static_cast<double>(i % 450) + 0.5)},
                        {"c", Value(i % 3 ? "l" + std::to_string(i % 299) : std::string("other"))}},
                       {}));
  }
  ASSERT_TRUE(apply_batch(db, schema, rows).has_value());
  ASSERT_EQ(db.data().distributions.size(), 2u);
  const auto& h = std::get<core::Histogram>(find(db, "x", {})->repr);
  EXPECT_EQ(h.bin_counts[0], 2u);
  EXPECT_EQ(h.bin_counts[449], 2u);
  EXPECT_EQ(h.bin_counts[450], 0u);
  EXPECT_EQ(h.total_count, 900u);
  const auto& c = std::get<core::CategoryCounts>(find(db, "c", {})->repr);
  EXPECT_EQ(c.unknown_count, 300u);
  EXPECT_EQ(c.total_count, 900u);
  // Label "l1" needs i % 299 == 1 and i % 3 != 0; of 1, 300, 599 and 898, only 300 is a multiple
  // of 3.
  EXPECT_EQ(c.counts[1], 3u);  // i = 1, 599 and 898
}

TEST(BatchUpdater, DateNormalisation) {
  struct Case {
    const char* value;
    std::optional<std::string> granularity;
    const char* expected;
  };
  // Weeks follow ISO numbering, where 2021-01-03 still belongs to 2020-W53 and 2024-12-30 already
  // to 2025-W01. Month and day are zero-padded. An offset of the form Z, ±hh:mm, ±hhmm or ±hh is
  // accepted but ignored. Anything else comes back unchanged: a space instead of T, fractional
  // seconds, hour 24, a date that does not exist, a malformed offset, a granularity spelled
  // otherwise, or none at all.
  const Case cases[] = {
      {"2021-01-03", "weekly", "2020-W53"},
      {"2024-12-30", "weekly", "2025-W01"},
      {"2024-03-15T08:00:00", "weekly", "2024-W11"},
      {"2024-03-15T08:00:00", "daily", "2024-03-15"},
      {"2024-03-15", "monthly", "2024-03"},
      {"2024-03-15", "yearly", "2024"},
      {"2024-3-5", "daily", "2024-03-05"},
      {"0999-01-01", "yearly", "0999"},
      {"2024-03-15 08:00:00", "monthly", "2024-03-15 08:00:00"},
      // A zone keeps the calendar date as written: the offset is not applied.
      {"2024-03-15T08:00:00Z", "monthly", "2024-03"},
      {"2013-04-01T20:15:04Z", "daily", "2013-04-01"},
      {"2013-04-01T23:15:04+02:00", "daily", "2013-04-01"},
      {"2013-04-01T00:15:04-0500", "weekly", "2013-W14"},
      {"2013-04-01T00:15:04+05", "yearly", "2013"},
      {"2013-04-01Z", "daily", "2013-04-01Z"},
      {"2013-04-01T20:15:04+2:00", "daily", "2013-04-01T20:15:04+2:00"},
      {"2013-04-01T20:15:04+02:0", "daily", "2013-04-01T20:15:04+02:0"},
      {"2013-04-01T20:15:04+25:00", "daily", "2013-04-01T20:15:04+25:00"},
      {"2013-04-01T20:15:04Z+01", "daily", "2013-04-01T20:15:04Z+01"},
      {"2024-03-15T08:00:00.5", "monthly", "2024-03-15T08:00:00.5"},
      {"2024-03-15T24:00:00", "daily", "2024-03-15T24:00:00"},
      {"2023-02-29", "daily", "2023-02-29"},
      {"2024-02-29", "daily", "2024-02-29"},
      {"2024-03-15", "Monthly", "2024-03-15"},
      {"2024-03-15", std::nullopt, "2024-03-15"},
      {"", "daily", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(normalize_dimension_value(c.value, c.granularity), c.expected)
        << c.value << " " << c.granularity.value_or("none");
  }
}

TEST(BatchUpdater, RawLogLinesInRowOrder) {
  TempDir dir;
  core::Schema schema;
  // The raw log must list payload keys sorted ("a" before "b") whatever the schema's order.
  schema.variables = {{"b", core::Categorical{{"x"}, true}},
                      {"a", core::Continuous{2, std::nullopt}}};
  schema.dimensions = {{"r", "r", std::nullopt}};
  Database db = make_db(dir, true, schema);
  const std::vector<MappedRow> rows = {
      row({{"b", Value("x")}, {"a", Value(0.25)}}, {{"r", "1"}}),
      row({{"b", Value("y\n")}}, {}),  // skipped: neither counted nor logged
      row({}, {{"r", "2"}}),
      row({{"a", Value(core::json::Object{
                     {"k", Value(std::int64_t{-1})}, {"c", Value(true)}, {"k", Value(2.5)}})}},
          {{"r", "3"}}),
  };
  // Three rows processed, one skipped; the third figure is 2 here, as the object given for "a" is
  // not a number.
  ASSERT_EQ(*apply_batch(db, schema, rows), (BatchStats{3, 1, 2}));
  // Each line holds the row's payload with keys sorted and its record id, and ids start at 1. A
  // row with no values still logs an empty payload, and the repeated key "k" keeps only its last
  // value, 2.5.
  EXPECT_EQ(testing::read_file_bytes(dir / "db/raw/log_000001.raw"),
            "{\"payload\":{\"a\":0.25,\"b\":\"x\"},\"record_id\":1}\n"
            "{\"payload\":{},\"record_id\":2}\n"
            "{\"payload\":{\"a\":{\"c\":true,\"k\":2.5}},\"record_id\":3}\n");
  // Three lines were logged, so the next id is 4.
  EXPECT_EQ(db.meta().next_raw_record_id, 4u);
}

// Ids run on across chunks resolved in parallel and across batches, past every change in their
// number of digits; skipped rows take none.
TEST(BatchUpdater, RawLogIdsRunOnAcrossChunksAndBatches) {
  TempDir dir;
  core::Schema schema;
  schema.variables = {{"v", core::Continuous{4, std::pair{0.0, 10.0}}}};
  schema.dimensions = {{"r", "r", std::nullopt}};
  Database db = make_db(dir, true, schema);
  BatchApplier applier(schema);
  std::vector<ChunkResult> chunks;
  std::string expected;
  std::uint64_t id = 1;
  // The second batch outgrows the first one's block by less than twice.
  for (const std::size_t count : {5u, 8u, 2600u, 1u}) {
    std::vector<MappedRow> rows;
    for (std::size_t i = 0; i < count; ++i) {
      if (i % 7 == 3) {
        rows.push_back(row({{"v", Value(std::uint64_t{i})}}, {}));
        continue;
      }
      rows.push_back(row({{"v", Value(std::uint64_t{i})}}, {{"r", std::to_string(i % 3)}}));
      expected += "{\"payload\":{\"v\":" + std::to_string(i) +
                  "},\"record_id\":" + std::to_string(id++) + "}\n";
    }
    ASSERT_TRUE(apply_batch(db, applier, rows, chunks));
  }
  EXPECT_EQ(testing::read_file_bytes(dir / "db/raw/log_000001.raw"), expected);
  EXPECT_EQ(db.meta().next_raw_record_id, id);
}

// Chunks may render whole raw-log lines with the ids they expect. A batch whose ids all turn out
// as expected is written (or staged) as rendered; otherwise (a skipped row before a chunk, a
// wrong guess) its lines are rendered again with the right ids. Staged batches log their lines
// at once, their counts only at the commit.
TEST(BatchUpdater, WholeLinesAreWrittenWithTheIdsTheRowsGet) {
  core::Schema schema;
  schema.variables = {{"v", core::Continuous{4, std::pair{0.0, 10.0}}}};
  schema.dimensions = {{"r", "r", std::nullopt}};
  for (const bool staged : {false, true}) {
    for (const std::uint64_t wrong_by : {0u, 1u}) {
      SCOPED_TRACE(::testing::Message() << "staged=" << staged << " wrong_by=" << wrong_by);
      TempDir dir;
      Database db = make_db(dir, true, schema);
      BatchApplier applier(schema);
      std::vector<ChunkResult> chunks;
      std::string expected;
      std::uint64_t id = 1;
      // Several chunks per batch; the second batch skips a row in its first chunk.
      for (const std::size_t count : {1100u, 1500u, 700u}) {
        // Only the 1500-row batch skips a row (row 100), which shifts the ids of every row after
        // it in that batch.
        const std::size_t skip = count == 1500 ? 100 : SIZE_MAX;
        // wrong_by 1 makes every chunk's guess off by one, forcing its lines to be rendered again.
        const std::uint64_t first = db.meta().next_raw_record_id + wrong_by;
        // Each chunk gets a range of rows [begin, end) and guesses its first id as the batch's
        // next id plus begin. Every row has dimension "a", a value "0" to "9" and a payload
        // writer.
        resolve_in_chunks(count, chunks, applier.known_combos(),
                          [&](ChunkResult& chunk, std::size_t begin, std::size_t end) {
                            chunk.whole_lines = true;
                            chunk.first_line_id = first + begin;
                            for (std::size_t i = begin; i < end; ++i) {
                              const std::string text = std::to_string(i % 10);
                              const Cell value = Cell::string(text);
                              chunk.add(
                                  applier.plan(), true,
                                  [&](std::size_t, std::string_view& dimension) {
                                    dimension = "a";
                                    // Returning false for the skip row leaves it uncounted and
                                    // unlogged.
                                    return i != skip;
                                  },
                                  [&](std::size_t) { return &value; },
                                  [&](std::string& out) { out += "{\"v\":\"" + text + "\"}"; });
                            }
                          });
        for (std::size_t i = 0; i < count; ++i) {
          if (i == skip) continue;
          expected += "{\"payload\":{\"v\":\"" + std::to_string(i % 10) +
                      "\"},\"record_id\":" + std::to_string(id++) + "}\n";
        }
        // Staging writes the log lines and advances the next id at once, but adds no samples until
        // commit.
        if (staged) {
          ASSERT_TRUE(applier.stage(db, chunks));
          EXPECT_EQ(db.meta().next_raw_record_id, id);
          EXPECT_EQ(db.stats().total_samples, 0u);
        } else {
          ASSERT_TRUE(applier.apply(db, chunks));
        }
      }
      if (staged) {
        ASSERT_TRUE(applier.commit(db));
        // Each counted row adds one sample of v, so after the commit the total equals the number
        // of ids handed out.
        EXPECT_EQ(db.stats().total_samples, id - 1);
      }
      EXPECT_EQ(testing::read_file_bytes(dir / "db/raw/log_000001.raw"), expected);
      EXPECT_EQ(db.meta().next_raw_record_id, id);
    }
  }
}

TEST(BatchUpdater, ReadOnlyDatabase) {
  TempDir dir;
  core::Schema schema;
  schema.variables = {{"v", core::Categorical{{"x"}, true}}};
  schema.dimensions = {{"r", "r", std::nullopt}};
  for (bool raw_log : {true, false}) {
    SCOPED_TRACE(raw_log);
    {
      Database db = make_db(dir, raw_log, schema);
      ASSERT_TRUE(db.flush().has_value());
    }
    // The false argument opens the database read-only, as the error below shows.
    auto ro = Database::open(dir / "db", false);
    ASSERT_TRUE(ro.has_value());
    const std::vector<MappedRow> rows = {row({{"v", Value("x")}}, {{"r", "1"}})};
    auto result = apply_batch(*ro, schema, rows);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().full_text(), "database opened in read-only mode");
    EXPECT_TRUE(ro->data().distributions.empty());
    EXPECT_EQ(ro->meta().next_raw_record_id, 1u);
    // A batch whose rows are all skipped applies nothing and does not fail.
    const std::vector<MappedRow> skipped = {row({{"v", Value("x")}}, {})};
    // With every row skipped there is nothing to write, so even a read-only database succeeds.
    EXPECT_EQ(*apply_batch(*ro, schema, skipped), (BatchStats{0, 1, 0}));
    // Removing the directory lets the next iteration create a fresh database at the same path.
    std::filesystem::remove_all(dir / "db");
  }
}

TEST(BatchUpdater, JointCellsAddressTheStoredTableWhateverTheDeclaredOrder) {
  TempDir dir;
  core::Schema schema;
  schema.variables = {{"size", core::Categorical{{"s", "m", "l"}, false}},
                      {"color", core::Categorical{{"red", "blue"}, false}},
                      {"price", core::Continuous{4, std::pair{0.0, 4.0}}},
                      {"weight", core::Continuous{2, std::pair{0.0, 2.0}}},
                      {"channel", core::Categorical{{"web", "shop"}, true}}};
  // Every pair declared against byte-wise order, plus one in order.
  schema.joints = {
      {"size", "color"}, {"weight", "price"}, {"price", "channel"}, {"channel", "weight"}};
  // Tables are stored under the two names in byte order, so "size"/"color" is kept as ("color",
  // "size") and indexed [color][size].
  Database db = make_db(dir, false, schema);
  const std::vector<MappedRow> rows = {
      row({{"size", Value("l")},
           {"color", Value("blue")},
           {"price", Value(3.5)},
           {"weight", Value(0.5)},
           {"channel", Value("shop")}},
          {}),
      // Labels outside a category list never count in a joint.
      row({{"size", Value("m")},
           {"color", Value(std::uint64_t{1})},
           {"price", Value(1.0)},
           {"weight", Value(1.5)},
           {"channel", Value("other")}},
          {}),
  };
  // Row 2 gives a size and color label outside their lists and channel "other", so it is left out
  // of both of those joints, while its price and weight still count.
  ASSERT_TRUE(apply_batch(db, schema, rows).has_value());
  const core::DimensionKey none;
  const auto* sc = db.get_joint_distribution("size", "color", none);
  ASSERT_NE(sc, nullptr);
  EXPECT_EQ(sc->variables, (std::pair<std::string, std::string>{"color", "size"}));
  // Only row 1 (blue, l) lands in the table, at counts[1][2].
  EXPECT_EQ(std::get<core::ContingencyTable>(sc->repr).counts,
            (std::vector<std::vector<std::uint64_t>>{{0, 0, 0}, {0, 0, 1}}));
  EXPECT_EQ(sc->sample_count, 1u);
  const auto* pw = db.get_joint_distribution("price", "weight", none);
  ASSERT_NE(pw, nullptr);
  // price has 4 bins and weight 2, each 1 wide. Row 1 (3.5, 0.5) lands in [3][0] and row 2 (1.0,
  // 1.5) in [1][1].
  EXPECT_EQ(std::get<core::HistogramGrid>(pw->repr).counts,
            (std::vector<std::vector<std::uint64_t>>{{0, 0}, {0, 1}, {0, 0}, {1, 0}}));
  const auto* cp = db.get_joint_distribution("price", "channel", none);
  ASSERT_NE(cp, nullptr);
  // "channel" sorts first, so there is one price histogram per channel label, and shop's 3.5 falls
  // in bin 3.
  const auto& ch = std::get<core::ConditionalHistograms>(cp->repr);
  EXPECT_EQ(std::get<core::Histogram>(ch.histograms[1]).bin_counts,
            (std::vector<std::uint64_t>{0, 0, 0, 1}));
  EXPECT_EQ(ch.total_count, 1u);
  const auto* cw = db.get_joint_distribution("channel", "weight", none);
  ASSERT_NE(cw, nullptr);
  EXPECT_EQ(cw->sample_count, 1u);
  EXPECT_EQ(db.data().joints.size(), 4u);
}

// Every eleventh row gets the day "x", which is not a date and stays as written under weekly
// normalisation, adding keys beside the real weeks.
std::vector<MappedRow> many_rows() {
  std::vector<MappedRow> rows;
  for (int i = 0; i < 5000; ++i) {
    rows.push_back(row({{"v", Value(i % 7 == 0 ? "a" : "b")}, {"x", Value(std::int64_t{i % 13})}},
                       {{"r", std::to_string(i % 37)},
                        {"d", i % 11 ? "2024-01-0" + std::to_string(i % 9 + 1) : "x"}}));
  }
  return rows;
}

TEST(BatchUpdater, ResultsDoNotDependOnTheNumberOfWorkers) {
  core::Schema schema;
  schema.variables = {{"v", core::Categorical{{"a"}, true}},
                      {"x", core::Continuous{4, std::pair{0.0, 13.0}}}};
  schema.dimensions = {{"r", "r", std::nullopt}, {"d", "d", "weekly"}};
  const std::vector<MappedRow> rows = many_rows();
  std::vector<std::string> logs;
  std::vector<storage::DistributionFile> data;
  for (std::size_t workers : {1, 2, 4}) {
    // The cap on worker threads holds only while limit lives, that is for this iteration.
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism, workers);
    TempDir dir;
    Database db = make_db(dir, true, schema);
    const auto stats = apply_batch(db, schema, rows);
    ASSERT_TRUE(stats.has_value());
    EXPECT_EQ(stats->processed, 5000u);
    storage::DistributionFile d = db.data();
    // last_updated is zeroed so the comparison ignores it and looks only at the counts.
    for (auto& obj : d.distributions) obj.last_updated = 0;
    data.push_back(std::move(d));
    logs.push_back(testing::read_file_bytes(dir / "db/raw/log_000001.raw"));
  }
  EXPECT_EQ(data[0], data[1]);
  EXPECT_EQ(data[0], data[2]);
  EXPECT_EQ(logs[0], logs[1]);
  EXPECT_EQ(logs[0], logs[2]);
}

// Under deferred finalisation the counts of many batches are gathered and added when they
// exceed a bound, and at the end; however often that happens (every batch, now and then, only
// at the end), the database ends as applying batch after batch leaves it: counts, versions,
// ids, joints, raw log and every batch's statistics. Keys are met by every batch, by some and
// by one, in a narrow, a wide (sparse) and a joint count.
TEST(BatchUpdater, GatheredCountsStoreAsBatchByBatchWheneverTheyAreAdded) {
  core::Schema schema;
  schema.variables = {{"v", core::Categorical{{"a"}, true}},
                      {"x", core::Continuous{4, std::pair{0.0, 13.0}}},
                      {"w", core::Continuous{1000, std::pair{0.0, 1000.0}}}};
  schema.dimensions = {{"r", "r", std::nullopt}, {"d", "d", "weekly"}};
  schema.joints = {{"v", "x"}};
  std::vector<MappedRow> rows;
  for (int i = 0; i < 700; ++i) {
    // Key "mid" covers rows 200 to 399 (batches 4 to 7) and "once" only row 333, so some keys are
    // met by every batch, some by a few and one by a single batch.
    const std::string r = i == 333 ? "once" : i >= 200 && i < 400 ? "mid" : std::to_string(i % 3);
    rows.push_back(row({{"v", Value(i % 7 == 0 ? "a" : "b")},
                        {"x", Value(std::int64_t{i % 13})},
                        {"w", Value(static_cast<double>(i * 7 % 1000))}},
                       {{"r", r}, {"d", "2024-01-0" + std::to_string(i % 9 + 1)}}));
  }
  // 700 rows divide into 14 batches of 50, so each subspan below stays inside the rows.
  constexpr std::size_t kBatch = 50;
  struct Run {
    storage::DistributionFile data;
    storage::MetaFile meta;
    std::string log;
    std::vector<BatchStats> stats;
    bool added_before_end = false;
  };
  // No limit: batch by batch, each finalised; else deferred with that bound.
  auto run = [&](std::optional<std::size_t> limit) {
    Run out;
    TempDir dir;
    Database db = make_db(dir, true, schema);
    BatchApplier applier(db.meta().schema);
    // Deferral gathers counts across batches and adds them when they exceed limit, and the final
    // finalize adds whatever remains.
    if (limit) applier.defer_finalize(*limit);
    std::vector<ChunkResult> chunks;
    for (std::size_t begin = 0; begin < rows.size(); begin += kBatch) {
      const auto stats = apply_batch(db, applier, std::span(rows).subspan(begin, kBatch), chunks);
      EXPECT_TRUE(stats.has_value()) << stats.error().full_text();
      if (stats) out.stats.push_back(*stats);
      // After the sixth batch, stored distributions show that gathered counts were already added
      // before the end.
      if (begin == kBatch * 5) out.added_before_end = !db.data().distributions.empty();
    }
    if (limit) {
      EXPECT_TRUE(applier.finalize(db).has_value());
    }
    out.data = db.data();
    for (auto& d : out.data.distributions) d.last_updated = 0;
    for (auto& j : out.data.joints) j.last_updated = 0;
    out.meta = db.meta();
    out.log = testing::read_file_bytes(dir / "db/raw/log_000001.raw");
    return out;
  };
  const Run expected = run(std::nullopt);
  std::set<std::uint64_t> versions;
  for (const auto& d : expected.data.distributions) versions.insert(d.version);
  // Distributions updated by different numbers of batches end with different versions, so a wrong
  // version count under deferral would show.
  ASSERT_GT(versions.size(), 2u);
  ASSERT_FALSE(expected.data.joints.empty());
  for (const std::size_t limit : {std::size_t{0}, std::size_t{300}, BatchApplier::kStagedEntries}) {
    SCOPED_TRACE(limit);
    const Run got = run(limit);
    EXPECT_EQ(got.data, expected.data);
    EXPECT_EQ(got.meta, expected.meta);
    EXPECT_EQ(got.log, expected.log);
    EXPECT_EQ(got.stats, expected.stats);
    // Only the largest bound holds everything until the end; limits 0 and 300 must add counts
    // earlier.
    EXPECT_EQ(got.added_before_end, limit != BatchApplier::kStagedEntries);
  }
}

}  // namespace
}  // namespace vorn::ingest
