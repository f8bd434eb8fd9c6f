// The file pipeline works on the file's bytes; it must give exactly what reading every row,
// mapping it and applying it in batches gives.
#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "ingest/batch_runner.h"
#include "ingest/csv_reader.h"
#include "ingest/pipeline.h"
#include "ingest/pool_start.h"
#include "storage/binary_codec.h"
#include "storage/file_format.h"
#include "support/test_support.h"

namespace vorn::ingest {
namespace {

using storage::Database;
using testing::read_file_bytes;
using testing::TempDir;
using testing::write_file_bytes;

struct Outcome {
  Result<IngestReport> report = IngestReport{};
  storage::MetaFile meta;
  storage::DistributionFile data;
  std::string raw_log;
};

Outcome finish(Database& db, const TempDir& dir, Result<IngestReport> report) {
  Outcome o;
  o.report = std::move(report);
  if (o.report) o.report->elapsed_ms = 0;
  o.meta = db.meta();
  o.data = db.data();
  for (auto& d : o.data.distributions) d.last_updated = 0;
  for (auto& j : o.data.joints) j.last_updated = 0;
  if (db.logs_raw()) o.raw_log = read_file_bytes(dir / "db/raw/log_000001.raw");
  return o;
}

void define(Database& db, const core::Schema& schema) {
  for (const auto& v : schema.variables) EXPECT_TRUE(db.define_variable(v));
  for (const auto& d : schema.dimensions) EXPECT_TRUE(db.define_dimension(d));
  for (const auto& [a, b] : schema.joints) EXPECT_TRUE(db.define_joint(a, b));
}

// The reference: every row read, mapped and applied in batches.
Outcome by_rows(const std::string& file, const core::Schema& initial, const InferConfig& config,
                std::uint64_t batch, bool raw_log = true) {
  TempDir dir;
  Database db = *Database::create_with_options(dir / "db", raw_log);
  define(db, initial);
  auto rows = read_rows(file);
  if (!rows) return finish(db, dir, fail(rows.error()));
  const core::Schema proposed = infer_schema(*rows, rows->size(), config);
  if (auto merged = merge_schema(db, proposed); !merged) {
    return finish(db, dir, fail(merged.error()));
  }
  return finish(db, dir, ingest_rows(db, *rows, identity_mapping(db.meta().schema), batch));
}

Outcome by_file(const std::string& file, const core::Schema& initial, const InferConfig& config,
                std::uint64_t batch, bool raw_log = true) {
  TempDir dir;
  Database db = *Database::create_with_options(dir / "db", raw_log);
  define(db, initial);
  return finish(db, dir, ingest_file(db, file, config, batch));
}

void expect_same(const Outcome& a, const Outcome& b, const std::string& what) {
  ASSERT_EQ(a.report.has_value(), b.report.has_value()) << what;
  if (a.report) {
    EXPECT_EQ(*a.report, *b.report) << what;
  } else {
    EXPECT_EQ(a.report.error().full_text(), b.report.error().full_text()) << what;
  }
  EXPECT_EQ(a.meta, b.meta) << what;
  EXPECT_EQ(a.data, b.data) << what;
  EXPECT_EQ(a.raw_log, b.raw_log) << what;
}

TEST(FilePipeline, MatchesRowByRowIngestion) {
  TempDir dir;
  struct Case {
    std::string name;
    std::string bytes;
  };
  std::string many = "day,shop,amount,kind\n";
  for (int i = 0; i < 3000; ++i) {
    many += "2024-0" + std::to_string(i % 9 + 1) + "-1" + std::to_string(i % 10) + ",s" +
            std::to_string(i % 60) + "," + std::to_string(i % 17) + "." + std::to_string(i % 10) +
            "," + (i % 5 ? "\"a,\"\"b\"" : "c") + "\n";
  }
  std::string many_json;
  for (int i = 0; i < 2500; ++i) {
    many_json += "{\"t\":\"2023-1" + std::to_string(i % 3) + "-0" + std::to_string(i % 9 + 1) +
                 "T10:00:00\",\"r\":" + (i % 7 ? std::to_string(i % 4) : "\"x\\u00e9\"") +
                 ",\"v\":" + std::to_string(i % 11 - 5) + ".25,\"c\":\"" + (i % 3 ? "p" : "q") +
                 "\"}\n";
  }
  // Raw-log texts with a byte the writer escapes at every place of the first sixteen, and
  // long texts with none, in the kinds and plain CSV files.
  std::string escapes = "kind,text\n";
  for (int at = 0; at < 16; ++at) {
    for (const char* special : {"\"\"", "\\", "\t", "\x01", "\x1f", "\x7f", "\xc3\xa9"}) {
      std::string text(17, 'x');
      text.replace(static_cast<std::size_t>(at), 1, special);
      escapes += std::string(at % 2 ? "a" : "b") + ",\"" + text + "\"\n";
    }
  }
  // Rows without a dimension value in several parts of the mapping check.
  std::string gaps_json;
  for (int i = 0; i < 9000; ++i) {
    const std::string day = i % 997 == 3 ? "" : "2024-0" + std::to_string(i % 9 + 1) + "-11";
    gaps_json += (day.empty() ? "{" : "{\"day\":\"" + day + "\",") + "\"shop\":\"s" +
                 std::to_string(i % 7) + "\",\"amount\":" + std::to_string(i % 13) + "}\n";
  }
  // Number texts the raw log keeps as they stand and texts it must render anew, in every kind.
  std::string numbers_json;
  const std::string number_texts[] = {"50.32",
                                      "2.30",
                                      "0.00",
                                      "0.5",
                                      "3.0",
                                      "30.0",
                                      "1e5",
                                      "1E-7",
                                      "0.00001",
                                      "0.000001",
                                      "-0",
                                      "-0.0",
                                      "-7.25",
                                      "100",
                                      "-3",
                                      "18446744073709551616",
                                      "-9223372036854775808",
                                      "12345678901234.5",
                                      "123456789012345.0",
                                      "1.0000000000000002",
                                      "0.30000000000000004",
                                      "4.50"};
  for (std::size_t i = 0; i < 400; ++i) {
    numbers_json += std::string("{\"k\":\"") + (i % 3 ? "a" : "b") +
                    "\",\"x\":" + number_texts[i % std::size(number_texts)] +
                    ",\"n\":" + number_texts[i * 7 % std::size(number_texts)] + "}\n";
  }
  // Member names that start like, or are spelt unlike, the name at the same place of the lines
  // before.
  std::string names_json;
  for (int i = 0; i < 30; ++i) {
    names_json +=
        "{\"k\":\"a\",\"n\":1}\n"
        "{\"k\\\"\":\"b\",\"n\":2}\n"
        "{\"k\":\"c\",\"n\\\\\":3,\"n\":4}\n"
        "{\"kk\":\"d\",\"n\":5}\n"
        "{\"k\":\"e\",\"k\":\"f\",\"n\":-1}\n"
        "{\"\\u006b\":\"g\",\"n\":-2}\n"
        "{\"n\":-3,\"k\":\"h\"}\n"
        "{\"\":\"i\",\"n\":0}\n";
  }
  std::string plain_texts = "kind,text\n";
  for (int n = 0; n < 40; ++n)
    plain_texts += "a," + std::string(static_cast<std::size_t>(n), 'y') + "z\n";
  // Bytes the writer escapes in a file without quotes, after many rows without any.
  std::string plain_escapes = "kind,text\n";
  for (int i = 0; i < 2000; ++i) plain_escapes += std::string(i % 2 ? "a" : "b") + ",t" + "\n";
  for (const char* special : {"x\\y", "tab\there", "c\x01z", "\x1f", "\x7f\xc3\xa9"}) {
    plain_escapes += std::string("a,") + special + "\n";
  }
  // A plain file of the usual shape, values of many lengths, with ids crossing
  // digit counts and a last record without a line feed close to the end of the bytes.
  std::string plain_many = "note,kind,amount,text\n";
  for (int i = 0; i < 1200; ++i) {
    plain_many += std::string(static_cast<std::size_t>(i % 37 + 1), 'n') + "," +
                  (i % 3 ? "a" : "b") + "," + std::to_string(i % 19) + "." + std::to_string(i % 7) +
                  "," + std::string(static_cast<std::size_t>(i % 5), 't') + "z\n";
  }
  plain_many += "n,a,1,z";
  // Plain records read straight into their columns: a repeated header name (the later column
  // wins), records whose line feed falls on either side of the 64th byte, empty lines among
  // them, and a short last record.
  std::string plain_widths = "kind,amount,kind,note\n";
  for (int i = 0; i < 900; ++i) {
    if (i % 97 == 5) plain_widths += i % 2 ? "\n" : "\n\n";
    plain_widths += std::string(i % 3 ? "x" : "yy") + "," + std::to_string(i % 19) + "." +
                    std::to_string(i % 7) + "," + (i % 4 ? "a" : "b") + "," +
                    std::string(static_cast<std::size_t>(i % 71), 'n') + "z\n";
  }
  plain_widths += "x,1,c,z\n";
  // Records of many fields, some of exactly 64 bytes with their line feed, some longer.
  std::string plain_wide;
  for (int c = 0; c < 32; ++c) plain_wide += (c ? ",c" : "c") + std::to_string(c);
  plain_wide += "\n";
  for (int i = 0; i < 300; ++i) {
    for (int c = 0; c < 32; ++c) {
      plain_wide += (c ? "," : "") + std::to_string((c + i) % 4);
      if (i % 3 == 2 && c == 7) plain_wide += "1";
    }
    plain_wide += "\n";
  }
  const Case cases[] = {
      {"plain_many.csv", plain_many},
      {"plain_widths.csv", plain_widths},
      {"plain_wide.csv", plain_wide},
      {"escapes.csv", escapes},
      {"plain_escapes.csv", plain_escapes},
      {"plain_texts.csv", plain_texts},
      {"many.csv", many},
      {"many.jsonl", many_json},
      {"gaps.jsonl", gaps_json},
      {"numbers.jsonl", numbers_json},
      {"names.jsonl", names_json},
      {"quoted.csv",
       "\xEF\xBB\xBFk,v,k\r\n\"x\ny\",\"1\",2\r\n\r\nz, 3,\"\"\"\"\n\"q\"tail,4e1,5\n"},
      // Rows that map or not, nulls, nested values, escapes, every number kind, repeated keys,
      // non-object lines.
      {"mixed.jsonl",
       "{\"g\":\"a\",\"n\":1,\"o\":{\"z\":1,\"a\":[1,{\"y\":2,\"b\":3}]},\"s\":\"t\\\"\\n\"}\n"
       "[1,2]\n"
       "{\"g\":null,\"n\":2}\n"
       "{\"n\":3}\n"
       "{\"g\":true,\"n\":-0,\"s\":\"\\ud83d\\ude00\",\"n\":1e-400}\n"
       "{\"g\":7.5,\"n\":18446744073709551616,\"o\":[],\"s\":5}\n"
       "\"text\"\n"
       "{\"g\":[1],\"n\":4}\n"
       "{ \"g\" : \"b\" , \"n\" : -9223372036854775808 , \"x\" : { } }\r\n"
       "{\"g\":-3,\"n\":\"2.5\",\"s\":null}"},
      {"empty.csv", ""},
      {"header.csv", "a,b\n"},
      {"bad.csv", "a,b\n1,2\n1\n"},
      {"bad.jsonl", "{\"a\":1}\n{\"a\":[1,}\n{\"a\":\xFF}\n"},
      {"late_bad.jsonl", many_json + "{\"t\":\"\xC3\"}\n"},
  };
  core::Schema existing;
  // Joint pairs name defined variables, so those the files bring are defined up front.
  existing.variables = {{"v", core::Categorical{{"1", "-5.25"}, false}},
                        {"extra", core::Continuous{3, std::nullopt}},
                        {"amount", core::Continuous{4, std::pair{0.0, 20.0}}},
                        {"kind", core::Categorical{{"c"}, false}},
                        {"s", core::Categorical{{"t\"\n"}, false}},
                        {"n", core::Continuous{4, std::pair{-5.0, 5.0}}},
                        // A variable, so the texts reach the raw log.
                        {"text", core::Categorical{{"xxz"}, true}}};
  existing.joints = {{"v", "amount"}, {"s", "n"}, {"kind", "amount"}};
  InferConfig config;
  config.date_granularity = "weekly";
  config.max_categories = 5;
  config.sample_size = 100;  // the sample ends before the file does
  config.date_columns = {"g"};
  for (const Case& c : cases) {
    write_file_bytes(dir / c.name, c.bytes);
    for (const core::Schema& initial : {core::Schema{}, existing}) {
      for (std::uint64_t batch : {std::uint64_t{0}, std::uint64_t{7}, std::uint64_t{1000}}) {
        if (batch == 0 && c.bytes.size() > 10000) continue;
        const std::string what = c.name + " batch " + std::to_string(batch);
        expect_same(by_rows(dir / c.name, initial, config, batch),
                    by_file(dir / c.name, initial, config, batch), what);
      }
    }
  }
  // The comparison above is not between two empty results.
  for (const char* name :
       {"plain_many.csv", "plain_widths.csv", "plain_wide.csv", "many.csv", "many.jsonl",
        "gaps.jsonl", "numbers.jsonl", "names.jsonl", "quoted.csv", "mixed.jsonl"}) {
    const Outcome o = by_file(dir / name, existing, config, 1000);
    EXPECT_FALSE(o.data.distributions.empty()) << name;
    EXPECT_NE(o.raw_log, "") << name;
  }
  EXPECT_FALSE(by_file(dir / "mixed.jsonl", existing, config, 1000).data.joints.empty());
}

// The file path gathers the counts of all its batches and applies them once; what it stores
// must be, byte for byte and version for version, what applying batch after batch stores: keys
// met by every batch, by a few or by one, joints, unknown labels, clamped values, skipped rows.
TEST(FilePipeline, CountsGatheredOverBatchesStoreAsBatchByBatch) {
  TempDir dir;
  // The same rows as JSON lines and as CSV, which the file path reads each its own way. Rows
  // are left out only from the JSON lines: the record reader keeps an empty CSV field as a text.
  std::string lines;
  std::string csv = "shop,day,amount,kind\n";
  for (int i = 0; i < 90; ++i) {
    // Shops s0 and s1 throughout, s2 in the middle rows only, s3 in one row; rows without a
    // shop are left out.
    const std::string shop = i % 11 == 7         ? ""
                             : i == 61           ? "s3"
                             : i % 3 == 0        ? "s0"
                             : i % 3 == 1        ? "s1"
                             : i >= 30 && i < 50 ? "s2"
                                                 : "s0";
    const std::string day =
        "2024-0" + std::to_string(i / 30 + 1) + "-0" + std::to_string(i % 9 + 1);
    const std::string amount = std::to_string(i % 13 - 2) + "." + std::to_string(i % 4);
    const std::string kind = i % 5 == 0 ? "z" : i % 2 ? "a" : "b";
    lines += "{";
    if (!shop.empty()) lines += "\"shop\":\"" + shop + "\",";
    lines += "\"day\":\"" + day + "\",\"amount\":" + amount + ",\"kind\":\"" + kind + "\"}\n";
    csv += (shop.empty() ? "s1" : shop) + "," + day + "," + amount + "," + kind + "\n";
  }
  write_file_bytes(dir / "shops.jsonl", lines);
  write_file_bytes(dir / "shops.csv", csv);
  core::Schema initial;
  initial.variables = {{"amount", core::Continuous{4, std::pair{0.0, 8.0}}},
                       {"kind", core::Categorical{{"a", "b"}, true}}};
  initial.dimensions = {{"shop", "shop", std::nullopt}, {"day", "day", "monthly"}};
  initial.joints = {{"kind", "amount"}};
  InferConfig config;
  for (const char* name : {"shops.jsonl", "shops.csv"}) {
    for (const bool raw_log : {false, true}) {
      for (const std::uint64_t batch : {std::uint64_t{1}, std::uint64_t{7}, std::uint64_t{40}}) {
        const std::string what = std::string(name) + " batch " + std::to_string(batch) +
                                 (raw_log ? " with raw log" : " without raw log");
        const Outcome expected = by_rows(dir / name, initial, config, batch, raw_log);
        const Outcome got = by_file(dir / name, initial, config, batch, raw_log);
        expect_same(expected, got, what);
        EXPECT_EQ(*storage::binary::encode(expected.data), *storage::binary::encode(got.data))
            << what;
        EXPECT_EQ(*storage::binary::encode(expected.meta), *storage::binary::encode(got.meta))
            << what;
        // What is compared has every feature: versions that differ between keys and reach past
        // one batch, joints, unknown labels, clamped values and rows left out.
        ASSERT_TRUE(got.report.has_value()) << what;
        std::set<std::uint64_t> versions;
        for (const auto& d : got.data.distributions) versions.insert(d.version);
        EXPECT_GT(versions.size(), 1u) << what;
        EXPECT_GT(*versions.rbegin(), 2u) << what;
        EXPECT_FALSE(got.data.joints.empty()) << what;
        EXPECT_EQ(got.report->processed_rows < 90u, name == std::string("shops.jsonl")) << what;
        EXPECT_GT(got.report->distributions_updated, got.data.distributions.size()) << what;
        ASSERT_GE(got.report->fit.size(), 2u) << what;
        EXPECT_EQ(got.report->fit[0].variable, "amount") << what;
        EXPECT_GT(got.report->fit[0].clamped, 0u) << what;
        EXPECT_EQ(got.report->fit[1].variable, "kind") << what;
        EXPECT_GT(got.report->fit[1].unknown, 0u) << what;
      }
    }
  }
}

// Inference over a whole large file reads it in parts; what a column can become changes in the
// later parts (a number column gains a text, labels first seen late, a year-like column leaves
// the year range, a repeated header name), and the proposal must be that of one reader.
TEST(FilePipeline, WholeFileInferenceMatchesOneReader) {
  TempDir dir;
  constexpr int kRows = 70000;  // several parts
  std::string csv = "d,n,k,y,l,k,m\n";
  std::string json;
  for (int i = 0; i < kRows; ++i) {
    const std::string d = "202" + std::to_string(i % 3) + "-05-0" + std::to_string(i % 9 + 1);
    const std::string n = i == 68000 ? "t" : std::to_string(i % 3);
    const std::string y = std::to_string(i == kRows - 2 ? 2101 : 1990 + i % 30);
    const std::string l = i > 40000 && i % 1000 == 0 ? "late" + std::to_string(i % 3000) : "e";
    // The reference reads an empty CSV field as a text, so only a listed missing text here.
    const std::string m = i % 11 == 0 ? "NA" : std::to_string(i % 7) + ".5";
    csv += d + "," + n + ",first," + y + "," + l + "," + std::to_string(i % 4) + "," + m + "\n";
    json += "{\"d\":\"" + d + "\",\"n\":\"" + n + "\",\"y\":" + y + ",\"l\":\"" + l +
            "\",\"m\":" + (i % 13 == 0 ? "null" : "\"" + m + "\"") + "}\n";
  }
  write_file_bytes(dir / "plain.csv", csv);
  write_file_bytes(dir / "quoted.csv", "\"d\"" + csv.substr(1));
  write_file_bytes(dir / "lines.jsonl", json);
  InferConfig config;
  config.date_granularity = "monthly";
  config.max_categories = 5;
  config.sample_size = UINT64_MAX;
  config.na_values = {"NA"};
  for (const char* name : {"plain.csv", "quoted.csv", "lines.jsonl"}) {
    const Outcome file = by_file(dir / name, {}, config, 25000);
    expect_same(by_rows(dir / name, {}, config, 25000), file, name);
    // Not a trivial agreement: the late values decided the proposal.
    const core::Schema& schema = file.meta.schema;
    const auto* n = schema.find_variable("n");
    ASSERT_NE(n, nullptr) << name;
    EXPECT_EQ(std::get<core::Categorical>(n->var_type).categories,
              (std::vector<std::string>{"0", "1", "2", "t"}))
        << name;
    EXPECT_EQ(std::get<core::Categorical>(schema.find_variable("l")->var_type).categories,
              (std::vector<std::string>{"e", "late2000", "late0", "late1000"}))
        << name;
    EXPECT_TRUE(std::holds_alternative<core::Continuous>(schema.find_variable("y")->var_type))
        << name;
  }
}

// A JSON-lines sample of the usual size is read in a few parts: what only its later rows show
// (a text among numbers, a label, a member, a year out of range) decides as in one reading.
TEST(FilePipeline, JsonSampleReadInPartsMatchesOneReader) {
  TempDir dir;
  std::string json;
  for (int i = 0; i < 3000; ++i) {
    json += "{\"d\":\"2021-05-0" + std::to_string(i % 9 + 1) +
            "\",\"n\":" + (i == 700 ? std::string("\"t\"") : std::to_string(i % 3)) + ",\"l\":\"" +
            (i == 900   ? "late"
             : i == 300 ? "mid"
                        : "e") +
            "\",\"y\":" + std::to_string(i == 999 ? 2101 : 1990 + i % 5) +
            (i >= 600 ? ",\"m\":1.5" : "") + "}\n";
  }
  write_file_bytes(dir / "lines.jsonl", json);
  InferConfig config;
  config.max_categories = 5;
  const Outcome file = by_file(dir / "lines.jsonl", {}, config, 1000);
  expect_same(by_rows(dir / "lines.jsonl", {}, config, 1000), file, "lines.jsonl");
  const core::Schema& schema = file.meta.schema;
  ASSERT_NE(schema.find_variable("n"), nullptr);
  EXPECT_TRUE(std::holds_alternative<core::Categorical>(schema.find_variable("n")->var_type));
  ASSERT_NE(schema.find_variable("l"), nullptr);
  EXPECT_EQ(std::get<core::Categorical>(schema.find_variable("l")->var_type).categories,
            (std::vector<std::string>{"e", "mid", "late"}));
  ASSERT_NE(schema.find_variable("y"), nullptr);
  EXPECT_TRUE(std::holds_alternative<core::Continuous>(schema.find_variable("y")->var_type));
  EXPECT_NE(schema.find_variable("m"), nullptr);
}

// The layout keeps a record's place only every many records; batches and their chunks start
// where a pass from the batch before finds them, and rows left out by mapping are stepped over.
// Every record must still be read as it is: at batch sizes that split chunks and checkpoints
// anywhere, in a file the general scanner reads, and with rows left out.
TEST(FilePipeline, ReadsEveryRecordOfAFileWithFewCheckpoints) {
  TempDir dir;
  const std::size_t rows = 3 * CsvLayout::kCheckpointStride + 123;
  std::string plain = "day,shop,n\n", quoted = "\"day\",shop,n\r\n";
  // With some rows left out by mapping, in a plain file and one the general scanner reads.
  std::string gaps = plain, kept = plain, quoted_gaps = plain, quoted_kept = plain;
  for (std::size_t i = 0; i < rows; ++i) {
    const std::string day = "2024-0" + std::to_string(i % 9 + 1) + "-1" + std::to_string(i % 7);
    const std::string shop = "s" + std::to_string(i % 13), n = std::to_string(i);
    plain += day + "," + shop + "," + n + (i % 997 == 0 ? "\n\n" : "\n");
    quoted += (i % 5 == 0 ? "\"" + day + "\"" : day) + "," + shop + "," + n + "\r\n";
    const bool left_out = i % 1009 == 500;
    const std::string quoted_shop = i % 3 == 0 ? "\"" + shop + "\"" : shop;
    gaps += (left_out ? "?" : day) + "," + shop + "," + n + "\n";
    quoted_gaps += (left_out ? "?" : day) + "," + quoted_shop + "," + n + "\n";
    if (!left_out) {
      kept += day + "," + shop + "," + n + "\n";
      quoted_kept += day + "," + quoted_shop + "," + n + "\n";
    }
  }
  for (const auto& [name, text] :
       {std::pair{"plain.csv", &plain}, std::pair{"quoted.csv", &quoted},
        std::pair{"gaps.csv", &gaps}, std::pair{"kept.csv", &kept},
        std::pair{"quoted_gaps.csv", &quoted_gaps}, std::pair{"quoted_kept.csv", &quoted_kept}}) {
    write_file_bytes(dir / name, *text);
  }
  InferConfig config;
  config.na_values = {"?"};
  config.sample_size = 100;  // before the first row left out: the same schema without them
  for (const std::uint64_t batch :
       {std::uint64_t{4099}, std::uint64_t{40000}, std::uint64_t{rows}}) {
    const std::string what = "batch " + std::to_string(batch);
    for (const char* name : {"plain.csv", "quoted.csv"}) {
      const Outcome got = by_file(dir / name, {}, config, batch);
      ASSERT_TRUE(got.report.has_value()) << name << " " << what;
      EXPECT_EQ(got.report->processed_rows, rows) << name << " " << what;
      expect_same(by_rows(dir / name, {}, config, batch), got, name + (" " + what));
    }
    // The rows left out change nothing but their own absence.
    for (const char* name : {"gaps.csv", "quoted_gaps.csv"}) {
      const Outcome from_gaps = by_file(dir / name, {}, config, batch);
      ASSERT_TRUE(from_gaps.report.has_value()) << name << " " << what;
      EXPECT_EQ(from_gaps.report->total_rows, rows - (rows + 508) / 1009) << name;
      const std::string kept_name =
          name == std::string("gaps.csv") ? "kept.csv" : "quoted_kept.csv";
      expect_same(by_file(dir / kept_name, {}, config, batch), from_gaps, name + (" " + what));
    }
  }
}

TEST(FilePipeline, SameResultsWithOneOrTwoWorkers) {
  TempDir dir;
  std::string csv = "d,s,x,c\n";
  for (int i = 0; i < 20000; ++i) {
    csv += "202" + std::to_string(i % 4) + "-01-0" + std::to_string(i % 9 + 1) + ",S" +
           std::to_string(i % 97) + "," + std::to_string(i % 1000) + "," + (i % 3 ? "a" : "b") +
           "\n";
  }
  write_file_bytes(dir / "w.csv", csv);
  InferConfig config;
  config.date_granularity = "yearly";
  std::vector<Outcome> outcomes;
  for (std::size_t workers : {1, 2}) {
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism, workers);
    outcomes.push_back(by_file(dir / "w.csv", {}, config, 10000));
  }
  ASSERT_TRUE(outcomes[0].report.has_value());
  EXPECT_EQ(outcomes[0].report->processed_rows, 20000u);
  expect_same(outcomes[0], outcomes[1], "workers");
}

}  // namespace
}  // namespace vorn::ingest

namespace vorn::ingest {
namespace {

// An empty CSV field, and any configured missing-value text, is what a JSON null is: left out
// of inference, counted nowhere, and a missing dimension value drops the row from mapping.
TEST(FilePipeline, EmptyCsvFieldsAreMissingValuesLikeJsonNulls) {
  TempDir dir;
  std::string csv = "day,shop,delay,kind\n";
  std::string day_last = "shop,delay,kind,day\n";  // an empty day ends the line
  std::string jsonl;
  // Enough rows for several parts of the mapping check.
  std::uint64_t with_day = 0, with_day_and_delay = 0;
  for (int i = 0; i < 10000; ++i) {
    const bool blank_delay = i % 3 == 0, blank_kind = i % 4 == 1, blank_day = i % 10 == 7;
    with_day += blank_day ? 0 : 1;
    with_day_and_delay += blank_day || blank_delay ? 0 : 1;
    const std::string day = blank_day ? "" : "2024-01-0" + std::to_string(i % 5 + 1);
    const std::string shop = "s" + std::to_string(i % 2);
    const std::string delay = blank_delay ? (i % 2 ? "" : "?") : std::to_string(i * 7 % 23) + ".5";
    const std::string kind = blank_kind ? "" : (i % 2 ? "a" : "b");
    csv += day + "," + shop + "," + delay + "," + kind + "\n";
    day_last += shop + "," + delay + "," + kind + "," + day + "\n";
    auto text = [](const std::string& v) { return v.empty() ? "null" : "\"" + v + "\""; };
    jsonl += "{\"day\":" + text(day) + ",\"shop\":" + text(shop) +
             ",\"delay\":" + (blank_delay ? (i % 2 ? "null" : "\"?\"") : text(delay)) +
             ",\"kind\":" + text(kind) + "}\n";
  }
  write_file_bytes(dir / "t.csv", csv);
  write_file_bytes(dir / "last.csv", day_last);
  write_file_bytes(dir / "t.jsonl", jsonl);
  InferConfig config;
  config.na_values = {"?"};
  config.sample_size = 10;  // the first row already has an empty delay
  for (std::uint64_t batch : {std::uint64_t{1}, std::uint64_t{16}, std::uint64_t{1000}}) {
    const Outcome from_csv = by_file(dir / "t.csv", {}, config, batch);
    const Outcome from_json = by_file(dir / "t.jsonl", {}, config, batch);
    ASSERT_TRUE(from_csv.report.has_value());
    EXPECT_EQ(*from_csv.report, *from_json.report);
    EXPECT_EQ(from_csv.meta, from_json.meta);
    EXPECT_EQ(from_csv.data, from_json.data);
    const Outcome from_last = by_file(dir / "last.csv", {}, config, batch);
    ASSERT_TRUE(from_last.report.has_value());
    EXPECT_EQ(*from_last.report, *from_json.report);
    EXPECT_EQ(from_last.data, from_json.data);
    // Rows that lack a day are left out; delay stays continuous.
    EXPECT_EQ(from_csv.report->total_rows, with_day);
    const auto* delay = from_csv.meta.schema.find_variable("delay");
    ASSERT_NE(delay, nullptr);
    EXPECT_TRUE(std::holds_alternative<core::Continuous>(delay->var_type));
    std::uint64_t delays = 0;
    for (const auto& d : from_csv.data.distributions) {
      if (d.variable == "delay") delays += d.sample_count;
    }
    EXPECT_EQ(delays, with_day_and_delay);
    // The raw log keeps each row as read.
    EXPECT_NE(from_csv.raw_log.find("\"delay\":\"\""), std::string::npos);
    EXPECT_NE(from_csv.raw_log.find("\"delay\":\"?\""), std::string::npos);
  }
  // Without the setting, "?" is a value: the column becomes categorical.
  const Outcome plain = by_file(dir / "t.csv", {}, InferConfig{}, 1000);
  EXPECT_TRUE(std::holds_alternative<core::Categorical>(
      plain.meta.schema.find_variable("delay")->var_type));
}

// A file without empty fields still loses the rows whose dimension value is a missing-value text,
// and keeps them when that text is not configured; empty dimension fields always drop their rows.
TEST(FilePipeline, MissingValueTextsDropRowsOfAFileWithoutEmptyFields) {
  TempDir dir;
  std::string all = "day,shop,amount\n", kept = all, blank = all, all_json;
  std::uint64_t rows_kept = 0;
  for (int i = 0; i < 6000; ++i) {
    const bool unknown_day = i % 250 == 17;
    const std::string day = unknown_day ? "?" : "2024-02-0" + std::to_string(i % 7 + 1);
    const std::string shop = "s" + std::to_string(i % 5), amount = std::to_string(i % 13) + ".5";
    const std::string row = day + "," + shop + "," + amount + "\n";
    all += row;
    all_json +=
        "{\"day\":\"" + day + "\",\"shop\":\"" + shop + "\",\"amount\":\"" + amount + "\"}\n";
    blank += unknown_day ? row.substr(1) : row;
    if (!unknown_day) {
      kept += row;
      ++rows_kept;
    }
  }
  write_file_bytes(dir / "all.csv", all);
  write_file_bytes(dir / "kept.csv", kept);
  write_file_bytes(dir / "all.jsonl", all_json);
  InferConfig config;
  config.na_values = {"?"};
  for (std::uint64_t batch : {std::uint64_t{7}, std::uint64_t{1000}}) {
    const Outcome from_all = by_file(dir / "all.csv", {}, config, batch);
    ASSERT_TRUE(from_all.report.has_value());
    EXPECT_EQ(from_all.report->total_rows, rows_kept);
    expect_same(by_file(dir / "kept.csv", {}, config, batch), from_all,
                "batch " + std::to_string(batch));
    // JSON lines of the same texts drop the same rows.
    expect_same(by_file(dir / "all.jsonl", {}, config, batch), from_all,
                "json, batch " + std::to_string(batch));
  }
  const Outcome unset = by_file(dir / "all.csv", {}, InferConfig{}, 1000);
  ASSERT_TRUE(unset.report.has_value());
  EXPECT_EQ(unset.report->total_rows, 6000u);
  write_file_bytes(dir / "blank.csv", blank);
  const Outcome from_blank = by_file(dir / "blank.csv", {}, InferConfig{}, 1000);
  ASSERT_TRUE(from_blank.report.has_value());
  EXPECT_EQ(from_blank.report->total_rows, rows_kept);
  expect_same(by_file(dir / "kept.csv", {}, InferConfig{}, 1000), from_blank, "blank");
}

// Runs of lines of one plain flat shape are settled for the mapping check by what the check of
// the lines saw; one odd line in a late run must still drop, or keep, exactly its row.
TEST(FilePipeline, OneOddLineAmongFlatLinesMapsAsRowByRow) {
  TempDir dir;
  // Usual lines, some with the day given twice (the later one counts).
  auto usual = [](int i, bool twice) {
    return "{\"day\":\"2024-03-0" + std::to_string(i % 7 + 1) + "\",\"shop\":\"s" +
           std::to_string(i % 3) + "\",\"amount\":" + std::to_string(i % 11) + ".25" +
           (twice ? ",\"day\":\"2024-03-0" + std::to_string(i % 5 + 1) + "\"}" : "}");
  };
  const std::pair<std::string, bool> odd_lines[] = {
      {R"({"day":null,"shop":"s1","amount":1.25})", false},
      {R"({"shop":"s1","amount":1.25})", false},
      {R"({"day":"2024-03-01","shop":"s1","amount":1.25,"day":null})", false},
      {R"({"day":"2024-03-01","shop":"s1","amount":1.25,"day":"2024-03-09"})", false},
      {R"({"day":"2024-03-01","shop":"s\u0031","amount":1.25})", false},
      {R"({"day":"2024-03-01", "shop":["s1"],"amount":null})", false},
      {R"({"day":"2024-03-01","shop":"s1","amount":1.25} )", false},
      {"[1,2]", false},
      {"{}", false},
      {R"({"day":null,"shop":"s1","amount":1.25,"day":"2024-03-01"})", true},
      {R"({"day":"2024-03-01","shop":"s1","amount":1.25,"day":null})", true},
  };
  InferConfig config;
  config.sample_size = 100;                  // the odd line is no part of the sample
  constexpr int kLines = 9000, kOdd = 8500;  // three runs of checked lines; the odd one in the last
  for (const auto& [odd, twice] : odd_lines) {
    std::string text;
    for (int i = 0; i < kLines; ++i) text += (i == kOdd ? odd : usual(i, twice)) + "\n";
    write_file_bytes(dir / "t.jsonl", text);
    expect_same(by_rows(dir / "t.jsonl", {}, config, 1000),
                by_file(dir / "t.jsonl", {}, config, 1000), odd);
  }
  // A missing-value text in the odd line drops its row as the file without it shows.
  std::string with, without;
  for (int i = 0; i < kLines; ++i) {
    const std::string line =
        i == kOdd ? R"({"day":"?","shop":"s1","amount":1.25})" : usual(i, false);
    with += line + "\n";
    if (i != kOdd) without += line + "\n";
  }
  write_file_bytes(dir / "with.jsonl", with);
  write_file_bytes(dir / "without.jsonl", without);
  config.na_values = {"?"};
  const Outcome dropped = by_file(dir / "with.jsonl", {}, config, 1000);
  ASSERT_TRUE(dropped.report.has_value());
  EXPECT_EQ(dropped.report->total_rows, static_cast<std::uint64_t>(kLines - 1));
  EXPECT_EQ(dropped.data, by_file(dir / "without.jsonl", {}, config, 1000).data);
}

// Lines of one flat shape, then of another from line `change` on: the check keeps each run's
// shape and the batches read the rows with it, switching shapes within a chunk. Some changes fall
// on the start of a run of checked lines, others within one; a later shape may lack a member,
// order its members otherwise, hold other blanks or a member more, or be no plain flat line.
TEST(FilePipeline, RowsReadWithTheShapeOfTheirRunAsRowByRow) {
  TempDir dir;
  auto first = [](int i) {
    return "{\"day\":\"2024-03-0" + std::to_string(i % 7 + 1) + "\",\"shop\":\"s" +
           std::to_string(i % 3) + "\",\"amount\":" + std::to_string(i % 11) + ".25}";
  };
  const std::function<std::string(int)> later[] = {
      [](int i) {
        return "{\"shop\":\"s" + std::to_string(i % 4) + "\",\"day\":\"2024-04-0" +
               std::to_string(i % 5 + 1) + "\",\"amount\":" + std::to_string(i % 13) + "}";
      },
      [](int i) {
        return "{ \"day\": \"2024-05-0" + std::to_string(i % 3 + 1) + "\", \"shop\": \"s" +
               std::to_string(i % 2) + "\", \"amount\": -" + std::to_string(i % 7) + ".5 }";
      },
      [](int i) {
        return "{\"day\":\"2024-06-0" + std::to_string(i % 4 + 1) +
               "\",\"amount\":" + std::to_string(i % 9) + ",\"note\":\"n" + std::to_string(i % 2) +
               "\"}";
      },
      [](int i) {
        return "{\"day\":\"2024-07-0" + std::to_string(i % 6 + 1) + "\",\"shop\":\"s" +
               std::to_string(i % 5) + "\",\"amount\":" + std::to_string(i % 3) +
               ",\"ok\":" + (i % 2 ? "true" : "null") + "}";
      },
      [](int i) {  // no plain flat line (an escape), and without the amount
        return "{\"day\":\"2024-08-0" + std::to_string(i % 2 + 1) + "\",\"shop\":\"s\\\"" +
               std::to_string(i % 3) + "\"}";
      },
  };
  InferConfig config;
  config.sample_size = 100;  // the later shape is no part of the sample
  for (const int change : {4096, 4000, 8192}) {
    for (std::size_t k = 0; k < std::size(later); ++k) {
      std::string text;
      for (int i = 0; i < 10000; ++i) text += (i < change ? first(i) : later[k](i)) + "\n";
      write_file_bytes(dir / "t.jsonl", text);
      const std::string what =
          "change at " + std::to_string(change) + ", shape " + std::to_string(k);
      expect_same(by_rows(dir / "t.jsonl", {}, config, 3000),
                  by_file(dir / "t.jsonl", {}, config, 3000), what);
    }
  }
}

TEST(FilePipeline, ReportsValuesTheSampleDidNotCover) {
  TempDir dir;
  write_file_bytes(dir / "t.csv", "k,v\na,1\nb,2\nc,10\nc,-5\na,1.5\nd,nan\n,inf\n");
  InferConfig config;
  config.sample_size = 2;
  config.bins = 4;
  const Outcome o = by_file(dir / "t.csv", {}, config, 3);
  ASSERT_TRUE(o.report.has_value());
  EXPECT_EQ(o.report->fit, (std::vector<VariableFit>{{"k", false, 0, 3}, {"v", true, 4, 0}}));
  const auto* v = std::get_if<core::Continuous>(&o.meta.schema.find_variable("v")->var_type);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->bins, 4u);
  // The whole file as the sample covers every value.
  config.sample_size = UINT64_MAX;
  const Outcome whole = by_file(dir / "t.csv", {}, config, 3);
  EXPECT_EQ(whole.report->fit[0], (VariableFit{"k", false, 0, 0}));
  EXPECT_EQ(whole.meta.schema.find_variable("v")->var_type.index(), 1u);  // nan and inf: text
}

}  // namespace
}  // namespace vorn::ingest

namespace vorn::ingest {
namespace {

// What a flushed ingestion leaves in the directory: every file's bytes, but the times stamped in
// distributions.edb, which are compared as the decoded objects without them.
struct StoredFiles {
  std::vector<std::string> bytes;
  storage::DistributionFile data;
  friend bool operator==(const StoredFiles&, const StoredFiles&) = default;
};

StoredFiles ingest_and_read(const std::string& file, bool raw_log, std::uint64_t batch) {
  TempDir dir;
  const std::string path = dir / "db";
  StoredFiles out;
  {
    Database db = *Database::create_with_options(path, raw_log);
    InferConfig config;
    config.date_granularity = "yearly";
    auto report = ingest_file(db, file, config, batch);
    EXPECT_TRUE(report) << report.error().full_text();
  }
  for (const char* name : {"meta.edb", "dist_index.edb", "snapshots.edb", "raw/log_000001.raw",
                           "raw/log_000001.committed"}) {
    out.bytes.push_back(std::filesystem::exists(path + "/" + name)
                            ? read_file_bytes(path + "/" + name)
                            : std::string("(none)"));
  }
  auto data = storage::read_file<storage::DistributionFile>(path + "/distributions.edb");
  EXPECT_TRUE(data);
  if (data) out.data = std::move(*data);
  for (auto& d : out.data.distributions) d.last_updated = 0;
  for (auto& j : out.data.joints) j.last_updated = 0;
  return out;
}

// Once the worker pool is started, the end of an ingestion (applying the gathered counts,
// finalising, encoding the files) shares its work with a pool thread; what it stores is what
// the caller alone stores.
TEST(FilePipeline, WorkBesideTheStartedPoolStoresTheSameFiles) {
  TempDir dir;
  std::string csv = "d,s,x,c\n", json;
  for (int i = 0; i < 12000; ++i) {
    const std::string day = "202" + std::to_string(i % 4) + "-01-0" + std::to_string(i % 9 + 1);
    const std::string shop = "S" + std::to_string(i % 301);
    const std::string x = std::to_string(i % 1000);
    const char* c = i % 3 ? "a" : "b";
    csv += day + "," + shop + "," + x + "," + c + "\n";
    json += "{\"d\":\"" + day + "\",\"s\":\"" + shop + "\",\"x\":" + x + ",\"c\":\"" + c + "\"}\n";
  }
  write_file_bytes(dir / "w.csv", csv);
  write_file_bytes(dir / "w.jsonl", json);
  struct Case {
    const char* file;
    bool raw_log;
    std::uint64_t batch;
  };
  const Case cases[] = {{"w.csv", true, 10000}, {"w.csv", false, 700}, {"w.jsonl", true, 3000}};
  std::vector<StoredFiles> alone;
  ASSERT_FALSE(pool_ready());
  for (const Case& c : cases) alone.push_back(ingest_and_read(dir / c.file, c.raw_log, c.batch));
  start_pool();
  ASSERT_TRUE(pool_ready());
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].file + std::string(" batch ") + std::to_string(cases[i].batch));
    const StoredFiles beside =
        ingest_and_read(dir / cases[i].file, cases[i].raw_log, cases[i].batch);
    EXPECT_EQ(beside.data.distributions.size(), 4u * 301u * 2u);
    EXPECT_TRUE(beside == alone[i]);
  }
}

}  // namespace
}  // namespace vorn::ingest
