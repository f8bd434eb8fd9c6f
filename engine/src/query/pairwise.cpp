// Divergence matrices of one variable across every two values of a dimension.
#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/ascii.h"
#include "query/compare.h"
#include "query/mutual_info.h"
#include "query/planner.h"

namespace vorn::query {
namespace {

// The matrix holds n^2 cells and needs n(n-1)/2 comparisons; a dimension with more values than
// this (a high-cardinality column) would exhaust memory and time long before it was readable.
constexpr std::size_t kMaxPairwiseValues = 2048;

}  // namespace

Result<PairwiseResult> execute_pairwise(const storage::Database& database, QueryCache& cache,
                                        std::string_view dimension, std::string_view variable,
                                        std::string_view metric) {
  const std::set<std::string> values = database.dimension_values(dimension);
  if (values.size() > kMaxPairwiseValues) {
    return fail(ErrorCode::InvalidArgument, "dimension '" + std::string(dimension) + "' has " +
                                                std::to_string(values.size()) +
                                                " values; pairwise comparison supports at most " +
                                                std::to_string(kMaxPairwiseValues));
  }
  const bool wasserstein = core::equals_ignoring_ascii_case(metric, "wasserstein");
  PairwiseResult result;
  result.values.assign(values.begin(), values.end());
  const std::size_t n = result.values.size();
  result.matrix.assign(n, std::vector<double>(n, 0.0));
  const std::string dim(dimension);
  // Each value's slice is planned once, on first use (so a failure surfaces at the same pair as
  // one COMPARE per pair would meet it), and summed at most once: the cache, far smaller than the
  // n(n-1)/2 results, would otherwise evict the roll-ups before their next pair.
  std::vector<std::optional<PlannedSide>> sides(n);
  const auto side = [&](std::size_t i) -> Result<PlannedSide*> {
    if (!sides[i]) {
      const core::DimensionKey key{{dim, result.values[i]}};
      VORN_ASSIGN_OR_RETURN(SlicePlan plan, plan_slice(database, variable, key, &cache.postings()));
      sides[i] = planned_side(database, std::move(plan), key);
    }
    return &*sides[i];
  };
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = i + 1; j < n; ++j) {
      VORN_ASSIGN_OR_RETURN(PlannedSide * a, side(i));
      VORN_ASSIGN_OR_RETURN(PlannedSide * b, side(j));
      VORN_ASSIGN_OR_RETURN(const CompareResult r, compare_planned(database, cache, *a, *b));
      const double cell = wasserstein && r.wasserstein ? *r.wasserstein : r.jsd;
      result.matrix[i][j] = cell;
      result.matrix[j][i] = cell;
    }
  }
  return result;
}

}  // namespace vorn::query
