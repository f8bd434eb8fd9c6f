/*
 * Ranks every schema variable by how far its distribution diverges between two slices: each one is
 * compared through execute_compare with the shared cache, its jsd is added to a running total, and
 * then each jsd becomes a share of that total. The first failing comparison ends the whole
 * explain.
 */
#include "query/explain.h"

#include <algorithm>
#include <compare>
#include <utility>

#include "query/compare.h"

namespace vorn::query {

Result<ExplainResult> execute_explain(const storage::Database& database, QueryCache& cache,
                                      const DimensionPairs& a, const DimensionPairs& b) {
  ExplainResult result;
  for (const core::VariableDefinition& def : database.meta().schema.variables) {
    VORN_ASSIGN_OR_RETURN(CompareResult r, execute_compare(database, cache, def.name, a, b));
    result.contributions.push_back(VariableContribution{def.name, std::move(r.top_shifts), r.jsd,
                                                        0.0, r.entropy_a, r.entropy_b});
    result.total_jsd += r.jsd;
  }
  // When every jsd is zero, each fraction stays at its initial 0.0, so nothing is divided by zero.
  if (result.total_jsd > 0.0) {
    for (VariableContribution& c : result.contributions) c.fraction = c.jsd / result.total_jsd;
  }
  std::ranges::stable_sort(result.contributions,
                           [](const VariableContribution& x, const VariableContribution& y) {
                             return std::strong_order(y.jsd, x.jsd) < 0;
                           });
  return result;
}

}  // namespace vorn::query
