// The raw record log: every ingested row as one line of compact JSON,
// {"payload":<value>,"record_id":<id>}, appended to raw/log_000001.raw. The segment is opened
// and closed once per append (or once per batch of pre-rendered lines); nothing is buffered.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/json.h"

namespace vorn::storage {

class RawLog {
 public:
  // Creates the raw directory (and parents) and an empty segment when they are missing.
  static Result<RawLog> open(const std::string& raw_dir);

  // Appends one record. Object members of the payload are written in ascending byte order of
  // their names (a repeated name keeps its last value).
  Status append(std::uint64_t record_id, const core::json::Value& payload);

  // Appends the line for `record_id` with the already rendered compact `payload_json` to `out`,
  // byte for byte what append() writes for that payload.
  static void render_line(std::uint64_t record_id, std::string_view payload_json, std::string& out);
  // Writes a batch of rendered lines with one open, one write and one close.
  Status append_rendered(std::string_view lines);

  const std::string& segment_path() const { return segment_path_; }

 private:
  explicit RawLog(std::string segment_path) : segment_path_(std::move(segment_path)) {}
  std::string segment_path_;
};

}  // namespace vorn::storage
