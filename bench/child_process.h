// One measurement run in a forked child process, so that its peak resident memory is its own and
// nothing it allocates stays behind for the next one.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <type_traits>

namespace vorn::bench {

template <class T>
struct ChildRun {
  std::optional<T> value;  // what the child's body returned; none when it never reported
  long peak_bytes = 0;     // the child's peak resident set
  double cpu_seconds = 0;  // user + system time of the whole child
};

// Runs `body` in a child; its (trivially copyable) result comes back through a pipe.
template <class Body>
auto in_child(Body&& body) {
  using T = std::invoke_result_t<Body&>;
  static_assert(std::is_trivially_copyable_v<T>);
  ChildRun<T> run;
  int fds[2];
  if (pipe(fds) != 0) return run;
  const pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return run;
  }
  if (pid == 0) {
    close(fds[0]);
    const T value = body();
    _exit(write(fds[1], &value, sizeof value) == static_cast<ssize_t>(sizeof value) ? 0 : 2);
  }
  close(fds[1]);
  T value{};
  const bool received = read(fds[0], &value, sizeof value) == static_cast<ssize_t>(sizeof value);
  close(fds[0]);
  int status = 0;
  struct rusage usage {};
  if (wait4(pid, &status, 0, &usage) != pid) return run;
  if (received) run.value = value;
  run.peak_bytes = usage.ru_maxrss * 1024L;
  run.cpu_seconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                    static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  return run;
}

}  // namespace vorn::bench
