/*
 * Each define method checks a new definition against those already held and appends it only after
 * every check passes, so a failed call leaves the schema unchanged. Lookups go through the
 * NamedList name index, and every failure is a SchemaValidation error.
 */
#include "core/schema.h"

namespace vorn::core {
namespace {

std::unexpected<VornError> invalid(std::string message) {
  return std::unexpected(VornError(VornError::Kind::SchemaValidation, std::move(message)));
}

}  // namespace

std::expected<void, VornError> Schema::define_variable(VariableDefinition def) {
  // A repeated name would be appended but never found, since a lookup returns the first item with
  // that name.
  if (find_variable(def.name) != nullptr) {
    return invalid("variable '" + def.name + "' already exists");
  }
  if (const auto* cat = std::get_if<Categorical>(&def.var_type); cat && cat->categories.empty()) {
    return invalid("variable '" + def.name + "' must define at least one category");
  }
  // Zero bins would leave no bin for a value to fall in.
  if (const auto* cont = std::get_if<Continuous>(&def.var_type); cont && cont->bins == 0) {
    return invalid("variable '" + def.name + "' must have bins > 0");
  }
  variables.push_back(std::move(def));
  return {};
}

std::expected<void, VornError> Schema::define_dimension(DimensionDefinition def) {
  if (find_dimension(def.name) != nullptr) {
    return invalid("dimension '" + def.name + "' already exists");
  }
  dimensions.push_back(std::move(def));
  return {};
}

std::expected<void, VornError> Schema::define_joint(const std::string& a, const std::string& b) {
  // Existence is checked before sameness, so an unknown name is reported even when both names
  // match.
  for (const std::string* name : {&a, &b}) {
    if (find_variable(*name) == nullptr) return invalid("unknown variable '" + *name + "'");
  }
  if (a == b) return invalid("a joint pair needs two different variables, got '" + a + "' twice");
  // Joint pairs have no index, so each call scans every pair already declared.
  for (const auto& [x, y] : joints) {
    if ((x == a && y == b) || (x == b && y == a)) {
      return invalid("joint pair '" + x + "' and '" + y + "' already exists");
    }
  }
  joints.emplace_back(a, b);
  return {};
}

const VariableDefinition* Schema::find_variable(std::string_view name) const {
  return variables.find(name);
}

const DimensionDefinition* Schema::find_dimension(std::string_view name) const {
  return dimensions.find(name);
}

}  // namespace vorn::core
