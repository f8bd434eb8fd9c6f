#include "storage/parallel.h"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <thread>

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

}  // namespace
}  // namespace vorn::storage
