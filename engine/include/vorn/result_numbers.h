// The numbers a result table was formatted from, kept beside its text cells so that a caller can
// draw them (a histogram, a drift line, a heat map) without reading the cells back.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace vorn {

using NumberField =
    std::variant<double, std::string, std::vector<double>, std::vector<std::string>>;

struct ResultNumbers {
  // The statement that produced the table, in lower case ("compare", "track", ...); empty for a
  // table built by hand.
  std::string kind;
  // Named values in the order they were set; a name set twice keeps its first position.
  std::vector<std::pair<std::string, NumberField>> fields;

  void set(std::string_view name, NumberField value) {
    for (auto& [key, held] : fields) {
      if (key == name) {
        held = std::move(value);
        return;
      }
    }
    fields.emplace_back(std::string(name), std::move(value));
  }
  const NumberField* find(std::string_view name) const {
    for (const auto& [key, held] : fields) {
      if (key == name) return &held;
    }
    return nullptr;
  }

  friend bool operator==(const ResultNumbers&, const ResultNumbers&) = default;
};

}  // namespace vorn
