// Mutual information of a two-way count table and its normalised form, in bits.
#pragma once

#include <cstdint>

#include "math/count_table.h"

namespace vorn::math {

// Probabilities divide by `total` (the joint's stored total), not by the table's sum. Not clamped;
// 0 when the table is empty or `total` is 0.
double mutual_information(const CountTable& table, std::uint64_t total);

// Mutual information over the smaller of the two marginal entropies, clamped to [0, 1]; 0 when
// that entropy is not positive (a single row or column, or an empty table).
double normalized_mutual_information(const CountTable& table, std::uint64_t total);

}  // namespace vorn::math
