#include "query/track.h"

#include <algorithm>
#include <compare>
#include <charconv>
#include <unordered_map>
#include <span>
#include <utility>
#include <vector>

#include "query/compare.h"
#include "query/planner.h"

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

bool contains_key(const core::DimensionKey& key, const core::DimensionKey& wanted) {
  for (const auto& [name, value] : wanted) {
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
                                  const std::optional<std::string>& to) {
  const auto& all = database.data().distributions;
  const std::span<const std::size_t> of_variable = database.positions_of_variable(variable);
  const core::DimensionKey slice = to_dimension_key(pairs);

  const std::string time_name(kTimeDimension);
  // Every object inside the slice, grouped by its time value, in storage order.
  struct AtTime {
    std::vector<std::size_t> positions;
    std::size_t widest_key = 0;
  };
  std::unordered_map<std::string, AtTime> by_time;
  for (std::size_t position : of_variable) {
    const core::DimensionKey& key = all[position].dimension_key;
    if (!holds_pairs_except_time(key, slice)) continue;
    const auto time = key.find(time_name);
    if (time == key.end()) continue;
    const std::string& t = time->second;
    if ((from && t < *from) || (to && t > *to)) continue;
    AtTime& at = by_time[t];
    at.positions.push_back(position);
    at.widest_key = std::max(at.widest_key, key.size());
  }
  std::vector<const std::pair<const std::string, AtTime>*> ordered;
  ordered.reserve(by_time.size());
  for (const auto& entry : by_time) ordered.push_back(&entry);
  std::ranges::sort(ordered, {},
                    [](const auto* entry) -> const std::string& { return entry->first; });

  TrackResult result;
  std::vector<DimensionPairs> sides;
  for (const auto* entry : ordered) {
    const std::string& t = entry->first;
    const AtTime& at = entry->second;
    // The first object holding the whole key of the last object seen at t. Any such object has
    // time t and matches the slice, so it is among the objects at t; when none of them has a
    // wider key, only the last object itself can hold it (keys are unique per variable).
    const core::DistributionObject* found = &all[at.positions.back()];
    if (at.widest_key > found->dimension_key.size()) {
      for (std::size_t position : at.positions) {
        if (contains_key(all[position].dimension_key, found->dimension_key)) {
          found = &all[position];
          break;
        }
      }
    }
    result.labels.push_back(t);
    result.entropies.push_back(found->entropy);
    result.points.push_back(TrackPoint{std::string(variable) + "|" + t, found->sample_count,
                                       found->entropy, found->version});

    DimensionPairs side = pairs;
    side.insert_or_assign(time_name, t);
    sides.push_back(std::move(side));
  }

  for (std::size_t j = 1; j < sides.size(); ++j) {
    VORN_ASSIGN_OR_RETURN(const CompareResult r,
                          execute_compare(database, cache, variable, sides[j - 1], sides[j]));
    result.drift.push_back(r.jsd);
  }
  if (result.drift.empty()) return result;

  const double threshold = drift_threshold(result.drift);
  for (std::size_t j = 0; j < result.drift.size(); ++j) {
    if (result.drift[j] > threshold && threshold > 0.0) {
      result.events.push_back(
          DriftEvent{result.labels[j], result.labels[j + 1],
                     "drift exceeded threshold " + fixed4(threshold) + " (IQR-based)",
                     result.drift[j]});
    }
  }
  return result;
}

}  // namespace vorn::query
