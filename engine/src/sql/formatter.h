// The table every query answers with, and its three renderings: an aligned text table, CSV and
// JSON. Renderings never look inside a cell; they only escape and align, accept rows of any
// length, and never fail.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "sql/result_numbers.h"

namespace vorn::sql {

struct QueryResult {
  std::vector<std::string> header;
  std::vector<std::vector<std::string>> rows;
  // What the cells were formatted from; the renderings below never read it.
  ResultNumbers numbers{};

  // Aligned text: header line, a rule line of "─", one line per row; every line padded to the
  // column widths (trailing spaces included) and ended by "\n". Empty header: empty text.
  std::string to_text() const;
  // Header and rows, cells through csv_escape joined by ",", each line ended by "\n".
  std::string to_csv() const;
  // An array of objects, one per row, keyed by the header by position; every value a string.
  std::string to_json() const;

  // Exact byte lengths of to_csv() and to_json(), computed without building them, so a caller
  // can refuse an oversized rendering before allocating it.
  std::size_t csv_size() const;
  std::size_t json_size() const;

  friend bool operator==(const QueryResult&, const QueryResult&) = default;
};

// Quoted (inner quotes doubled) when the text holds ",", '"' or "\n"; otherwise unchanged.
std::string csv_escape(std::string_view text);
// Backslash, quote, line feed, carriage return and tab as \\ \" \n \r \t; the other control
// characters U+0000..U+001F as \u00xx so the output is always valid JSON; all else unchanged.
std::string json_escape(std::string_view text);

// Number of Unicode scalar values in UTF-8 text; each byte that is not part of a well-formed
// sequence counts as one.
std::size_t display_length(std::string_view text);

}  // namespace vorn::sql
