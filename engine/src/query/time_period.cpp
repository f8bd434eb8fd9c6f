/*
 * Maps time-value texts onto coarser periods. parse_period looks a granularity name up in two name
 * tables that share the Period enum's order. period_of classifies the text by length and
 * separators into a source period and refuses a target it cannot reach. It then cuts the text
 * down, or for days into weeks computes the ISO week with the date library.
 */
#include "query/time_period.h"

#include <date/date.h>
#include <date/iso_week.h>

#include <array>

#include "core/ascii.h"

namespace vorn::query {
namespace {

// Both tables follow the order Day, Week, Month, Year of Period, so an index converts straight to
// and from the enum.
constexpr std::array<std::string_view, 4> kNames = {"daily", "weekly", "monthly", "yearly"};
constexpr std::array<std::string_view, 4> kUnits = {"day", "week", "month", "year"};

// Digits at [pos, pos + n) read as a number, or -1.
int digits(std::string_view s, std::size_t pos, std::size_t n) {
  int value = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    // A short text or a non-digit gives -1, which every caller treats as no match. At most four
    // digits are read, so the value cannot overflow.
    if (i >= s.size() || s[i] < '0' || s[i] > '9') return -1;
    value = value * 10 + (s[i] - '0');
  }
  return value;
}

void append_two(unsigned value, std::string& out) {
  // Writes the last two decimal digits zero-padded: 7 gives "07", 2024 gives "24".
  out += static_cast<char>('0' + value / 10 % 10);
  out += static_cast<char>('0' + value % 10);
}

}  // namespace

Result<Period> parse_period(std::string_view name) {
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    if (core::equals_ignoring_ascii_case(name, kNames[i]) ||
        core::equals_ignoring_ascii_case(name, kUnits[i])) {
      return static_cast<Period>(i);
    }
  }
  return fail("unknown granularity '" + std::string(name) +
              "'; expected daily, weekly, monthly or yearly");
}

Result<std::string> period_of(std::string_view time, Period target) {
  const int year = digits(time, 0, 4);
  Period source;
  int month = 0, day = 0;
  // The forms are told apart by length: 4 is "YYYY", 7 "YYYY-MM", 8 "YYYY-Www" and 10
  // "YYYY-MM-DD". The month and day read here are reused for the week computation below.
  if (year >= 0 && time.size() == 4) {
    source = Period::Year;
  } else if (year >= 0 && time.size() == 7 && time[4] == '-' && (month = digits(time, 5, 2)) >= 1 &&
             month <= 12) {
    source = Period::Month;
  } else if (year >= 0 && time.size() == 8 && time.substr(4, 2) == "-W" &&
             digits(time, 6, 2) >= 1 && digits(time, 6, 2) <= 53) {
    source = Period::Week;
  } else if (year >= 0 && time.size() == 10 && time[4] == '-' && time[7] == '-' &&
             (month = digits(time, 5, 2)) >= 1 && (day = digits(time, 8, 2)) >= 1 &&
             date::year_month_day{date::year{year}, date::month{static_cast<unsigned>(month)},
                                  date::day{static_cast<unsigned>(day)}}
                 .ok()) {
    // Reached only for a date that exists in the proleptic Gregorian calendar: "2024-02-29"
    // passes, while "2023-02-29" falls to the failure below.
    source = Period::Day;
  } else {
    return fail("time value '" + std::string(time) +
                "' is not a day, ISO week, month or year to sum into periods");
  }
  // Periods compare by enum order, finer before coarser, so a value can only be summed coarser.
  // Weeks cannot go into months, since a week may span two. "2024-W11" into Year passes; into
  // Month it fails.
  const bool reachable =
      source == target || (source < target && !(source == Period::Week && target == Period::Month));
  if (!reachable) {
    return fail("time value '" + std::string(time) + "' cannot be summed into " +
                std::string(kNames[static_cast<std::size_t>(target)]) + " periods");
  }
  if (source == target) return std::string(time);
  switch (target) {
    case Period::Year:
      // Every source form begins with its four-digit year.
      return std::string(time.substr(0, 4));
    case Period::Month:
      return std::string(time.substr(0, 7));
    case Period::Week: {
      // Only a day source reaches this point, so year, month and day were all set by the
      // classification. "2024-12-30" lies in ISO week 1 of 2025 and gives "2025-W01".
      const iso_week::year_weeknum_weekday iso{date::sys_days{
          date::year_month_day{date::year{year}, date::month{static_cast<unsigned>(month)},
                               date::day{static_cast<unsigned>(day)}}}};
      const int iso_year = static_cast<int>(iso.year());
      std::string out;
      // Only the first days of year 0000 fall in ISO year -1; write it as ingestion would.
      if (iso_year < 0) out += '-';
      const unsigned y = static_cast<unsigned>(iso_year < 0 ? -iso_year : iso_year);
      // The year is written as two two-digit halves, so year 5 gives "0005".
      append_two(y / 100, out);
      append_two(y % 100, out);
      out += "-W";
      append_two(static_cast<unsigned>(iso.weeknum()), out);
      return out;
    }
    case Period::Day:
      break;
  }
  return std::string(time);
}

}  // namespace vorn::query
