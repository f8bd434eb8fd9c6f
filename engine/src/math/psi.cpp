/*
 * Computes the stability index as the sum of the two smoothed KL directions, checking lengths and
 * zero totals first so that neither call can fail.
 */
#include "math/psi.h"

#include "math/kl_divergence.h"

namespace vorn::math {

Result<double> psi(std::span<const std::uint64_t> a, std::span<const std::uint64_t> b,
                   std::uint64_t total_a, std::uint64_t total_b) {
  if (a.size() != b.size()) return fail(vector_length_mismatch());
  if (total_a == 0 || total_b == 0) return 0.0;
  VORN_ASSIGN_OR_RETURN(const double forward, kl_divergence(a, b, total_a, total_b));
  VORN_ASSIGN_OR_RETURN(const double backward, kl_divergence(b, a, total_b, total_a));
  return forward + backward;
}

}  // namespace vorn::math
