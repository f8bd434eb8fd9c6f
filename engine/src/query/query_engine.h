// The query engine: the operations behind the query language, sharing one compare cache.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "query/cache.h"
#include "query/info_types.h"
#include "query/result_types.h"
#include "storage/database.h"

namespace vorn::query {

class QueryEngine {
 public:
  // An engine with a fresh, empty cache of QueryCache::kDefaultCapacity entries.
  QueryEngine();
  // Copies of an engine share its cache.
  explicit QueryEngine(std::shared_ptr<QueryCache> cache);

  QueryCache& cache() const { return *cache_; }

  // References come parsed or as text; a text is parsed first (first `ref_a`, then `ref_b`)
  // and a reference that does not parse fails before anything else is done.

  // The variable is `variable`, else the first reference's "variable:" segment, else the
  // second's, else the schema's first variable.
  Result<CompareResult> compare(const storage::Database& database, const QueryReference& ref_a,
                                const QueryReference& ref_b,
                                const std::optional<std::string>& variable = std::nullopt) const;
  Result<CompareResult> compare(const storage::Database& database, std::string_view ref_a,
                                std::string_view ref_b,
                                const std::optional<std::string>& variable = std::nullopt) const;

  // With `granularity`, time values are summed into periods of it first (execute_track).
  Result<TrackResult> track(const storage::Database& database, const QueryReference& reference,
                            const std::optional<std::string>& from = std::nullopt,
                            const std::optional<std::string>& to = std::nullopt,
                            const std::optional<std::string>& granularity = std::nullopt) const;
  Result<TrackResult> track(const storage::Database& database, std::string_view reference,
                            const std::optional<std::string>& from = std::nullopt,
                            const std::optional<std::string>& to = std::nullopt,
                            const std::optional<std::string>& granularity = std::nullopt) const;

  // Any "variable:" segment is ignored: every variable of the schema is compared.
  Result<ExplainResult> explain(const storage::Database& database, const QueryReference& ref_a,
                                const QueryReference& ref_b) const;
  Result<ExplainResult> explain(const storage::Database& database, std::string_view ref_a,
                                std::string_view ref_b) const;

  // Dependence between variables (see query/mutual_info.h).
  Result<double> mutual_info(const storage::Database& database, std::string_view a,
                             std::string_view b, const QueryReference& reference) const;
  Result<double> mutual_info(const storage::Database& database, std::string_view a,
                             std::string_view b, std::string_view reference) const;
  Result<CondMutualInfoResult> conditional_mutual_info(
      const storage::Database& database, std::string_view a, std::string_view b,
      std::string_view dimension, const core::DimensionKey& further = {}) const;
  Result<CorrelationReport> discover_correlations(const storage::Database& database,
                                                  const std::optional<std::string>& dimension,
                                                  std::uint64_t limit) const;
  Result<PairwiseResult> pairwise(const storage::Database& database, std::string_view dimension,
                                  std::string_view variable, std::string_view metric) const;

 private:
  std::shared_ptr<QueryCache> cache_;
};

}  // namespace vorn::query
