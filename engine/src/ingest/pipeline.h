// Ingesting into an open database from start to finish: a data file, or rows already read.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/error.h"
#include "ingest/column_mapper.h"
#include "ingest/row.h"
#include "ingest/schema_inference.h"
#include "storage/database.h"
#include "vorn/options.h"
#include "vorn/results.h"

namespace vorn::ingest {

using vorn::IngestReport;
using vorn::ProgressCallback;
using vorn::VariableFit;

// The rows of a CSV (".csv") or JSON-lines (".json", ".jsonl") file, chosen by the extension
// in any letter case.
Result<std::vector<Row>> read_rows(const std::string& path);

// Reads the file, adds the inferred variables and dimensions the database does not have yet,
// maps every row, applies the mapped rows in batches of `batch_size` (0 counts as 1), flushes
// and reports. `progress`, when set, is called after each batch with the rows done and the rows
// to do; its false stops the ingestion. A malformed file, a stop or a failed batch changes
// nothing. The rows are read from the file's bytes, never materialised.
Result<IngestReport> ingest_file(storage::Database& db, const std::string& path,
                                 const InferConfig& config, std::uint64_t batch_size,
                                 const ProgressCallback& progress = {});

// Mapping, batching, flush and report for rows already read.
Result<IngestReport> ingest_rows(storage::Database& db, const std::vector<Row>& rows,
                                 const IngestMapping& mapping, std::uint64_t batch_size,
                                 const ProgressCallback& progress = {});

// Rows against the database's own schema, all in one batch, then a flush. The report counts
// every given row in total_rows and has no timing.
Result<IngestReport> ingest_records(storage::Database& db, const std::vector<Row>& rows);

}  // namespace vorn::ingest
