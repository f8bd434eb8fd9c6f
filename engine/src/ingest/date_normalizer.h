// Reducing date dimension values to a day, ISO week, month or year.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vorn::ingest {

enum class Granularity { None, Daily, Weekly, Monthly, Yearly };

// The granularity named exactly "daily", "weekly", "monthly" or "yearly"; None for no name and
// for any other text (values then pass unchanged).
Granularity parse_granularity(const std::optional<std::string>& name);

// Appends the normalised form of `value`: the value itself unless it reads whole as
// "%Y-%m-%dT%H:%M:%S" or "%Y-%m-%d" (year of up to four digits, the other fields of one or two,
// a valid calendar date and time, the time optionally followed by a zone such as "Z" or
// "+02:00" that is not applied), which is then formatted as "%Y-%m-%d", "%G-W%V", "%Y-%m" or
// "%Y".
void append_normalized(std::string_view value, Granularity granularity, std::string& out);

std::string normalize_dimension_value(std::string_view value,
                                      const std::optional<std::string>& granularity);

}  // namespace vorn::ingest
