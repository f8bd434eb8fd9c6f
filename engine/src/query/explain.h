// Which variables differ most between two slices.
#pragma once

#include "core/error.h"
#include "query/cache.h"
#include "query/result_types.h"
#include "storage/database.h"

namespace vorn::query {

// One comparison per schema variable, ranked by jsd (largest first, ties in schema order).
Result<ExplainResult> execute_explain(const storage::Database& database, QueryCache& cache,
                                      const DimensionPairs& a, const DimensionPairs& b);

}  // namespace vorn::query
