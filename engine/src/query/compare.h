// Comparing one variable between two slices: every divergence on a common support, cached by the
// identity and state of the two resolved sides.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/distribution.h"
#include "core/error.h"
#include "query/cache.h"
#include "query/result_types.h"
#include "storage/database.h"

namespace vorn::query {

// Both totals large enough (30) for the divergences to mean much.
bool sufficient_samples(std::uint64_t total_a, std::uint64_t total_b);

// The measures of two resolved distributions; no cache involved.
Result<CompareResult> compare_distributions(const core::DistributionObject& a,
                                            const core::DistributionObject& b);

Result<CompareResult> execute_compare(const storage::Database& database, QueryCache& cache,
                                      std::string_view variable, const DimensionPairs& a,
                                      const DimensionPairs& b);

}  // namespace vorn::query
