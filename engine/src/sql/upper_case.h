// Upper-casing of the query language's text cells.
#pragma once

#include <string>
#include <string_view>

namespace vorn::sql {

// Full Unicode upper-casing ("ß" -> "SS", "ﬁ" -> "FI"); bytes that are not well-formed UTF-8
// are copied unchanged.
std::string to_upper(std::string_view text);

}  // namespace vorn::sql
