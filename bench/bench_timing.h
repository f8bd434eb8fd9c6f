// Timing helpers shared by the benchmarks.
#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <vector>

namespace vorn::bench {

// Wall time of one call, read from the monotonic steady clock so clock adjustments cannot skew it.
inline double elapsed_us(const std::function<void()>& fn) {
  const auto start = std::chrono::steady_clock::now();
  fn();
  const auto end = std::chrono::steady_clock::now();
  return std::chrono::duration<double, std::micro>(end - start).count();
}

// The vector is taken by copy, so sorting leaves the caller's order alone. With an even count it
// returns the upper middle value, for example index 2 of 4. It needs at least one value.
inline double median(std::vector<double> values) {
  std::ranges::sort(values);
  return values[values.size() / 2];
}

}  // namespace vorn::bench
