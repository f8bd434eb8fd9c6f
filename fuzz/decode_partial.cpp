// Partial blobs arrive from other processes and machines: any bytes must decode or fail
// cleanly, and whatever decodes must encode and decode again to the same thing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "storage/partial.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto partial = vorn::storage::decode_partial(bytes);
  if (!partial) return 0;
  auto blob = vorn::storage::encode_partial(partial->schema, partial->data);
  if (!blob) std::abort();  // decoded strings are valid UTF-8, so encoding cannot fail
  auto again = vorn::storage::decode_partial(*blob);
  if (!again || again->schema != partial->schema || again->data != partial->data) std::abort();
  return 0;
}
