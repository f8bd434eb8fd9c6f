// zstd compression of container payloads.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/error.h"

namespace vorn::storage {

// Appends one zstd frame (level 3, default frame parameters, no dictionary) of `input` to `out`.
Status zstd_compress_append(std::string_view input, std::string& out);

// One zstd frame (as zstd_compress_append writes it) compressed from pieces of input, its output
// appended to `out` as it is produced: no buffer the size of the whole input is needed.
class ZstdFrameWriter {
 public:
  explicit ZstdFrameWriter(std::string& out) : out_(out) {}
  // Starts the frame of `total` input bytes (recorded in the frame header).
  Status begin(std::size_t total);
  Status add(std::string_view piece);
  // Ends the frame; the pieces added must total what `begin` was told.
  Status end();

 private:
  Status compress(std::string_view piece, bool last);
  std::string& out_;
};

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
