#include "sql/number_format.h"

#include <charconv>
#include <cmath>
#include <optional>
#include <system_error>

namespace vorn::sql {
namespace {

std::optional<std::string> non_finite(double x) {
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x < 0 ? "-inf" : "inf";
  return std::nullopt;
}

// std::to_chars in fixed notation prints the exactly rounded decimal expansion; the buffer
// grows until it fits (the largest double has 309 integer digits).
template <class... Precision>
std::string to_fixed(double x, Precision... precision) {
  std::string out(64, '\0');
  for (;;) {
    auto r = std::to_chars(out.data(), out.data() + out.size(), x, std::chars_format::fixed,
                           precision...);
    if (r.ec == std::errc()) {
      out.resize(static_cast<std::size_t>(r.ptr - out.data()));
      return out;
    }
    out.resize(out.size() * 2);
  }
}

}  // namespace

std::string format_fixed(double x, int decimals) {
  if (auto s = non_finite(x)) return *s;
  return to_fixed(x, decimals < 0 ? 0 : decimals);
}

std::string format_signed_fixed(double x, int decimals) {
  std::string s = format_fixed(x, decimals);
  if (s != "NaN" && s.front() != '-') s.insert(s.begin(), '+');
  return s;
}

std::string format_integer(std::uint64_t n) {
  return std::to_string(n);
}

std::string format_integer_w6(std::uint64_t n) {
  std::string s = std::to_string(n);
  if (s.size() < 6) s.insert(0, 6 - s.size(), ' ');
  return s;
}

std::string format_shortest(double x) {
  if (auto s = non_finite(x)) return *s;
  // Fixed notation without a precision is the shortest round-trip text; whole numbers carry
  // no fraction part at all.
  return to_fixed(x);
}

std::string format_bits(double x) {
  return format_fixed(x, 4) + " bits";
}

std::string format_percent(double x) {
  return format_fixed(x * 100.0, 1) + "%";
}

}  // namespace vorn::sql
