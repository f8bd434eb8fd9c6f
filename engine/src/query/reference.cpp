#include "query/reference.h"

#include "core/utf8.h"

namespace vorn::query {
namespace {

bool is_blank(std::string_view text) {
  while (!text.empty()) {
    const std::size_t n = core::utf8::white_space_length(text, 0);
    if (n == 0) return false;
    text.remove_prefix(n);
  }
  return true;
}

}  // namespace

Result<QueryReference> parse_reference(std::string_view text) {
  if (is_blank(text)) return fail("reference cannot be empty");
  QueryReference ref;
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = text.find('/', start);
    const std::size_t length = slash == std::string_view::npos ? text.size() - start : slash - start;
    const std::string_view segment = text.substr(start, length);
    const std::size_t colon = segment.find(':');
    if (colon == std::string_view::npos) {
      return fail("invalid reference segment '" + std::string(segment) + "'");
    }
    std::string key(segment.substr(0, colon));
    std::string value(segment.substr(colon + 1));
    if (key == "variable") {
      ref.variable = std::move(value);
    } else {
      ref.dimensions.insert_or_assign(std::move(key), std::move(value));
    }
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return ref;
}

void append_ref_segment(std::string& out, std::string_view dimension, std::string_view value) {
  if (!out.empty()) out += '/';
  out += dimension;
  out += ':';
  out += value;
}

}  // namespace vorn::query
