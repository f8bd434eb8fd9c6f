// Two-way tables of counts (rows: one variable's bins or categories, columns: the other's) and
// their marginal sums, shared by the association measures.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace vorn::math {

// The column count is the length of the first row. Tables decoded from a damaged file may be
// ragged: a missing cell reads as 0 and cells beyond the first row's length are ignored, so no
// measure ever reads outside a row.
using CountTable = std::vector<std::vector<std::uint64_t>>;

// True when a measure has nothing to work on: N is 0, no rows, or an empty first row.
bool table_is_empty(const CountTable& table, std::uint64_t total);

// The cells of `row` that lie within the table's columns.
std::span<const std::uint64_t> row_cells(const CountTable& table, std::size_t row);

struct Marginals {
  std::vector<std::uint64_t> row_sums;  // one per row
  std::vector<std::uint64_t> col_sums;  // one per column of the first row
};
// Precondition: !table_is_empty(table, total) for some total. Sums saturate.
Marginals marginals(const CountTable& table);

}  // namespace vorn::math
