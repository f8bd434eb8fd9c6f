// The schema: which variables are measured, by which dimensions data is partitioned, and which
// variable pairs get joint distributions.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/error.h"
#include "core/labels.h"
#include "core/named_list.h"

namespace vorn::core {

// Variant 0 of VariableType: `bins` equal-width bins over `range` (absent means 0.0 to 1.0).
struct Continuous {
  std::uint32_t bins = 0;
  std::optional<std::pair<double, double>> range;
  friend bool operator==(const Continuous&, const Continuous&) = default;
};

// Variant 1 of VariableType: counts at the position of a label in `categories`.
struct Categorical {
  Labels categories;
  bool allow_unknown = false;
  friend bool operator==(const Categorical&, const Categorical&) = default;
};

using VariableType = std::variant<Continuous, Categorical>;

struct VariableDefinition {
  std::string name;
  VariableType var_type;
  friend bool operator==(const VariableDefinition&, const VariableDefinition&) = default;
};

struct DimensionDefinition {
  std::string name;
  std::string source_column;
  std::optional<std::string> granularity;
  friend bool operator==(const DimensionDefinition&, const DimensionDefinition&) = default;
};

struct Schema {
  NamedList<VariableDefinition> variables;
  NamedList<DimensionDefinition> dimensions;
  std::vector<std::pair<std::string, std::string>> joints;

  // Appends the definition, or fails with a SchemaValidation error leaving the schema unchanged.
  std::expected<void, VornError> define_variable(VariableDefinition def);
  std::expected<void, VornError> define_dimension(DimensionDefinition def);
  // Declares the pair (a, b): both variables must exist, differ, and not be paired yet in
  // either order.
  std::expected<void, VornError> define_joint(const std::string& a, const std::string& b);

  // First definition with the given name, or null.
  const VariableDefinition* find_variable(std::string_view name) const;
  const DimensionDefinition* find_dimension(std::string_view name) const;

  friend bool operator==(const Schema&, const Schema&) = default;
};

}  // namespace vorn::core
