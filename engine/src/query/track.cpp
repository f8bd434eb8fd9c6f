#include "query/track.h"

#include <algorithm>
#include <charconv>
#include <compare>
#include <deque>
#include <map>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "query/compare.h"
#include "query/planner.h"
#include "query/time_period.h"

namespace vorn::query {
namespace {

constexpr double kFlatIqr = 1e-12;

// Fixed-point text with four decimals, as the drift message shows its threshold.
std::string fixed4(double value) {
  char buffer[400];  // room for the largest double written without exponent
  const auto end =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 4);
  return std::string(buffer, end.ptr);
}

bool holds_pairs_except_time(const core::DimensionKey& key, const core::DimensionKey& slice) {
  for (const auto& [name, value] : slice) {
    if (name == kTimeDimension) continue;
    const auto it = key.find(name);
    if (it == key.end() || it->second != value) return false;
  }
  return true;
}

// A label's roll-up from the roll-up cache while its contributors are unchanged, so a repeated
// TRACK reads only their versions; else summed and kept there.
PlannedSide cached_roll_up(const storage::Database& database, QueryCache& cache, SlicePlan plan,
                           const core::DimensionKey& slice) {
  SideState state = side_state(database, plan, slice);
  RollUpKey key{state.id, *state.rollup};
  if (const auto merged = cache.rollups().get(key)) {
    return PlannedSide{std::move(plan), std::move(state), *merged};
  }
  PlannedSide side = summed_side(database, std::move(plan), slice);
  cache.rollups().put(std::move(key),
                      std::make_shared<const core::DistributionObject>(*side.summed));
  return side;
}

// A roll-up summed in the scan, kept in the roll-up cache for a repeated TRACK.
PlannedSide kept_roll_up(QueryCache& cache, SlicePlan plan, const core::DimensionKey& slice,
                         RollUpSum sum) {
  PlannedSide side = summed_side(std::move(plan), slice, std::move(sum));
  cache.rollups().put(RollUpKey{side.state.id, *side.state.rollup},
                      std::make_shared<const core::DistributionObject>(*side.summed));
  return side;
}

// Objects inside the slice and the bounds, grouped by their time value or the period holding it.
// Fed either by the scan that builds the time postings (objects in storage order, each summed into
// its label as it comes) or by cached postings (one time value's objects after another).
class TimeGroups {
 public:
  struct Group {
    std::vector<std::size_t> positions;  // storage order
    std::optional<RollUpSum> sum;        // only when grouped in the scan
  };
  // Where the objects of one time value go: nowhere (out of bounds), a group, or the error of a
  // value no period holds.
  struct Destination {
    Group* group = nullptr;
    const Error* error = nullptr;
    explicit operator bool() const { return group || error; }
  };

  TimeGroups(const core::DimensionKey& slice, const std::optional<std::string>& from,
             const std::optional<std::string>& to, const std::optional<Period>& period)
      : slice_(slice),
        filtered_(std::ranges::any_of(
            slice, [](const auto& pair) { return pair.first != kTimeDimension; })),
        from_(from),
        to_(to),
        period_(period) {}

  Destination route(std::string_view t, bool summed) {
    if ((from_ && t < *from_) || (to_ && t > *to_)) return {};
    if (!period_) return {open(std::string(t), summed), nullptr};
    auto label = period_of(t, *period_);
    if (!label) return {nullptr, &errors_.emplace_back(std::move(label.error()))};
    return {open(std::move(*label), summed), nullptr};
  }

  void take(const Destination& d, std::size_t position, const core::DistributionObject& object) {
    if (!d) return;
    if (filtered_ && !holds_pairs_except_time(object.dimension_key, slice_)) return;
    if (d.error) {
      // Of several values no period holds, the one met first in storage order fails the query.
      if (!error_ || position < error_->first) error_.emplace(position, d.error);
      return;
    }
    d.group->positions.push_back(position);
    if (d.group->sum) d.group->sum->add(object);
  }

  // One time value's objects at once, as postings list them.
  void take_all(const Destination& d, const std::vector<std::size_t>& positions,
                const std::vector<core::DistributionObject>& all) {
    if (!d) return;
    if (!filtered_ && d.group && !d.group->sum) {
      d.group->positions.insert(d.group->positions.end(), positions.begin(), positions.end());
      return;
    }
    for (std::size_t position : positions) take(d, position, all[position]);
  }

  // A period fed by postings gathers several time values' lists one after another.
  void restore_storage_order() {
    if (!period_) return;
    for (auto& [label, group] : by_label_) std::ranges::sort(group.positions);
  }

  std::optional<Error> error() const {
    if (!error_) return std::nullopt;
    return *error_->second;
  }
  std::map<std::string, Group>& by_label() { return by_label_; }

 private:
  Group* open(std::string label, bool summed) {
    Group& group = by_label_[std::move(label)];
    if (summed && !group.sum) group.sum.emplace();
    return &group;
  }

  const core::DimensionKey& slice_;
  bool filtered_;
  const std::optional<std::string>& from_;
  const std::optional<std::string>& to_;
  const std::optional<Period>& period_;
  std::map<std::string, Group> by_label_;
  std::deque<Error> errors_;  // by time value; a deque keeps them in place
  std::optional<std::pair<std::size_t, const Error*>> error_;
};

}  // namespace

double drift_threshold(std::vector<double> drift) {
  if (drift.empty()) return 0.0;
  std::ranges::sort(drift, [](double x, double y) { return std::strong_order(x, y) < 0; });
  const std::size_t n = drift.size();
  const double q1 = drift[n / 4];
  const double median = drift[n / 2];
  const double q3 = drift[3 * n / 4];
  const double iqr = q3 - q1;
  return iqr < kFlatIqr ? 3.0 * median : q3 + 1.5 * iqr;
}

Result<TrackResult> execute_track(const storage::Database& database, QueryCache& cache,
                                  std::string_view variable, const DimensionPairs& pairs,
                                  const std::optional<std::string>& from,
                                  const std::optional<std::string>& to,
                                  const std::optional<std::string>& granularity) {
  std::optional<Period> period;
  if (granularity) {
    VORN_ASSIGN_OR_RETURN(period, parse_period(*granularity));
  }
  const auto& all = database.data().distributions;
  const core::DimensionKey slice = to_dimension_key(pairs);

  const std::string time_name(kTimeDimension);
  TimeGroups groups(slice, from, to, period);
  // When the time postings have to be built, each object is grouped (and summed into its label)
  // in that same scan, so a first TRACK reads every object once.
  std::vector<TimeGroups::Destination> destinations;
  const PostingsVisitor visit = [&](std::size_t position, const core::DistributionObject& object,
                                    std::size_t number, std::string_view t) {
    if (number == destinations.size()) destinations.push_back(groups.route(t, true));
    groups.take(destinations[number], position, object);
  };
  const auto postings = dimension_postings(database, variable, time_name, cache.postings(), &visit);
  if (destinations.empty()) {
    // The postings were cached: the objects come by time value from them, so a repeated TRACK
    // does not read every object's key again.
    for (const auto& [t, positions] : postings->by_value) {
      groups.take_all(groups.route(t, false), *positions, all);
    }
    groups.restore_storage_order();
  }
  if (auto error = groups.error()) return fail(std::move(*error));
  std::map<std::string, TimeGroups::Group>& by_label = groups.by_label();

  TrackResult result;
  // Each label's slice, planned and summed once here (or taken from the roll-up cache); the drift
  // between consecutive ones goes through the compare cache as a COMPARE of the two slices would,
  // without planning and summing them again. Periods are sums no stored state identifies, so they
  // are compared uncached.
  std::vector<PlannedSide> sides;
  std::vector<core::DistributionObject> periods;
  for (auto& [label, gathered] : by_label) {
    // Labels whose objects all lie outside the slice.
    if (gathered.positions.empty()) continue;
    // The slice the drift compares: the object keyed exactly by the pairs at this time value,
    // or else the sum of the objects inside, which are the ones collected for the label.
    SlicePlan plan{false,
                   std::make_shared<const std::vector<std::size_t>>(std::move(gathered.positions))};
    if (period) {
      periods.push_back(gathered.sum ? std::move(*gathered.sum).finish()
                                     : materialize(database, plan));
    } else {
      DimensionPairs side = pairs;
      side.insert_or_assign(time_name, label);
      const core::DimensionKey key = to_dimension_key(side);
      if (auto exact = exact_plan(database, variable, key)) {
        sides.push_back(summed_side(database, std::move(*exact), key));
      } else if (gathered.sum) {
        sides.push_back(kept_roll_up(cache, std::move(plan), key, std::move(*gathered.sum)));
      } else {
        sides.push_back(cached_roll_up(database, cache, std::move(plan), key));
      }
    }
    const core::DistributionObject& summed = period ? periods.back() : *sides.back().summed;
    result.labels.push_back(label);
    result.entropies.push_back(summed.entropy);
    result.points.push_back(TrackPoint{std::string(variable) + "|" + label, summed.sample_count,
                                       summed.entropy, summed.version});
  }

  for (std::size_t j = 1; j < result.labels.size(); ++j) {
    VORN_ASSIGN_OR_RETURN(const CompareResult r,
                          period ? compare_distributions(periods[j - 1], periods[j])
                                 : compare_planned(database, cache, sides[j - 1], sides[j]));
    result.drift.push_back(r.jsd);
  }
  if (result.drift.empty()) return result;

  const double threshold = drift_threshold(result.drift);
  for (std::size_t j = 0; j < result.drift.size(); ++j) {
    if (result.drift[j] > threshold && threshold > 0.0) {
      result.events.push_back(DriftEvent{
          result.labels[j], result.labels[j + 1],
          "drift exceeded threshold " + fixed4(threshold) + " (IQR-based)", result.drift[j]});
    }
  }
  return result;
}

}  // namespace vorn::query
