/*
 * Computes the smoothed KL divergence in bits and supplies the length-mismatch error shared with
 * the other divergences.
 */
#include "math/kl_divergence.h"

#include <cmath>

namespace vorn::math {

Error vector_length_mismatch() {
  return Error(ErrorCode::InvalidArgument, "vector lengths must match");
}

Result<double> kl_divergence(std::span<const std::uint64_t> p, std::span<const std::uint64_t> q,
                             std::uint64_t total_p, std::uint64_t total_q) {
  if (p.size() != q.size()) return fail(vector_length_mismatch());
  if (total_p == 0 || total_q == 0) return 0.0;
  const double tp = static_cast<double>(total_p);
  // Each of the p.size() entries adds epsilon to Q's numerator, so the divisor grows by size times
  // epsilon and the smoothed Q shares still sum to one when Q's vector sums to total_q.
  const double smoothed_tq =
      static_cast<double>(total_q) + static_cast<double>(p.size()) * kKlEpsilon;
  double sum = 0.0;
  for (std::size_t i = 0; i < p.size(); ++i) {
    if (p[i] == 0) continue;
    const double pi = static_cast<double>(p[i]) / tp;
    const double qi = (static_cast<double>(q[i]) + kKlEpsilon) / smoothed_tq;
    sum += pi * std::log2(pi / qi);
  }
  return sum;
}

}  // namespace vorn::math
