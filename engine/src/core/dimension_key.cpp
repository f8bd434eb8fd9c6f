/*
 * Builds dimension keys from pairs and writes their canonical text, which follows the map's
 * ascending name order.
 */
#include "core/dimension_key.h"

namespace vorn::core {

DimensionKey dimension_key_from_pairs(std::vector<std::pair<std::string, std::string>> pairs) {
  DimensionKey key;
  for (auto& [name, value] : pairs) key.insert_or_assign(std::move(name), std::move(value));
  return key;
}

// For example, {region: eu, tier: a} is written as "region:eu/tier:a", with "/" placed before
// every pair except the first.
void append_canonical_dimension_key(const DimensionKey& key, std::string& out) {
  bool first = true;
  for (const auto& [name, value] : key) {
    if (!first) out += '/';
    first = false;
    out += name;
    out += ':';
    out += value;
  }
}

std::string canonical_dimension_key(const DimensionKey& key) {
  std::string out;
  append_canonical_dimension_key(key, out);
  return out;
}

}  // namespace vorn::core
