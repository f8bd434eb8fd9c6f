// The worker pool's parallel loops. Ordinary builds hand them to TBB. ThreadSanitizer builds run
// them on threads of their own instead: TBB is not instrumented, so the runtime sees neither that
// a loop's tasks start after the caller's writes nor that they end before the loop returns, and
// TBB's bookkeeping on the caller's stack looks like a race with whatever later reuses that
// stack; no suppression can tell those reports from races in the loop bodies. Thread start and
// join give exactly the orders a parallel loop promises (the caller's writes before every task,
// every task before the return) and none between tasks, so a race between two tasks stays
// visible.
#pragma once

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_group.h>

#include <functional>
#include <new>
#include <tuple>
#include <type_traits>
#include <utility>

#include "ingest/pool_start.h"
#include "storage/parallel.h"

#if defined(__SANITIZE_THREAD__)
#include <algorithm>
#include <cstddef>
#include <exception>
#include <thread>
#include <vector>
#endif

namespace vorn::ingest {

#if defined(__SANITIZE_THREAD__)
namespace detail {

// Runs `run(t)` for t = 0 .. threads-1, the first on the calling thread.
template <class Run>
void on_threads(std::size_t threads, const Run& run) {
  std::vector<std::thread> others;
  for (std::size_t t = 1; t < threads; ++t) others.emplace_back([&run, t] { run(t); });
  run(0);
  for (std::thread& thread : others) thread.join();
}

// More threads than cores on purpose: the tasks must interleave even on a small machine.
constexpr std::size_t kThreads = 4;

}  // namespace detail
#endif

// tbb::parallel_for over a range; `body` gets subranges.
template <class Value, class Body>
void pool_parallel_for(const tbb::blocked_range<Value>& range, const Body& body) {
#if defined(__SANITIZE_THREAD__)
  if (range.empty()) return;
  // Pieces of at least the grain size; thread t takes pieces t, t + kThreads, ...
  std::vector<tbb::blocked_range<Value>> pieces;
  const std::size_t size = range.size();
  const std::size_t step =
      std::max(range.grainsize(), (size + 4 * detail::kThreads - 1) / (4 * detail::kThreads));
  for (std::size_t begin = 0; begin < size; begin += step) {
    const std::size_t end = std::min(size, begin + step);
    pieces.emplace_back(range.begin() + begin, range.begin() + end, range.grainsize());
  }
  detail::on_threads(std::min(detail::kThreads, pieces.size()), [&](std::size_t t) {
    for (std::size_t i = t; i < pieces.size(); i += detail::kThreads) body(pieces[i]);
  });
#else
  tbb::parallel_for(range, body);
#endif
}

// tbb::parallel_for over the indexes [first, last); `body` gets one index.
template <class Index, class Body>
void pool_parallel_for(Index first, Index last, const Body& body) {
#if defined(__SANITIZE_THREAD__)
  if (!(first < last)) return;
  const auto count = static_cast<std::size_t>(last - first);
  detail::on_threads(std::min(detail::kThreads, count), [&](std::size_t t) {
    for (std::size_t i = t; i < count; i += detail::kThreads) body(first + static_cast<Index>(i));
  });
#else
  tbb::parallel_for(first, last, body);
#endif
}

// One task run beside the caller until `wait`, which rethrows its exception: a tbb::task_group
// of one task, or a thread of its own under ThreadSanitizer for the reason above.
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

// Lends storage a pool thread for one job at a time, once the pool is ready (pool_ready());
// before that the job runs on the caller when it waits for it.
class PoolSideRunner final : public storage::SideRunner {
 public:
  PoolSideRunner() = default;
  PoolSideRunner(const PoolSideRunner&) = delete;
  PoolSideRunner& operator=(const PoolSideRunner&) = delete;
  // A job still running is no longer wanted (its caller failed): its failure is dropped. Waited
  // for here, so the task group's own end never finds it running and cannot throw.
  ~PoolSideRunner() noexcept override {
    try {
      task_.wait();
    } catch (...) {
    }
  }
  void start(std::function<void()> job) override {
    if (!pool_ready()) {
      deferred_ = std::move(job);
      return;
    }
    task_.run(std::move(job));
  }
  void wait() override {
    if (deferred_) {
      std::exchange(deferred_, nullptr)();
      return;
    }
    task_.wait();
  }

 private:
  PoolTask task_;
  std::function<void()> deferred_;
};

// Frees `things` on `runner`'s thread, beside the caller's next work, when the pool is ready;
// otherwise (or when nothing can be handed over) they are left to the caller, whose moved-from
// or untouched objects then free them as they always would.
template <class... Things>
void release_beside(storage::SideRunner& runner, Things&&... things) {
  if (!pool_ready()) return;
  using Held = std::tuple<std::decay_t<Things>...>;
  Held* held = new (std::nothrow) Held(std::move(things)...);
  if (held == nullptr) return;
  try {
    runner.start([held] { delete held; });
  } catch (...) {
    delete held;
  }
}

// Waits for `task` as its scope ends, whatever ends it. Only work that is no longer wanted (the
// caller failed or stopped) is still running then: its failure, if any, is dropped with it.
struct WaitAtExit {
  PoolTask& task;
  ~WaitAtExit() {
    try {
      task.wait();
    } catch (...) {
    }
  }
};

}  // namespace vorn::ingest
