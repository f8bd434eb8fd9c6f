// zstd compression of container payloads.
#pragma once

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

// Decompresses every concatenated frame of `input`, in order. The output grows with what is
// actually produced; sizes declared in frame headers only serve as a bounded first guess.
Result<std::string> zstd_decompress(std::string_view input);

}  // namespace vorn::storage
