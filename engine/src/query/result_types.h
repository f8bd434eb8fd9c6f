// Values produced by the query engine: parsed references and the results of compare, track and
// explain. Plain data, copied freely into the query language's tables and Python objects.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace vorn::query {

// Dimension name to value, as named by a reference; the order of iteration carries no meaning.
using DimensionPairs = std::unordered_map<std::string, std::string>;

// Parsed form of a reference text such as "variable:price/region:north".
struct QueryReference {
  std::optional<std::string> variable;
  DimensionPairs dimensions;
  friend bool operator==(const QueryReference&, const QueryReference&) = default;
};

struct CategoryShift {
  std::string category;
  double p_a = 0.0;
  double p_b = 0.0;
  double shift = 0.0;         // p_b - p_a
  double contribution = 0.0;  // this category's term of the Jensen-Shannon divergence
  friend bool operator==(const CategoryShift&, const CategoryShift&) = default;
};

// Every divergence and entropy is in bits.
struct CompareResult {
  double jsd = 0.0;
  double psi = 0.0;
  double kl_a_to_b = 0.0;
  double kl_b_to_a = 0.0;
  double hellinger = 0.0;
  std::optional<double> wasserstein;  // histograms only, in the variable's units
  double entropy_a = 0.0;
  double entropy_b = 0.0;
  std::uint64_t samples_a = 0;
  std::uint64_t samples_b = 0;
  double ci_low = 0.0;  // 95 % interval of jsd
  double ci_high = 0.0;
  bool sufficient_samples = false;
  std::vector<CategoryShift> top_shifts;  // categorical only, largest |shift| first
  friend bool operator==(const CompareResult&, const CompareResult&) = default;
};

struct DriftEvent {
  std::string from;
  std::string to;
  std::string message;
  double jsd = 0.0;
  friend bool operator==(const DriftEvent&, const DriftEvent&) = default;
};

// The stored distribution found for one time value.
struct TrackPoint {
  std::string key;  // "variable|time value"
  std::uint64_t sample_count = 0;
  double entropy = 0.0;
  std::uint64_t version = 0;
  friend bool operator==(const TrackPoint&, const TrackPoint&) = default;
};

struct TrackResult {
  std::vector<std::string> labels;  // time values, ascending byte-wise
  std::vector<double> entropies;    // one per label
  std::vector<double> drift;        // drift[j]: jsd between labels[j] and labels[j + 1]
  std::vector<DriftEvent> events;
  std::vector<TrackPoint> points;  // one per label
  friend bool operator==(const TrackResult&, const TrackResult&) = default;
};

struct VariableContribution {
  std::string variable;
  std::vector<CategoryShift> shifts;  // the comparison's top_shifts
  double jsd = 0.0;
  double fraction = 0.0;  // share of the summed jsd over all variables
  double entropy_a = 0.0;
  double entropy_b = 0.0;
  friend bool operator==(const VariableContribution&, const VariableContribution&) = default;
};

struct ExplainResult {
  std::vector<VariableContribution> contributions;  // largest jsd first
  double total_jsd = 0.0;
  friend bool operator==(const ExplainResult&, const ExplainResult&) = default;
};

}  // namespace vorn::query
