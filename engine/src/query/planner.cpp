#include "query/planner.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <iterator>
#include <span>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>

#include "math/saturating.h"
#include "query/walk_ahead.h"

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

// Postings are only trusted while the variable's object list is still the one they were built from
// (objects are only ever appended, so its length and last object tell).
bool postings_fit(const storage::Database& database, std::span<const std::size_t> of_variable,
                  const DimensionPostings& postings) {
  if (postings.scanned != of_variable.size()) return false;
  if (postings.scanned == 0) return true;
  const std::size_t position = of_variable.back();
  const auto& all = database.data().distributions;
  return position < all.size() && all[position].id == postings.last_scanned_id;
}

// Positions grouped by value, a group found by the hash of the value's bytes; the group of the
// previous object is tried first, as the objects of one value often lie one after another.
class ValueGroups {
 public:
  struct Group {
    std::string_view value;  // a view into a stored key, which outlives the walk
    std::vector<std::size_t> positions;
  };

  void add(std::string_view value, std::size_t position) {
    if (last_ >= groups_.size() || groups_[last_].value != value) last_ = find_or_add(value);
    groups_[last_].positions.push_back(position);
  }
  std::vector<Group>& groups() { return groups_; }

 private:
  std::size_t find_or_add(std::string_view value) {
    if (2 * (groups_.size() + 1) > slots_.size()) grow();
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t slot = std::hash<std::string_view>{}(value)&mask;; slot = (slot + 1) & mask) {
      const std::uint32_t held = slots_[slot];
      if (held == 0) {
        groups_.push_back({value, {}});
        slots_[slot] = static_cast<std::uint32_t>(groups_.size());
        return groups_.size() - 1;
      }
      if (groups_[held - 1].value == value) return held - 1;
    }
  }

  void grow() {
    slots_.assign(std::max<std::size_t>(64, 2 * slots_.size()), 0);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t g = 0; g < groups_.size(); ++g) {
      std::size_t slot = std::hash<std::string_view>{}(groups_[g].value) & mask;
      while (slots_[slot] != 0) slot = (slot + 1) & mask;
      slots_[slot] = static_cast<std::uint32_t>(g + 1);
    }
  }

  std::vector<Group> groups_;
  std::vector<std::uint32_t> slots_;  // group index + 1 by hash; 0 is free
  std::size_t last_ = 0;
};

std::shared_ptr<const DimensionPostings> build_postings(const storage::Database& database,
                                                        std::span<const std::size_t> of_variable,
                                                        const std::string& dimension) {
  const auto& all = database.data().distributions;
  ValueGroups lists;
  walk_keys(all, of_variable, [&](std::size_t position, const core::DistributionObject& object) {
    const core::DimensionKey& key = object.dimension_key.get();
    const auto it = key.find(dimension);
    if (it != key.end()) lists.add(it->second, position);
  });
  auto postings = std::make_shared<DimensionPostings>();
  postings->scanned = of_variable.size();
  postings->last_scanned_id = of_variable.empty() ? 0 : all[of_variable.back()].id;
  postings->by_value.reserve(lists.groups().size());
  for (auto& [value, positions] : lists.groups()) {
    postings->by_value.emplace(
        value, std::make_shared<const std::vector<std::size_t>>(std::move(positions)));
  }
  return postings;
}

std::shared_ptr<const DimensionPostings> postings_of(const storage::Database& database,
                                                     std::string_view variable,
                                                     std::span<const std::size_t> of_variable,
                                                     const std::string& dimension,
                                                     PostingsCache& cache) {
  PostingsKey key{std::string(variable), dimension};
  std::shared_ptr<const DimensionPostings> postings = cache.get(key);
  if (!postings || !postings_fit(database, of_variable, *postings)) {
    postings = build_postings(database, of_variable, dimension);
    cache.put(std::move(key), postings);
  }
  return postings;
}

// Positions of the variable's objects holding `value` for `dimension`, or null for none.
DimensionPostings::Positions lookup_postings(const storage::Database& database,
                                             std::string_view variable,
                                             std::span<const std::size_t> of_variable,
                                             const std::string& dimension, const std::string& value,
                                             PostingsCache& cache) {
  const auto postings = postings_of(database, variable, of_variable, dimension, cache);
  const auto it = postings->by_value.find(value);
  return it == postings->by_value.end() ? nullptr : it->second;
}

std::shared_ptr<const std::vector<std::size_t>> scan_slice(const storage::Database& database,
                                                           std::span<const std::size_t> of_variable,
                                                           const core::DimensionKey& slice) {
  const auto& all = database.data().distributions;
  auto positions = std::make_shared<std::vector<std::size_t>>();
  for (std::size_t position : of_variable) {
    if (inside_slice(all[position].dimension_key, slice)) positions->push_back(position);
  }
  return positions;
}

// Intersection of the posting lists of every pair; the lists are in storage order.
std::shared_ptr<const std::vector<std::size_t>> indexed_slice(
    const storage::Database& database, std::string_view variable,
    std::span<const std::size_t> of_variable, const core::DimensionKey& slice,
    PostingsCache& cache) {
  std::vector<DimensionPostings::Positions> lists;
  for (const auto& [dimension, value] : slice) {
    auto list = lookup_postings(database, variable, of_variable, dimension, value, cache);
    if (!list) return std::make_shared<const std::vector<std::size_t>>();
    lists.push_back(std::move(list));
  }
  std::ranges::sort(lists, {}, [](const auto& list) { return list->size(); });
  if (lists.size() == 1) return lists.front();
  std::vector<std::size_t> result = *lists.front();
  std::vector<std::size_t> next;
  for (std::size_t i = 1; i < lists.size() && !result.empty(); ++i) {
    next.clear();
    std::ranges::set_intersection(result, *lists[i], std::back_inserter(next));
    result.swap(next);
  }
  return std::make_shared<const std::vector<std::size_t>>(std::move(result));
}

// Sums saturate: a wrapped count would turn a huge slice into a tiny one.
template <class Repr>
void add_counts(Repr& into, const Repr& from) {
  if constexpr (std::is_same_v<Repr, core::Histogram>) {
    const std::size_t n = std::min(into.bin_counts.size(), from.bin_counts.size());
    for (std::size_t i = 0; i < n; ++i) {
      into.bin_counts[i] = math::saturating_add(into.bin_counts[i], from.bin_counts[i]);
    }
  } else {
    const std::size_t n = std::min(into.counts.size(), from.counts.size());
    for (std::size_t i = 0; i < n; ++i) {
      into.counts[i] = math::saturating_add(into.counts[i], from.counts[i]);
    }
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

std::shared_ptr<const DimensionPostings> dimension_postings(const storage::Database& database,
                                                            std::string_view variable,
                                                            const std::string& dimension,
                                                            PostingsCache& cache) {
  return postings_of(database, variable, database.positions_of_variable(variable), dimension,
                     cache);
}

std::optional<SlicePlan> exact_plan(const storage::Database& database, std::string_view variable,
                                    const core::DimensionKey& slice) {
  const core::DistributionObject* object = exact_object(database, variable, slice);
  if (!object) return std::nullopt;
  const auto position = static_cast<std::size_t>(object - database.data().distributions.data());
  return SlicePlan{true, std::make_shared<const std::vector<std::size_t>>(1, position)};
}

Result<SlicePlan> plan_slice(const storage::Database& database, std::string_view variable,
                             const core::DimensionKey& slice, PostingsCache* postings) {
  if (auto exact = exact_plan(database, variable, slice)) return std::move(*exact);
  const std::span<const std::size_t> of_variable = database.positions_of_variable(variable);
  std::shared_ptr<const std::vector<std::size_t>> positions;
  if (slice.empty()) {
    positions =
        std::make_shared<const std::vector<std::size_t>>(of_variable.begin(), of_variable.end());
  } else if (postings) {
    positions = indexed_slice(database, variable, of_variable, slice, *postings);
  } else {
    positions = scan_slice(database, of_variable, slice);
  }
  if (positions->empty()) {
    return fail(ErrorCode::NotFound, "distribution not found for variable '" +
                                         std::string(variable) + "' and dimensions " +
                                         describe_pairs(slice));
  }
  return SlicePlan{false, std::move(positions)};
}

core::DistributionObject materialize(const storage::Database& database, const SlicePlan& plan,
                                     std::uint64_t* version_sum) {
  const auto& all = database.data().distributions;
  const std::vector<std::size_t>& positions = *plan.positions;
  core::DistributionObject merged = all[positions.front()];
  if (version_sum) *version_sum = merged.version;
  if (plan.exact) return merged;
  std::visit(
      [&](auto& into) {
        using Repr = std::decay_t<decltype(into)>;
        const auto rest = std::span<const std::size_t>(positions).subspan(1);
        walk_counts(all, rest, [&](std::size_t, const core::DistributionObject& object) {
          if (version_sum) *version_sum += object.version;
          const auto* from = std::get_if<Repr>(&object.repr);
          if (from) add_counts(into, *from);
        });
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
  walk_versions(all, *plan.positions, [&](std::size_t, const core::DistributionObject& object) {
    rollup.version_sum += object.version;
  });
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
