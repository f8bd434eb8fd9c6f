// The steps the file and row pipelines share: choosing the reader, extending the schema, and
// running the batches with progress, flush, report and undo.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/schema.h"
#include "ingest/batch_engine.h"
#include "ingest/pipeline.h"
#include "storage/change_guard.h"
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

// Applies `total` rows in batches through `apply(begin, end)`, reporting progress after each;
// a false from `progress` stops with an error. The report has no timing: its timer runs from the
// start of the first batch, set in `started`, to the end of the final flush.
Result<IngestReport> apply_batches(
    std::size_t total, std::uint64_t batch_size, const ProgressCallback& progress,
    const std::function<Result<BatchStats>(std::size_t, std::size_t)>& apply,
    std::chrono::steady_clock::time_point& started);

// The milliseconds since `start`, never negative.
unsigned __int128 elapsed_ms(std::chrono::steady_clock::time_point start);

}  // namespace vorn::ingest
