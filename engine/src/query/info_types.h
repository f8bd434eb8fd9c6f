// Results of the dependence measures: mutual information per slice, conditional mutual
// information, discovered correlations and pairwise divergence matrices.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vorn::query {

// The measures of the joint distribution at one value of the conditioning dimension.
struct DimensionMI {
  std::string value;
  double mi = 0.0;
  double nmi = 0.0;
  double cramers_v = 0.0;
  std::uint64_t samples = 0;  // the joint's total
  friend bool operator==(const DimensionMI&, const DimensionMI&) = default;
};

struct CondMutualInfoResult {
  std::string dimension;
  std::vector<DimensionMI> per_value;  // non-empty joints only, values ascending byte-wise
  double cmi = 0.0;                    // sample-weighted mean of the per-value MI, in bits
  std::uint64_t total_samples = 0;
  friend bool operator==(const CondMutualInfoResult&, const CondMutualInfoResult&) = default;
};

struct VariablePairCorrelation {
  std::string variable_a;  // the declared pair, as declared
  std::string variable_b;
  // The joint measured: its key text ("name:value" joined by "/", none for an empty key), or
  // the dimension value when correlations were discovered over one dimension.
  std::optional<std::string> slice;
  double mi = 0.0;
  double nmi = 0.0;
  double cramers_v = 0.0;
  std::uint64_t samples = 0;
  friend bool operator==(const VariablePairCorrelation&, const VariablePairCorrelation&) = default;
};

struct CorrelationReport {
  std::vector<VariablePairCorrelation> correlations;  // largest mi first, at most `limit`
  std::optional<std::string> dimension;
  std::uint64_t joints_examined = 0;  // empty joints included
  friend bool operator==(const CorrelationReport&, const CorrelationReport&) = default;
};

// A symmetric matrix of divergences between every two values of a dimension, zero diagonal.
struct PairwiseResult {
  std::vector<std::string> values;  // ascending byte-wise
  std::vector<std::vector<double>> matrix;
  friend bool operator==(const PairwiseResult&, const PairwiseResult&) = default;
};

}  // namespace vorn::query
