// Overlapping two independent pieces of work of one call (decoding or encoding two files).
#pragma once

#include <exception>

#include "core/pool_task.h"

namespace vorn::storage {

// Runs `side` on the worker pool while `main` runs on the caller; both have finished when this
// returns. No thread is created for it: a flush under memory pressure must not start one. When
// `side` cannot be queued it runs on the caller after `main`. An exception of either job (an
// allocation failure, say) is rethrown here once both have finished, that of `main` first.
template <class Side, class Main>
void run_beside(Side& side, Main&& main) {
  core::PoolTask task;
  bool queued = false;
  try {
    task.run([&side] { side(); });
    queued = true;
  } catch (...) {  // nothing could be queued (no memory for the task): run on the caller instead
  }
  std::exception_ptr main_error, side_error;
  try {
    main();
  } catch (...) {
    main_error = std::current_exception();
  }
  try {
    if (queued) {
      task.wait();
    } else if (!main_error) {
      side();
    }
  } catch (...) {
    side_error = std::current_exception();
  }
  if (main_error) std::rethrow_exception(main_error);
  if (side_error) std::rethrow_exception(side_error);
}

}  // namespace vorn::storage
