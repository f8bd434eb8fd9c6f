#include "ingest/text_trim.h"

#include <cstdint>

namespace vorn::ingest {
namespace {

bool is_white_space(std::uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

// Decodes the code point starting at s[i] (valid UTF-8 assumed; anything else counts as a
// non-space byte) and returns its length.
std::size_t decode(std::string_view s, std::size_t i, std::uint32_t& cp) {
  const auto c = static_cast<unsigned char>(s[i]);
  auto cont = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]) & 0x3Fu; };
  if (c < 0x80) {
    cp = c;
    return 1;
  }
  if (c >= 0xC0 && c < 0xE0 && i + 1 < s.size()) {
    cp = ((c & 0x1Fu) << 6) | cont(1);
    return 2;
  }
  if (c >= 0xE0 && c < 0xF0 && i + 2 < s.size()) {
    cp = ((c & 0x0Fu) << 12) | (cont(1) << 6) | cont(2);
    return 3;
  }
  if (c >= 0xF0 && i + 3 < s.size()) {
    cp = ((c & 0x07u) << 18) | (cont(1) << 12) | (cont(2) << 6) | cont(3);
    return 4;
  }
  cp = 0xFFFFFFFF;
  return 1;
}

}  // namespace

std::string_view trim_unicode_whitespace(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    std::uint32_t cp;
    const std::size_t n = decode(s, begin, cp);
    if (!is_white_space(cp)) break;
    begin += n;
  }
  std::size_t end = s.size();
  while (end > begin) {
    // Step back to the start of the last code point.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    std::uint32_t cp;
    decode(s, start, cp);
    if (!is_white_space(cp)) break;
    end = start;
  }
  return s.substr(begin, end - begin);
}

}  // namespace vorn::ingest
