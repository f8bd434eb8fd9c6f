#include "ingest/pipeline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "ingest/batch_runner.h"
#include "ingest/pool_start.h"
#include "storage/file_system.h"
#include "support/failing_file_system.h"
#include "support/test_support.h"

namespace vorn::ingest {
namespace {

using vorn::testing::FailingFileSystem;

using storage::Database;
using testing::read_file_bytes;
using testing::TempDir;
using testing::write_file_bytes;

Database create(const TempDir& dir, bool raw_log = true) {
  auto db = Database::create_with_options(dir / "db", raw_log);
  EXPECT_TRUE(db.has_value()) << (db ? "" : db.error().full_text());
  return std::move(*db);
}

// Counts of every distribution by variable and canonical key, ignoring times.
std::map<std::string, std::uint64_t> sample_counts(const Database& db) {
  std::map<std::string, std::uint64_t> out;
  for (const auto& d : db.data().distributions) {
    out[d.variable + "@" + core::canonical_dimension_key(d.dimension_key)] = d.sample_count;
  }
  return out;
}

const char* kSales =
    "date,store,channel,revenue\n"
    "2023-01-05,S1,web,10.5\n"
    "2023-06-01,S2,shop,3\n"
    "2024-02-01,S1,web,7.25\n"
    "2024-02-03,S1,app,1\n";

TEST(Pipeline, FormatByExtension) {
  TempDir dir;
  Database db = create(dir);
  const std::string body = "x\n1\n";
  struct Case {
    std::string name;
    std::string error;  // empty: reads fine
  };
  const Case cases[] = {
      {"data.CSV", ""},
      {"data.jsonl", ""},
      {"data.Json", ""},
      {"data.txt", "unsupported ingestion format 'txt'; expected csv/json/parquet"},
      {"data", "unsupported ingestion format ''; expected csv/json/parquet"},
      {".csv", "unsupported ingestion format ''; expected csv/json/parquet"},
      {"data.", "unsupported ingestion format ''; expected csv/json/parquet"},
      {"data.PARQUET", "parquet ingestion requires enabling the 'parquet' feature"},
      {"a.csv.gz", "unsupported ingestion format 'gz'; expected csv/json/parquet"},
  };
  for (const Case& c : cases) {
    const bool json =
        c.name.find("json") != std::string::npos || c.name.find("Json") != std::string::npos;
    write_file_bytes(dir / c.name, json ? "{\"x\":1}\n" : body);
    auto rows = read_rows(dir / c.name);
    EXPECT_EQ(rows.has_value(), c.error.empty()) << c.name;
    if (!rows) {
      EXPECT_EQ(rows.error().full_text(), c.error);
    }
    auto report = ingest_file(db, dir / c.name, {}, 10);
    if (!c.error.empty()) {
      ASSERT_FALSE(report.has_value());
      EXPECT_EQ(report.error().full_text(), c.error);
    }
  }
  EXPECT_EQ(ingest_file(db, dir / "missing.csv", {}, 10).error().short_text(),
            "open csv file " + (dir / "missing.csv"));
}

TEST(Pipeline, CsvEndToEndReopensWithTheSameCounts) {
  TempDir dir;
  write_file_bytes(dir / "sales.csv", kSales);
  InferConfig config;
  config.date_granularity = "yearly";
  config.max_categories = 1;
  std::map<std::string, std::uint64_t> counts;
  {
    Database db = create(dir);
    auto report = ingest_file(db, dir / "sales.csv", config, 10000);
    ASSERT_TRUE(report.has_value()) << report.error().full_text();
    EXPECT_EQ(report->total_rows, 4u);
    EXPECT_EQ(report->processed_rows, 4u);
    EXPECT_EQ(report->skipped_rows, 0u);
    const core::Schema& s = db.meta().schema;
    ASSERT_EQ(s.variables.size(), 1u);  // revenue; channel and store have more labels than 1
    EXPECT_EQ(s.variables[0].name, "revenue");
    ASSERT_EQ(s.dimensions.size(), 3u);
    // Columns come in first-seen order, a row's own columns by name.
    EXPECT_EQ(s.dimensions[0].name, "channel");
    EXPECT_EQ(s.dimensions[1], (core::DimensionDefinition{"date", "date", "yearly"}));
    counts = sample_counts(db);
    EXPECT_EQ(counts["revenue@channel:web/date:2024/store:S1"], 1u);
    EXPECT_EQ(counts.size(), 4u);
    EXPECT_EQ(report->distributions_updated, 4u);
    EXPECT_EQ(read_file_bytes(dir / "db/raw/log_000001.raw"),
              "{\"payload\":{\"revenue\":\"10.5\"},\"record_id\":1}\n"
              "{\"payload\":{\"revenue\":\"3\"},\"record_id\":2}\n"
              "{\"payload\":{\"revenue\":\"7.25\"},\"record_id\":3}\n"
              "{\"payload\":{\"revenue\":\"1\"},\"record_id\":4}\n");
  }
  auto reopened = Database::open(dir / "db", true);
  ASSERT_TRUE(reopened.has_value());
  EXPECT_EQ(sample_counts(*reopened), counts);
  EXPECT_EQ(reopened->meta().next_raw_record_id, 5u);
  // The same file again doubles every count and defines nothing new.
  const core::Schema before = reopened->meta().schema;
  ASSERT_TRUE(ingest_file(*reopened, dir / "sales.csv", config, 3).has_value());
  EXPECT_EQ(reopened->meta().schema, before);
  for (const auto& [key, n] : sample_counts(*reopened)) EXPECT_EQ(n, 2 * counts[key]) << key;
}

TEST(Pipeline, LaterFilesKeepExistingDefinitions) {
  TempDir dir;
  Database db = create(dir, false);
  write_file_bytes(dir / "a.jsonl", "{\"k\":\"x\",\"v\":1}\n{\"k\":\"y\",\"v\":2}\n");
  InferConfig k_is_dimension;
  k_is_dimension.date_columns = {"k"};
  ASSERT_TRUE(ingest_file(db, dir / "a.jsonl", k_is_dimension, 10).has_value());
  // "v" would now infer as text and "w" is new: only "w" is added.
  write_file_bytes(dir / "b.jsonl", "{\"k\":\"x\",\"v\":\"text\",\"w\":5}\n");
  auto report = ingest_file(db, dir / "b.jsonl", k_is_dimension, 10);
  ASSERT_TRUE(report.has_value());
  const core::Schema& s = db.meta().schema;
  ASSERT_EQ(s.variables.size(), 2u);
  EXPECT_EQ(s.variables[0].name, "v");
  EXPECT_TRUE(std::holds_alternative<core::Continuous>(s.variables[0].var_type));
  EXPECT_EQ(s.variables[1].name, "w");
  EXPECT_EQ(report->processed_rows, 1u);
  // A file without the dimension's column maps no row but still flushes.
  std::filesystem::remove(dir / "db/dist_index.edb");
  write_file_bytes(dir / "c.csv", "v\n1\n2\n");
  report = ingest_file(db, dir / "c.csv", {}, 10);
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(report->total_rows, 0u);
  EXPECT_EQ(report->processed_rows, 0u);
  EXPECT_TRUE(std::filesystem::exists(dir / "db/dist_index.edb"));
}

// A column defined by an earlier file keeps its kind: values that would now suggest the other
// kind add no second definition of the same name beside it.
TEST(Pipeline, LaterFilesKeepTheKindOfExistingColumns) {
  TempDir dir;
  Database db = create(dir, false);
  InferConfig config;
  config.max_categories = 2;
  // "region" has too many values for a category (a dimension), "kind" few enough (a category).
  write_file_bytes(dir / "a.csv", "region,kind,v\nn,x,1\ns,y,2\ne,x,3\n");
  ASSERT_TRUE(ingest_file(db, dir / "a.csv", config, 10).has_value());
  const core::Schema before = db.meta().schema;
  ASSERT_NE(before.find_dimension("region"), nullptr);
  ASSERT_NE(before.find_variable("kind"), nullptr);
  // Now "region" would be a category and "kind" a dimension.
  write_file_bytes(dir / "b.csv", "region,kind,v\nw,p,4\nw,q,5\nw,r,6\n");
  auto report = ingest_file(db, dir / "b.csv", config, 10);
  ASSERT_TRUE(report.has_value()) << report.error().full_text();
  EXPECT_EQ(db.meta().schema, before);
  EXPECT_EQ(report->processed_rows, 3u);
  // The new rows went into the dimension's new value; "kind" counted them as unknown labels.
  auto v_west = db.find_distribution_by_reference("v", {{"region", "w"}});
  ASSERT_NE(v_west, nullptr);
  EXPECT_EQ(v_west->sample_count, 3u);
  auto reopened = Database::open(dir / "db", false);
  ASSERT_TRUE(reopened.has_value());
  EXPECT_EQ(reopened->meta().schema, before);
}

TEST(Pipeline, BatchesAndProgress) {
  TempDir dir;
  std::string csv = "g,v\n";
  for (int i = 0; i < 25000; ++i) csv += (i % 2 ? "a," : "b,") + std::to_string(i % 10) + "\n";
  write_file_bytes(dir / "big.csv", csv);
  Database db = create(dir, false);
  InferConfig config;
  config.date_columns = {"g"};
  std::vector<std::pair<std::uint64_t, std::uint64_t>> calls;
  auto report =
      ingest_file(db, dir / "big.csv", config, 10000, [&](std::uint64_t done, std::uint64_t total) {
        calls.emplace_back(done, total);
        return true;
      });
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(report->total_rows, 25000u);
  EXPECT_EQ(report->distributions_updated, 6u);  // two keys in each of three batches
  // Each object is finalized exactly once per batch that touched it.
  ASSERT_EQ(db.data().distributions.size(), 2u);
  for (const auto& d : db.data().distributions) {
    EXPECT_EQ(d.version, 4u) << d.dimension_key.begin()->second;
    EXPECT_EQ(d.sample_count, 12500u);
  }
  EXPECT_EQ(calls, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{
                       {10000, 25000}, {20000, 25000}, {25000, 25000}}));
  EXPECT_TRUE(report->to_string().starts_with(
      "IngestReport(processed=25000, skipped=0, distributions_updated=6, elapsed_ms="))
      << report->to_string();
  // Batch size 0 means one row per batch.
  write_file_bytes(dir / "small.csv", "g,v\na,1\na,2\nb,3\n");
  report = ingest_file(db, dir / "small.csv", config, 0);
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(report->distributions_updated, 3u);
}

// A stop from the progress callback, after batches were already counted, fails the ingestion
// and leaves the database, its files and its raw log as they were.
TEST(Pipeline, StoppedIngestionChangesNothing) {
  TempDir dir;
  std::string csv = "g,v\n";
  for (int i = 0; i < 50; ++i) csv += (i % 2 ? "a," : "b,") + std::to_string(i % 10) + "\n";
  write_file_bytes(dir / "first.csv", "g,v\na,1\n");
  write_file_bytes(dir / "more.csv", csv);
  Database db = create(dir, true);
  ASSERT_TRUE(ingest_file(db, dir / "first.csv", {}, 10).has_value());
  const storage::MetaFile meta = db.meta();
  const storage::DistributionFile data = db.data();
  const std::string raw = read_file_bytes(dir / "db/raw/log_000001.raw");
  const std::string stored = read_file_bytes(dir / "db/distributions.edb");
  for (int stop_after : {1, 3}) {
    int calls = 0;
    auto report = ingest_file(db, dir / "more.csv", {}, 10,
                              [&](std::uint64_t, std::uint64_t) { return ++calls < stop_after; });
    ASSERT_FALSE(report.has_value());
    EXPECT_EQ(report.error().full_text(), "ingestion stopped by the progress callback");
    EXPECT_EQ(calls, stop_after);
    EXPECT_EQ(db.meta(), meta);
    EXPECT_EQ(db.data(), data);
    EXPECT_EQ(read_file_bytes(dir / "db/raw/log_000001.raw"), raw);
    EXPECT_EQ(read_file_bytes(dir / "db/distributions.edb"), stored);
  }
  // The database goes on as if the stopped ingestions never ran.
  auto report = ingest_file(db, dir / "more.csv", {}, 10);
  ASSERT_TRUE(report.has_value()) << report.error().full_text();
  EXPECT_EQ(report->processed_rows, 50u);
  EXPECT_EQ(db.meta().next_raw_record_id, 52u);
}

// An ingestion whose final flush fails leaves the database as it was before it, in memory and
// on disk (new definitions, counts, raw log, record ids), so retrying it counts every row once.
TEST(Pipeline, FailedFinalFlushChangesNothing) {
  struct Case {
    const char* target;
    bool at_rename;
  };
  const Case cases[] = {{"meta.edb", false},
                        {"distributions.edb", true},
                        {"log_000001.committed", false},
                        {"snapshots.edb", true}};
  const char* const files[] = {"meta.edb",      "distributions.edb",  "dist_index.edb",
                               "snapshots.edb", "raw/log_000001.raw", "raw/log_000001.committed"};
  // Alone, then with the started pool freeing the file's buffers and encoding beside the flush.
  for (const bool pool : {false, true}) {
    if (pool) start_pool();
    for (const Case& c : cases) {
      SCOPED_TRACE(c.target + std::string(pool ? " beside the pool" : ""));
      TempDir dir;
      write_file_bytes(dir / "first.csv", "g,v\na,1\nb,2\n");
      write_file_bytes(dir / "more.csv", "g,v,w\na,3,x\nc,4,y\nc,5,x\n");
      Database db = create(dir, true);
      ASSERT_TRUE(ingest_file(db, dir / "first.csv", {}, 2).has_value());
      const storage::MetaFile meta = db.meta();
      const storage::DistributionFile data = db.data();
      std::vector<std::string> stored;
      for (const char* file : files)
        stored.push_back(read_file_bytes(dir / (std::string("db/") + file)));
      {
        FailingFileSystem failing(c.target, c.at_rename);
        auto report = ingest_file(db, dir / "more.csv", {}, 2);
        ASSERT_FALSE(report.has_value());
        EXPECT_NE(report.error().full_text().find(c.at_rename ? "Input/output error"
                                                              : "No space left on device"),
                  std::string::npos)
            << report.error().full_text();
      }
      EXPECT_EQ(db.meta(), meta);
      EXPECT_EQ(db.data(), data);
      for (std::size_t i = 0; i < std::size(files); ++i) {
        EXPECT_EQ(read_file_bytes(dir / (std::string("db/") + files[i])), stored[i]) << files[i];
      }
      // The retry counts the file once and hands out the record ids the failed attempt took.
      auto report = ingest_file(db, dir / "more.csv", {}, 2);
      ASSERT_TRUE(report.has_value()) << report.error().full_text();
      EXPECT_EQ(db.meta().next_raw_record_id, 6u);
      TempDir clean;
      Database expected = create(clean, true);
      for (const char* file : {"first.csv", "more.csv"}) {
        ASSERT_TRUE(ingest_file(expected, dir / file, {}, 2).has_value());
      }
      auto reopened = Database::open(dir / "db", false);
      ASSERT_TRUE(reopened.has_value());
      EXPECT_EQ(reopened->meta().schema, expected.meta().schema);
      EXPECT_EQ(sample_counts(*reopened), sample_counts(expected));
      EXPECT_EQ(read_file_bytes(dir / "db/raw/log_000001.raw"),
                read_file_bytes(clean / "db/raw/log_000001.raw"));
    }
  }
}

// A batch's raw-log lines are written while the next batch is merged: a write failing at any
// batch, the first and the last among them, leaves the database as it was, in memory and on
// disk, and the retry counts every row once.
TEST(Pipeline, FailedLogWriteAtAnyBatchChangesNothing) {
  std::string csv = "g,v\n";
  for (int i = 0; i < 50; ++i) csv += (i % 3 ? "a," : "b,") + std::to_string(i % 7) + "\n";
  constexpr std::uint64_t kBatch = 10;  // five batches
  const char* const files[] = {"meta.edb", "distributions.edb", "raw/log_000001.raw",
                               "raw/log_000001.committed"};
  for (const int good : {0, 1, 3, 4}) {
    SCOPED_TRACE(good);
    TempDir dir;
    write_file_bytes(dir / "first.csv", "g,v\na,1\n");
    write_file_bytes(dir / "more.csv", csv);
    Database db = create(dir, true);
    ASSERT_TRUE(ingest_file(db, dir / "first.csv", {}, kBatch).has_value());
    const storage::MetaFile meta = db.meta();
    const storage::DistributionFile data = db.data();
    const std::string base = dir / "db/";
    std::vector<std::string> stored;
    for (const char* file : files) stored.push_back(read_file_bytes(base + file));
    {
      testing::FullDiskAfter full(good);
      auto report = ingest_file(db, dir / "more.csv", {}, kBatch);
      ASSERT_FALSE(report.has_value());
      EXPECT_NE(report.error().full_text().find("No space left on device"), std::string::npos)
          << report.error().full_text();
    }
    EXPECT_EQ(db.meta(), meta);
    EXPECT_EQ(db.data(), data);
    for (std::size_t i = 0; i < std::size(files); ++i) {
      EXPECT_EQ(read_file_bytes(base + files[i]), stored[i]) << files[i];
    }
    auto report = ingest_file(db, dir / "more.csv", {}, kBatch);
    ASSERT_TRUE(report.has_value()) << report.error().full_text();
    EXPECT_EQ(report->processed_rows, 50u);
    EXPECT_EQ(db.meta().next_raw_record_id, 52u);
  }
}

// Where the system refuses the raw log's uncached writes, an ingestion still succeeds and stores
// byte for byte what it stores elsewhere: the log, its committed length and the counts.
TEST(Pipeline, RefusedUncachedLogWritesStoreTheSameFiles) {
  std::string csv = "g,v\n";
  for (int i = 0; i < 50; ++i) csv += (i % 3 ? "a," : "b,") + std::to_string(i % 7) + "\n";
  const char* const files[] = {"raw/log_000001.raw", "raw/log_000001.committed"};
  std::vector<std::string> stored[2];
  for (const bool refused : {false, true}) {
    SCOPED_TRACE(refused);
    TempDir dir;
    write_file_bytes(dir / "more.csv", csv);
    Database db = create(dir, true);
    std::optional<testing::UncachedAppendsFail> refusing;
    if (refused) refusing.emplace(EOPNOTSUPP);
    auto report = ingest_file(db, dir / "more.csv", {}, 10);
    ASSERT_TRUE(report.has_value()) << report.error().full_text();
    EXPECT_EQ(report->processed_rows, 50u);
    if (refused) {
      EXPECT_GT(refusing->cached_written, 0);
    }
    for (const char* file : files) stored[refused].push_back(read_file_bytes(dir / "db/" + file));
    EXPECT_EQ(sample_counts(db), sample_counts(*Database::open(dir / "db", false)));
  }
  EXPECT_EQ(stored[0], stored[1]);
  EXPECT_EQ(std::count(stored[1][0].begin(), stored[1][0].end(), '\n'), 50);
}

// A failed change is undone once it has begun to change the database, and only then: a failure
// before that (reading or inferring a file, say) leaves what the database holds in memory, an
// unflushed definition included, as it was. The change's own memory is freed before the undo.
TEST(Pipeline, FailedChangeIsUndoneOnlyOnceBegun) {
  for (const bool begin : {false, true}) {
    SCOPED_TRACE(begin);
    TempDir dir;
    Database db = create(dir);
    ASSERT_TRUE(db.define_variable({"unflushed", core::Categorical{{"a"}, false}}));
    bool undone_before_freed = false;
    struct Owned {
      const Database& db;
      bool& undone;
      ~Owned() { undone = db.meta().schema.variables.empty(); }
    };
    const Status failed =
        storage::undo_on_failure(db, "ingest", db.raw_log_bytes(), [&](bool& begun) -> Status {
          const Owned owned{db, undone_before_freed};
          begun = begin;
          throw std::bad_alloc();
        });
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().code(), ErrorCode::OutOfMemory);
    EXPECT_FALSE(undone_before_freed);
    EXPECT_EQ(db.meta().schema.variables.size(), begin ? 0u : 1u);
  }
}

TEST(Pipeline, HeaderOnlyFileReportsZerosAndFlushes) {
  TempDir dir;
  Database db = create(dir);
  std::filesystem::remove(dir / "db/meta.edb");
  write_file_bytes(dir / "h.csv", "a,b\n");
  auto report = ingest_file(db, dir / "h.csv", {}, 10);
  ASSERT_TRUE(report.has_value());
  report->elapsed_ms = 0;
  EXPECT_EQ(*report, IngestReport{});
  EXPECT_TRUE(db.meta().schema.variables.empty());
  EXPECT_TRUE(std::filesystem::exists(dir / "db/meta.edb"));
}

TEST(Pipeline, MalformedFilesChangeNothing) {
  struct Case {
    std::string name;
    std::string bytes;
    std::string error;
  };
  const Case cases[] = {
      {"bad.csv", "a,b\n1,2\n3\n",
       "read csv record: CSV error: record 2 (line: 3, byte: 8): found record with 1 fields, but "
       "the previous record has 2 fields"},
      {"bad_utf8.csv", "a,b\n1,2\n3,\xC0\n",
       "read csv record: CSV error: record 2 (line: 3, byte: 8): field 1 is not valid UTF-8"},
      {"bad.jsonl", "{\"a\":1}\n{\"a\":2,}\n",
       "parse json line: trailing comma at line 1 column 8"},
      {"bad_utf8.jsonl", "{\"a\":1}\n{\"a\":\"\xED\xA0\x80\"}\n",
       "read json line: line 2 is not valid UTF-8"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    Database db = create(dir);
    write_file_bytes(dir / c.name, c.bytes);
    auto report = ingest_file(db, dir / c.name, {}, 1);
    ASSERT_FALSE(report.has_value()) << c.name;
    EXPECT_EQ(report.error().full_text(), c.error);
    EXPECT_TRUE(db.meta().schema.variables.empty());
    EXPECT_TRUE(db.data().distributions.empty());
    EXPECT_EQ(read_file_bytes(dir / "db/raw/log_000001.raw"), "");
  }
}

}  // namespace
}  // namespace vorn::ingest
