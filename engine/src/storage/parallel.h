// Two independent pieces of work of one call (decoding or encoding two files).
#pragma once

#include <exception>

namespace vorn::storage {

// Runs `main` and then `side`, both on the caller, and rethrows an exception of either (an
// allocation failure, say) once both have run, that of `main` first; `side` does not run after
// a failed `main`. They do not overlap on another thread: a thread started here, or a pool
// thread taking its first exception or compression context here, allocates its thread-local
// data on first use, and the C library aborts the process when that allocation fails, which is
// exactly when a flush or an open runs short of memory.
template <class Side, class Main>
void run_beside(Side& side, Main&& main) {
  std::exception_ptr main_error, side_error;
  try {
    main();
  } catch (...) {
    main_error = std::current_exception();
  }
  if (!main_error) {
    try {
      side();
    } catch (...) {
      side_error = std::current_exception();
    }
  }
  if (main_error) std::rethrow_exception(main_error);
  if (side_error) std::rethrow_exception(side_error);
}

}  // namespace vorn::storage
