// Jensen-Shannon divergence of two count vectors, in bits.
#pragma once

#include <cstdint>
#include <span>

#include "core/error.h"

namespace vorn::math {

// Unsmoothed JSD clamped to [0, 1]. A side with total zero has all probabilities zero, so against
// a proper distribution the result is half that distribution's mass. Fails only when the lengths
// differ.
Result<double> jsd(std::span<const std::uint64_t> a, std::span<const std::uint64_t> b,
                   std::uint64_t total_a, std::uint64_t total_b);

}  // namespace vorn::math
