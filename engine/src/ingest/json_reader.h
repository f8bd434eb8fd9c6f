// Files with one JSON document per line ("\n" ends a line; a "\r" before it is dropped; a last
// line without "\n" still counts). Every line must parse; objects become rows, other documents
// are passed over.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "ingest/row.h"

namespace vorn::ingest {

// The lines of an in-memory file, without their line ends.
std::vector<std::string_view> split_json_lines(std::string_view data);

// The error of line `index` (0-based) if it is not valid UTF-8 or not one JSON document, with
// the reader's context; none when the line is fine.
std::optional<Error> check_json_line(std::string_view line, std::size_t index);

// Sorts the members of every object inside `value` by name, keeping the last of repeated names,
// as a row holds nested objects.
void canonicalize_objects(core::json::Value& value);

// The members of an object as a row (the later of repeated keys wins, at every depth); none for
// other values.
std::optional<Row> row_from_document(core::json::Value document);

// Rows of an in-memory JSON-lines file (the file reader without the file).
Result<std::vector<Row>> json_lines_rows_from_bytes(std::string_view data);

Result<std::vector<Row>> read_json_lines_rows(const std::string& path);

}  // namespace vorn::ingest
