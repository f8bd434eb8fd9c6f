#include "ingest/pool_start.h"

#include <atomic>
#include <chrono>
#include <exception>
#include <mutex>
#include <thread>

#if !defined(__SANITIZE_THREAD__)
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>
#include <tbb/task_arena.h>
#endif

namespace vorn::ingest {
namespace {

// Whether this thread has allocated its thread-local data. One variable of this library is
// enough: a module's thread-local block is allocated whole.
thread_local bool ready = false;

// True the first time on each thread.
bool make_ready() {
  if (ready) return false;
  // The C++ runtime keeps its exception state per thread; asking for it allocates it.
  static_cast<void>(std::uncaught_exceptions());
  ready = true;
  return true;
}

std::atomic<bool> all_ready{false};

}  // namespace

void start_pool() {
  static std::once_flag once;
  std::call_once(once, [] {
    make_ready();
#if !defined(__SANITIZE_THREAD__)
    // One task per pool thread, each held until every thread holds one, so that no thread
    // takes two and all of them start; a pool that cannot start them all in a short while
    // (threads taken elsewhere) is left as it is.
    const int threads = tbb::this_task_arena::max_concurrency();
    std::atomic<int> started{0};
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    try {
      tbb::parallel_for(
          0, threads, 1,
          [&](int) {
            if (make_ready()) started.fetch_add(1);
            while (started.load() < threads - 1 && std::chrono::steady_clock::now() < give_up) {
              std::this_thread::yield();
            }
          },
          tbb::simple_partitioner());
      all_ready.store(started.load() >= threads - 1);
    } catch (...) {
      // A thread that cannot start now fails the ingestion that needs it, under its undo.
    }
#else
    // The pool's loops and tasks run on threads of their own in this build (parallel_for.h).
    all_ready.store(true);
#endif
  });
}

bool pool_ready() {
  return all_ready.load();
}

}  // namespace vorn::ingest
