// A quick check for the common shape of a data line, so most lines are validated by one tight
// byte loop and only unusual ones go through the full parser.
#pragma once

#include <string_view>

namespace vorn::core::json {

// True only when `text` is certainly one valid JSON document: an object (possibly empty) whose
// values are strings, numbers without an exponent and of at most 308 integer digits, or literals,
// and whose names and strings are printable ASCII without escapes. False says nothing: the text
// may still be valid.
bool is_plain_flat_object(std::string_view text);

}  // namespace vorn::core::json
