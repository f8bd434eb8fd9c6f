// core::json::parse on arbitrary bytes: never crashes; validation agrees with parsing to the
// message; what parses survives a write and a second parse unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/json.h"
#include "core/json_validate.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto parsed = vorn::core::json::parse(text);
  const auto checked = vorn::core::json::validate(text);
  if (parsed.has_value() != checked.has_value()) std::abort();
  if (!parsed) {
    if (parsed.error().full_text() != checked.error().full_text()) std::abort();
    return 0;
  }
  const auto again = vorn::core::json::parse(vorn::core::json::to_string(*parsed));
  if (!again || !(*again == *parsed)) std::abort();
  return 0;
}
