/*
 * Upper-cases UTF-8 text one code point at a time. Malformed bytes are copied unchanged, and each
 * decoded code point goes through `append_upper`. That function prefers a multi-code-point special
 * mapping and otherwise adds the offset of the run covering the code point.
 */
#include "sql/upper_case.h"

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

void append_upper(char32_t cp, std::string& out) {
  const auto* special =
      std::lower_bound(std::begin(kUpperSpecials), std::end(kUpperSpecials), cp,
                       [](const UpperSpecial& s, char32_t c) { return s.cp < c; });
  if (special != std::end(kUpperSpecials) && special->cp == cp) {
    for (std::uint8_t i = 0; i < special->length; ++i)
      core::utf8::append_code_point(special->upper[i], out);
    return;
  }
  // The last run starting at or before cp.
  const auto* run = std::upper_bound(std::begin(kUpperRuns), std::end(kUpperRuns), cp,
                                     [](char32_t c, const UpperRun& r) { return c < r.first; });
  if (run != std::begin(kUpperRuns)) {
    --run;
    // A run maps every stride-th code point from `first` to `last`. With first 0x101, stride 2 and
    // offset -1, U+0103 becomes U+0102, while U+0102, at odd distance, is kept.
    if (cp <= run->last && (cp - run->first) % run->stride == 0) {
      cp = static_cast<char32_t>(static_cast<std::int32_t>(cp) + run->offset);
    }
  }
  core::utf8::append_code_point(cp, out);
}

}  // namespace

std::string to_upper(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t len = core::utf8::sequence_length(text, i);
    // A zero length marks a malformed byte, which is copied alone before the scan moves one byte
    // on.
    if (len == 0) {
      out += text[i++];
      continue;
    }
    append_upper(core::utf8::decode(reinterpret_cast<const unsigned char*>(text.data()) + i, len),
                 out);
    i += len;
  }
  return out;
}

}  // namespace vorn::sql
