// The portable partial: a database's schema and its distribution and joint objects as one
// self-describing blob, so a worker can hand its counts back through any byte channel.
// Layout: the magic "VORNPART", a u32 little-endian format version, then one zstd frame of
// (u64 length of the encoded schema record, the encoded schema record, the encoded
// DistributionFile).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/schema.h"
#include "storage/database.h"

namespace vorn::storage {

inline constexpr std::string_view kPartialMagic = "VORNPART";
inline constexpr std::uint32_t kPartialVersion = 1;

struct Partial {
  core::Schema schema;
  DistributionFile data;
};

Result<std::string> encode_partial(const core::Schema& schema, const DistributionFile& data);

// Checks the magic, refuses newer versions and checks every length against the input, so any
// byte sequence decodes or fails cleanly.
Result<Partial> decode_partial(std::string_view blob);

}  // namespace vorn::storage
