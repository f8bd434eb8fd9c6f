// Recursive-descent JSON parser over the value model of json.h.
//
// Error positions follow the usual convention of streaming JSON parsers: the line is 1-based and
// the column is the 1-based byte column of the offending byte; at the end of the input the column
// is the number of bytes on the last line (so empty input reports column 0).
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>

#include "core/json.h"
#include "core/json_flat_check.h"
#include "core/json_validate.h"
#include "core/utf8.h"

namespace vorn::core::json {
namespace {

// Containers nested deeper than this are refused, so no input can exhaust the stack.
constexpr int kMaxDepth = 128;

// With kBuild false the parser only checks the text (same grammar, same errors) and builds
// nothing, so validation allocates nothing.
template <bool kBuild>
class Parser {
 public:
  Parser(std::string_view text, ErrorCode code)
      : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()), code_(code) {}

  Result<Value> document() {
    Value value;
    VORN_TRY(parse_value(value));
    skip_ws();
    if (p_ != end_) return error_at("trailing characters", p_);
    return value;
  }

 private:
  const char* begin_;
  const char* p_;
  const char* end_;
  ErrorCode code_;
  int depth_ = 0;

  void skip_ws() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }

  // An error about the byte at `at` (or the end of the input when `at == end_`).
  std::unexpected<Error> error_at(std::string_view message, const char* at) const {
    const char* stop = at == end_ ? end_ : at + 1;
    std::size_t line = 1;
    const char* line_start = begin_;
    for (const char* q = begin_; q != stop; ++q) {
      if (*q == '\n') {
        ++line;
        line_start = q + 1;
      }
    }
    return fail(code_, std::string(message) + " at line " + std::to_string(line) + " column " +
                           std::to_string(stop - line_start));
  }

  Status parse_value(Value& out) {
    skip_ws();
    if (p_ == end_) return error_at("EOF while parsing a value", p_);
    switch (*p_) {
      case 'n':
        return literal("null", Value(Null{}), out);
      case 't':
        return literal("true", Value(true), out);
      case 'f':
        return literal("false", Value(false), out);
      case '"': {
        std::string s;
        VORN_TRY(parse_string(s));
        if constexpr (kBuild) out.v = std::move(s);
        return {};
      }
      case '[':
        return parse_array(out);
      case '{':
        return parse_object(out);
      default:
        if (*p_ == '-' || (*p_ >= '0' && *p_ <= '9')) return parse_number(out);
        return error_at("expected value", p_);
    }
  }

  Status literal(std::string_view word, Value value, Value& out) {
    for (char c : word) {
      if (p_ == end_) return error_at("EOF while parsing a value", p_);
      if (*p_ != c) return error_at("expected ident", p_);
      ++p_;
    }
    out = std::move(value);
    return {};
  }

  Status enter(const char* at) {
    if (++depth_ > kMaxDepth) return error_at("recursion limit exceeded", at);
    return {};
  }

  Status parse_array(Value& out) {
    VORN_TRY(enter(p_));
    ++p_;  // '['
    Array items;
    skip_ws();
    if (p_ != end_ && *p_ == ']') {
      ++p_;
    } else {
      while (true) {
        if constexpr (kBuild) {
          items.emplace_back();
          VORN_TRY(parse_value(items.back()));
        } else {
          VORN_TRY(parse_value(out));
        }
        skip_ws();
        if (p_ == end_) return error_at("EOF while parsing a list", p_);
        if (*p_ == ']') {
          ++p_;
          break;
        }
        if (*p_ != ',') return error_at("expected `,` or `]`", p_);
        ++p_;
        skip_ws();
        if (p_ != end_ && *p_ == ']') return error_at("trailing comma", p_);
      }
    }
    --depth_;
    if constexpr (kBuild) out.v = std::move(items);
    return {};
  }

  Status parse_object(Value& out) {
    VORN_TRY(enter(p_));
    ++p_;  // '{'
    Object members;
    skip_ws();
    if (p_ != end_ && *p_ == '}') {
      ++p_;
    } else {
      while (true) {
        skip_ws();
        if (p_ == end_) return error_at("EOF while parsing an object", p_);
        if (*p_ != '"') return error_at("key must be a string", p_);
        std::string key;
        VORN_TRY(parse_string(key));
        skip_ws();
        if (p_ == end_) return error_at("EOF while parsing an object", p_);
        if (*p_ != ':') return error_at("expected `:`", p_);
        ++p_;
        if constexpr (kBuild) {
          members.emplace_back(std::move(key), Value{});
          VORN_TRY(parse_value(members.back().second));
        } else {
          VORN_TRY(parse_value(out));
        }
        skip_ws();
        if (p_ == end_) return error_at("EOF while parsing an object", p_);
        if (*p_ == '}') {
          ++p_;
          break;
        }
        if (*p_ != ',') return error_at("expected `,` or `}`", p_);
        ++p_;
        skip_ws();
        if (p_ != end_ && *p_ == '}') return error_at("trailing comma", p_);
      }
    }
    --depth_;
    if constexpr (kBuild) out.v = std::move(members);
    return {};
  }

  static int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // Reads the four hex digits after "\u"; `p_` is at the first digit.
  Result<unsigned> hex4() {
    unsigned value = 0;
    for (int i = 0; i < 4; ++i) {
      if (p_ == end_) return error_at("EOF while parsing a string", p_);
      const int d = hex_digit(*p_);
      if (d < 0) return error_at("invalid escape", p_);
      value = value * 16 + static_cast<unsigned>(d);
      ++p_;
    }
    return value;
  }

  // `p_` is at the opening quote.
  Status parse_string(std::string& out) {
    ++p_;
    while (true) {
      // Copy the run of plain bytes up to the next quote, backslash, control or non-ASCII byte.
      const char* run = p_;
      while (p_ != end_) {
        const auto c = static_cast<unsigned char>(*p_);
        if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
        ++p_;
      }
      if constexpr (kBuild) out.append(run, p_);
      if (p_ == end_) return error_at("EOF while parsing a string", p_);
      const auto c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        ++p_;
        return {};
      }
      if (c < 0x20) {
        return error_at("control character (\\u0000-\\u001F) found while parsing a string", p_);
      }
      if (c >= 0x80) {
        const std::size_t n = utf8::multibyte_length(reinterpret_cast<const unsigned char*>(p_),
                                                     reinterpret_cast<const unsigned char*>(end_));
        if (n == 0) return error_at("invalid unicode code point", p_);
        if constexpr (kBuild) out.append(p_, n);
        p_ += n;
        continue;
      }
      VORN_TRY(parse_escape(out));
    }
  }

  // `p_` is at the backslash.
  Status parse_escape(std::string& out) {
    ++p_;
    if (p_ == end_) return error_at("EOF while parsing a string", p_);
    const char e = *p_;
    if constexpr (!kBuild) {
      if (e != 'u') {
        if (e == '"' || e == '\\' || e == '/' || e == 'b' || e == 'f' || e == 'n' || e == 'r' ||
            e == 't') {
          ++p_;
          return {};
        }
        return error_at("invalid escape", p_);
      }
    }
    switch (e) {
      case '"':
        out += '"';
        break;
      case '\\':
        out += '\\';
        break;
      case '/':
        out += '/';
        break;
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'u': {
        ++p_;
        VORN_ASSIGN_OR_RETURN(unsigned cp, hex4());
        if (cp >= 0xDC00 && cp <= 0xDFFF) {
          return error_at("lone trailing surrogate in hex escape", p_ - 1);
        }
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          if (p_ == end_) return error_at("EOF while parsing a string", p_);
          if (*p_ != '\\') return error_at("unexpected end of hex escape", p_);
          ++p_;
          if (p_ == end_) return error_at("EOF while parsing a string", p_);
          if (*p_ != 'u') return error_at("unexpected end of hex escape", p_);
          ++p_;
          VORN_ASSIGN_OR_RETURN(unsigned low, hex4());
          if (low < 0xDC00 || low > 0xDFFF) {
            return error_at("lone leading surrogate in hex escape", p_ - 1);
          }
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        if constexpr (kBuild) utf8::append_code_point(cp, out);
        return {};
      }
      default:
        return error_at("invalid escape", p_);
    }
    ++p_;
    return {};
  }

  static bool is_digit(char c) { return c >= '0' && c <= '9'; }

  // Integers keep their kind when they fit (non-negative: u64, negative: i64); everything else,
  // including "-0", becomes a correctly rounded double.
  Status parse_number(Value& out) {
    const char* start = p_;
    const bool negative = *p_ == '-';
    if (negative) ++p_;
    if (p_ == end_) return error_at("EOF while parsing a value", p_);
    if (!is_digit(*p_)) return error_at("invalid number", p_);
    if (*p_ == '0') {
      ++p_;
      if (p_ != end_ && is_digit(*p_)) return error_at("invalid number", p_);
    } else {
      while (p_ != end_ && is_digit(*p_)) ++p_;
    }
    const char* int_end = p_;
    bool is_float = false;
    if (p_ != end_ && *p_ == '.') {
      is_float = true;
      ++p_;
      if (p_ == end_) return error_at("EOF while parsing a value", p_);
      if (!is_digit(*p_)) return error_at("invalid number", p_);
      while (p_ != end_ && is_digit(*p_)) ++p_;
    }
    const bool exponent = p_ != end_ && (*p_ == 'e' || *p_ == 'E');
    if (exponent) {
      is_float = true;
      ++p_;
      if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (p_ == end_) return error_at("EOF while parsing a value", p_);
      if (!is_digit(*p_)) return error_at("invalid number", p_);
      while (p_ != end_ && is_digit(*p_)) ++p_;
    }
    if constexpr (!kBuild) {
      // Checking only: without an exponent, a number of at most 308 integer digits is finite as
      // a double (and underflow is no error), so there is no range to check.
      if (!exponent && int_end - start - (negative ? 1 : 0) <= 308) return {};
    }
    if (!is_float) {
      const char* digits = start + (negative ? 1 : 0);
      std::uint64_t magnitude = 0;
      const auto r = std::from_chars(digits, int_end, magnitude);
      if (r.ec == std::errc()) {
        if (!negative) {
          out.v = magnitude;
          return {};
        }
        constexpr std::uint64_t kMinMagnitude = std::uint64_t{1} << 63;  // |INT64_MIN|
        if (magnitude != 0 && magnitude <= kMinMagnitude) {
          out.v = magnitude == kMinMagnitude ? INT64_MIN : -static_cast<std::int64_t>(magnitude);
          return {};
        }
      }
    }
    double d = 0;
    const auto r = std::from_chars(start, p_, d);
    if (r.ec == std::errc::result_out_of_range) {
      if (magnitude_overflows(start, p_)) return error_at("number out of range", p_ - 1);
      d = negative ? -0.0 : 0.0;  // underflow rounds to zero
    } else if (r.ec != std::errc() || r.ptr != p_ || !std::isfinite(d)) {
      return error_at("number out of range", p_ - 1);
    }
    out.v = d;
    return {};
  }

  // Whether a number text that did not fit a double was too large (rather than too small):
  // decides by the decimal exponent of its first significant digit.
  static bool magnitude_overflows(const char* s, const char* e) {
    if (*s == '-') ++s;
    const char* int_end = s;
    while (int_end != e && is_digit(*int_end)) ++int_end;
    long long first_digit_exp = 0;
    bool found = false;
    for (const char* t = s; t != int_end && !found; ++t) {
      if (*t != '0') {
        first_digit_exp = int_end - t - 1;
        found = true;
      }
    }
    const char* q = int_end;
    if (q != e && *q == '.') {
      ++q;
      for (long long frac_pos = 1; q != e && is_digit(*q); ++q, ++frac_pos) {
        if (!found && *q != '0') {
          first_digit_exp = -frac_pos;
          found = true;
        }
      }
    }
    long long exponent = 0;
    if (q != e && (*q == 'e' || *q == 'E')) {
      ++q;
      bool neg = false;
      if (*q == '+' || *q == '-') neg = *q++ == '-';
      for (; q != e; ++q) exponent = std::min<long long>(exponent * 10 + (*q - '0'), 1'000'000'000);
      if (neg) exponent = -exponent;
    }
    return found && first_digit_exp + exponent > 0;
  }
};

}  // namespace

Result<Value> parse(std::string_view text, ErrorCode code) {
  return Parser<true>(text, code).document();
}

Status validate(std::string_view text) {
  // Most data lines have the flat shape; anything else, and every error, is the parser's.
  if (is_plain_flat_object(text)) return {};
  VORN_TRY(Parser<false>(text, ErrorCode::InvalidArgument).document());
  return {};
}

}  // namespace vorn::core::json
