/*
 * Strips leading, then trailing, white-space code points from a UTF-8 view and returns a narrower
 * view over the same bytes.
 */
#include "ingest/text_trim.h"

#include "core/utf8.h"

namespace vorn::ingest {

std::string_view trim_unicode_whitespace(std::string_view s) {
  while (const std::size_t n = core::utf8::white_space_length(s, 0)) s.remove_prefix(n);
  while (const std::size_t n = core::utf8::trailing_white_space_length(s)) s.remove_suffix(n);
  return s;
}

}  // namespace vorn::ingest
