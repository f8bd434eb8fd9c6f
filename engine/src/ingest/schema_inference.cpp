#include "ingest/schema_inference.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <unordered_set>

#include "ingest/cell.h"
#include "ingest/text_trim.h"

namespace vorn::ingest {
namespace {

constexpr std::uint32_t kInferredBins = 20;
constexpr double kYearLow = 1900.0;
constexpr double kYearHigh = 2100.0;
constexpr std::size_t kYearDistinctLimit = 200;
constexpr double kDegenerateEpsilon = 2.220446049250313e-16;
constexpr double kDegeneratePad = 1.0;
constexpr double kRangePadFactor = 0.001;
constexpr std::size_t kDatePrefixLength = 10;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Starts like YYYY-MM-DD (either separator may be "/"), after trimming white space.
bool looks_like_date(std::string_view text) {
  const std::string_view t = trim_unicode_whitespace(text);
  if (t.size() < kDatePrefixLength) return false;
  auto sep = [](char c) { return c == '-' || c == '/'; };
  return is_digit(t[0]) && is_digit(t[1]) && is_digit(t[2]) && is_digit(t[3]) && sep(t[4]) &&
         is_digit(t[5]) && is_digit(t[6]) && sep(t[7]) && is_digit(t[8]) && is_digit(t[9]);
}

core::DimensionDefinition dimension(const std::string& column,
                                    std::optional<std::string> granularity) {
  return core::DimensionDefinition{column, column, std::move(granularity)};
}

// The proposal for one column from its non-null sample values, if any.
void classify(const std::string& column, const std::vector<const core::json::Value*>& values,
              const InferConfig& config, core::Schema& out) {
  std::string scratch;
  // Numeric test: every value converts; the extremes (NaN left out) must be finite.
  double lo = std::numeric_limits<double>::infinity();
  double hi = -std::numeric_limits<double>::infinity();
  bool numeric = true;
  std::vector<double> numbers;
  numbers.reserve(values.size());
  for (const core::json::Value* v : values) {
    const auto x = numeric_value(cell_of(*v, scratch));
    if (!x) {
      numeric = false;
      break;
    }
    numbers.push_back(*x);
    if (!std::isnan(*x)) {
      lo = std::min(lo, *x);
      hi = std::max(hi, *x);
    }
  }
  if (numeric && std::isfinite(lo) && std::isfinite(hi)) {
    const bool integral =
        std::all_of(numbers.begin(), numbers.end(), [](double x) { return x == std::trunc(x); });
    std::unordered_set<std::uint64_t> distinct;
    for (double x : numbers) distinct.insert(std::bit_cast<std::uint64_t>(x));
    if (integral && lo >= kYearLow && hi <= kYearHigh && distinct.size() <= kYearDistinctLimit) {
      out.dimensions.push_back(dimension(column, config.date_granularity));
      return;
    }
    const double top =
        std::abs(hi - lo) < kDegenerateEpsilon ? hi + kDegeneratePad : hi + (hi - lo) * kRangePadFactor;
    out.variables.push_back(core::VariableDefinition{
        column, core::Continuous{kInferredBins, std::pair<double, double>{lo, top}}});
    return;
  }
  // Text column.
  bool date_like = true;
  std::vector<std::string> distinct;
  std::unordered_set<std::string> seen;
  for (const core::json::Value* v : values) {
    const Cell c = cell_of(*v, scratch);
    std::string label_scratch;
    std::string text(label_text(c, label_scratch));
    if (date_like && !looks_like_date(text)) date_like = false;
    if (seen.insert(text).second) distinct.push_back(std::move(text));
  }
  if (date_like) {
    out.dimensions.push_back(dimension(column, config.date_granularity));
  } else if (distinct.size() > config.max_categories) {
    out.dimensions.push_back(dimension(column, std::nullopt));
  } else {
    out.variables.push_back(core::VariableDefinition{column, core::Categorical{std::move(distinct), true}});
  }
}

}  // namespace

core::Schema infer_schema(std::span<const Row> rows, std::size_t count, const InferConfig& config) {
  const std::size_t n = std::min<std::size_t>({count, rows.size(),
                                               static_cast<std::size_t>(std::min<std::uint64_t>(
                                                   config.sample_size, SIZE_MAX))});
  const std::span<const Row> sample = rows.first(n);
  std::vector<std::string> columns;
  std::unordered_set<std::string_view> known;
  for (const Row& row : sample) {
    for (const auto& [name, value] : row) {
      if (known.insert(name).second) columns.push_back(name);
    }
  }
  core::Schema out;
  for (const std::string& column : columns) {
    if (std::find(config.date_columns.begin(), config.date_columns.end(), column) !=
        config.date_columns.end()) {
      out.dimensions.push_back(dimension(column, config.date_granularity));
      continue;
    }
    std::vector<const core::json::Value*> values;
    for (const Row& row : sample) {
      const auto it = row.find(column);
      if (it != row.end() && !it->second.is_null()) values.push_back(&it->second);
    }
    if (values.empty()) continue;
    classify(column, values, config, out);
  }
  return out;
}

IngestMapping identity_mapping(const core::Schema& schema) {
  IngestMapping mapping;
  for (const auto& v : schema.variables) mapping.variables[v.name] = v.name;
  for (const auto& d : schema.dimensions) mapping.dimensions[d.source_column] = d.name;
  return mapping;
}

}  // namespace vorn::ingest
