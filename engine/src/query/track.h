// Following one variable along the dimension named "time": entropy per time value, drift between
// consecutive values and outliers of that drift.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "query/cache.h"
#include "query/result_types.h"
#include "storage/database.h"

namespace vorn::query {

// The dimension track follows.
inline constexpr std::string_view kTimeDimension = "time";

// Outlier threshold of drift values (not empty): q3 + 1.5 IQR over the sorted values, or
// 3 x median when the IQR is below 1e-12.
double drift_threshold(std::vector<double> drift);

// Bounds are inclusive and compared byte-wise. Each label reports the slice its drift compares:
// `pairs` at that time value, other dimensions summed. With a granularity (see parse_period),
// time values are first summed into periods of it.
Result<TrackResult> execute_track(const storage::Database& database, QueryCache& cache,
                                  std::string_view variable, const DimensionPairs& pairs,
                                  const std::optional<std::string>& from,
                                  const std::optional<std::string>& to,
                                  const std::optional<std::string>& granularity = std::nullopt);

}  // namespace vorn::query
