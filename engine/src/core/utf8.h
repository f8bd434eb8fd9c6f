// UTF-8 validation, decoding and encoding shared by the JSON readers, the file readers and the
// query language. Valid means well-formed as Unicode requires: no overlong forms, no surrogate
// code points, nothing above U+10FFFF.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vorn::core::utf8 {

// Length (2 to 4) of the valid multi-byte sequence starting at `p`, or 0 when the bytes there
// start no valid sequence. `p[0]` must be a byte >= 0x80 and `p < end`.
inline std::size_t multibyte_length(const unsigned char* p, const unsigned char* end) {
  const unsigned char c = p[0];
  const std::size_t avail = static_cast<std::size_t>(end - p);
  auto cont = [&](std::size_t i) { return i < avail && (p[i] & 0xC0) == 0x80; };
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (avail < 2) return 0;
    const unsigned char c1 = p[1];
    if (c == 0xE0 && c1 < 0xA0) return 0;   // overlong
    if (c == 0xED && c1 >= 0xA0) return 0;  // surrogate
    return cont(1) && cont(2) ? 3 : 0;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (avail < 2) return 0;
    const unsigned char c1 = p[1];
    if (c == 0xF0 && c1 < 0x90) return 0;   // overlong
    if (c == 0xF4 && c1 >= 0x90) return 0;  // above U+10FFFF
    return cont(1) && cont(2) && cont(3) ? 4 : 0;
  }
  return 0;
}

// Offset of the first byte of the first invalid sequence in `s`, or `s.size()` when all is valid.
inline std::size_t first_invalid(std::string_view s) {
  const auto* begin = reinterpret_cast<const unsigned char*>(s.data());
  const auto* end = begin + s.size();
  const auto* p = begin;
  while (p < end) {
    // Skip ASCII 32 bytes, then eight bytes at a time: the common case for data files.
#if defined(__SSE2__)
    while (end - p >= 32) {
      const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
      if (_mm_movemask_epi8(_mm_or_si128(lo, hi)) != 0) break;
      p += 32;
    }
#endif
    while (end - p >= 8) {
      std::uint64_t word;
      std::memcpy(&word, p, 8);
      if (word & 0x8080808080808080ULL) break;
      p += 8;
    }
    // Fewer than eight bytes are left, or the word holds a byte >= 0x80: at most seven ASCII
    // bytes come before it or the end, so a byte loop here never runs long.
    while (p < end && *p < 0x80) ++p;
    if (p >= end) break;
    const std::size_t n = multibyte_length(p, end);
    if (n == 0) return static_cast<std::size_t>(p - begin);
    p += n;
  }
  return s.size();
}

inline bool is_valid(std::string_view s) {
  return first_invalid(s) == s.size();
}

// Length in bytes (1 to 4) of the well-formed sequence starting at `pos` in `text`, or 0 when the
// bytes there start none or `pos` is past the end.
inline std::size_t sequence_length(std::string_view text, std::size_t pos) {
  if (pos >= text.size()) return 0;
  const auto* begin = reinterpret_cast<const unsigned char*>(text.data());
  if (begin[pos] < 0x80) return 1;
  return multibyte_length(begin + pos, begin + text.size());
}

// Unicode's White_Space property.
inline bool is_white_space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

// The code point of the well-formed sequence of length `n` (1 to 4) at `p`, as `multibyte_length`
// measured it.
inline char32_t decode(const unsigned char* p, std::size_t n) {
  switch (n) {
    case 1:
      return p[0];
    case 2:
      return (char32_t{p[0]} & 0x1F) << 6 | (p[1] & 0x3F);
    case 3:
      return (char32_t{p[0]} & 0x0F) << 12 | (char32_t{p[1]} & 0x3F) << 6 | (p[2] & 0x3F);
    default:
      return (char32_t{p[0]} & 0x07) << 18 | (char32_t{p[1]} & 0x3F) << 12 |
             (char32_t{p[2]} & 0x3F) << 6 | (p[3] & 0x3F);
  }
}

// Appends the UTF-8 encoding of `cp`. Callers pass scalar values; nothing is checked here.
inline void append_code_point(char32_t cp, std::string& out) {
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

// Byte length of the white-space character starting at `pos`, or 0 when none starts there
// (bytes that are not well-formed are never white space).
inline std::size_t white_space_length(std::string_view text, std::size_t pos) {
  const std::size_t n = sequence_length(text, pos);
  if (n == 0) return 0;
  return is_white_space(decode(reinterpret_cast<const unsigned char*>(text.data()) + pos, n)) ? n
                                                                                              : 0;
}

// Byte length of the white-space character ending `text`, or 0. White-space characters are
// ASCII or start with a lead byte, never with a continuation byte, so a match ending the text is
// a whole character however the bytes before it decode.
inline std::size_t trailing_white_space_length(std::string_view text) {
  for (std::size_t len = 1; len <= 3 && len <= text.size(); ++len) {
    if (white_space_length(text, text.size() - len) == len) return len;
  }
  return 0;
}

}  // namespace vorn::core::utf8
