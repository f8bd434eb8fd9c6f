// The two ingestion methods of VornDB once their arguments are checked: a data file, and
// in-memory Python records against the existing schema. Both run with the interpreter lock
// released.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "py.h"
#include "vorn/engine.h"

namespace vorn::python {

struct FileIngestOptions {
  std::optional<std::uint64_t> max_categories;
  std::optional<std::vector<std::string>> date_columns;
  std::optional<std::string> date_granularity;
  std::optional<std::vector<std::string>> na_values;
  // Rows inference reads; nullopt: every row.
  std::optional<std::uint64_t> sample_rows = 1000;
  std::uint32_t bins = 20;
  PyObject* progress = nullptr;  // borrowed: None, a bool or a callable (null: not given)
};

// The most bins a Python caller may give inferred variables: a joint pair of two of them holds
// bins x bins counts per dimension key.
inline constexpr std::uint64_t kMaxInferredBins = 1000;

// The engine's settings for these options, all but the progress.
IngestOptions to_ingest_options(FileIngestOptions options);

// A new IngestReport, or null with the exception set (VornError for engine failures, the
// progress callable's own exception when it raised).
PyObject* ingest_file(Engine& engine, const std::string& path, FileIngestOptions options);
// `records` is a list; its items are converted before anything changes in the database.
PyObject* ingest_records(Engine& engine, PyObject* records);

}  // namespace vorn::python
