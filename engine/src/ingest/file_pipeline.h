// The file pipeline over the file's bytes: rows are not materialised. The whole file is checked
// first (so a malformed record anywhere changes nothing), the first rows are turned into `Row`s
// for inference, and every batch is then parsed, mapped and resolved straight from the buffer on
// the worker pool. Counts, reports, raw-log lines and errors are those of reading all rows,
// mapping them and applying them in batches.
#pragma once

#include <cstdint>
#include <string>

#include "core/error.h"
#include "ingest/pipeline.h"
#include "ingest/schema_inference.h"
#include "storage/database.h"

namespace vorn::ingest {

Result<IngestReport> ingest_file_compact(storage::Database& db, const std::string& path,
                                         const InferConfig& config, std::uint64_t batch_size,
                                         bool progress);

}  // namespace vorn::ingest
