/*
 * Computes mutual information from the joint cells and their marginals, and a normalised form that
 * divides it by the smaller of the two marginal entropies.
 */
#include "math/mutual_info.h"

#include <cmath>

#include "core/distribution.h"

namespace vorn::math {

double mutual_information(const CountTable& table, std::uint64_t total) {
  if (table_is_empty(table, total)) return 0.0;
  const Marginals m = marginals(table);
  const double n = static_cast<double>(total);
  double mi = 0.0;
  for (std::size_t i = 0; i < table.size(); ++i) {
    const auto cells = row_cells(table, i);
    for (std::size_t j = 0; j < cells.size(); ++j) {
      // A zero cell contributes nothing, since p log p tends to 0, and skipping it avoids taking
      // log2 of 0.
      if (cells[j] == 0) continue;
      const double p = static_cast<double>(cells[j]) / n;
      const double pr = static_cast<double>(m.row_sums[i]) / n;
      const double pc = static_cast<double>(m.col_sums[j]) / n;
      // A nonzero cell makes its row and column sums nonzero, so pr * pc is positive here.
      mi += p * std::log2(p / (pr * pc));
    }
  }
  return mi;
}

double normalized_mutual_information(const CountTable& table, std::uint64_t total) {
  if (table_is_empty(table, total)) return 0.0;
  const double mi = mutual_information(table, total);
  const Marginals m = marginals(table);
  const double h_rows = core::entropy_bits(m.row_sums, total);
  const double h_cols = core::entropy_bits(m.col_sums, total);
  // fmin takes the other operand when one entropy is NaN.
  const double d = std::fmin(h_rows, h_cols);
  // When one marginal holds all its mass in a single bin, its entropy is 0 and the ratio has no
  // meaning, so 0 is returned.
  if (d <= 0.0) return 0.0;
  double result = mi / d;
  if (result < 0.0) result = 0.0;
  if (result > 1.0) result = 1.0;
  return result;
}

}  // namespace vorn::math
