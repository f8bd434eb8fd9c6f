#include "query/track.h"

#include <algorithm>
#include <charconv>
#include <compare>
#include <map>
#include <memory>
#include <span>
#include <string_view>
#include <unordered_map>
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
  const std::span<const std::size_t> of_variable = database.positions_of_variable(variable);
  const core::DimensionKey slice = to_dimension_key(pairs);

  const std::string time_name(kTimeDimension);
  // Every object inside the slice, grouped by its time value (or the period holding it), in
  // storage order.
  std::map<std::string, std::vector<std::size_t>> by_label;
  // Each distinct time value's list in `by_label`, so that the ordered map and the period are
  // consulted once per time value rather than once per object.
  std::unordered_map<std::string_view, std::vector<std::size_t>*> list_of_time;
  for (std::size_t position : of_variable) {
    const core::DimensionKey& key = all[position].dimension_key;
    if (!holds_pairs_except_time(key, slice)) continue;
    const auto time = key.find(time_name);
    if (time == key.end()) continue;
    const std::string& t = time->second;
    if ((from && t < *from) || (to && t > *to)) continue;
    auto known = list_of_time.find(t);
    if (known == list_of_time.end()) {
      std::vector<std::size_t>* list = nullptr;
      if (period) {
        VORN_ASSIGN_OR_RETURN(std::string label, period_of(t, *period));
        list = &by_label[std::move(label)];
      } else {
        list = &by_label[t];
      }
      known = list_of_time.emplace(t, list).first;
    }
    known->second->push_back(position);
  }

  TrackResult result;
  // Each label's slice, planned and summed once here; the drift between consecutive ones goes
  // through the compare cache as a COMPARE of the two slices would, without planning and summing
  // them again. Periods are sums no stored state identifies, so they are compared uncached.
  std::vector<PlannedSide> sides;
  std::vector<core::DistributionObject> periods;
  for (const auto& [label, positions] : by_label) {
    // The slice the drift compares: the object keyed exactly by the pairs at this time value,
    // or else the sum of the objects inside, which are the ones collected for the label.
    SlicePlan plan{false, std::make_shared<const std::vector<std::size_t>>(positions)};
    if (period) {
      periods.push_back(materialize(database, plan));
    } else {
      DimensionPairs side = pairs;
      side.insert_or_assign(time_name, label);
      const core::DimensionKey key = to_dimension_key(side);
      for (std::size_t position : positions) {
        if (all[position].dimension_key == key) {
          plan = SlicePlan{true, std::make_shared<const std::vector<std::size_t>>(1, position)};
          break;
        }
      }
      PlannedSide planned = planned_side(database, plan, key);
      planned.summed = materialize(database, plan);
      sides.push_back(std::move(planned));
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
