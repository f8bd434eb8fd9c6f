// Conversions of computed positions to bin indexes that stay defined for any double.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace vorn::core {

// `floored` (an already floored double) as a signed 64-bit integer: NaN gives 0, values beyond
// either end give that end. A plain cast would be undefined for those.
inline std::int64_t saturating_to_i64(double floored) {
  if (std::isnan(floored)) return 0;
  if (floored >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (floored < -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(floored);
}

// The bin of a floored position among `bins` bins (at least one): below the first gives the
// first, beyond the last gives the last, NaN gives the first.
inline std::uint64_t clamp_to_bin(double floored, std::uint64_t bins) {
  const std::int64_t i = saturating_to_i64(floored);
  if (i < 0) return 0;
  const std::uint64_t last = bins - 1;
  return static_cast<std::uint64_t>(i) > last ? last : static_cast<std::uint64_t>(i);
}

}  // namespace vorn::core
