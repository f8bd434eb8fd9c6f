#include "math/jsd.h"

#include <cmath>

#include "math/kl_divergence.h"

namespace vorn::math {
namespace {

double probability(std::uint64_t count, std::uint64_t total) {
  return total == 0 ? 0.0 : static_cast<double>(count) / static_cast<double>(total);
}

}  // namespace

Result<double> jsd(std::span<const std::uint64_t> a, std::span<const std::uint64_t> b,
                   std::uint64_t total_a, std::uint64_t total_b) {
  if (a.size() != b.size()) return fail(vector_length_mismatch());
  if (total_a == 0 && total_b == 0) return 0.0;
  // Both half-sums run in index order with the same per-entry values as separate p, q and m
  // vectors would hold, so nothing needs to be stored.
  double left = 0.0;
  double right = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const double p = probability(a[i], total_a);
    const double q = probability(b[i], total_b);
    const double m = (p + q) * 0.5;
    if (p > 0.0 && m > 0.0) left += p * std::log2(p / m);
    if (q > 0.0 && m > 0.0) right += q * std::log2(q / m);
  }
  double result = left * 0.5 + right * 0.5;
  if (result < 0.0) result = 0.0;
  if (result > 1.0) result = 1.0;
  return result;
}

}  // namespace vorn::math
