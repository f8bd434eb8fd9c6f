// The fixed number formats of query result cells. Every number a query shows goes through one
// of these, so the same value always prints the same text in every statement.
#pragma once

#include <cstdint>
#include <string>

namespace vorn::sql {

// Exactly `decimals` digits after the point, the decimal nearest to the double's exact value
// (ties to even), never an exponent; "-" also for negative zero; "NaN", "inf", "-inf".
std::string format_fixed(double x, int decimals);
// format_fixed with "+" before values that are not negative ("+0.0000", "+inf"; "NaN" bare).
std::string format_signed_fixed(double x, int decimals);
std::string format_integer(std::uint64_t n);
// Right-aligned in a field of 6 characters; longer numbers are not cut.
std::string format_integer_w6(std::uint64_t n);
// Shortest text that reads back to the same double, without exponent and without a trailing
// ".0" (100.0 -> "100", 1e-7 -> "0.0000001").
std::string format_shortest(double x);
// format_fixed(x, 4) + " bits".
std::string format_bits(double x);
// format_fixed(x * 100, 1) + "%".
std::string format_percent(double x);

}  // namespace vorn::sql
