#include "query/planner.h"

#include <algorithm>
#include <span>
#include <type_traits>
#include <utility>
#include <variant>

#include "math/saturating.h"

namespace vorn::query {
namespace {

bool inside_slice(const core::DimensionKey& key, const core::DimensionKey& slice) {
  for (const auto& [name, value] : slice) {
    const auto it = key.find(name);
    if (it == key.end() || it->second != value) return false;
  }
  return true;
}

// The stored object whose key is exactly `slice`. The index text can collide for names holding
// its separators, so the object found is checked before it is trusted.
const core::DistributionObject* exact_object(const storage::Database& database,
                                             std::string_view variable,
                                             const core::DimensionKey& slice) {
  const auto id = database.index().get(variable, slice);
  if (!id) return nullptr;
  const core::DistributionObject* object = database.distribution_by_id(*id);
  if (!object || object->variable != variable || object->dimension_key != slice) return nullptr;
  return object;
}

// A memo entry is only trusted while the variable's object list still starts with what it saw.
bool memo_fits(const storage::Database& database, std::span<const std::size_t> of_variable,
               const SliceCandidates& memo) {
  if (memo.scanned > of_variable.size()) return false;
  if (memo.scanned == 0) return true;
  const std::size_t position = of_variable[memo.scanned - 1];
  const auto& all = database.data().distributions;
  return position < all.size() && all[position].id == memo.last_scanned_id;
}

// Sums saturate: a wrapped count would turn a huge slice into a tiny one.
template <class Repr>
void add_counts(Repr& into, const Repr& from) {
  if constexpr (std::is_same_v<Repr, core::Histogram>) {
    const std::size_t n = std::min(into.bin_counts.size(), from.bin_counts.size());
    for (std::size_t i = 0; i < n; ++i) into.bin_counts[i] = math::saturating_add(into.bin_counts[i], from.bin_counts[i]);
  } else {
    const std::size_t n = std::min(into.counts.size(), from.counts.size());
    for (std::size_t i = 0; i < n; ++i) into.counts[i] = math::saturating_add(into.counts[i], from.counts[i]);
    into.unknown_count = math::saturating_add(into.unknown_count, from.unknown_count);
  }
  into.total_count = math::saturating_add(into.total_count, from.total_count);
}

}  // namespace

std::string describe_pairs(const core::DimensionKey& pairs) {
  std::string out = "{";
  for (const auto& [name, value] : pairs) {
    if (out.size() > 1) out += ", ";
    out += '"' + name + "\": \"" + value + '"';
  }
  out += '}';
  return out;
}

core::DimensionKey to_dimension_key(const DimensionPairs& dimensions) {
  return core::DimensionKey(dimensions.begin(), dimensions.end());
}

Result<SlicePlan> plan_slice(const storage::Database& database, std::string_view variable,
                             const core::DimensionKey& slice, SliceCache* memo) {
  const auto& all = database.data().distributions;
  if (const core::DistributionObject* object = exact_object(database, variable, slice)) {
    const auto position = static_cast<std::size_t>(object - all.data());
    return SlicePlan{true, std::make_shared<const std::vector<std::size_t>>(1, position)};
  }

  const std::span<const std::size_t> of_variable = database.positions_of_variable(variable);
  std::shared_ptr<const SliceCandidates> known;
  SliceCacheKey memo_key;
  if (memo) {
    memo_key = SliceCacheKey{std::string(variable), slice};
    known = memo->get(memo_key);
    if (known && !memo_fits(database, of_variable, *known)) known = nullptr;
  }

  std::shared_ptr<const SliceCandidates> candidates = known;
  if (!known || known->scanned < of_variable.size()) {
    auto grown = std::make_shared<SliceCandidates>();
    if (known) grown->positions = known->positions;
    for (std::size_t i = known ? known->scanned : 0; i < of_variable.size(); ++i) {
      const std::size_t position = of_variable[i];
      if (inside_slice(all[position].dimension_key, slice)) grown->positions.push_back(position);
    }
    grown->scanned = of_variable.size();
    grown->last_scanned_id = of_variable.empty() ? 0 : all[of_variable.back()].id;
    candidates = grown;
    if (memo) memo->put(std::move(memo_key), candidates);
  }

  if (candidates->positions.empty()) {
    return fail("distribution not found for variable '" + std::string(variable) +
                "' and dimensions " + describe_pairs(slice));
  }
  return SlicePlan{false, std::shared_ptr<const std::vector<std::size_t>>(
                              candidates, &candidates->positions)};
}

core::DistributionObject materialize(const storage::Database& database, const SlicePlan& plan) {
  const auto& all = database.data().distributions;
  const std::vector<std::size_t>& positions = *plan.positions;
  core::DistributionObject merged = all[positions.front()];
  if (plan.exact) return merged;
  std::visit(
      [&](auto& into) {
        using Repr = std::decay_t<decltype(into)>;
        for (std::size_t i = 1; i < positions.size(); ++i) {
          if (const auto* from = std::get_if<Repr>(&all[positions[i]].repr)) add_counts(into, *from);
        }
      },
      merged.repr);
  merged.sample_count = core::total_count(merged.repr);
  merged.entropy = core::repr_entropy(merged.repr);
  return merged;
}

SideState side_state(const storage::Database& database, const SlicePlan& plan,
                     const core::DimensionKey& slice) {
  const auto& all = database.data().distributions;
  const core::DistributionObject& first = all[plan.positions->front()];
  SideState state{first.id, first.version, std::nullopt};
  if (plan.exact) return state;
  RollUpState rollup{slice, plan.positions->size(), 0};
  for (std::size_t position : *plan.positions) rollup.version_sum += all[position].version;
  state.rollup = std::move(rollup);
  return state;
}

Result<core::DistributionObject> resolve_distribution(const storage::Database& database,
                                                      std::string_view variable,
                                                      const DimensionPairs& dimensions) {
  VORN_ASSIGN_OR_RETURN(const SlicePlan plan,
                        plan_slice(database, variable, to_dimension_key(dimensions), nullptr));
  return materialize(database, plan);
}

}  // namespace vorn::query
