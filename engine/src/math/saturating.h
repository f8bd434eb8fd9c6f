// Saturating unsigned arithmetic for counts, so sums of huge stored counts stop at the largest
// value instead of wrapping round to small ones.
#pragma once

#include <cstdint>
#include <limits>

namespace vorn::math {

inline std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  const std::uint64_t s = a + b;
  return s < a ? std::numeric_limits<std::uint64_t>::max() : s;
}

}  // namespace vorn::math
