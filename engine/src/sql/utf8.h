// UTF-8 helpers for the query language's text cells: scalar counting and upper-casing.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vorn::sql {

// Length in bytes of the well-formed UTF-8 sequence starting at `pos`, or 0 when the bytes
// there do not form one (stray continuation byte, overlong form, surrogate, truncation).
// Well-formedness is core::utf8's; this only adds the ASCII case and the bounds check.
std::size_t utf8_sequence_length(std::string_view text, std::size_t pos);

// Full Unicode upper-casing ("ß" -> "SS", "ﬁ" -> "FI"); bytes that are not well-formed UTF-8
// are copied unchanged.
std::string to_upper(std::string_view text);

}  // namespace vorn::sql
