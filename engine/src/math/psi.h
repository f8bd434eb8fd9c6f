// Population stability index of two count vectors, in bits.
#pragma once

#include <cstdint>
#include <span>

#include "core/error.h"

namespace vorn::math {

// Smoothed KL(A||B) + KL(B||A); 0 when either total is zero. Fails only when the lengths differ.
Result<double> psi(std::span<const std::uint64_t> a, std::span<const std::uint64_t> b,
                   std::uint64_t total_a, std::uint64_t total_b);

}  // namespace vorn::math
