// The steps the file and row pipelines share: choosing the reader, extending the schema, and
// running the batches with progress, flush, report and undo.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/schema.h"
#include "ingest/batch_engine.h"
#include "ingest/pipeline.h"
#include "storage/database.h"

namespace vorn::ingest {

enum class Format { Csv, JsonLines };
// The reader for `path`, or the format error.
Result<Format> format_of(const std::string& path);
// The fit of every variable over the batches `applier` has applied.
std::vector<VariableFit> variable_fit(const BatchApplier& applier);
// The definitions of `proposed` for columns `existing` does not define yet. A column defined
// once keeps its definition whatever a later file suggests: a variable stays a variable of its
// type, a dimension's column (by its name or source) stays a dimension.
core::Schema new_definitions(const core::Schema& existing, const core::Schema& proposed);
// Adds the new definitions of `proposed` to the database schema.
Status merge_schema(storage::Database& db, const core::Schema& proposed);

// Runs `change` on `db` and flushes it. When either fails or throws (out of memory, say), the
// database goes back to its stored files, which a failed flush leaves as they were, and the raw
// log back to `raw_log_bytes`: nothing of the change remains, in memory or on disk, and a retry
// counts the rows once. The error is that of the failure.
Status change_and_flush(storage::Database& db, std::uint64_t raw_log_bytes,
                        const std::function<Status()>& change);

// Applies `total` mapped rows in batches through `apply(begin, end)`, reporting progress after
// each, then flushes and reports. The timer starts at the call. Any failure (a batch, a stop,
// the flush) takes the database back to its stored files and the raw log back to
// `raw_log_bytes`, so nothing the ingestion did remains.
Result<IngestReport> run_batches(
    storage::Database& db, std::uint64_t raw_log_bytes, std::size_t total, std::uint64_t batch_size,
    const ProgressCallback& progress,
    const std::function<Result<BatchStats>(std::size_t, std::size_t)>& apply);

}  // namespace vorn::ingest
