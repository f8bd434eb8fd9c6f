// core::json::parse on arbitrary bytes: never crashes; validation agrees with parsing to the
// message; what parses survives a write and a second parse unchanged. A line shape learned from
// the bytes before the first line feed takes the bytes after it only when they parse, and then
// reads them as learning them would.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/json_flat_check.h"
#include "core/json_validate.h"

namespace {

void check_shape(std::string_view bytes) {
  const std::size_t cut = bytes.find('\n');
  if (cut == std::string_view::npos) return;
  vorn::core::json::FlatLineShape shape, fresh;
  std::vector<std::string_view> values, again;
  if (!shape.learn(bytes.substr(0, cut), values)) return;
  const std::string_view line = bytes.substr(cut + 1);
  if (!shape.match(line, values)) return;
  if (!vorn::core::json::parse(line) || !fresh.learn(line, again)) std::abort();
  if (fresh.members() != shape.members() || again != values) std::abort();
  for (std::size_t k = 0; k < shape.members(); ++k) {
    if (fresh.name(k) != shape.name(k)) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check_shape(text);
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
