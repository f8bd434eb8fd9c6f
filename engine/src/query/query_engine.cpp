/*
 * Routes each query operation to its execute_ function, parsing text references first and choosing
 * the variable where a reference may omit it. compare, track and pairwise pass the engine's shared
 * QueryCache, and so does explain. The mutual-information and correlation calls take no cache.
 * Each text overload parses its references, then defers to the parsed overload, so both behave the
 * same once parsing succeeds.
 */
#include "query/query_engine.h"

#include <utility>

#include "query/compare.h"
#include "query/explain.h"
#include "query/mutual_info.h"
#include "query/reference.h"
#include "query/track.h"

namespace vorn::query {
namespace {

// Fails with a Schema error when the schema lists no variables, so a reference without a
// "variable:" segment cannot be resolved then.
Result<std::string> first_schema_variable(const storage::Database& database) {
  const auto& variables = database.meta().schema.variables;
  if (variables.empty()) return fail(ErrorCode::Schema, "no variable available in schema");
  return variables.front().name;
}

}  // namespace

QueryEngine::QueryEngine() : cache_(std::make_shared<QueryCache>(QueryCache::kDefaultCapacity)) {}

// The pointer is shared, not copied, so engines built from one pointer read and fill the same
// cache entries.
QueryEngine::QueryEngine(std::shared_ptr<QueryCache> cache) : cache_(std::move(cache)) {}

Result<CompareResult> QueryEngine::compare(const storage::Database& database,
                                           const QueryReference& a, const QueryReference& b,
                                           const std::optional<std::string>& variable) const {
  std::string chosen;
  // An explicit variable overrides both references: with variable "b", references "variable:x/..."
  // and "variable:y/..." compare b.
  if (variable) {
    chosen = *variable;
  } else if (a.variable) {
    chosen = *a.variable;
  } else if (b.variable) {
    chosen = *b.variable;
  } else {
    // The schema is consulted only when neither the argument nor either reference names a
    // variable.
    VORN_ASSIGN_OR_RETURN(chosen, first_schema_variable(database));
  }
  // Only the dimension pairs go on; each reference's variable segment has already been used in the
  // choice above.
  return execute_compare(database, *cache_, chosen, a.dimensions, b.dimensions);
}

Result<CompareResult> QueryEngine::compare(const storage::Database& database,
                                           std::string_view ref_a, std::string_view ref_b,
                                           const std::optional<std::string>& variable) const {
  // Parsed in order, so a bad `ref_a` fails before `ref_b` is looked at.
  VORN_ASSIGN_OR_RETURN(const QueryReference a, parse_reference(ref_a));
  VORN_ASSIGN_OR_RETURN(const QueryReference b, parse_reference(ref_b));
  return compare(database, a, b, variable);
}

Result<TrackResult> QueryEngine::track(const storage::Database& database,
                                       const QueryReference& reference,
                                       const std::optional<std::string>& from,
                                       const std::optional<std::string>& to,
                                       const std::optional<std::string>& granularity) const {
  std::string variable;
  if (reference.variable) {
    variable = *reference.variable;
  } else {
    // Same fallback as compare, with only one reference to consult.
    VORN_ASSIGN_OR_RETURN(variable, first_schema_variable(database));
  }
  return execute_track(database, *cache_, variable, reference.dimensions, from, to, granularity);
}

Result<TrackResult> QueryEngine::track(const storage::Database& database,
                                       std::string_view reference,
                                       const std::optional<std::string>& from,
                                       const std::optional<std::string>& to,
                                       const std::optional<std::string>& granularity) const {
  VORN_ASSIGN_OR_RETURN(const QueryReference ref, parse_reference(reference));
  return track(database, ref, from, to, granularity);
}

Result<ExplainResult> QueryEngine::explain(const storage::Database& database,
                                           const QueryReference& a, const QueryReference& b) const {
  return execute_explain(database, *cache_, a.dimensions, b.dimensions);
}

Result<ExplainResult> QueryEngine::explain(const storage::Database& database,
                                           std::string_view ref_a, std::string_view ref_b) const {
  VORN_ASSIGN_OR_RETURN(const QueryReference a, parse_reference(ref_a));
  VORN_ASSIGN_OR_RETURN(const QueryReference b, parse_reference(ref_b));
  return explain(database, a, b);
}

Result<double> QueryEngine::mutual_info(const storage::Database& database, std::string_view a,
                                        std::string_view b, const QueryReference& reference) const {
  // The reference goes on whole, variable segment included, and no cache is passed.
  return execute_mutual_info(database, a, b, reference);
}

Result<double> QueryEngine::mutual_info(const storage::Database& database, std::string_view a,
                                        std::string_view b, std::string_view reference) const {
  VORN_ASSIGN_OR_RETURN(const QueryReference ref, parse_reference(reference));
  return mutual_info(database, a, b, ref);
}

Result<CondMutualInfoResult> QueryEngine::conditional_mutual_info(
    const storage::Database& database, std::string_view a, std::string_view b,
    std::string_view dimension, const core::DimensionKey& further) const {
  return execute_conditional_mutual_info(database, a, b, dimension, further);
}

Result<CorrelationReport> QueryEngine::discover_correlations(
    const storage::Database& database, const std::optional<std::string>& dimension,
    std::uint64_t limit) const {
  return execute_discover_correlations(database, dimension, limit);
}

Result<PairwiseResult> QueryEngine::pairwise(const storage::Database& database,
                                             std::string_view dimension, std::string_view variable,
                                             std::string_view metric) const {
  // The shared cache is where execute_pairwise finds and keeps its matrices and slice postings.
  return execute_pairwise(database, *cache_, dimension, variable, metric);
}

}  // namespace vorn::query
