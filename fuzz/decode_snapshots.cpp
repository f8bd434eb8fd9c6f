/*
 * Decode fuzz target for SnapshotStore that skips the exact re-encoding comparison.
 */
#include "decode_common.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return fuzz_decode<vorn::storage::SnapshotStore>(data, size, false);
}
