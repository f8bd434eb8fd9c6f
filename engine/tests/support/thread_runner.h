// A storage::SideRunner on a thread of its own per job, for tests of work storage runs beside
// the caller.
#pragma once

#include <exception>
#include <functional>
#include <thread>
#include <utility>

#include "storage/parallel.h"

namespace vorn::testing {

class ThreadRunner final : public storage::SideRunner {
 public:
  ThreadRunner() = default;
  ThreadRunner(const ThreadRunner&) = delete;
  ThreadRunner& operator=(const ThreadRunner&) = delete;
  ~ThreadRunner() override {
    if (thread_.joinable()) thread_.join();
  }

  void start(std::function<void()> job) override {
    ++started;
    thread_ = std::thread([this, job = std::move(job)] {
      job_thread = std::this_thread::get_id();
      try {
        job();
      } catch (...) {
        failure_ = std::current_exception();
      }
    });
  }
  void wait() override {
    if (thread_.joinable()) thread_.join();
    if (std::exception_ptr failure = std::exchange(failure_, nullptr)) {
      std::rethrow_exception(failure);
    }
  }

  int started = 0;
  std::thread::id job_thread;  // of the last job, read after wait()

 private:
  std::thread thread_;
  std::exception_ptr failure_;
};

}  // namespace vorn::testing
