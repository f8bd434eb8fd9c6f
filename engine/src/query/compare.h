// Comparing one variable between two slices: every divergence on a common support, cached by the
// identity and state of the two resolved sides.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/distribution.h"
#include "core/error.h"
#include "query/cache.h"
#include "query/planner.h"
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

// One side of many comparisons (PAIRWISE, TRACK), planned once: its cache state and, for a
// roll-up, the sum made at its first comparison the cache cannot answer.
struct PlannedSide {
  SlicePlan plan;
  SideState state;
  std::optional<core::DistributionObject> summed;
};
PlannedSide planned_side(const storage::Database& database, SlicePlan plan,
                         const core::DimensionKey& slice);
// planned_side with the sum made at once, in the walk that takes the roll-up's state.
PlannedSide summed_side(const storage::Database& database, SlicePlan plan,
                        const core::DimensionKey& slice);
// summed_side of a roll-up whose contributors, the plan's positions, are already summed.
PlannedSide summed_side(SlicePlan plan, const core::DimensionKey& slice, RollUpSum sum);

// execute_compare for two planned sides: the cached result while both are unchanged, else the
// comparison, cached. Roll-ups are summed once per side rather than through the roll-up cache,
// which a matrix of hundreds of sides would churn, summing each side again for every pair.
Result<CompareResult> compare_planned(const storage::Database& database, QueryCache& cache,
                                      PlannedSide& a, PlannedSide& b);

}  // namespace vorn::query
