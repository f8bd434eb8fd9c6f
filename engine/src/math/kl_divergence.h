// Smoothed Kullback-Leibler divergence of two count vectors, in bits.
#pragma once

#include <cstdint>
#include <span>

#include "core/error.h"

namespace vorn::math {

// Additive smoothing on the divisor side, so a category absent from Q yields a large but finite
// term instead of an infinity.
inline constexpr double kKlEpsilon = 1e-10;

// KL(P||Q) with probabilities taken against the totals (not the vector sums). Entries where P is
// zero are skipped; 0 when either total is zero. Fails only when the lengths differ.
Result<double> kl_divergence(std::span<const std::uint64_t> p, std::span<const std::uint64_t> q,
                             std::uint64_t total_p, std::uint64_t total_q);

// Shared by the divergences: the error for vectors that were not aligned first.
Error vector_length_mismatch();

}  // namespace vorn::math
