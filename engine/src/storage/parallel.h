// Overlapping two independent pieces of work of one call (decoding or encoding two files).
#pragma once

#include <system_error>
#include <thread>

namespace vorn::storage {

// Runs `side` on a helper thread while `main` runs on the caller; both have finished when this
// returns. When no thread can be started, `side` runs on the caller after `main`.
template <class Side, class Main>
void run_beside(Side& side, Main&& main) {
  std::thread helper;
  try {
    helper = std::thread([&side] { side(); });
  } catch (const std::system_error&) {
  }
  main();
  if (helper.joinable()) {
    helper.join();
  } else {
    side();
  }
}

}  // namespace vorn::storage
