// Finding and comparing bytes eight at a time: input texts are mostly short runs between
// delimiters, where a byte loop costs a branch per byte and memchr or memcmp a call per run.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vorn::ingest {

// The high bit of every zero byte of `x`, exactly: no borrow reaches a neighbouring byte.
inline std::uint64_t zero_bytes(std::uint64_t x) {
  constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Fu;
  return ~(((x & kLow7) + kLow7) | x | kLow7);
}

// The first byte in [p, end) equal to `a` or `b`, or `end`.
inline const char* find_either(const char* p, const char* end, char a, char b) {
  constexpr std::uint64_t kOnes = 0x0101010101010101u;
  const std::uint64_t as = kOnes * static_cast<unsigned char>(a);
  const std::uint64_t bs = kOnes * static_cast<unsigned char>(b);
  for (; end - p >= 8; p += 8) {
    std::uint64_t x;
    std::memcpy(&x, p, 8);
    const std::uint64_t hits = zero_bytes(x ^ as) | zero_bytes(x ^ bs);
    if (hits != 0) {
      const int bit = std::endian::native == std::endian::little ? std::countr_zero(hits)
                                                                 : std::countl_zero(hits);
      return p + bit / 8;
    }
  }
  while (p < end && *p != a && *p != b) ++p;
  return p;
}

// What a line of a file without quotes and carriage returns holds, as far as checking it and
// copying its fields into JSON go.
struct PlainLine {
  std::size_t commas = 0;
  bool adjacent_commas = false;  // an empty field between two separators
  bool escaped = false;          // a byte the JSON writer escapes: a control byte or '\\'
};

// Reads the line [p, end) eight bytes at a time.
inline PlainLine scan_plain_line(const char* p, const char* end) {
  constexpr std::uint64_t kOnes = 0x0101010101010101u, kHigh = 0x8080808080808080u;
  constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Fu;
  constexpr bool kLittle = std::endian::native == std::endian::little;
  PlainLine line;
  std::uint64_t escaped = 0;
  bool comma_before = false;  // the last byte of the previous word
  auto take = [&](std::uint64_t x) {
    const std::uint64_t commas = zero_bytes(x ^ (kOnes * ','));
    // One bit per comma byte, summed into the top byte (std::popcount is a library call
    // without a popcount instruction in the target).
    line.commas += static_cast<std::size_t>(((commas >> 7) * kOnes) >> 56);
    // The next byte in memory order sits one byte higher on little-endian machines.
    const std::uint64_t next = kLittle ? commas << 8 : commas >> 8;
    const std::uint64_t first = kLittle ? 0x80u : std::uint64_t{0x80} << 56;
    const std::uint64_t last = kLittle ? std::uint64_t{0x80} << 56 : 0x80u;
    line.adjacent_commas |= (commas & next) != 0 || (comma_before && (commas & first) != 0);
    comma_before = (commas & last) != 0;
    // Bytes below 0x20: adding 0x60 to the low seven bits leaves their high bit clear.
    escaped |= ~(((x & kLow7) + kOnes * 0x60) | x) & kHigh;
    escaped |= zero_bytes(x ^ (kOnes * '\\'));
  };
  for (; end - p >= 8; p += 8) {
    std::uint64_t x;
    std::memcpy(&x, p, 8);
    take(x);
  }
  if (p < end) {
    // The missing bytes read as a letter, which none of the tests above matches.
    std::uint64_t x = kOnes * 'a';
    std::memcpy(&x, p, static_cast<std::size_t>(end - p));
    take(x);
  }
  line.escaped = escaped != 0;
  return line;
}

// Whether the `n` bytes at `a` and `b` are equal. Most texts compared per row (labels, member
// names) are short: a few word loads cost less than a library call.
inline bool same_bytes(const char* a, const char* b, std::size_t n) {
  auto word = []<class T>(const char* at, T v) {
    std::memcpy(&v, at, sizeof v);
    return v;
  };
  if (n > 16) return std::memcmp(a, b, n) == 0;
  if (n >= 8) {
    return word(a, std::uint64_t{}) == word(b, std::uint64_t{}) &&
           word(a + n - 8, std::uint64_t{}) == word(b + n - 8, std::uint64_t{});
  }
  if (n >= 4) {
    return word(a, std::uint32_t{}) == word(b, std::uint32_t{}) &&
           word(a + n - 4, std::uint32_t{}) == word(b + n - 4, std::uint32_t{});
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

}  // namespace vorn::ingest
