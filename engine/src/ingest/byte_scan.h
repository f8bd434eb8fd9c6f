// Finding bytes eight at a time: input texts are mostly short runs between delimiters, where a
// byte loop costs a branch per byte and memchr a call per run.
#pragma once

#include <bit>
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

}  // namespace vorn::ingest
