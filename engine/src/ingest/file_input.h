// Reading a whole input file into memory.
#pragma once

#include <string>

#include "core/error.h"

namespace vorn::ingest {

// The bytes of the file at `path`. Failure to open it gives an error with `open_context` around
// the system error; a failing read gives `read_context` around it.
Result<std::string> read_input_file(const std::string& path, const std::string& open_context,
                                    const std::string& read_context);

}  // namespace vorn::ingest
