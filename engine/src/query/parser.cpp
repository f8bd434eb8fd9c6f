/*
 * Parses reference text of '/'-separated name:value segments into a QueryReference, and writes
 * such segments back. Blankness is judged on UTF-8 bytes, so text made only of ASCII or Unicode
 * white space is rejected as empty.
 */
#include "query/parser.h"


namespace vorn::query {
namespace {

// Length of the Unicode white-space character at the start of `text`, or 0.
std::size_t white_space_length(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  if (text.empty()) return 0;
  const unsigned char c = byte(0);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  if (c == 0xC2 && text.size() >= 2 && (byte(1) == 0x85 || byte(1) == 0xA0)) return 2;
  if (text.size() < 3) return 0;
  // The code point is assembled before the lead and continuation bytes are checked, but it is used
  // only once the next check passes.
  const unsigned cp = ((c & 0x0Fu) << 12) | ((byte(1) & 0x3Fu) << 6) | (byte(2) & 0x3Fu);
  if ((c & 0xF0) != 0xE0 || (byte(1) & 0xC0) != 0x80 || (byte(2) & 0xC0) != 0x80) return 0;
  const bool space = cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 ||
                     cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
  return space ? 3 : 0;
}

bool is_blank(std::string_view text) {
  while (!text.empty()) {
    const std::size_t n = white_space_length(text);
    if (n == 0) return false;
    text.remove_prefix(n);
  }
  return true;
}

}  // namespace

Result<QueryReference> parse_reference(std::string_view text) {
  // Empty text counts as blank, since is_blank returns true once no bytes remain.
  if (is_blank(text)) return fail("reference cannot be empty");
  QueryReference ref;
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = text.find('/', start);
    const std::size_t length = slash == std::string_view::npos ? text.size() - start : slash - start;
    const std::string_view segment = text.substr(start, length);
    const std::size_t colon = segment.find(':');
    if (colon == std::string_view::npos) {
      // An empty segment, as from a trailing or doubled slash, has no colon and fails here.
      return fail("invalid reference segment '" + std::string(segment) + "'");
    }
    // The key ends at the first colon, so a value may hold colons: "time:12:30" gives time =
    // "12:30".
    std::string key(segment.substr(0, colon));
    std::string value(segment.substr(colon + 1));
    if (key == "variable") {
      ref.variable = std::move(value);
    } else {
      // A repeated name keeps its last value: "a:1/a:2" gives a = "2".
      ref.dimensions.insert_or_assign(std::move(key), std::move(value));
    }
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return ref;
}

void append_ref_segment(std::string& out, std::string_view dimension, std::string_view value) {
  // The slash goes only between segments: starting from an empty string gives "region:north", then
  // "region:north/month:jan".
  if (!out.empty()) out += '/';
  out += dimension;
  out += ':';
  out += value;
}

}  // namespace vorn::query
