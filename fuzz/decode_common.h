// Shared body of the record decoder fuzz targets: any input must decode or fail cleanly, and
// whatever decodes must encode and decode again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "storage/binary_codec.h"
#include "storage/file_format.h"

template <class Record>
int fuzz_decode(const std::uint8_t* data, std::size_t size, bool ordered_maps) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto record = vorn::storage::deserialize_bytes<Record>(bytes, "fuzz.edb");
  if (!record) return 0;
  auto encoded = vorn::storage::binary::encode(*record);
  if (!encoded) std::abort();  // decoded strings are valid UTF-8, so encoding cannot fail
  Record again;
  if (!vorn::storage::binary::decode(*encoded, again)) std::abort();
  // Hash maps may iterate in another order after a rebuild; ordered records must match exactly.
  if (ordered_maps && *vorn::storage::binary::encode(again) != *encoded) std::abort();
  return 0;
}
