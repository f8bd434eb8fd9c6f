// Summing time values into coarser periods: daily values into ISO weeks, months or years,
// weekly values into ISO years, monthly values into years.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

namespace vorn::query {

enum class Period { Day, Week, Month, Year };

// "daily", "weekly", "monthly", "yearly" or "day", "week", "month", "year", in any ASCII case.
Result<Period> parse_period(std::string_view name);

// The period of `target` holding the time value, written as ingestion writes values of that
// granularity ("2024-03-15", "2024-W11", "2024-03", "2024"). Fails for a value that is not in
// one of those forms and for one no period of `target` holds (coarser, or weeks into months).
Result<std::string> period_of(std::string_view time, Period target);

}  // namespace vorn::query
