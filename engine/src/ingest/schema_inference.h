// Proposing a schema from the first rows of a file, and the identity mapping of a schema.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/schema.h"
#include "ingest/cell.h"
#include "ingest/row.h"
#include "ingest/text_hash.h"

namespace vorn::ingest {

struct InferConfig {
  std::vector<std::string> date_columns;
  std::string date_granularity = "daily";
  std::uint64_t sample_size = 1000;  // UINT64_MAX: every row
  std::uint64_t max_categories = 50;
  std::uint32_t bins = 20;  // of every proposed continuous variable
  // Texts that mean "no value", in inference and in counting, besides the empty CSV field.
  std::vector<std::string> na_values;
};

// Whether a text value is one of `na_values`. Inline: every field of every row asks, mostly of
// an empty list.
inline bool is_na_text(std::string_view text, const std::vector<std::string>& na_values) {
  for (const std::string& na : na_values) {
    if (na == text) return true;
  }
  return false;
}

// Looks at the first min(count, sample_size) rows (and never beyond `rows`) and proposes a
// variable or dimension for every column seen there. Never fails; defines no joints.
core::Schema infer_schema(std::span<const Row> rows, std::size_t count, const InferConfig& config);

// Inference fed one row at a time, so a sample of any length needs memory only for what each
// column can still become (a bounded set of distinct values), never for the rows.
class SchemaInferrer {
 public:
  explicit SchemaInferrer(InferConfig config);
  SchemaInferrer(SchemaInferrer&&) noexcept;
  SchemaInferrer& operator=(SchemaInferrer&&) noexcept;
  ~SchemaInferrer();

  void add(const Row& row);
  // The same, a value at a time for readers that do not build rows: `column(name)` gives the
  // column's position (a new column comes after every one seen so far) and `add_value` counts a
  // value of it, where a null or a text of `na_values` counts as missing.
  std::size_t column(std::string_view name);
  void add_value(std::size_t column, const Cell& value);
  // Takes in what `later` saw of the rows after the ones this inferrer saw: the result is that
  // of one inferrer fed every row in order, so parts of a sample can be read in parallel.
  void merge(const SchemaInferrer& later);
  // The proposed schema; the sampled labels move into it, so call it once.
  core::Schema finish();

 private:
  struct Column;
  InferConfig config_;
  std::vector<Column> columns_;
  std::unordered_map<std::string, std::size_t, TextHash, std::equal_to<>> index_;
};

// Which column feeds which variable and which dimension.
struct IngestMapping {
  std::unordered_map<std::string, std::string> variables;   // column -> variable
  std::unordered_map<std::string, std::string> dimensions;  // source column -> dimension
};

// Every variable under its own name; every dimension under its source column (a later
// dimension with the same source column replaces an earlier one).
IngestMapping identity_mapping(const core::Schema& schema);

}  // namespace vorn::ingest
