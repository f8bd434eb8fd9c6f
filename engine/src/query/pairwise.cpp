// Divergence matrices of one variable across every two values of a dimension.
#include <algorithm>
#include <cstddef>
#include <memory>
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
  if (n < 2) return result;
  const std::string dim(dimension);
  // Each value's slice is planned once and summed at most once: the cache, far smaller than the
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
  // Every side is planned up front, as its state keys the matrix. A side that cannot be planned
  // is left to the pairs, so its failure surfaces at the same pair as one COMPARE per pair would
  // meet it; such a matrix is neither looked up nor kept.
  bool keyed = true;
  for (std::size_t i = 0; i < n && keyed; ++i) keyed = side(i).has_value();
  PairwiseKey key{std::string(variable), dim, wasserstein};
  const std::shared_ptr<const PairwiseMatrix> last = keyed ? cache.pairwise().get(key) : nullptr;
  // Each value's row in the last matrix, when its side is unchanged since: a cell between two
  // such values is taken as it was.
  std::vector<std::optional<std::size_t>> kept(n);
  std::size_t unchanged = 0;
  if (last) {
    const std::vector<std::string>& before = last->result.values;
    for (std::size_t i = 0; i < n; ++i) {
      const auto it = std::ranges::lower_bound(before, result.values[i]);
      if (it == before.end() || *it != result.values[i]) continue;
      const auto row = static_cast<std::size_t>(it - before.begin());
      if (last->sides[row] == sides[i]->state) {
        kept[i] = row;
        ++unchanged;
      }
    }
    if (unchanged == n && before.size() == n) return last->result;
  }
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = i + 1; j < n; ++j) {
      double cell = 0.0;
      if (kept[i] && kept[j]) {
        cell = last->result.matrix[*kept[i]][*kept[j]];
      } else {
        VORN_ASSIGN_OR_RETURN(PlannedSide * a, side(i));
        VORN_ASSIGN_OR_RETURN(PlannedSide * b, side(j));
        VORN_ASSIGN_OR_RETURN(const CompareResult r, compare_planned(database, cache, *a, *b));
        cell = wasserstein && r.wasserstein ? *r.wasserstein : r.jsd;
      }
      result.matrix[i][j] = cell;
      result.matrix[j][i] = cell;
    }
  }
  if (keyed) {
    auto matrix = std::make_shared<PairwiseMatrix>();
    matrix->result = result;
    matrix->sides.reserve(n);
    for (const auto& planned : sides) matrix->sides.push_back(planned->state);
    cache.pairwise().put(std::move(key), std::move(matrix));
  }
  return result;
}

}  // namespace vorn::query
