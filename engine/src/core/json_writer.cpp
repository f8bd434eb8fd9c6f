#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "core/json.h"

namespace vorn::core::json {
namespace {

struct Writer {
  std::string& out;
  void operator()(Null) const { out += "null"; }
  void operator()(bool b) const { out += b ? "true" : "false"; }
  void operator()(std::uint64_t u) const { append_integer(u); }
  void operator()(std::int64_t i) const { append_integer(i); }
  void operator()(double d) const { write_double(d, out); }
  void operator()(const std::string& s) const { write_string(s, out); }
  void operator()(const Array& a) const {
    out += '[';
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (i) out += ',';
      std::visit(*this, a[i].v);
    }
    out += ']';
  }
  void operator()(const Object& o) const {
    out += '{';
    for (std::size_t i = 0; i < o.size(); ++i) {
      if (i) out += ',';
      write_string(o[i].first, out);
      out += ':';
      std::visit(*this, o[i].second.v);
    }
    out += '}';
  }
  template <class I>
  void append_integer(I value) const {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, r.ptr);
  }
};

}  // namespace

void write(const Value& value, std::string& out) {
  std::visit(Writer{out}, value.v);
}

std::string to_string(const Value& value) {
  std::string out;
  write(value, out);
  return out;
}

void write_string(std::string_view s, std::string& out) {
  static constexpr char kHex[] = "0123456789abcdef";
  // Room for the text and a little more at once: growing by doubling would hold a very long
  // text about three times over while it is copied.
  if (s.size() + 2 > out.capacity() - out.size())
    out.reserve(out.size() + s.size() + s.size() / 8 + 64);
  out += '"';
  std::size_t run = 0;  // start of the current run of bytes copied unchanged
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(s.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 15];
    }
  }
  out.append(s.data() + run, s.size() - run);
  out += '"';
}

void write_double(double d, std::string& out) {
  char text[kDoubleChars];
  out.append(text, write_double(d, text));
}

namespace {

// Every power of ten up to 10^19 is an exact double.
constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,
                             1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19};

constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// The text of `d` when it is the double nearest to a decimal k / 10^s of at most 15 significant
// digits that the layout prints plainly (1e-5 <= |d| < 1e15, or zero); null otherwise. Such a
// decimal is the shortest text that reads back as `d`: decimals of at most 15 digits map to
// distinct doubles, so no shorter one, and no other one as short, reads back the same. The test
// is exact: k below 2^53 and 10^s are exact doubles, and their quotient is rounded correctly.
char* write_short_decimal(double d, char* out) {
  const double a = std::fabs(d);
  if (a == 0) {
    // Zero and minus zero are the most common values of many columns.
    if (std::signbit(d)) *out++ = '-';
    std::memcpy(out, "0.0", 3);
    return out + 3;
  }
  if (!(a >= 1e-5 && a < 1e15)) return nullptr;
  constexpr double kLimit = 1e15;
  // The s that fit are every s from the first one on (below the limit): k / 10^s fits with k
  // exactly when k * 10 / 10^(s+1) does, both quotients rounding the same rational. So the
  // search starts at two places, where prices and rates most often fit at once, and a fit there
  // steps back over k's trailing zeros to the first s that fits; one that does not fit there
  // tells that none before it does. Values too large for 10^2 * |d| to stay below the limit
  // start from 0.
  constexpr int kFirstTry = 2;
  const int start = a < kLimit / kPow10[kFirstTry] ? kFirstTry : 0;
  // From |d| >= 1e-5, 15 digits end by the 19th after the point.
  for (int s = start; s < 20; ++s) {
    const double scaled = a * kPow10[s];
    if (scaled >= kLimit) return nullptr;
    // Below 1e15 the signed conversion serves, and it is one instruction each way.
    auto k = static_cast<std::int64_t>(scaled + 0.5);
    const double candidate = static_cast<double>(k);
    // The product is within a few units in the last place of k when k / 10^s is the decimal;
    // far from an integer, the division is not worth doing.
    if (std::fabs(scaled - candidate) > scaled * 0x1p-50 + 0x1p-60) continue;
    if (candidate / kPow10[s] != a) continue;
    if (s == start) {
      while (s > 0 && k % 10 == 0) {
        k /= 10;
        --s;
      }
    }
    // The digits of k, two at a time from the right. They are moved in fixed 16-byte copies:
    // `digits` has the slack to read them, and the output's kDoubleChars bytes the room to
    // write them (k has at most 15 digits, at most four zeros follow the point).
    char digits[40];
    char* const digits_end = digits + 24;
    char* first = digits_end;
    auto v = static_cast<std::uint64_t>(k);
    while (v >= 100) {
      first -= 2;
      std::memcpy(first, kDigitPairs + 2 * (v % 100), 2);
      v /= 100;
    }
    if (v >= 10) {
      first -= 2;
      std::memcpy(first, kDigitPairs + 2 * v, 2);
    } else {
      *--first = static_cast<char>('0' + v);
    }
    const auto length = static_cast<int>(digits_end - first);
    if (d < 0) *out++ = '-';
    // The first s that fits leaves no trailing zero in the fraction (one fewer would have
    // fitted); a whole number keeps ".0".
    if (s == 0) {
      std::memcpy(out, first, 16);
      out += length;
      std::memcpy(out, ".0", 2);
      return out + 2;
    }
    if (length > s) {
      std::memcpy(out, first, 16);
      out += length - s;
      *out++ = '.';
      std::memcpy(out, first + (length - s), 16);
      return out + s;
    }
    std::memcpy(out, "0.0000", 6);
    out += 2 + (s - length);
    std::memcpy(out, first, 16);
    return out + length;
  }
  return nullptr;
}

}  // namespace

char* write_double(double d, char* out) {
  if (char* end = write_short_decimal(d, out)) return end;
  return write_double_general(d, out);
}

char* write_double_general(double d, char* out) {
  if (!std::isfinite(d)) {
    std::memcpy(out, "null", 4);
    return out + 4;
  }
  // Shortest digits in scientific form, then laid out with the decimal point where it reads
  // most naturally: plain decimals for exponents -5 < kk <= 16, exponent notation otherwise.
  char sci[32];
  const char* const end =
      std::to_chars(sci, sci + sizeof sci, d, std::chars_format::scientific).ptr;
  const char* at = sci;
  if (*at == '-') *out++ = *at++;
  char digits[24];
  int length = 0;
  digits[length++] = *at++;
  if (*at == '.') {
    for (++at; *at != 'e'; ++at) digits[length++] = *at;
  }
  ++at;  // 'e'
  const bool negative = *at++ == '-';
  int exp10 = 0;
  for (; at < end; ++at) exp10 = exp10 * 10 + (*at - '0');
  if (negative) exp10 = -exp10;
  auto put = [&out](const char* bytes, int size) {
    std::memcpy(out, bytes, static_cast<std::size_t>(size));
    out += size;
  };
  auto zeros = [&out](int count) {
    std::memset(out, '0', static_cast<std::size_t>(count));
    out += count;
  };
  const int kk = exp10 + 1;  // position of the decimal point relative to the digits
  if (length <= kk && kk <= 16) {
    put(digits, length);
    zeros(kk - length);
    put(".0", 2);
  } else if (0 < kk && kk <= 16) {
    put(digits, kk);
    *out++ = '.';
    put(digits + kk, length - kk);
  } else if (-5 < kk && kk <= 0) {
    put("0.", 2);
    zeros(-kk);
    put(digits, length);
  } else {
    *out++ = digits[0];
    if (length > 1) {
      *out++ = '.';
      put(digits + 1, length - 1);
    }
    *out++ = 'e';
    out = std::to_chars(out, out + 8, kk - 1).ptr;
  }
  return out;
}

std::string_view canonical_double_text(std::string_view text) {
  // A double holds every decimal of at most 15 significant digits apart from all others, so the
  // shortest round-trip digits of such a decimal are its own digits; only the layout remains.
  constexpr std::size_t kExactDigits = 15;
  // The writer prints "0." and up to four zeros before the first digit, exponent form after.
  constexpr std::size_t kMaxLeadingZeros = 4;
  auto digits_from = [&](std::size_t i) {
    std::size_t j = i;
    while (j < text.size() && text[j] >= '0' && text[j] <= '9') ++j;
    return j - i;
  };
  const std::size_t int_start = text.starts_with('-') ? 1 : 0;
  const std::size_t int_digits = digits_from(int_start);
  if (int_digits == 0 || (int_digits > 1 && text[int_start] == '0')) return {};
  const std::size_t point = int_start + int_digits;
  if (point >= text.size() || text[point] != '.') return {};
  std::size_t frac_digits = digits_from(point + 1);
  if (frac_digits == 0 || point + 1 + frac_digits != text.size()) return {};
  // Trailing zeros leave the value as it is; the writer keeps one digit after the point.
  while (frac_digits > 1 && text[point + frac_digits] == '0') --frac_digits;
  if (int_digits + frac_digits > kExactDigits) return {};
  const std::string_view canonical = text.substr(0, point + 1 + frac_digits);
  const std::string_view fraction = canonical.substr(point + 1);
  if (fraction == "0" || text[int_start] != '0') return canonical;
  return fraction.find_first_not_of('0') <= kMaxLeadingZeros ? canonical : std::string_view();
}

}  // namespace vorn::core::json
