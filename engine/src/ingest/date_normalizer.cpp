/*
 * Turns dimension values that read as a date or date-time into a day, ISO week, month or year key,
 * and passes every other value through unchanged. Small readers parse digits, separators and an
 * optional zone by hand, the date library checks that the calendar date exists, and append_padded
 * writes the zero-padded parts into the caller's string. normalize_dimension_value takes a
 * granularity name, parses it and builds a fresh string.
 */
#include "ingest/date_normalizer.h"

#include <date/date.h>
#include <date/iso_week.h>

namespace vorn::ingest {
namespace {

// Reads 1 to `max_digits` decimal digits at `pos`.
bool read_number(std::string_view s, std::size_t& pos, int max_digits, int& value) {
  // Stops after max_digits, even if more digits follow; e.g. "20231-01-01" reads 2023 as the year,
  // and the following expect of '-' then fails on '1'.
  int digits = 0;
  value = 0;
  while (pos < s.size() && digits < max_digits && s[pos] >= '0' && s[pos] <= '9') {
    value = value * 10 + (s[pos] - '0');
    ++pos;
    ++digits;
  }
  return digits > 0;
}

// Advances only on a match, so a failed check leaves pos where it was.
bool expect(std::string_view s, std::size_t& pos, char c) {
  if (pos >= s.size() || s[pos] != c) return false;
  ++pos;
  return true;
}

// An optional zone after the time: "Z", or a sign with hours and optional minutes ("+02",
// "+0200", "+02:00"). The date stays the one written; the offset is not applied.
bool skip_zone(std::string_view s, std::size_t& pos) {
  if (pos == s.size()) return true;
  if (s[pos] == 'Z') {
    ++pos;
    return true;
  }
  if (s[pos] != '+' && s[pos] != '-') return false;
  ++pos;
  const std::size_t start = pos;
  int hh = 0, mm = 0;
  // Exactly two hour digits: "+2" fails because pos - start is 1.
  if (!read_number(s, pos, 2, hh) || pos - start != 2 || hh > 23) return false;
  if (pos == s.size()) return true;
  // The colon is optional, so its result is ignored; "+0200" and "+02:00" both go on to read
  // minutes, while "+02:" fails there.
  expect(s, pos, ':');
  const std::size_t minutes = pos;
  return read_number(s, pos, 2, mm) && pos - minutes == 2 && mm <= 59;
}

// The calendar date of a whole "%Y-%m-%dT%H:%M:%S" or "%Y-%m-%d" text.
std::optional<date::year_month_day> parse_date(std::string_view s) {
  std::size_t pos = 0;
  int y, m, d;
  if (!read_number(s, pos, 4, y) || !expect(s, pos, '-') || !read_number(s, pos, 2, m) ||
      !expect(s, pos, '-') || !read_number(s, pos, 2, d)) {
    return std::nullopt;
  }
  // Text after the date must be a complete time; a bare date stops here.
  if (pos != s.size()) {
    int hh, mm, ss;
    if (!expect(s, pos, 'T') || !read_number(s, pos, 2, hh) || !expect(s, pos, ':') ||
        !read_number(s, pos, 2, mm) || !expect(s, pos, ':') || !read_number(s, pos, 2, ss) ||
        !skip_zone(s, pos) || pos != s.size()) {
      return std::nullopt;
    }
    // A seconds value of 60 allows a leap second.
    if (hh > 23 || mm > 59 || ss > 60) return std::nullopt;
  }
  const date::year_month_day ymd{date::year{y}, date::month{static_cast<unsigned>(m)},
                                 date::day{static_cast<unsigned>(d)}};
  // Rejects dates that do not exist, such as month 13 or 2023-02-30.
  if (!ymd.ok()) return std::nullopt;
  return ymd;
}

void append_padded(int value, int width, std::string& out) {
  // Only the ISO year of early January of year 0 is negative.
  if (value < 0) out += '-';
  char buf[12];
  int n = 0;
  // Negating in unsigned arithmetic keeps INT_MIN from overflowing.
  unsigned v = value < 0 ? 0u - static_cast<unsigned>(value) : static_cast<unsigned>(value);
  do {
    buf[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  // Pads but never truncates; the sign comes before the zeros, so -1 at width 4 gives "-0001".
  for (int i = n; i < width; ++i) out += '0';
  while (n > 0) out += buf[--n];
}

}  // namespace

Granularity parse_granularity(const std::optional<std::string>& name) {
  if (!name) return Granularity::None;
  if (*name == "daily") return Granularity::Daily;
  if (*name == "weekly") return Granularity::Weekly;
  if (*name == "monthly") return Granularity::Monthly;
  if (*name == "yearly") return Granularity::Yearly;
  return Granularity::None;
}

void append_normalized(std::string_view value, Granularity granularity, std::string& out) {
  if (granularity == Granularity::None) {
    out += value;
    return;
  }
  const auto ymd = parse_date(value);
  if (!ymd) {
    out += value;
    return;
  }
  const int year = static_cast<int>(ymd->year());
  switch (granularity) {
    case Granularity::Daily:
      append_padded(year, 4, out);
      out += '-';
      append_padded(static_cast<int>(static_cast<unsigned>(ymd->month())), 2, out);
      out += '-';
      append_padded(static_cast<int>(static_cast<unsigned>(ymd->day())), 2, out);
      break;
    case Granularity::Weekly: {
      // The ISO year can differ from the calendar year: 2021-01-01 falls in 2020-W53.
      const iso_week::year_weeknum_weekday iso{date::sys_days{*ymd}};
      append_padded(static_cast<int>(iso.year()), 4, out);
      out += "-W";
      append_padded(static_cast<int>(static_cast<unsigned>(iso.weeknum())), 2, out);
      break;
    }
    case Granularity::Monthly:
      append_padded(year, 4, out);
      out += '-';
      append_padded(static_cast<int>(static_cast<unsigned>(ymd->month())), 2, out);
      break;
    case Granularity::Yearly:
      append_padded(year, 4, out);
      break;
    // None has already returned above; this case only completes the switch.
    case Granularity::None:
      break;
  }
}

std::string normalize_dimension_value(std::string_view value,
                                      const std::optional<std::string>& granularity) {
  std::string out;
  append_normalized(value, parse_granularity(granularity), out);
  return out;
}

}  // namespace vorn::ingest
