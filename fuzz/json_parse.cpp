// core::json::parse on arbitrary bytes: never crashes; validation agrees with parsing to the
// message; what parses survives a write and a second parse unchanged. A line shape learned from
// the bytes before the first line feed takes the bytes after it only when they parse, and then
// reads them as learning them would; matched before its end is known, the line after it is
// taken as matching it alone would take it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/json_flat_check.h"
#include "core/json_validate.h"

namespace {

// Matched before its end is known, the line up to the next line feed (in bytes that go on) is
// taken up to where `match` of that text alone would take it, and read the same.
void check_line_end(const vorn::core::json::FlatLineShape& shape, std::string_view rest) {
  const std::size_t limit = std::min(rest.find('\n'), rest.size());
  std::vector<std::string_view> values, alone;
  std::uint64_t nulls = 0;
  const char* end =
      shape.match_line(rest.data(), rest.data() + limit, rest.data() + rest.size(), values, nulls);
  if ((end == rest.data() + limit) != shape.match(rest.substr(0, limit), alone)) std::abort();
  if (end == nullptr) return;
  if (end > rest.data() + limit) std::abort();
  const auto taken = static_cast<std::size_t>(end - rest.data());
  if (!shape.match(rest.substr(0, taken), alone) || alone != values) std::abort();
  for (std::size_t k = 0; k < values.size() && k < 64; ++k) {
    if (((nulls >> k) & 1) != (values[k].front() == 'n' ? 1u : 0u)) std::abort();
  }
}

void check_shape(std::string_view bytes) {
  const std::size_t cut = bytes.find('\n');
  if (cut == std::string_view::npos) return;
  vorn::core::json::FlatLineShape shape, fresh;
  std::vector<std::string_view> values, again;
  if (!shape.learn(bytes.substr(0, cut), values)) return;
  const std::string_view line = bytes.substr(cut + 1);
  check_line_end(shape, line);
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
