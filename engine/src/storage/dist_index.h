// Lookup from (variable, dimension key) to distribution id, keyed by the index text
// "variable|canonical key". Can always be rebuilt from the distribution list.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/dimension_key.h"
#include "core/distribution.h"

namespace vorn::storage {

std::string index_text(std::string_view variable, const core::DimensionKey& key);
// Appends the index text to `out`, so hot paths can reuse one buffer.
void append_index_text(std::string_view variable, const core::DimensionKey& key, std::string& out);

struct DistIndex {
  std::unordered_map<std::string, std::uint64_t> by_key;

  std::optional<std::uint64_t> get(std::string_view variable, const core::DimensionKey& key) const;
  void insert(std::string_view variable, const core::DimensionKey& key, std::uint64_t id);

  friend bool operator==(const DistIndex&, const DistIndex&) = default;
};

}  // namespace vorn::storage
