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

// into[i] = saturating_add(into[i], from[i]) over the shorter length. The plain sums are made
// first, noting whether any carried out of its top bit; only then are the wrapped ones redone
// (a wrapped sum minus its addend gives the original count back).
inline void saturating_add_into(std::span<std::uint64_t> into,
                                std::span<const std::uint64_t> from) {
  const std::size_t n = std::min(into.size(), from.size());
  std::uint64_t carries = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint64_t a = into[i];
    const std::uint64_t b = from[i];
    const std::uint64_t s = a + b;
    carries |= (a & b) | ((a | b) & ~s);
    into[i] = s;
  }
  if (carries >> 63 == 0) return;
  for (std::size_t i = 0; i < n; ++i) into[i] = saturating_add(into[i] - from[i], from[i]);
}

}  // namespace vorn::math
