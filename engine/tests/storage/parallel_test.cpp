#include "storage/parallel.h"

#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <atomic>
#include <new>
#include <stdexcept>

namespace vorn::storage {
namespace {

// A job that throws (as an allocation failure would) must reach the caller as an exception once
// both jobs finished; before, it ended the process through std::terminate.
TEST(RunBeside, ExceptionsOfEitherJobReachTheCallerAfterBothFinished) {
  struct Case {
    bool side_throws, main_throws;
  };
  for (const Case c : {Case{true, false}, Case{false, true}, Case{true, true}}) {
    std::atomic<bool> side_done = false, main_done = false;
    auto side = [&] {
      side_done = true;
      if (c.side_throws) throw std::bad_alloc();
    };
    auto main = [&] {
      main_done = true;
      if (c.main_throws) throw std::runtime_error("main failed");
    };
    if (c.main_throws) {
      // The error of the caller's own job wins; the helper was joined before it left.
      EXPECT_THROW(run_beside(side, main), std::runtime_error);
      EXPECT_TRUE(side_done);
    } else {
      EXPECT_THROW(run_beside(side, main), std::bad_alloc);
    }
    EXPECT_TRUE(main_done);
  }
}

TEST(RunBeside, BothJobsRunWithoutErrors) {
  int side_value = 0, main_value = 0;
  auto side = [&] { side_value = 1; };
  run_beside(side, [&] { main_value = 2; });
  EXPECT_EQ(side_value + main_value, 3);
}

// Counts the threads that ran a side job for the first time.
std::atomic<int> g_threads_seen{0};
struct SeenThread {
  SeenThread() { ++g_threads_seen; }
};

// The side job runs on the kept worker pool (or the caller), never on a thread started for the
// call: starting one under memory pressure can abort the process.
TEST(RunBeside, StartsNoThreadPerCall) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "ThreadSanitizer builds run pool tasks on threads of their own";
#endif
  auto side = [] {
    thread_local SeenThread seen;
    (void)seen;
  };
  for (int i = 0; i < 200; ++i) run_beside(side, [] {});
  EXPECT_GE(g_threads_seen.load(), 1);
  EXPECT_LE(g_threads_seen.load(), tbb::this_task_arena::max_concurrency());
}

}  // namespace
}  // namespace vorn::storage
