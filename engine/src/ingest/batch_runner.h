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

// The failure of a change (below), `thrown` or else the error in `changed`; when the change had
// begun, the database is first taken back to its stored files and the raw log back to
// `raw_log_bytes`.
Status change_failed(storage::Database& db, std::uint64_t raw_log_bytes, bool begun,
                     std::exception_ptr thrown, Status changed);

// Runs `change(begun)`, a step that sets `begun` before it first changes the database and may
// then leave it half-changed. When it fails or throws (running out of memory or threads
// included) after that, the database goes back to its stored files and the raw log back to
// `raw_log_bytes`; before that, nothing changed and the failure is only returned. The step owns
// what it allocates (files, stagings, chunks are its locals, not the caller's), so all of it is
// freed before the undo reads the stored state back: the undo has the memory the step had. A
// template, so that nothing allocates before the step or between its end and the undo.
template <class Change>
Status undo_on_failure(storage::Database& db, std::uint64_t raw_log_bytes, const Change& change) {
  bool begun = false;
  Status changed;
  std::exception_ptr thrown;
  try {
    changed = change(begun);
  } catch (...) {
    thrown = std::current_exception();
  }
  if (!thrown && changed) return {};
  return change_failed(db, raw_log_bytes, begun, std::move(thrown), std::move(changed));
}

// Runs `change(begun)` and then the flush that commits it, as one step under undo_on_failure:
// when the flush fails too, nothing of the change remains, in memory or on disk, and a retry
// counts the rows once. What the change allocated is freed before the flush.
template <class Change>
Status change_and_flush(storage::Database& db, std::uint64_t raw_log_bytes, const Change& change) {
  return undo_on_failure(db, raw_log_bytes, [&](bool& begun) -> Status {
    VORN_TRY(change(begun));
    begun = true;
    return db.flush();
  });
}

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
