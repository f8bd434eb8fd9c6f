// Cramér's V of a two-way count table.
#pragma once

#include <cstdint>

#include "math/count_table.h"

namespace vorn::math {

// sqrt(chi^2 / (N * k)) with k = min(rows, columns) - 1, lowered to 1; no bias correction.
// 0 for an empty table, N = 0, or a single row or column.
double cramers_v(const CountTable& table, std::uint64_t total);

}  // namespace vorn::math
