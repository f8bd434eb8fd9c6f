// Saturating unsigned arithmetic for counts, so sums of huge stored counts stop at the largest
// value instead of wrapping round to small ones.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>

namespace vorn::math {

inline std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  const std::uint64_t s = a + b;
  return s < a ? std::numeric_limits<std::uint64_t>::max() : s;
}

// into[i] = saturating_add(into[i], from[i]) over the shorter length. While no count has its top
// bit set no sum can wrap, so the common case adds without a check per count.
inline void saturating_add_into(std::span<std::uint64_t> into,
                                std::span<const std::uint64_t> from) {
  const std::size_t n = std::min(into.size(), from.size());
  std::uint64_t seen = 0;
  for (std::size_t i = 0; i < n; ++i) seen |= into[i] | from[i];
  if (seen >> 63 == 0) {
    for (std::size_t i = 0; i < n; ++i) into[i] += from[i];
    return;
  }
  for (std::size_t i = 0; i < n; ++i) into[i] = saturating_add(into[i], from[i]);
}

}  // namespace vorn::math
