// The row model shared by the readers, inference, mapping and the batch updater.
#pragma once

#include <map>
#include <string>

#include "core/json.h"

namespace vorn::ingest {

// Column name to value. std::string orders through char_traits<char>, i.e. by unsigned bytes,
// so iteration is in ascending byte-wise order of the names.
using Row = std::map<std::string, core::json::Value>;

}  // namespace vorn::ingest
