/*
 * Upper-cases UTF-8 text for query cells. `utf8_sequence_length` accepts a sequence or rejects the
 * byte, and `decode` turns accepted bytes into a code point. `append_upper` maps that code point
 * through the sorted special and run tables, and `append_utf8` writes the result back. Rejected
 * bytes pass through one at a time unchanged.
 */
#include "sql/utf8.h"

#include <algorithm>
#include <cstdint>

#include "core/utf8.h"

namespace vorn::sql {
namespace {

struct UpperRun {
  char32_t first;
  char32_t last;
  std::uint8_t stride;
  std::int32_t offset;
};
struct UpperSpecial {
  char32_t cp;
  std::uint8_t length;
  char32_t upper[3];
};

#include "sql/upper_case_table.inc"

// `len` comes from `utf8_sequence_length` (1 to 4) on well-formed bytes, and only the marker bits
// are masked off. For example, C3 9F with len 2 gives (0x03 << 6) | 0x1F = 0xDF.
char32_t decode(std::string_view text, std::size_t pos, std::size_t len) {
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(text[pos + i]); };
  switch (len) {
    case 1: return b(0);
    case 2: return (char32_t(b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    case 3: return (char32_t(b(0) & 0x0F) << 12) | (char32_t(b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    default:
      return (char32_t(b(0) & 0x07) << 18) | (char32_t(b(1) & 0x3F) << 12) |
             (char32_t(b(2) & 0x3F) << 6) | (b(3) & 0x3F);
  }
}

// The branch limits 0x80, 0x800 and 0x10000 are where UTF-8 needs one more byte, so each code
// point gets its shortest form.
void append_utf8(char32_t cp, std::string& out) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

void append_upper(char32_t cp, std::string& out) {
  const auto* special =
      std::lower_bound(std::begin(kUpperSpecials), std::end(kUpperSpecials), cp,
                       [](const UpperSpecial& s, char32_t c) { return s.cp < c; });
  if (special != std::end(kUpperSpecials) && special->cp == cp) {
    // A special mapping can expand to several code points, as one "ß" becomes "SS".
    for (std::uint8_t i = 0; i < special->length; ++i) append_utf8(special->upper[i], out);
    return;
  }
  // The last run starting at or before cp.
  const auto* run = std::upper_bound(std::begin(kUpperRuns), std::end(kUpperRuns), cp,
                                     [](char32_t c, const UpperRun& r) { return c < r.first; });
  if (run != std::begin(kUpperRuns)) {
    --run;
    // Outside every run, or off a run's stride, the code point is appended as it is.
    if (cp <= run->last && (cp - run->first) % run->stride == 0) {
      cp = static_cast<char32_t>(static_cast<std::int32_t>(cp) + run->offset);
    }
  }
  append_utf8(cp, out);
}

}  // namespace

std::size_t utf8_sequence_length(std::string_view text, std::size_t pos) {
  // A `pos` at or past the end gives 0 instead of reading out of bounds.
  if (pos >= text.size()) return 0;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data()) + pos;
  if (*p < 0x80) return 1;
  return core::utf8::multibyte_length(p, reinterpret_cast<const unsigned char*>(text.data()) +
                                             text.size());
}

std::string to_upper(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t len = utf8_sequence_length(text, i);
    // A malformed byte is copied alone and the scan moves one byte on.
    if (len == 0) {
      out += text[i++];
      continue;
    }
    append_upper(decode(text, i, len), out);
    i += len;
  }
  return out;
}

}  // namespace vorn::sql
