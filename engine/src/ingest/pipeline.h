// Ingesting one data file into an open database from start to finish.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/error.h"
#include "ingest/batch_engine.h"
#include "ingest/column_mapper.h"
#include "ingest/row.h"
#include "ingest/schema_inference.h"
#include "storage/database.h"

namespace vorn::ingest {

struct IngestReport {
  std::uint64_t total_rows = 0;  // rows that passed column mapping
  std::uint64_t processed_rows = 0;
  std::uint64_t skipped_rows = 0;
  std::uint64_t distributions_updated = 0;  // summed over batches
  unsigned __int128 elapsed_ms = 0;         // first batch to the end of the final flush

  // "IngestReport(processed=…, skipped=…, distributions_updated=…, elapsed_ms=…)"
  std::string to_string() const;
  friend bool operator==(const IngestReport&, const IngestReport&) = default;
};

// The rows of a CSV (".csv") or JSON-lines (".json", ".jsonl") file, chosen by the extension
// in any letter case.
Result<std::vector<Row>> read_rows(const std::string& path);

// Reads the file, adds the inferred variables and dimensions the database does not have yet,
// maps every row, applies the mapped rows in batches of `batch_size` (0 counts as 1), flushes
// and reports. A malformed file changes nothing.
Result<IngestReport> ingest_file_auto(storage::Database& db, const std::string& path,
                                      const InferConfig& config, std::uint64_t batch_size,
                                      bool progress);

// Mapping, batching, flush and report for rows already read.
Result<IngestReport> ingest_rows_internal(storage::Database& db, const std::vector<Row>& rows,
                                          const IngestMapping& mapping, std::uint64_t batch_size,
                                          bool progress);

// The pipeline's operations under one name; it keeps no state.
struct IngestionPipeline {
  static Result<std::vector<Row>> read_rows(const std::string& path) {
    return ingest::read_rows(path);
  }
  static Result<IngestReport> ingest_file_auto(storage::Database& db, const std::string& path,
                                               const InferConfig& config,
                                               std::uint64_t batch_size, bool progress) {
    return ingest::ingest_file_auto(db, path, config, batch_size, progress);
  }
  static Result<IngestReport> ingest_rows_internal(storage::Database& db,
                                                   const std::vector<Row>& rows,
                                                   const IngestMapping& mapping,
                                                   std::uint64_t batch_size, bool progress) {
    return ingest::ingest_rows_internal(db, rows, mapping, batch_size, progress);
  }
};

namespace pipeline_detail {
enum class Format { Csv, JsonLines };
// The lower-cased extension of the path's last component ("" when it has none).
std::string extension_of(const std::string& path);
// The reader for `path`, or the format error.
Result<Format> format_of(const std::string& path);
// Adds the proposed definitions the database schema does not have yet.
Status merge_schema(storage::Database& db, const core::Schema& proposed);
// Starts the timer, applies `total` mapped rows in batches through `apply(begin, end)`, prints
// progress, flushes and reports.
Result<IngestReport> run_batches(
    storage::Database& db, std::size_t total, std::uint64_t batch_size, bool progress,
    const std::function<Result<BatchStats>(std::size_t, std::size_t)>& apply);
}  // namespace pipeline_detail

}  // namespace vorn::ingest
