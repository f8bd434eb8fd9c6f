#include "ingest/schema_inference.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <memory>
#include <unordered_set>

#include "ingest/cell.h"
#include "ingest/text_trim.h"

namespace vorn::ingest {
namespace {

constexpr double kYearLow = 1900.0;
constexpr double kYearHigh = 2100.0;
constexpr std::size_t kYearDistinctLimit = 200;
constexpr double kDegenerateEpsilon = 2.220446049250313e-16;
constexpr double kDegeneratePad = 1.0;
constexpr double kRangePadFactor = 0.001;
constexpr std::size_t kDatePrefixLength = 10;

// Words other tools write for a missing number. A numeric column may hold them; a text column
// keeps them as labels.
constexpr std::string_view kMissingWords[] = {"NA", "N/A", "null", "NULL", "None"};

bool is_missing_word(const Cell& c) {
  return c.kind == Cell::Kind::String &&
         std::find(std::begin(kMissingWords), std::end(kMissingWords), c.text) !=
             std::end(kMissingWords);
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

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

}  // namespace

// What one column can still become, from its non-missing values so far.
struct SchemaInferrer::Column {
  std::string name;
  bool listed_date = false;
  bool any_value = false;
  // Numeric test: every value converts or is a missing-value word, the extremes (NaN left
  // out) finite, and at least one number.
  bool numeric = true;
  std::uint64_t numbers = 0;
  double lo = std::numeric_limits<double>::infinity();
  double hi = -std::numeric_limits<double>::infinity();
  bool integral = true;
  // Distinct numbers by bit pattern, kept only up to what the year test can accept.
  std::unordered_set<std::uint64_t> distinct_numbers;
  // Text view of every value: date test and distinct labels in first-seen order, kept only up
  // to one more than a category list may hold.
  bool date_like = true;
  // Each label once, on its own so that `seen` can view it wherever the column moves.
  std::vector<std::unique_ptr<std::string>> texts;
  std::unordered_set<std::string_view> seen;

  void add(const Cell& c, std::uint64_t max_categories) {
    any_value = true;
    if (numeric && !is_missing_word(c)) {
      if (const auto x = numeric_value(c)) {
        ++numbers;
        if (!std::isnan(*x)) {
          lo = std::min(lo, *x);
          hi = std::max(hi, *x);
        }
        if (*x != std::trunc(*x)) integral = false;
        if (integral && distinct_numbers.size() <= kYearDistinctLimit) {
          distinct_numbers.insert(std::bit_cast<std::uint64_t>(*x));
        }
      } else {
        numeric = false;
      }
    }
    std::string scratch;
    const std::string_view text = label_text(c, scratch);
    if (date_like && !looks_like_date(text)) date_like = false;
    if (texts.size() <= max_categories && !seen.contains(text)) {
      seen.emplace(*texts.emplace_back(std::make_unique<std::string>(text)));
    }
  }

  // Each part keeps at most one number and one label more than a decision can use, so the
  // union of the parts decides as the whole sample would.
  void merge(const Column& later, std::uint64_t max_categories) {
    any_value = any_value || later.any_value;
    numeric = numeric && later.numeric;
    numbers += later.numbers;
    lo = std::min(lo, later.lo);
    hi = std::max(hi, later.hi);
    integral = integral && later.integral;
    for (std::uint64_t bits : later.distinct_numbers) {
      if (distinct_numbers.size() > kYearDistinctLimit) break;
      distinct_numbers.insert(bits);
    }
    date_like = date_like && later.date_like;
    for (const std::unique_ptr<std::string>& text : later.texts) {
      if (texts.size() > max_categories) break;
      if (!seen.contains(*text)) {
        seen.emplace(*texts.emplace_back(std::make_unique<std::string>(*text)));
      }
    }
  }

  // Moves the labels into `out`: a sampled value can be as long as the input.
  void decide(const InferConfig& config, core::Schema& out) {
    if (listed_date) {
      out.dimensions.push_back(dimension(name, config.date_granularity));
      return;
    }
    if (!any_value) return;
    if (numeric && numbers > 0 && std::isfinite(lo) && std::isfinite(hi)) {
      if (integral && lo >= kYearLow && hi <= kYearHigh &&
          distinct_numbers.size() <= kYearDistinctLimit) {
        out.dimensions.push_back(dimension(name, config.date_granularity));
        return;
      }
      const double top = std::abs(hi - lo) < kDegenerateEpsilon ? hi + kDegeneratePad
                                                                : hi + (hi - lo) * kRangePadFactor;
      out.variables.push_back(core::VariableDefinition{
          name, core::Continuous{config.bins, std::pair<double, double>{lo, top}}});
      return;
    }
    if (date_like) {
      out.dimensions.push_back(dimension(name, config.date_granularity));
    } else if (texts.size() > config.max_categories) {
      out.dimensions.push_back(dimension(name, std::nullopt));
    } else {
      seen.clear();
      std::vector<std::string> labels;
      labels.reserve(texts.size());
      for (auto& text : texts) labels.push_back(std::move(*text));
      out.variables.push_back(
          core::VariableDefinition{name, core::Categorical{std::move(labels), true}});
    }
  }
};

SchemaInferrer::SchemaInferrer(InferConfig config) : config_(std::move(config)) {}
SchemaInferrer::SchemaInferrer(SchemaInferrer&&) noexcept = default;
SchemaInferrer& SchemaInferrer::operator=(SchemaInferrer&&) noexcept = default;
SchemaInferrer::~SchemaInferrer() = default;

void SchemaInferrer::add(const Row& row) {
  std::string scratch;
  for (const auto& [name, value] : row) add_value(column(name), cell_of(value, scratch));
}

std::size_t SchemaInferrer::column(std::string_view name) {
  if (const auto it = index_.find(name); it != index_.end()) return it->second;
  Column column;
  column.name = name;
  column.listed_date = std::find(config_.date_columns.begin(), config_.date_columns.end(), name) !=
                       config_.date_columns.end();
  columns_.push_back(std::move(column));
  index_.emplace(std::string(name), columns_.size() - 1);
  return columns_.size() - 1;
}

void SchemaInferrer::add_value(std::size_t column, const Cell& value) {
  Column& c = columns_[column];
  if (c.listed_date || value.kind == Cell::Kind::Null) return;
  if (value.kind == Cell::Kind::String && is_na_text(value.text, config_.na_values)) return;
  c.add(value, config_.max_categories);
}

void SchemaInferrer::merge(const SchemaInferrer& later) {
  for (const Column& theirs : later.columns_) {
    columns_[column(theirs.name)].merge(theirs, config_.max_categories);
  }
}

core::Schema SchemaInferrer::finish() {
  core::Schema out;
  for (Column& column : columns_) column.decide(config_, out);
  return out;
}

core::Schema infer_schema(std::span<const Row> rows, std::size_t count, const InferConfig& config) {
  const std::size_t n = std::min<std::size_t>(
      {count, rows.size(),
       static_cast<std::size_t>(std::min<std::uint64_t>(config.sample_size, SIZE_MAX))});
  SchemaInferrer inferrer(config);
  for (const Row& row : rows.first(n)) inferrer.add(row);
  return inferrer.finish();
}

IngestMapping identity_mapping(const core::Schema& schema) {
  IngestMapping mapping;
  for (const auto& v : schema.variables) mapping.variables[v.name] = v.name;
  for (const auto& d : schema.dimensions) mapping.dimensions[d.source_column] = d.name;
  return mapping;
}

}  // namespace vorn::ingest
