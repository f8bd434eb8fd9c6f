// Changes to a database that either complete or leave it as its stored files say: the ingestion
// paths and merges run their change under one guard that reverts on any failure.
#pragma once

#include <cstdint>
#include <exception>
#include <utility>

#include "core/error.h"
#include "storage/database.h"
#include "storage/parallel.h"

namespace vorn::storage {

// The failure of a change (below) named `action`, `thrown` or else the error in `changed`; when
// the change had
// begun, the database is first taken back to its stored files and the raw log back to
// `raw_log_bytes`.
Status change_failed(Database& db, const char* action, std::uint64_t raw_log_bytes, bool begun,
                     std::exception_ptr thrown, Status changed);

// Runs `change(begun)`, a step that sets `begun` before it first changes the database and may
// then leave it half-changed. When it fails or throws (running out of memory or threads
// included) after that, the database goes back to its stored files and the raw log back to
// `raw_log_bytes`; before that, nothing changed and the failure is only returned. The step owns
// what it allocates (files, stagings, chunks are its locals, not the caller's), so all of it is
// freed before the undo reads the stored state back: the undo has the memory the step had. A
// template, so that nothing allocates before the step or between its end and the undo.
template <class Change>
Status undo_on_failure(Database& db, const char* action, std::uint64_t raw_log_bytes,
                       const Change& change) {
  bool begun = false;
  Status changed;
  std::exception_ptr thrown;
  try {
    changed = change(begun);
  } catch (...) {
    thrown = std::current_exception();
  }
  if (!thrown && changed) return {};
  return change_failed(db, action, raw_log_bytes, begun, std::move(thrown), std::move(changed));
}

// Runs `change(begun)` and then the flush that commits it (with `beside`, see Database::flush),
// as one step under undo_on_failure: when the flush fails too, nothing of the change remains, in
// memory or on disk, and a retry counts the rows once. What the change allocated is freed before
// the flush, or, what it handed to `released`, beside the flush; either way before an undo reads
// the stored state back, so the undo has the memory the change had.
template <class Change>
Status change_and_flush(Database& db, const char* action, std::uint64_t raw_log_bytes,
                        const Change& change, SideRunner* beside = nullptr,
                        SideRunner* released = nullptr) {
  return undo_on_failure(db, action, raw_log_bytes, [&](bool& begun) -> Status {
    // Waited for however the step ends; freeing memory fails in no way worth reporting.
    struct WaitForRelease {
      SideRunner* runner;
      ~WaitForRelease() {
        if (runner == nullptr) return;
        try {
          runner->wait();
        } catch (...) {
        }
      }
    } wait_for_release{released};
    VORN_TRY(change(begun));
    begun = true;
    return db.flush(beside);
  });
}

}  // namespace vorn::storage
