/*
 * Computes Cramér's V by accumulating Pearson's chi-square against expected counts taken from the
 * marginals, then dividing by N times k and capping at 1.
 */
#include "math/cramers_v.h"

#include <algorithm>
#include <cmath>

namespace vorn::math {

double cramers_v(const CountTable& table, std::uint64_t total) {
  if (table_is_empty(table, total)) return 0.0;
  // table_is_empty above guarantees at least one row and one column, so neither subtraction wraps;
  // for example, a 3x2 table gives k = min(2, 1) = 1.
  const std::size_t k = std::min(table.size() - 1, table.front().size() - 1);
  if (k == 0) return 0.0;
  const Marginals m = marginals(table);
  const double n = static_cast<double>(total);
  double chi2 = 0.0;
  for (std::size_t i = 0; i < table.size(); ++i) {
    const auto cells = row_cells(table, i);
    // Missing cells of a ragged row are observed zeros against their expected count.
    for (std::size_t j = 0; j < m.col_sums.size(); ++j) {
      const double expected =
          static_cast<double>(m.col_sums[j]) * static_cast<double>(m.row_sums[i]) / n;
      // A zero row or column sum gives an expected count of zero, and skipping it avoids dividing
      // by zero.
      if (expected == 0.0) continue;
      const double observed = j < cells.size() ? static_cast<double>(cells[j]) : 0.0;
      const double diff = observed - expected;
      chi2 += diff * diff / expected;
    }
  }
  double v = std::sqrt(chi2 / (n * static_cast<double>(k)));
  // total is not checked against the table's own sum, so the ratio can exceed 1 and is capped.
  if (v > 1.0) v = 1.0;
  return v;
}

}  // namespace vorn::math
