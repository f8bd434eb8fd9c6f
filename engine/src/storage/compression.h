// zstd compression of container payloads.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/error.h"

namespace vorn::storage {

// Appends one zstd frame (level 3, default frame parameters, no dictionary) of `input` to `out`.
Status zstd_compress_append(std::string_view input, std::string& out);

// Decompresses every concatenated frame of `input`, in order, into at most `max_output` bytes.
// The output grows with what is actually produced; sizes declared in frame headers only serve as
// a bounded first guess. Frames that declare or produce more than `max_output` bytes fail with a
// corruption error before the output grows past it.
Result<std::string> zstd_decompress(std::string_view input, std::size_t max_output);

// The most a stored payload (a container's or a partial's) can hold: the payload and the record
// decoded from it (at least as large: every count and text is kept) must both fit in the
// machine's memory, so a frame that expands past half of it cannot be one this process could use.
std::size_t payload_limit();

}  // namespace vorn::storage
