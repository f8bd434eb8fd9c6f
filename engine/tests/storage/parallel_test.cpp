#include "storage/parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>

#include "support/thread_runner.h"

namespace vorn::storage {
namespace {

// A job that throws (as an allocation failure would) must reach the caller as an exception;
// before, it ended the process through std::terminate.
TEST(RunBeside, ExceptionsOfEitherJobReachTheCaller) {
  struct Case {
    bool side_throws, main_throws;
  };
  for (const Case c : {Case{true, false}, Case{false, true}, Case{true, true}}) {
    bool side_done = false, main_done = false;
    auto side = [&] {
      side_done = true;
      if (c.side_throws) throw std::bad_alloc();
    };
    auto main = [&] {
      main_done = true;
      if (c.main_throws) throw std::runtime_error("main failed");
    };
    if (c.main_throws) {
      // The error of the main job wins, and the side job is not started after it.
      EXPECT_THROW(run_beside(side, main), std::runtime_error);
      EXPECT_FALSE(side_done);
    } else {
      EXPECT_THROW(run_beside(side, main), std::bad_alloc);
      EXPECT_TRUE(side_done);
    }
    EXPECT_TRUE(main_done);
  }
}

// Both jobs run on the caller: a thread started for them, or a pool thread using its
// thread-local data for the first time, could abort the process when memory runs short.
TEST(RunBeside, BothJobsRunOnTheCaller) {
  std::thread::id side_thread, main_thread;
  auto side = [&] { side_thread = std::this_thread::get_id(); };
  run_beside(side, [&] { main_thread = std::this_thread::get_id(); });
  EXPECT_EQ(side_thread, std::this_thread::get_id());
  EXPECT_EQ(main_thread, std::this_thread::get_id());
}

// With a runner the side job runs on the runner's thread at the same time as the main job, and
// whichever job fails, the caller gets the failure only after both have finished (never with
// the side job still using what the caller frees next); the main job's failure wins.
TEST(RunBeside, WithARunnerTheSideJobRunsThereAndFailuresWaitForBoth) {
  struct Case {
    bool side_throws, main_throws;
  };
  for (const Case c :
       {Case{false, false}, Case{true, false}, Case{false, true}, Case{true, true}}) {
    SCOPED_TRACE(std::to_string(c.side_throws) + std::to_string(c.main_throws));
    vorn::testing::ThreadRunner runner;
    std::promise<void> side_started;
    std::atomic<bool> side_done{false};
    bool main_saw_side = false;
    auto side = [&] {
      side_started.set_value();
      side_done = true;
      if (c.side_throws) throw std::bad_alloc();
    };
    auto main = [&] {
      // Run one after the other, the side job would start only after this gave up.
      main_saw_side =
          side_started.get_future().wait_for(std::chrono::seconds(30)) == std::future_status::ready;
      if (c.main_throws) throw std::runtime_error("main failed");
    };
    if (c.main_throws) {
      EXPECT_THROW(run_beside(side, main, &runner), std::runtime_error);
    } else if (c.side_throws) {
      EXPECT_THROW(run_beside(side, main, &runner), std::bad_alloc);
    } else {
      run_beside(side, main, &runner);
    }
    EXPECT_TRUE(main_saw_side);
    EXPECT_TRUE(side_done);
    EXPECT_EQ(runner.started, 1);
    EXPECT_NE(runner.job_thread, std::this_thread::get_id());
  }
}

}  // namespace
}  // namespace vorn::storage
