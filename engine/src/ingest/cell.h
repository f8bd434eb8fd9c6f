// A non-owning view of one JSON value, the form in which every ingestion step looks at cells.
// Readers that keep their input compact hand out cells pointing into their buffers; owned
// `json::Value`s are viewed through `cell_of`. All value conversions of ingestion live here so
// the file path and the record path cannot disagree.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"

namespace vorn::ingest {

struct Cell {
  enum class Kind : std::uint8_t { Null, Bool, U64, I64, Double, String, Composite };
  Kind kind = Kind::Null;
  bool boolean = false;
  std::uint64_t u64 = 0;
  std::int64_t i64 = 0;
  double f64 = 0.0;
  // String: the decoded text. Composite (array or object): its compact JSON rendering.
  std::string_view text;

  static Cell string(std::string_view s) { return with_text(Kind::String, s); }
  static Cell composite(std::string_view json) { return with_text(Kind::Composite, json); }
  static Cell flag(bool b) {
    Cell c;
    c.kind = Kind::Bool;
    c.boolean = b;
    return c;
  }
  static Cell unsigned_number(std::uint64_t u) {
    Cell c;
    c.kind = Kind::U64;
    c.u64 = u;
    return c;
  }
  static Cell signed_number(std::int64_t i) {
    Cell c;
    c.kind = Kind::I64;
    c.i64 = i;
    return c;
  }
  static Cell number(double d) {
    Cell c;
    c.kind = Kind::Double;
    c.f64 = d;
    return c;
  }

 private:
  static Cell with_text(Kind kind, std::string_view s) {
    Cell c;
    c.kind = kind;
    c.text = s;
    return c;
  }
};

// A view of `v`; arrays and objects are rendered into `scratch`, which must outlive the cell.
Cell cell_of(const core::json::Value& v, std::string& scratch);

// Appends the compact JSON text of the value (as the JSON writer prints the owned value).
void write_cell(const Cell& c, std::string& out);

// Decimal literals with at most this many digits have a mantissa below 2^53, exact as a double.
inline constexpr std::size_t kExactDigits = 15;
// The powers of ten a double holds exactly.
inline constexpr std::array<double, 23> kExactPowers = {
    1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
    1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// The usual number text, a short decimal (optional sign, at most 15 digits with an optional
// point, no exponent), in one pass: its mantissa and a power of ten are exact doubles, so their
// one division rounds correctly, as from_chars would. None for every other text. Inline, as it
// runs for nearly every value of a CSV file.
inline std::optional<double> parse_short_decimal(std::string_view s) {
  const char* p = s.data();
  std::size_t n = s.size();
  const bool negative = n != 0 && *p == '-';
  if (n != 0 && (*p == '-' || *p == '+')) ++p, --n;
  // A longer text holds more digits than are taken, or something else.
  if (n > kExactDigits + 1) return std::nullopt;
  std::uint64_t mantissa = 0;
  std::size_t point = n;  // where the point is; n when there is none
  for (std::size_t i = 0; i < n; ++i) {
    const auto digit = static_cast<unsigned char>(p[i] - '0');
    if (digit < 10) {
      mantissa = mantissa * 10 + digit;
    } else if (p[i] == '.' && point == n) {
      point = i;
    } else {
      return std::nullopt;
    }
  }
  const std::size_t digits = point == n ? n : n - 1;
  if (digits == 0 || digits > kExactDigits) return std::nullopt;
  const std::size_t fraction_digits = point == n ? 0 : n - 1 - point;
  const double value = static_cast<double>(mantissa) / kExactPowers[fraction_digits];
  return negative ? -value : value;
}

// Parses a whole text as a decimal floating-point literal: optional sign, digits with optional
// fraction and exponent, or inf / infinity / nan in any letter case; no surrounding white space.
// Too large magnitudes give infinities, too small ones zero.
std::optional<double> parse_decimal(std::string_view s);

// The number a continuous variable sees: JSON numbers as doubles, strings through
// `parse_decimal`; none for anything else.
std::optional<double> numeric_value(const Cell& c);

// Text of a dimension value: strings unchanged, booleans and numbers as their JSON text; none
// for null, arrays and objects. Appended to `out`.
bool append_dimension_text(const Cell& c, std::string& out);

// Text of a value as a category label: strings unchanged, arrays and objects as their compact
// JSON text, everything else as its JSON text. Inference builds category lists with it and
// counting matches labels with it, so every label inference proposes can be counted.
std::string_view label_text(const Cell& c, std::string& scratch);

}  // namespace vorn::ingest
