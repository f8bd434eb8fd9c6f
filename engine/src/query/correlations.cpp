// Discovery of the most dependent declared variable pairs.
#include <algorithm>
#include <compare>
#include <set>
#include <string>

#include "core/dimension_key.h"
#include "math/cramers_v.h"
#include "math/mutual_info.h"
#include "query/mutual_info.h"

namespace vorn::query {
namespace {

// Appends the measures of one joint table when it holds data; `slice` names it in the report.
void add_if_non_empty(const std::pair<std::string, std::string>& pair, const JointTable& table,
                      std::optional<std::string> slice, CorrelationReport& report) {
  if (table.total == 0) return;
  report.correlations.push_back({pair.first, pair.second, std::move(slice),
                                 math::mutual_information(table.counts, table.total),
                                 math::normalized_mutual_information(table.counts, table.total),
                                 math::cramers_v(table.counts, table.total), table.total});
}

}  // namespace

Result<CorrelationReport> execute_discover_correlations(const storage::Database& database,
                                                        const std::optional<std::string>& dimension,
                                                        std::uint64_t limit) {
  const auto& declared = database.meta().schema.joints;
  if (declared.empty()) {
    return fail(ErrorCode::Schema, "no joint distributions defined; call define_joint() first");
  }

  CorrelationReport report;
  report.dimension = dimension;
  std::set<std::string> values;
  if (dimension) values = database.dimension_values(*dimension);

  for (const auto& pair : declared) {
    if (!dimension) {
      // Stored joints keep their names in ascending byte order.
      const auto ordered = pair.first <= pair.second ? pair : std::pair{pair.second, pair.first};
      for (const core::JointDistributionObject& joint : database.data().joints) {
        if (joint.variables != ordered) continue;
        ++report.joints_examined;
        std::optional<std::string> slice;
        if (!joint.dimension_key.empty()) {
          slice = core::canonical_dimension_key(joint.dimension_key);
        }
        add_if_non_empty(pair, joint_count_table(joint.repr), std::move(slice), report);
      }
      continue;
    }
    for (const std::string& value : values) {
      const std::optional<SliceJoint> joint =
          joint_at_slice(database, pair.first, pair.second, {{*dimension, value}});
      if (!joint) continue;
      report.joints_examined += joint->contributors;
      add_if_non_empty(pair, joint->table, value, report);
    }
  }

  // Largest first in IEEE total order; stable, so ties keep the order in which they were found.
  std::stable_sort(report.correlations.begin(), report.correlations.end(),
                   [](const VariablePairCorrelation& x, const VariablePairCorrelation& y) {
                     return std::strong_order(x.mi, y.mi) > 0;
                   });
  if (report.correlations.size() > limit) report.correlations.resize(limit);
  return report;
}

}  // namespace vorn::query
