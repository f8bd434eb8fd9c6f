// The JSON value model shared by the readers, the raw log and the JSON form of stored records,
// with a compact writer. Numbers keep their kind: unsigned and signed 64-bit integers stay
// integers; doubles print in the shortest text that reads back to the same value, always with
// a decimal point or an exponent ("1.0", "1e20", "1.5e-7").
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/error.h"

namespace vorn::core::json {

struct Value;
using Array = std::vector<Value>;
// Members in document order; a parsed object keeps repeated keys (callers decide what a
// repeat means: the later one wins for rows, it is an error for stored records).
using Object = std::vector<std::pair<std::string, Value>>;
struct Null {
  friend bool operator==(Null, Null) { return true; }
};

struct Value {
  std::variant<Null, bool, std::uint64_t, std::int64_t, double, std::string, Array, Object> v;

  Value() = default;
  Value(Null) {}
  Value(bool b) : v(b) {}
  Value(std::uint64_t u) : v(u) {}
  Value(std::int64_t i) : v(i) {}
  Value(double d) : v(d) {}
  Value(std::string s) : v(std::move(s)) {}
  Value(const char* s) : v(std::string(s)) {}
  Value(Array a) : v(std::move(a)) {}
  Value(Object o) : v(std::move(o)) {}

  bool is_null() const { return std::holds_alternative<Null>(v); }
  friend bool operator==(const Value&, const Value&) = default;
};

// Parses exactly one JSON document; white space may surround it, nothing else may follow.
// Failure messages end in " at line {} column {}"; their code is `code`, which says what
// malformed text means to the caller (bad input, or a damaged stored file).
Result<Value> parse(std::string_view text, ErrorCode code = ErrorCode::InvalidArgument);

// Compact rendering (no spaces); object members in their stored order; non-finite doubles as null.
void write(const Value& value, std::string& out);
std::string to_string(const Value& value);
// A JSON string literal with the escapes JSON requires (quote, backslash, control characters).
void write_string(std::string_view s, std::string& out);
// Shortest round-trip text of a double, keeping a decimal point or exponent; non-finite as null.
void write_double(double d, std::string& out);
// The same text written at `out`, which has room for kDoubleChars bytes; returns its end.
inline constexpr std::size_t kDoubleChars = 32;
char* write_double(double d, char* out);
// The same text by the route that serves every double: write_double takes a shorter one for
// short decimals, and the two must agree byte for byte.
char* write_double_general(double d, char* out);
// What `write_double` prints for the value of the number text `text` when that is the start of
// `text` itself: for plain decimals of at most 15 digits, such as "50.32", "0.5" or "2.30" (which
// prints as "2.3"). Empty for anything else, some of which the writer may still print unchanged.
std::string_view canonical_double_text(std::string_view text);

}  // namespace vorn::core::json
