/*
 * Helpers shared by the association measures: an emptiness test, a row view clipped to the first
 * row's width, and the saturating row and column sums built from those views.
 */
#include "math/count_table.h"

#include <algorithm>

#include "math/saturating.h"

namespace vorn::math {

bool table_is_empty(const CountTable& table, std::uint64_t total) {
  return total == 0 || table.empty() || table.front().empty();
}

std::span<const std::uint64_t> row_cells(const CountTable& table, std::size_t row) {
  const auto& r = table[row];
  // A row longer than the first is cut to the first row's width; a shorter row keeps its own
  // length, so callers must bound column loops by the returned span.
  return std::span<const std::uint64_t>(r.data(), std::min(r.size(), table.front().size()));
}

Marginals marginals(const CountTable& table) {
  Marginals m;
  m.row_sums.assign(table.size(), 0);
  m.col_sums.assign(table.front().size(), 0);
  for (std::size_t i = 0; i < table.size(); ++i) {
    const auto cells = row_cells(table, i);
    for (std::size_t j = 0; j < cells.size(); ++j) {
      m.row_sums[i] = saturating_add(m.row_sums[i], cells[j]);
      m.col_sums[j] = saturating_add(m.col_sums[j], cells[j]);
    }
  }
  return m;
}

}  // namespace vorn::math
