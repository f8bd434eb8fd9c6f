// Overlapping two independent pieces of work of one call (decoding or encoding two files).
#pragma once

#include <exception>
#include <thread>

namespace vorn::storage {

// Runs `side` on a helper thread while `main` runs on the caller; both have finished when this
// returns. When no thread can be started, `side` runs on the caller after `main`. An exception
// of either job (an allocation failure, say) is rethrown here once both have finished, that of
// `main` first: none may end a thread or unwind past a running one, which would terminate.
template <class Side, class Main>
void run_beside(Side& side, Main&& main) {
  std::exception_ptr side_error;
  auto guarded_side = [&side, &side_error] {
    try {
      side();
    } catch (...) {
      side_error = std::current_exception();
    }
  };
  std::thread helper;
  try {
    helper = std::thread(guarded_side);
  } catch (...) {  // no thread (or no memory for one): run on the caller instead
  }
  std::exception_ptr main_error;
  try {
    main();
  } catch (...) {
    main_error = std::current_exception();
  }
  if (helper.joinable()) {
    helper.join();
  } else if (!main_error) {
    guarded_side();
  }
  if (main_error) std::rethrow_exception(main_error);
  if (side_error) std::rethrow_exception(side_error);
}

}  // namespace vorn::storage
