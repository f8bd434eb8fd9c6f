#include "query/mutual_info.h"

#include <set>
#include <string>
#include <type_traits>
#include <variant>

#include "math/cramers_v.h"
#include "math/mutual_info.h"
#include "math/saturating.h"
#include "query/reference.h"
#include "query/planner.h"

namespace vorn::query {

JointTable joint_count_table(const core::JointRepr& repr) {
  return std::visit(
      [](const auto& r) {
        using T = std::decay_t<decltype(r)>;
        JointTable out;
        out.total = r.total_count;
        if constexpr (std::is_same_v<T, core::ConditionalHistograms>) {
          out.counts.reserve(r.histograms.size());
          for (const auto& h : r.histograms) {
            if (const auto* hist = std::get_if<core::Histogram>(&h)) {
              out.counts.push_back(hist->bin_counts);
            } else {
              out.counts.push_back(std::get<core::CategoryCounts>(h).counts);
            }
          }
        } else {
          out.counts = r.counts;
        }
        return out;
      },
      repr);
}

const std::pair<std::string, std::string>* find_declared_pair(const core::Schema& schema,
                                                              std::string_view a,
                                                              std::string_view b) {
  for (const auto& pair : schema.joints) {
    if ((pair.first == a && pair.second == b) || (pair.first == b && pair.second == a)) {
      return &pair;
    }
  }
  return nullptr;
}

namespace {

Error undeclared_pair(std::string_view a, std::string_view b) {
  return Error(ErrorCode::Schema,
               "no joint distribution defined for '" + std::string(a) + "' and '" +
               std::string(b) + "'; call define_joint() first");
}

}  // namespace

Result<double> execute_mutual_info(const storage::Database& database, std::string_view a,
                                   std::string_view b, const QueryReference& reference) {
  const core::DimensionKey key = to_dimension_key(reference.dimensions);
  if (find_declared_pair(database.meta().schema, a, b) == nullptr) {
    return fail(undeclared_pair(a, b));
  }
  const core::JointDistributionObject* joint = database.get_joint_distribution(a, b, key);
  if (joint == nullptr) {
    return fail(ErrorCode::NotFound,
                "joint distribution not found for '" + std::string(a) + "' and '" +
                std::string(b) + "' at " + describe_pairs(key));
  }
  const JointTable table = joint_count_table(joint->repr);
  return math::mutual_information(table.counts, table.total);
}

Result<CondMutualInfoResult> execute_conditional_mutual_info(const storage::Database& database,
                                                             std::string_view a,
                                                             std::string_view b,
                                                             std::string_view dimension,
                                                             const core::DimensionKey& further) {
  if (find_declared_pair(database.meta().schema, a, b) == nullptr) {
    return fail(undeclared_pair(a, b));
  }
  const std::set<std::string> values = database.dimension_values(dimension);
  if (values.empty()) {
    return fail(ErrorCode::NotFound,
                "no values found for dimension '" + std::string(dimension) + "'");
  }

  CondMutualInfoResult result;
  result.dimension = std::string(dimension);
  for (const std::string& value : values) {
    core::DimensionKey key{{std::string(dimension), value}};
    for (const auto& [name, v] : further) key[name] = v;
    const core::JointDistributionObject* joint = database.get_joint_distribution(a, b, key);
    if (joint == nullptr) continue;
    const JointTable table = joint_count_table(joint->repr);
    if (table.total == 0) continue;
    result.per_value.push_back({value, math::mutual_information(table.counts, table.total),
                                math::normalized_mutual_information(table.counts, table.total),
                                math::cramers_v(table.counts, table.total), table.total});
  }
  if (result.per_value.empty()) {
    return fail(ErrorCode::NotFound,
                "no joint distributions found across dimension '" + std::string(dimension) + "'");
  }
  for (const DimensionMI& entry : result.per_value) {
    result.total_samples = math::saturating_add(result.total_samples, entry.samples);
  }
  const double s = static_cast<double>(result.total_samples);
  for (const DimensionMI& entry : result.per_value) {
    result.cmi += (static_cast<double>(entry.samples) / s) * entry.mi;
  }
  return result;
}

}  // namespace vorn::query
