#include "query/track.h"

#include <algorithm>
#include <charconv>
#include <compare>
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
  const bool filtered =
      std::ranges::any_of(slice, [&](const auto& pair) { return pair.first != time_name; });
  // Every object inside the slice, grouped by its time value (or the period holding it), in
  // storage order. When the time postings have to be built, each object is also summed into its
  // label in that same scan, so a first TRACK reads every object once.
  struct Gathered {
    std::vector<std::size_t> positions;
    std::optional<RollUpSum> sum;
  };
  std::map<std::string, Gathered> by_label;
  // A time value no period holds fails the query; of several, the one met first in storage order.
  std::optional<std::pair<std::size_t, Error>> period_error;
  const auto in_range = [&](std::string_view t) {
    return !((from && t < *from) || (to && t > *to));
  };

  // Where the objects of each time value go, fixed at its first object: nowhere (out of range),
  // a label, or the error of a value no period holds.
  struct Destination {
    Gathered* gathered = nullptr;
    std::optional<Error> error;
  };
  std::vector<Destination> destinations;
  const PostingsVisitor visit = [&](std::size_t position, const core::DistributionObject& object,
                                    std::size_t number, std::string_view t) {
    if (number == destinations.size()) {
      Destination& d = destinations.emplace_back();
      if (in_range(t)) {
        auto label = period ? period_of(t, *period) : Result<std::string>(std::string(t));
        if (label) {
          d.gathered = &by_label[*label];
          if (!d.gathered->sum) d.gathered->sum.emplace();
        } else {
          d.error = std::move(label.error());
        }
      }
    }
    const Destination& d = destinations[number];
    if (!d.gathered && !d.error) return;
    if (filtered && !holds_pairs_except_time(object.dimension_key, slice)) return;
    if (d.error) {
      if (!period_error) period_error.emplace(position, *d.error);
      return;
    }
    d.gathered->positions.push_back(position);
    d.gathered->sum->add(object);
  };
  const auto postings = dimension_postings(database, variable, time_name, cache.postings(), &visit);
  if (destinations.empty()) {
    // The postings were cached: the objects come by time value from them, so a repeated TRACK
    // does not read every object's key again.
    std::vector<std::size_t> inside;
    for (const auto& [t, positions] : postings->by_value) {
      if (!in_range(t)) continue;
      if (!filtered) {
        inside.assign(positions->begin(), positions->end());
      } else {
        inside.clear();
        for (std::size_t position : *positions) {
          if (holds_pairs_except_time(all[position].dimension_key, slice)) {
            inside.push_back(position);
          }
        }
      }
      if (inside.empty()) continue;
      if (!period) {
        by_label[t].positions = inside;
        continue;
      }
      auto label = period_of(t, *period);
      if (!label) {
        if (!period_error || inside.front() < period_error->first) {
          period_error.emplace(inside.front(), std::move(label.error()));
        }
        continue;
      }
      std::vector<std::size_t>& list = by_label[*label].positions;
      list.insert(list.end(), inside.begin(), inside.end());
    }
    // A period gathers several time values' lists.
    if (period) {
      for (auto& [label, gathered] : by_label) std::ranges::sort(gathered.positions);
    }
  }
  if (period_error) return fail(std::move(period_error->second));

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
