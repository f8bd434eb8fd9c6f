// The two ingestion methods of VornDB once their arguments are checked: a data file through the
// file pipeline, and in-memory Python records against the existing schema.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ingest/schema_inference.h"
#include "py.h"
#include "storage/database.h"

namespace vorn::python {

struct FileIngestOptions {
  std::optional<std::uint64_t> max_categories;
  std::optional<std::vector<std::string>> date_columns;
  std::optional<std::string> date_granularity;
};

// The inference settings of `ingest` (and of `infer_schema`) for these options.
ingest::InferConfig file_infer_config(FileIngestOptions options);

// A new IngestReport, or null with the exception set (VornError for engine failures).
PyObject* ingest_file(storage::Database& db, const std::string& path, FileIngestOptions options);
// `records` is a list; its items are converted before anything changes in the database.
PyObject* ingest_records(storage::Database& db, PyObject* records);

}  // namespace vorn::python
