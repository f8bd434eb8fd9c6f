// The renderings of the table every query answers with: an aligned text table, CSV and JSON,
// and the escapes they use.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "vorn/results.h"

namespace vorn::sql {

// The table type itself is part of the engine's public face.
using vorn::NumberField;
using vorn::QueryResult;
using vorn::ResultNumbers;

// Quoted (inner quotes doubled) when the text holds ",", '"' or "\n"; otherwise unchanged.
std::string csv_escape(std::string_view text);
// Backslash, quote, line feed, carriage return and tab as \\ \" \n \r \t; the other control
// characters U+0000..U+001F as \u00xx so the output is always valid JSON; all else unchanged.
std::string json_escape(std::string_view text);

// Number of Unicode scalar values in UTF-8 text; each byte that is not part of a well-formed
// sequence counts as one.
std::size_t display_length(std::string_view text);

}  // namespace vorn::sql
