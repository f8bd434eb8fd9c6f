/*
 * Converts between owned JSON values, cells and text, and parses decimal text for numeric use.
 * `parse_decimal` first tries the inline short-decimal path and only on failure checks the full
 * grammar and calls `from_chars`, and `numeric_value` sends string cells through it.
 * `append_dimension_text` and `label_text` reuse `write_cell` for non-string kinds, so their text
 * matches the JSON output.
 */
#include "ingest/cell.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <variant>

#include "core/ascii.h"

namespace vorn::ingest {
namespace json = core::json;

// Null matches no branch and leaves the default Null cell. String cells view the string inside
// `v`, so they must not outlive `v`. Arrays and objects are rendered into `scratch` after clearing
// it, so a later call with the same scratch spoils an earlier composite cell's text.
Cell cell_of(const json::Value& v, std::string& scratch) {
  Cell c;
  std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, bool>) {
          c = Cell::flag(x);
        } else if constexpr (std::is_same_v<T, std::uint64_t>) {
          c = Cell::unsigned_number(x);
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          c = Cell::signed_number(x);
        } else if constexpr (std::is_same_v<T, double>) {
          c = Cell::number(x);
        } else if constexpr (std::is_same_v<T, std::string>) {
          c = Cell::string(x);
        } else if constexpr (!std::is_same_v<T, json::Null>) {
          scratch.clear();
          json::write(v, scratch);
          c = Cell::composite(scratch);
        }
      },
      v.v);
  return c;
}

namespace {

template <class I>
void append_integer(I value, std::string& out) {
  // The longest 64-bit integer text, "-9223372036854775808", has 20 bytes, so `to_chars` cannot
  // run out of room and `r.ptr` always marks the end.
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, r.ptr);
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

}  // namespace

void write_cell(const Cell& c, std::string& out) {
  switch (c.kind) {
    case Cell::Kind::Null:
      out += "null";
      break;
    case Cell::Kind::Bool:
      out += c.boolean ? "true" : "false";
      break;
    case Cell::Kind::U64:
      append_integer(c.u64, out);
      break;
    case Cell::Kind::I64:
      append_integer(c.i64, out);
      break;
    case Cell::Kind::Double:
      json::write_double(c.f64, out);
      break;
    // Strings need the JSON writer for quoting and escapes, while composite text is already
    // compact JSON.
    case Cell::Kind::String:
      json::write_string(c.text, out);
      break;
    case Cell::Kind::Composite:
      out += c.text;
      break;
  }
}

std::optional<double> parse_decimal(std::string_view s) {
  if (const auto value = parse_short_decimal(s)) return value;
  // The code below needs `front()` on the text, and an empty text is never a number.
  if (s.empty()) return std::nullopt;
  bool negative = false;
  std::string_view body = s;
  if (body.front() == '+' || body.front() == '-') {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  const double sign = negative ? -1.0 : 1.0;
  // The named values start with a letter; numbers, nearly every call, skip their comparisons.
  const bool named = !body.empty() && !is_digit(body.front()) && body.front() != '.';
  if (named && (core::equals_ignoring_ascii_case(body, "inf") ||
                core::equals_ignoring_ascii_case(body, "infinity"))) {
    return sign * std::numeric_limits<double>::infinity();
  }
  // The sign is dropped here, so "-nan" gives the same quiet NaN as "nan".
  if (named && core::equals_ignoring_ascii_case(body, "nan"))
    return std::numeric_limits<double>::quiet_NaN();
  // Check the grammar here: from_chars alone would also take forms such as "nan(1)".
  std::size_t i = 0;
  std::size_t digits = 0;
  while (i < body.size() && is_digit(body[i])) ++i, ++digits;
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && is_digit(body[i])) ++i, ++digits;
  }
  // Integer and fraction digits count together: ".5" and "5." pass, while "." and "+" fail.
  if (digits == 0) return std::nullopt;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
    const std::size_t exp_start = i;
    while (i < body.size() && is_digit(body[i])) ++i;
    // An exponent needs at least one digit, so "1e" and "1e+" fail.
    if (i == exp_start) return std::nullopt;
  }
  // Any leftover byte, such as a space or a second point, fails the text.
  if (i != body.size()) return std::nullopt;
  double value = 0.0;
  const auto r = std::from_chars(body.data(), body.data() + body.size(), value);
  // For a text such as "1e400", `from_chars` reports out of range without setting `value`.
  if (r.ec == std::errc::result_out_of_range) {
    // strtod saturates to infinity or rounds to zero as wanted; the grammar above has already
    // excluded everything locale-dependent but the decimal point, which is '.' in the C locale.
    const std::string copy(body);
    value = std::strtod(copy.c_str(), nullptr);
  } else if (r.ec != std::errc() || r.ptr != body.data() + body.size()) {
    return std::nullopt;
  }
  // The sign is applied after parsing the unsigned body, so "-0" gives -0.0.
  return negative ? -value : value;
}

std::optional<double> numeric_value(const Cell& c) {
  switch (c.kind) {
    case Cell::Kind::U64:
      // Values above 2^53 round to the nearest double. Null, Bool and Composite fall to the
      // default and give none.
      return static_cast<double>(c.u64);
    case Cell::Kind::I64:
      return static_cast<double>(c.i64);
    case Cell::Kind::Double:
      return c.f64;
    case Cell::Kind::String:
      return parse_decimal(c.text);
    default:
      return std::nullopt;
  }
}

// Returns false without touching `out` for null and composite cells. Booleans and numbers get
// their JSON text, for example true as "true" and 3 as "3".
bool append_dimension_text(const Cell& c, std::string& out) {
  switch (c.kind) {
    case Cell::Kind::String:
      out += c.text;
      return true;
    case Cell::Kind::Bool:
    case Cell::Kind::U64:
    case Cell::Kind::I64:
    case Cell::Kind::Double:
      write_cell(c, out);
      return true;
    default:
      return false;
  }
}

// String and composite cells return their own text without a copy. Other kinds are written into
// the cleared `scratch`, so that view lasts only until `scratch` changes.
std::string_view label_text(const Cell& c, std::string& scratch) {
  if (c.kind == Cell::Kind::String || c.kind == Cell::Kind::Composite) return c.text;
  scratch.clear();
  write_cell(c, scratch);
  return scratch;
}

}  // namespace vorn::ingest
