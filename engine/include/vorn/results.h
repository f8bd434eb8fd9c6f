// The values the engine hands back: the table a query answers with, the report of an
// ingestion, the database's summary counts, and the error of a failed call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <utility>
#include <vector>

#include "vorn/result_numbers.h"

namespace vorn {

// The table every query answers with, and its three renderings. Renderings never look inside a
// cell; they only escape and align, accept rows of any length, and never fail.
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

// How far the ranges and category lists fitted one variable's data: values of a continuous
// variable outside its range were counted in an edge bin, values of a categorical one not in
// its list were counted as unknown.
struct VariableFit {
  std::string variable;
  bool continuous = false;
  std::uint64_t clamped = 0;
  std::uint64_t unknown = 0;
  friend bool operator==(const VariableFit&, const VariableFit&) = default;
};

struct IngestReport {
  std::uint64_t total_rows = 0;  // rows that passed column mapping
  std::uint64_t processed_rows = 0;
  std::uint64_t skipped_rows = 0;
  std::uint64_t distributions_updated = 0;  // summed over batches
  unsigned __int128 elapsed_ms = 0;         // first batch to the end of the final flush
  std::vector<VariableFit> fit;             // per schema variable, in schema order

  // "IngestReport(processed=…, skipped=…, distributions_updated=…, elapsed_ms=…)"
  std::string to_string() const;
  friend bool operator==(const IngestReport&, const IngestReport&) = default;
};

// One stored count: a histogram bin ("bin", with its bounds), a category ("category", with its
// label) or a categorical distribution's unknown labels ("unknown").
struct DistributionCount {
  std::string variable;
  std::vector<std::pair<std::string, std::string>> key;  // (dimension, value), by dimension
  std::string kind;
  double lower = 0.0, upper = 0.0;  // bins only
  std::string category;             // categories only
  std::uint64_t count = 0;
  friend bool operator==(const DistributionCount&, const DistributionCount&) = default;
};

// The stored counts of every distribution, in storage order, and the schema's dimensions.
struct DistributionCounts {
  std::vector<std::string> dimensions;
  std::vector<DistributionCount> counts;
};

struct DatabaseStats {
  std::uint64_t distributions = 0;
  std::uint64_t total_samples = 0;
  std::uint64_t variables = 0;
  std::uint64_t dimensions = 0;
  friend bool operator==(const DatabaseStats&, const DatabaseStats&) = default;
};

// A failed call: every message from the outermost context to the root cause, joined by ": ",
// and the kind of the root cause as a lower-case name ("not_found", "corruption", "io", ...)
// for code that branches on it.
struct EngineError {
  std::string message;
  std::string code = "internal";
};

template <class T>
using EngineResult = std::expected<T, EngineError>;

}  // namespace vorn
