/*
 * Reads dependence measures from the stored joint distributions. joint_count_table turns any joint
 * representation into a count table. joint_at_slice resolves a slice to the stored joint with
 * exactly that key, or else to the cell-wise saturating sum of the pair's joints whose keys hold
 * the slice. The two execute functions first require the schema to declare the pair, then measure
 * the resolved tables.
 */
#include "query/mutual_info.h"

#include <set>
#include <string>
#include <type_traits>
#include <variant>

#include "math/cramers_v.h"
#include "math/mutual_info.h"
#include "math/saturating.h"
#include "query/planner.h"
#include "query/reference.h"

namespace vorn::query {

JointTable joint_count_table(const core::JointRepr& repr) {
  return std::visit(
      [](const auto& r) {
        using T = std::decay_t<decltype(r)>;
        JointTable out;
        // The total comes from the representation's stored count and is not recomputed from the
        // cells.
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
          // Any representation other than ConditionalHistograms already carries its table as
          // `counts`, which is copied whole.
          out.counts = r.counts;
        }
        return out;
      },
      repr);
}

namespace {

// True when every dimension of `slice` appears in `key` with the same value, and `key` may carry
// more. For example, {region:eu, year:2020} holds {region:eu} but not {region:us}. An empty slice
// is held by every key.
bool holds_slice(const core::DimensionKey& key, const core::DimensionKey& slice) {
  for (const auto& [name, value] : slice) {
    const auto it = key.find(name);
    if (it == key.end() || it->second != value) return false;
  }
  return true;
}

// Same number of rows and the same length row by row, so the two tables can be added cell by cell.
bool same_shape(const math::CountTable& x, const math::CountTable& y) {
  if (x.size() != y.size()) return false;
  for (std::size_t i = 0; i < x.size(); ++i) {
    if (x[i].size() != y[i].size()) return false;
  }
  return true;
}

}  // namespace

std::optional<SliceJoint> joint_at_slice(const storage::Database& database, std::string_view a,
                                         std::string_view b, const core::DimensionKey& slice) {
  // An exact key match is used alone, with one contributor, and no summing is done.
  if (const auto* exact = database.get_joint_distribution(a, b, slice)) {
    return SliceJoint{joint_count_table(exact->repr), 1};
  }
  // Stored joints keep their names in ascending byte order, so the requested pair is ordered the
  // same way before it is compared with `joint.variables`.
  const std::pair<std::string, std::string> ordered =
      a <= b ? std::pair{std::string(a), std::string(b)}
             : std::pair{std::string(b), std::string(a)};
  std::optional<SliceJoint> sum;
  for (const core::JointDistributionObject& joint : database.data().joints) {
    if (joint.variables != ordered || !holds_slice(joint.dimension_key, slice)) continue;
    JointTable table = joint_count_table(joint.repr);
    // The first matching table seeds the sum, and its shape becomes the one later tables must
    // match.
    if (!sum) {
      sum = SliceJoint{std::move(table), 1};
      continue;
    }
    // Every joint of a pair is built from the same two definitions; a table of another shape
    // cannot be added cell by cell and is left out.
    if (!same_shape(sum->table.counts, table.counts)) continue;
    for (std::size_t i = 0; i < table.counts.size(); ++i) {
      for (std::size_t j = 0; j < table.counts[i].size(); ++j) {
        // Saturating addition clamps at the largest count instead of wrapping when many large
        // joints are summed.
        sum->table.counts[i][j] = math::saturating_add(sum->table.counts[i][j], table.counts[i][j]);
      }
    }
    sum->table.total = math::saturating_add(sum->table.total, table.total);
    ++sum->contributors;
  }
  return sum;
}

// The returned pointer refers into `schema` and stays valid only while its joint list is
// unchanged.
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
  return Error(ErrorCode::Schema, "no joint distribution defined for '" + std::string(a) +
                                      "' and '" + std::string(b) + "'; call define_joint() first");
}

}  // namespace

Result<double> execute_mutual_info(const storage::Database& database, std::string_view a,
                                   std::string_view b, const QueryReference& reference) {
  const core::DimensionKey key = to_dimension_key(reference.dimensions);
  // The declaration is checked before any lookup, so an undeclared pair gives a Schema error even
  // when joints for it are stored.
  if (find_declared_pair(database.meta().schema, a, b) == nullptr) {
    return fail(undeclared_pair(a, b));
  }
  const std::optional<SliceJoint> joint = joint_at_slice(database, a, b, key);
  if (!joint) {
    return fail(ErrorCode::NotFound, "joint distribution not found for '" + std::string(a) +
                                         "' and '" + std::string(b) + "' at " +
                                         describe_pairs(key));
  }
  return math::mutual_information(joint->table.counts, joint->table.total);
}

Result<CondMutualInfoResult> execute_conditional_mutual_info(const storage::Database& database,
                                                             std::string_view a, std::string_view b,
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
    // A pair in `further` on `dimension` itself overwrites `value` here. Dimensions named in
    // neither are summed by joint_at_slice.
    core::DimensionKey key{{std::string(dimension), value}};
    for (const auto& [name, v] : further) key[name] = v;
    const std::optional<SliceJoint> joint = joint_at_slice(database, a, b, key);
    if (!joint) continue;
    const JointTable& table = joint->table;
    // Values without a joint, or whose joint has no samples, are left out of both per_value and
    // the weighted mean.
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
  // Every kept entry has samples > 0, so `s` is never zero. For example, samples 30 and 10 with mi
  // 0.5 and 1.0 give cmi = 0.75·0.5 + 0.25·1.0 = 0.625.
  const double s = static_cast<double>(result.total_samples);
  for (const DimensionMI& entry : result.per_value) {
    result.cmi += (static_cast<double>(entry.samples) / s) * entry.mi;
  }
  return result;
}

}  // namespace vorn::query
