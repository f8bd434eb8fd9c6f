// Distribution objects (the unit of storage) and joint distribution objects, with the rules for
// binning values, adding counts and finalising the derived fields.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/dimension_key.h"
#include "core/labels.h"
#include "core/schema.h"

namespace vorn::core {

// DistributionRepr variant 0: equal-width bins over [min, max).
struct Histogram {
  double min = 0.0;
  double max = 1.0;
  std::vector<std::uint64_t> bin_counts;
  std::uint64_t total_count = 0;
  friend bool operator==(const Histogram&, const Histogram&) = default;
};

// DistributionRepr variant 1 (stored under the name "Categorical").
struct CategoryCounts {
  Labels categories;  // the variable's own list, shared
  std::vector<std::uint64_t> counts;
  std::uint64_t unknown_count = 0;
  std::uint64_t total_count = 0;
  friend bool operator==(const CategoryCounts&, const CategoryCounts&) = default;
};

using DistributionRepr = std::variant<Histogram, CategoryCounts>;

// Empty representation for a variable definition.
DistributionRepr repr_from_variable(const VariableDefinition& def);
std::uint64_t total_count(const DistributionRepr& repr);

// A batch of additions to one histogram: (bin index, count) pairs.
struct HistogramDelta {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> bins;
};
// A batch of additions to one categorical object: (category index, count) pairs plus the
// count of unknown labels.
struct CategoricalDelta {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> categories;
  std::uint64_t unknown = 0;
};
using CountDelta = std::variant<HistogramDelta, CategoricalDelta>;

// Bin index of `x` under a continuous definition, or none when the bin width is not positive
// (the value is then not counted at all). NaN lands in bin 0; values outside are clamped.
std::optional<std::uint64_t> bin_index(const Continuous& def, double x);

// Unix time in whole seconds (UTC).
std::uint64_t now_unix_seconds();

struct DistributionObject {
  std::uint64_t id = 0;
  std::string variable;
  SharedDimensionKey dimension_key;  // shared with the other variables' objects of the key
  DistributionRepr repr;
  std::uint64_t sample_count = 0;
  double entropy = 0.0;
  std::uint64_t last_updated = 0;
  std::uint64_t version = 1;
  std::pair<std::uint64_t, std::uint64_t> raw_record_range{0, 0};

  // A new object: version 1, entropy 0.0, last_updated now.
  static DistributionObject make(std::uint64_t id, std::string variable, SharedDimensionKey key,
                                 DistributionRepr repr);

  // Adds a count delta; a delta of the other kind changes nothing.
  void apply_delta(const CountDelta& delta);
  // Refreshes sample_count and entropy, raises the version by `updates` (the updates the counts
  // gathered since the last finalize) and stamps `now`.
  void finalize(std::uint64_t now, std::uint64_t updates = 1);

  friend bool operator==(const DistributionObject&, const DistributionObject&) = default;
};

// Shannon entropy in bits of a count vector with total `total`, starting from -0.0 and
// subtracting p*log2(p) in list order; 0.0 when total is 0.
double entropy_bits(const std::vector<std::uint64_t>& counts, std::uint64_t total);
// Entropy of a representation: bin_counts or counts over its total_count.
double repr_entropy(const DistributionRepr& repr);

// JointRepr variant 0: both variables continuous.
struct HistogramGrid {
  double x_min = 0.0, x_max = 1.0;
  std::uint32_t x_bins = 0;
  double y_min = 0.0, y_max = 1.0;
  std::uint32_t y_bins = 0;
  std::vector<std::vector<std::uint64_t>> counts;
  std::uint64_t total_count = 0;
  friend bool operator==(const HistogramGrid&, const HistogramGrid&) = default;
};

// JointRepr variant 1: both variables categorical.
struct ContingencyTable {
  std::vector<std::string> x_categories;
  std::vector<std::string> y_categories;
  std::vector<std::vector<std::uint64_t>> counts;
  std::uint64_t total_count = 0;
  friend bool operator==(const ContingencyTable&, const ContingencyTable&) = default;
};

// JointRepr variant 2: one histogram of the continuous variable per category of the other.
struct ConditionalHistograms {
  std::vector<std::string> condition_categories;
  std::vector<DistributionRepr> histograms;
  std::uint64_t total_count = 0;
  friend bool operator==(const ConditionalHistograms&, const ConditionalHistograms&) = default;
};

using JointRepr = std::variant<HistogramGrid, ContingencyTable, ConditionalHistograms>;

// Empty joint representation for definitions already in ascending byte order of name (x < y).
JointRepr joint_repr_from_variables(const VariableDefinition& x, const VariableDefinition& y);

// ((i, j), count) entries; for ConditionalHistograms i is the category, j the bin.
using CellDelta = std::vector<std::pair<std::pair<std::uint64_t, std::uint64_t>, std::uint64_t>>;

struct JointDistributionObject {
  std::uint64_t id = 0;
  std::pair<std::string, std::string> variables;  // ascending byte order
  DimensionKey dimension_key;
  JointRepr repr;
  std::uint64_t sample_count = 0;
  std::uint64_t last_updated = 0;
  std::uint64_t version = 1;

  // Adds cell deltas; entries addressing cells outside the table are ignored.
  void apply_cells(const CellDelta& cells);

  friend bool operator==(const JointDistributionObject&, const JointDistributionObject&) = default;
};

}  // namespace vorn::core
