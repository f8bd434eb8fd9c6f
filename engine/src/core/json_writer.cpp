#include <charconv>
#include <cmath>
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
  if (!std::isfinite(d)) {
    out += "null";
    return;
  }
  // Shortest digits in scientific form, then laid out with the decimal point where it reads
  // most naturally: plain decimals for exponents -5 < kk <= 16, exponent notation otherwise.
  char sci[32];
  auto r = std::to_chars(sci, sci + sizeof sci, d, std::chars_format::scientific);
  std::string_view text(sci, static_cast<std::size_t>(r.ptr - sci));
  if (text.front() == '-') {
    out += '-';
    text.remove_prefix(1);
  }
  const std::size_t e_pos = text.find('e');
  std::string digits;
  digits += text[0];
  if (e_pos > 1) digits.append(text.substr(2, e_pos - 2));  // skip "d."
  int exp10 = 0;
  std::from_chars(text.data() + e_pos + 1 + (text[e_pos + 1] == '+' ? 1 : 0),
                  text.data() + text.size(), exp10);
  const int length = static_cast<int>(digits.size());
  const int kk = exp10 + 1;  // position of the decimal point relative to the digits
  if (length <= kk && kk <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(kk - length), '0');
    out += ".0";
  } else if (0 < kk && kk <= 16) {
    out.append(digits, 0, static_cast<std::size_t>(kk));
    out += '.';
    out.append(digits, static_cast<std::size_t>(kk));
  } else if (-5 < kk && kk <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else if (length == 1) {
    out += digits;
    out += 'e';
    out += std::to_string(kk - 1);
  } else {
    out += digits[0];
    out += '.';
    out.append(digits, 1);
    out += 'e';
    out += std::to_string(kk - 1);
  }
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
