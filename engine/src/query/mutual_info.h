// Dependence between variables, read from the joint distributions the schema declares: mutual
// information at one slice, conditional mutual information across a dimension, discovery of the
// most dependent pairs, and the matrix of divergences of one variable across a dimension.
// QueryEngine forwards to these.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/dimension_key.h"
#include "core/distribution.h"
#include "core/error.h"
#include "math/count_table.h"
#include "query/info_types.h"
#include "query/result_types.h"
#include "storage/database.h"

namespace vorn::query {

class QueryCache;

// The count table of a joint and the total its probabilities divide by. ConditionalHistograms
// give one row per entry (a categorical entry contributes its category counts).
struct JointTable {
  math::CountTable counts;
  std::uint64_t total = 0;
};
JointTable joint_count_table(const core::JointRepr& repr);

// The joint table of (a, b) at a slice, as a comparison resolves a slice: the stored joint
// whose key is exactly the slice, or else the sum of every stored joint of the pair whose key
// holds the slice (dimensions the slice leaves out are summed). None when nothing lies inside.
struct SliceJoint {
  JointTable table;
  std::uint64_t contributors = 0;
};
std::optional<SliceJoint> joint_at_slice(const storage::Database& database, std::string_view a,
                                         std::string_view b, const core::DimensionKey& slice);

// The first joint declaration of the schema naming {a, b} in either order, as declared.
const std::pair<std::string, std::string>* find_declared_pair(const core::Schema& schema,
                                                              std::string_view a,
                                                              std::string_view b);

// Mutual information (bits) of the joint of a and b at the reference's slice (see
// joint_at_slice); the reference's "variable:" segment is ignored.
Result<double> execute_mutual_info(const storage::Database& database, std::string_view a,
                                   std::string_view b, const QueryReference& reference);

// Per-value measures for every value of `dimension` with a non-empty joint at the slice
// {dimension: value} plus `further` (a further pair on `dimension` itself replaces the value;
// other dimensions are summed), and their sample-weighted mean.
Result<CondMutualInfoResult> execute_conditional_mutual_info(
    const storage::Database& database, std::string_view a, std::string_view b,
    std::string_view dimension, const core::DimensionKey& further = {});

// The non-empty joints of every declared pair (all stored ones, or those at the slice
// {dimension: value} for each value of `dimension`, other dimensions summed), largest mutual
// information first, at most `limit`.
Result<CorrelationReport> execute_discover_correlations(const storage::Database& database,
                                                        const std::optional<std::string>& dimension,
                                                        std::uint64_t limit);

// Compares `variable` between every two values of `dimension` (other dimensions rolled up).
// Cells hold the Wasserstein distance when `metric` is "wasserstein" in any ASCII case and the
// variable is continuous, the Jensen-Shannon divergence otherwise.
Result<PairwiseResult> execute_pairwise(const storage::Database& database, QueryCache& cache,
                                        std::string_view dimension, std::string_view variable,
                                        std::string_view metric);

}  // namespace vorn::query
