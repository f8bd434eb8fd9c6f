// zstd compression of container payloads.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

namespace vorn::storage {

// Appends one zstd frame (level 3, default frame parameters, no dictionary) of `input` to `out`.
Status zstd_compress_append(std::string_view input, std::string& out);

// Decompresses every concatenated frame of `input`, in order. The output grows with what is
// actually produced; sizes declared in frame headers only serve as a bounded first guess.
Result<std::string> zstd_decompress(std::string_view input);

}  // namespace vorn::storage
