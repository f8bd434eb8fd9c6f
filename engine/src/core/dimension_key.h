// Dimension keys: the combination of dimension values one distribution counts.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace vorn::core {

// Dimension name to value. std::string compares through char_traits<char>, which orders
// bytes as unsigned values, so iteration is ascending byte-wise order.
using DimensionKey = std::map<std::string, std::string>;

// Builds a key from (name, value) pairs in any order; the last value of a repeated name wins.
DimensionKey dimension_key_from_pairs(std::vector<std::pair<std::string, std::string>> pairs);

// "name:value" pairs in name order joined by "/"; nothing is escaped; empty key -> "".
std::string canonical_dimension_key(const DimensionKey& key);

// Appends the canonical text of `key` to `out` (avoids a temporary on hot paths).
void append_canonical_dimension_key(const DimensionKey& key, std::string& out);

}  // namespace vorn::core
