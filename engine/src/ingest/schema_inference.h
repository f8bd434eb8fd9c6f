// Proposing a schema from the first rows of a file, and the identity mapping of a schema.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/schema.h"
#include "ingest/row.h"

namespace vorn::ingest {

struct InferConfig {
  std::vector<std::string> date_columns;
  std::string date_granularity = "daily";
  std::uint64_t sample_size = 1000;
  std::uint64_t max_categories = 50;
};

// Looks at the first min(count, sample_size) rows (and never beyond `rows`) and proposes a
// variable or dimension for every column seen there. Never fails; defines no joints.
core::Schema infer_schema(std::span<const Row> rows, std::size_t count, const InferConfig& config);

// Which column feeds which variable and which dimension.
struct IngestMapping {
  std::unordered_map<std::string, std::string> variables;   // column -> variable
  std::unordered_map<std::string, std::string> dimensions;  // source column -> dimension
};

// Every variable under its own name; every dimension under its source column (a later
// dimension with the same source column replaces an earlier one).
IngestMapping identity_mapping(const core::Schema& schema);

}  // namespace vorn::ingest
