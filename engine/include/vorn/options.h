// How a database is opened and how a file is ingested. The defaults here are the engine's
// defaults for every caller.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vorn {

struct OpenOptions {
  // Read-only opens share the directory with other readers; read-write takes its lock.
  bool read_only = false;
  // Only for create: whether every ingested row is also kept in the raw record log.
  bool raw_log = true;
  // Only for create: the schema (JSON, the form Engine::schema_json gives) a new database starts
  // with; a database that already has a schema must have exactly this one. Empty: none.
  std::string schema_json;
};

// Called on the ingesting thread between batches with the rows applied so far and the rows the
// input holds. Returning false stops the ingestion, which then fails and changes nothing.
using ProgressCallback = std::function<bool(std::uint64_t rows_done, std::uint64_t rows_total)>;

struct IngestOptions {
  // Columns with more distinct values than this (in the inferred sample) become dimensions.
  std::uint64_t max_categories = 50;
  // Columns read as dates, and the period ("daily", "weekly", "monthly", "yearly") they are
  // grouped by.
  std::vector<std::string> date_columns;
  std::string granularity = "yearly";
  // Rows applied at a time; 0 counts as 1.
  std::uint64_t batch_size = 10000;
  // Leading rows the schema is inferred from; UINT64_MAX: every row.
  std::uint64_t infer_sample_rows = 1000;
  // Bins of every new continuous variable.
  std::uint32_t bins = 20;
  // Texts read as missing everywhere, in inference and counting, besides the empty CSV field.
  std::vector<std::string> na_values;
  ProgressCallback progress;
};

// A callback drawing a one-line bar on standard error (rows, the share of `total_bytes` those
// rows amount to, rate, time left), redrawn at most a few times a second.
ProgressCallback stderr_progress_bar(std::uint64_t total_bytes);

}  // namespace vorn
