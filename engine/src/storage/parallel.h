// Two independent pieces of work of one call (decoding or encoding two files).
#pragma once

#include <exception>
#include <functional>

namespace vorn::storage {

// Another thread a caller lends storage for one job at a time. Storage starts no thread of its
// own and takes none from a pool by itself: a thread started here, or a pool thread taking its
// first exception or compression context here, allocates its thread-local data on first use, and
// the C library aborts the process when that allocation fails, which is exactly when a flush or
// an open runs short of memory. Only the caller knows whether its threads have that data ready
// (a writer's worker pool, started so, has), so only a caller hands storage a runner.
class SideRunner {
 public:
  virtual ~SideRunner() = default;
  // Starts `job` on the other thread (or, when it cannot, leaves it to wait()).
  virtual void start(std::function<void()> job) = 0;
  // Returns once the job started last has run, rethrowing its exception.
  virtual void wait() = 0;
};

// Runs `side` and `main` and rethrows an exception of either (an allocation failure, say) once
// both have finished, that of `main` first. With a runner `side` runs on it while `main` runs on
// the caller. Without one both run on the caller, `main` first, and `side` does not run after a
// failed `main`.
template <class Side, class Main>
void run_beside(Side& side, Main&& main, SideRunner* runner = nullptr) {
  std::exception_ptr main_error, side_error;
  bool started = false;
  if (runner != nullptr) {
    try {
      runner->start([&side] { side(); });
      started = true;
    } catch (...) {  // nothing could be handed over (no memory for it): run it here instead
    }
  }
  try {
    main();
  } catch (...) {
    main_error = std::current_exception();
  }
  try {
    if (started) {
      runner->wait();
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
