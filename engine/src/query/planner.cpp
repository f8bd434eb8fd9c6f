/*
 * Decides which stored distribution objects answer a variable and slice, and sums them. plan_slice
 * first tries the one object keyed exactly by the slice; otherwise it collects the variable's
 * positions inside the slice, either by a full scan or by intersecting cached per-dimension
 * posting lists. postings_of rebuilds those lists whenever postings_fit finds that the variable's
 * object list has grown. materialize and side_state then walk the planned positions to produce the
 * summed object or the version state that identifies it. Positions index
 * database.data().distributions and hold only while it is unchanged.
 */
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

// Every pair of `slice` must appear in `key` with the same value; extra names in `key` are
// allowed, and an empty slice matches every key.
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
  // The indexed id is rechecked against the object's own variable and key, so a colliding index
  // entry yields null rather than a wrong object.
  if (!object || object->variable != variable || object->dimension_key != slice) return nullptr;
  return object;
}

// Postings are only trusted while the variable's object list is still the one they were built from
// (objects are only ever appended, so its length and last object tell).
bool postings_fit(const storage::Database& database, std::span<const std::size_t> of_variable,
                  const DimensionPostings& postings) {
  // A differing count means objects were appended since the postings were built.
  if (postings.scanned != of_variable.size()) return false;
  if (postings.scanned == 0) return true;
  const std::size_t position = of_variable.back();
  const auto& all = database.data().distributions;
  // The last position must still be in range and hold the same id it held when scanned.
  return position < all.size() && all[position].id == postings.last_scanned_id;
}

// The value `dimension` takes in `key`, or null. A key holds a few names, which mostly differ in
// length: comparing lengths first beats the tree's search, which compares bytes at every step.
const std::string* value_of(const core::DimensionKey& key, const std::string& dimension) {
  constexpr std::size_t kFewNames = 8;
  // Keys with more than eight names use the map's own search; smaller ones take the linear walk
  // below.
  if (key.size() > kFewNames) {
    const auto it = key.find(dimension);
    return it == key.end() ? nullptr : &it->second;
  }
  for (const auto& [name, value] : key) {
    if (name.size() == dimension.size() && name == dimension) return &value;
  }
  return nullptr;
}

// Positions grouped by value, a group found by the hash of the value's bytes. Objects come in
// storage order, where values run (one value's objects one after another) or cycle (the values
// in the same order again and again), so the previous object's group and the group that followed
// it last time are tried first.
class ValueGroups {
 public:
  struct Group {
    std::string_view value;  // a view into a stored key, which outlives the walk
    std::vector<std::size_t> positions;
  };

  // The number of the value's group.
  std::size_t add(std::string_view value, std::size_t position) {
    // With no groups yet, last_ is 0 and equals groups_.size(), so the first call goes through the
    // hash table.
    if (last_ >= groups_.size()) {
      last_ = find_or_add(value);
    } else if (groups_[last_].value != value) {
      // A value different from the previous object's: try the group that followed this one last
      // time. With values cycling a, b, c, a, b, ..., every step after the first round hits here.
      const std::uint32_t guess = next_[last_];
      if (guess != 0 && groups_[guess - 1].value == value) {
        last_ = guess - 1;
      } else {
        const std::size_t group = find_or_add(value);
        // Remember the successor so the next cycle skips the hash lookup.
        next_[last_] = static_cast<std::uint32_t>(group + 1);
        last_ = group;
      }
    }
    groups_[last_].positions.push_back(position);
    return last_;
  }
  std::vector<Group>& groups() { return groups_; }

 private:
  std::size_t find_or_add(std::string_view value) {
    // Keeps the table at most half full, so the probe below finds a free slot and ends. The first
    // lookup grows the empty table to 64 slots, and the 33rd group doubles it to 128.
    if (2 * (groups_.size() + 1) > slots_.size()) grow();
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t slot = std::hash<std::string_view>{}(value)&mask;; slot = (slot + 1) & mask) {
      const std::uint32_t held = slots_[slot];
      if (held == 0) {
        groups_.push_back({value, {}});
        next_.push_back(0);
        // Slots store the index plus one, so 0 can mark a free slot.
        slots_[slot] = static_cast<std::uint32_t>(groups_.size());
        return groups_.size() - 1;
      }
      if (groups_[held - 1].value == value) return held - 1;
    }
  }

  void grow() {
    // Sizes start at 64 and double, staying powers of two so `slot & mask` is a valid index; every
    // group is reinserted by probing.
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
  std::vector<std::uint32_t> next_;   // by group: the group index + 1 that followed it; 0 none
  // The group of the last added value; a repeat of that value appends to it without any lookup.
  std::size_t last_ = 0;
};

// Scans the variable's objects once, groups their positions by value of `dimension`, and records
// the count and last id that postings_fit later checks.
std::shared_ptr<const DimensionPostings> build_postings(const storage::Database& database,
                                                        std::span<const std::size_t> of_variable,
                                                        const std::string& dimension,
                                                        const PostingsVisitor* visit) {
  const auto& all = database.data().distributions;
  ValueGroups lists;
  const auto group = [&](std::size_t position, const core::DistributionObject& object) {
    const std::string* value = value_of(object.dimension_key.get(), dimension);
    if (!value) return;
    const std::size_t number = lists.add(*value, position);
    if (visit) (*visit)(position, object, number, *value);
  };
  // Picks the walk_keys instantiation by whether a visitor was given.
  if (visit) {
    walk_keys<true>(all, of_variable, group);
  } else {
    walk_keys<false>(all, of_variable, group);
  }
  auto postings = std::make_shared<DimensionPostings>();
  postings->scanned = of_variable.size();
  // With no objects the id is 0, but postings_fit returns on a count of 0 before reading it.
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
                                                     PostingsCache& cache,
                                                     const PostingsVisitor* visit = nullptr) {
  PostingsKey key{std::string(variable), dimension};
  std::shared_ptr<const DimensionPostings> postings = cache.get(key);
  // Rebuilt only when absent or stale, so `visit` is called on a rebuild and never on a cache hit.
  if (!postings || !postings_fit(database, of_variable, *postings)) {
    postings = build_postings(database, of_variable, dimension, visit);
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

// Used when no postings cache is given: each of the variable's objects is tested against the
// slice, keeping storage order.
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
    // A pair that no object holds makes the intersection empty at once.
    if (!list) return std::make_shared<const std::vector<std::size_t>>();
    lists.push_back(std::move(list));
  }
  // Shortest list first, so the running intersection starts small: lists of 5, 400 and 9000
  // positions are intersected in that order.
  std::ranges::sort(lists, {}, [](const auto& list) { return list->size(); });
  // A single pair returns the cached list itself, without copying.
  if (lists.size() == 1) return lists.front();
  std::vector<std::size_t> result = *lists.front();
  std::vector<std::size_t> next;
  for (std::size_t i = 1; i < lists.size() && !result.empty(); ++i) {
    next.clear();
    // set_intersection needs both inputs ordered alike, which storage order gives every list.
    std::ranges::set_intersection(result, *lists[i], std::back_inserter(next));
    result.swap(next);
  }
  return std::make_shared<const std::vector<std::size_t>>(std::move(result));
}

// Sums saturate: a wrapped count would turn a huge slice into a tiny one.
template <class Repr>
void add_counts(Repr& into, const Repr& from) {
  // Histograms sum bin counts; the other representation sums counts and unknown_count.
  if constexpr (std::is_same_v<Repr, core::Histogram>) {
    math::saturating_add_into(into.bin_counts, from.bin_counts);
  } else {
    math::saturating_add_into(into.counts, from.counts);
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
                                                            PostingsCache& cache,
                                                            const PostingsVisitor* visit) {
  return postings_of(database, variable, database.positions_of_variable(variable), dimension, cache,
                     visit);
}

std::optional<SlicePlan> exact_plan(const storage::Database& database, std::string_view variable,
                                    const core::DimensionKey& slice) {
  const core::DistributionObject* object = exact_object(database, variable, slice);
  if (!object) return std::nullopt;
  // Pointer difference turns the found object into its position in the distributions vector.
  const auto position = static_cast<std::size_t>(object - database.data().distributions.data());
  return SlicePlan{true, std::make_shared<const std::vector<std::size_t>>(1, position)};
}

Result<SlicePlan> plan_slice(const storage::Database& database, std::string_view variable,
                             const core::DimensionKey& slice, PostingsCache* postings) {
  // An exact stored object wins over summing, even when other objects also lie inside the slice.
  if (auto exact = exact_plan(database, variable, slice)) return std::move(*exact);
  const std::span<const std::size_t> of_variable = database.positions_of_variable(variable);
  std::shared_ptr<const std::vector<std::size_t>> positions;
  // An empty slice takes every object of the variable.
  if (slice.empty()) {
    positions =
        std::make_shared<const std::vector<std::size_t>>(of_variable.begin(), of_variable.end());
  } else if (postings) {
    positions = indexed_slice(database, variable, of_variable, slice, *postings);
  } else {
    positions = scan_slice(database, of_variable, slice);
  }
  // An empty plan is never returned, which materialize and side_state rely on when reading
  // front().
  if (positions->empty()) {
    return fail(ErrorCode::NotFound, "distribution not found for variable '" +
                                         std::string(variable) + "' and dimensions " +
                                         describe_pairs(slice));
  }
  return SlicePlan{false, std::move(positions)};
}

void RollUpSum::add(const core::DistributionObject& object) {
  // Each object is counted and its version summed, even one of a different kind that adds no
  // counts.
  ++contributors_;
  version_sum_ += object.version;
  if (!merged_) {
    merged_ = object;
    return;
  }
  std::visit(
      [&](auto& into) {
        using Repr = std::decay_t<decltype(into)>;
        if (const auto* from = std::get_if<Repr>(&object.repr)) add_counts(into, *from);
      },
      merged_->repr);
}

core::DistributionObject RollUpSum::finish() && {
  core::DistributionObject merged = std::move(*merged_);
  // Sample count and entropy come from the summed counts, replacing those copied from the first
  // contributor.
  merged.sample_count = core::total_count(merged.repr);
  merged.entropy = core::repr_entropy(merged.repr);
  return merged;
}

core::DistributionObject materialize(const storage::Database& database, const SlicePlan& plan,
                                     std::uint64_t* version_sum) {
  const auto& all = database.data().distributions;
  if (plan.exact) {
    const core::DistributionObject& object = all[plan.positions->front()];
    // An exact plan's version sum is just its single object's version.
    if (version_sum) *version_sum = object.version;
    return object;
  }
  RollUpSum sum;
  walk_counts(all, *plan.positions,
              [&](std::size_t, const core::DistributionObject& object) { sum.add(object); });
  if (version_sum) *version_sum = sum.version_sum();
  return std::move(sum).finish();
}

SideState side_state(const storage::Database& database, const SlicePlan& plan,
                     const core::DimensionKey& slice) {
  const auto& all = database.data().distributions;
  // The first position's id and version head the state for both kinds of plan.
  const core::DistributionObject& first = all[plan.positions->front()];
  SideState state{first.id, first.version, std::nullopt};
  if (plan.exact) return state;
  // A roll-up's state adds the slice, contributor count and summed versions, so appending a
  // contributor or raising a version changes it.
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
