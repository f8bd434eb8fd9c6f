// The steps the file and row pipelines share: choosing the reader, extending the schema, and
// running the batches with progress, flush, report and undo.
#pragma once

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

// The undo after a failed change (below): takes the database back and returns the failure,
// `thrown` or else the error in `changed`.
Status undo_failed_change(storage::Database& db, std::uint64_t raw_log_bytes,
                          std::exception_ptr thrown, Status changed);

// Runs `change`, a step that may leave the database half-changed. When it fails or throws
// (running out of memory or threads half-way included), the database goes back to its stored
// files and the raw log back to `raw_log_bytes`, and the failure is returned. A template, so
// that nothing allocates before the step or between its failure and the undo, which frees what
// the step took.
template <class Change>
Status undo_on_failure(storage::Database& db, std::uint64_t raw_log_bytes, const Change& change) {
  Status changed;
  std::exception_ptr thrown;
  try {
    changed = change();
  } catch (...) {
    thrown = std::current_exception();
  }
  if (!thrown && changed) return {};
  return undo_failed_change(db, raw_log_bytes, std::move(thrown), std::move(changed));
}

// Runs `change` and then the flush that commits it, as one step under undo_on_failure: when the
// flush fails too, nothing of the change remains, in memory or on disk, and a retry counts the
// rows once.
template <class Change>
Status change_and_flush(storage::Database& db, std::uint64_t raw_log_bytes, const Change& change) {
  return undo_on_failure(db, raw_log_bytes, [&]() -> Status {
    VORN_TRY(change());
    return db.flush();
  });
}

// Applies `total` mapped rows in batches through `apply(begin, end)`, reporting progress after
// each, then flushes and reports. The timer starts at the call. Any failure (a batch, a stop,
// the flush) takes the database back to its stored files and the raw log back to
// `raw_log_bytes`, so nothing the ingestion did remains.
Result<IngestReport> run_batches(
    storage::Database& db, std::uint64_t raw_log_bytes, std::size_t total, std::uint64_t batch_size,
    const ProgressCallback& progress,
    const std::function<Result<BatchStats>(std::size_t, std::size_t)>& apply);

}  // namespace vorn::ingest
