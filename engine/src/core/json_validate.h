// Checking JSON text without building a value.
#pragma once

#include <string_view>

#include "core/error.h"

namespace vorn::core::json {

// Succeeds exactly when `parse(text)` would, failing with the same message; allocates nothing
// for the document.
Status validate(std::string_view text);

}  // namespace vorn::core::json
