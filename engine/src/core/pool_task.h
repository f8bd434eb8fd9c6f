// One task run on the worker pool beside the caller, for the layers that overlap two pieces of
// work (storage's file encoding and decoding, ingestion's next batch). The pool's threads are
// started once and kept, so a task creates no thread of its own: creating one can fail, or
// abort the process inside the C library, when memory runs short.
//
// ThreadSanitizer builds run the task on a thread of its own instead: TBB is not instrumented,
// so the runtime would not see that the task starts after the caller's writes and ends before
// `wait` returns (see ingest/parallel_for.h).
#pragma once

#include <tbb/task_group.h>

#include <utility>

#if defined(__SANITIZE_THREAD__)
#include <exception>
#include <thread>
#endif

namespace vorn::core {

// `run` queues the task (it may throw when nothing can be queued); `wait` waits for it, running
// it on the caller when no worker took it, and rethrows its exception.
#if defined(__SANITIZE_THREAD__)
class PoolTask {
 public:
  PoolTask() = default;
  PoolTask(const PoolTask&) = delete;
  PoolTask& operator=(const PoolTask&) = delete;
  ~PoolTask() {
    if (thread_.joinable()) thread_.join();
  }

  template <class Fn>
  void run(Fn fn) {
    wait();
    thread_ = std::thread([this, fn = std::move(fn)] {
      try {
        fn();
      } catch (...) {
        failure_ = std::current_exception();
      }
    });
  }
  void wait() {
    if (thread_.joinable()) thread_.join();
    if (std::exception_ptr failure = std::exchange(failure_, nullptr)) {
      std::rethrow_exception(failure);
    }
  }

 private:
  std::thread thread_;
  std::exception_ptr failure_;
};
#else
class PoolTask {
 public:
  template <class Fn>
  void run(Fn fn) {
    group_.run(std::move(fn));
  }
  void wait() { group_.wait(); }

 private:
  tbb::task_group group_;
};
#endif

}  // namespace vorn::core
