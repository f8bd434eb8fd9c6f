// Divergence matrices of one variable across every two values of a dimension.
#include <cstddef>
#include <set>
#include <string>

#include "core/ascii.h"
#include "query/compare.h"
#include "query/mutual_info.h"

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
  for (std::size_t i = 0; i < n; ++i) {
    const DimensionPairs side_a{{dim, result.values[i]}};
    for (std::size_t j = i + 1; j < n; ++j) {
      const DimensionPairs side_b{{dim, result.values[j]}};
      VORN_ASSIGN_OR_RETURN(const CompareResult r,
                            execute_compare(database, cache, variable, side_a, side_b));
      const double cell = wasserstein && r.wasserstein ? *r.wasserstein : r.jsd;
      result.matrix[i][j] = cell;
      result.matrix[j][i] = cell;
    }
  }
  return result;
}

}  // namespace vorn::query
