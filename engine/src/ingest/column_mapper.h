// Turning input rows into rows keyed by schema names.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "core/json.h"
#include "ingest/row.h"
#include "ingest/schema_inference.h"

namespace vorn::ingest {

struct MappedRow {
  std::map<std::string, core::json::Value> values;  // variable -> value (any JSON, null too)
  std::map<std::string, std::string> dimensions;    // dimension -> value as text
  friend bool operator==(const MappedRow&, const MappedRow&) = default;
};

// The mapped form of `row`, or none when it lacks a dimension's source column or holds null,
// an array or an object there.
std::optional<MappedRow> map_row(const Row& row, const IngestMapping& mapping);

}  // namespace vorn::ingest
