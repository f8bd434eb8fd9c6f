// An in-memory record: named scalar values, as the Python module and other callers hand them in.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace vorn {

// A value of a record: missing (null), boolean, integer, finite or not number, text.
using Value = std::variant<std::monostate, bool, std::uint64_t, std::int64_t, double, std::string>;
// Name and value pairs; a repeated name keeps its last value.
using Record = std::vector<std::pair<std::string, Value>>;

}  // namespace vorn
