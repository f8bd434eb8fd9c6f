/*
 * Splits an in-memory JSON-lines file into lines, checks each one, and turns the lines holding
 * objects into rows. split_json_lines cuts the data at each line feed. json_lines_rows_from_bytes
 * parses every line in order and stops at the first that fails. row_from_document keeps only
 * objects and runs canonicalize_objects on each member value, so nested objects are sorted by name
 * with one member per name.
 */
#include "ingest/json_reader.h"

#include <algorithm>
#include <cstring>

#include "core/json_validate.h"
#include "core/utf8.h"
#include "ingest/file_input.h"

namespace vorn::ingest {

std::vector<std::string_view> split_json_lines(std::string_view data) {
  std::vector<std::string_view> lines;
  std::size_t pos = 0;
  // A final line feed leaves pos equal to the size, so no empty last line is added; "a\n" gives
  // just "a", and empty data gives no lines.
  while (pos < data.size()) {
    const void* nl = std::memchr(data.data() + pos, '\n', data.size() - pos);
    const std::size_t end =
        nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - data.data()) : data.size();
    std::string_view line = data.substr(pos, end - pos);
    // The '\r' is dropped only before a line feed; a last line without one keeps it.
    if (nl && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    pos = end + 1;
  }
  return lines;
}

std::optional<Error> check_json_line(std::string_view line, std::size_t index) {
  if (!core::utf8::is_valid(line)) {
    return Error(ErrorCode::InvalidArgument,
                 "line " + std::to_string(index + 1) + " is not valid UTF-8")
        .context("read json line");
  }
  Status parsed = core::json::validate(line);
  if (!parsed) return std::move(parsed).error().context("parse json line");
  return std::nullopt;
}

void canonicalize_objects(core::json::Value& value) {
  if (auto* object = std::get_if<core::json::Object>(&value.v)) {
    // A stable sort keeps repeated names in their input order, so the last of each run of equal
    // names is the last occurrence: names b, a, b sort to a, b(first), b(second).
    std::stable_sort(object->begin(), object->end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    // Of a repeated key only the last occurrence stays.
    core::json::Object unique;
    unique.reserve(object->size());
    for (std::size_t i = 0; i < object->size(); ++i) {
      // Skips every entry whose next entry has the same name, keeping only the last of the run.
      if (i + 1 < object->size() && (*object)[i + 1].first == (*object)[i].first) continue;
      unique.push_back(std::move((*object)[i]));
      canonicalize_objects(unique.back().second);
    }
    *object = std::move(unique);
  } else if (auto* array = std::get_if<core::json::Array>(&value.v)) {
    for (auto& item : *array) canonicalize_objects(item);
  }
}

std::optional<Row> row_from_document(core::json::Value document) {
  auto* object = std::get_if<core::json::Object>(&document.v);
  if (object == nullptr) return std::nullopt;
  Row row;
  for (auto& [key, value] : *object) {
    canonicalize_objects(value);
    row.insert_or_assign(std::move(key), std::move(value));
  }
  return row;
}

Result<std::vector<Row>> json_lines_rows_from_bytes(std::string_view data) {
  std::vector<Row> rows;
  const std::vector<std::string_view> lines = split_json_lines(data);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // Only a UTF-8 failure goes through check_json_line, whose message carries the 1-based line
    // number; a parse error is returned with its own message.
    if (!core::utf8::is_valid(lines[i])) {
      if (auto error = check_json_line(lines[i], i)) return fail(std::move(*error));
    }
    auto parsed = core::json::parse(lines[i]);
    if (!parsed) return fail(std::move(parsed).error().context("parse json line"));
    if (auto row = row_from_document(std::move(*parsed))) rows.push_back(std::move(*row));
  }
  return rows;
}

Result<std::vector<Row>> read_json_lines_rows(const std::string& path) {
  VORN_ASSIGN_OR_RETURN(std::string data,
                        read_input_file(path, "open json file " + path, "read json line"));
  return json_lines_rows_from_bytes(data);
}

}  // namespace vorn::ingest
