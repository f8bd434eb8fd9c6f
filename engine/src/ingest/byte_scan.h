// Finding and comparing bytes a word or a vector at a time: input texts are mostly short runs
// between delimiters, where a byte loop costs a branch per byte and memchr or memcmp a call per
// run.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vorn::ingest {

// The 64 bytes a block scan reads at `at` of [.., end): the data itself, or for the last, partial
// block a copy in `last` filled up with a letter that no mask marks.
inline const char* block_at(const char* d, std::size_t at, std::size_t end, char (&last)[64]) {
  if (end - at >= 64) return d + at;
  std::memset(last, 'a', sizeof last);
  std::memcpy(last, d + at, end - at);
  return last;
}

// The high bit of every zero byte of `x`, exactly: no borrow reaches a neighbouring byte.
inline std::uint64_t zero_bytes(std::uint64_t x) {
  constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Fu;
  return ~(((x & kLow7) + kLow7) | x | kLow7);
}

// The first byte in [p, end) equal to `c`, or `end`: sixteen bytes a step, for runs that are
// often longer than a word.
inline const char* find_byte(const char* p, const char* end, char c) {
#if defined(__SSE2__)
  const __m128i wanted = _mm_set1_epi8(c);
  for (; end - p >= 16; p += 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const auto marks = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, wanted)));
    if (marks != 0) return p + std::countr_zero(marks);
  }
#endif
  while (p != end && *p != c) ++p;
  return p;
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

// Number of set bits. std::popcount is a library call in the target (no popcount instruction in
// baseline x86-64); this is a dozen inline instructions.
inline unsigned count_bits(std::uint64_t x) {
  x -= (x >> 1) & 0x5555555555555555u;
  x = (x & 0x3333333333333333u) + ((x >> 2) & 0x3333333333333333u);
  x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
  return static_cast<unsigned>((x * 0x0101010101010101u) >> 56);
}

// The index of the lowest set bit of `x` (not 0), as a size: std::countr_zero gives an int,
// whose widening would cost an instruction per use.
inline std::size_t bit_index(std::uint64_t x) {
  return static_cast<std::size_t>(static_cast<unsigned>(std::countr_zero(x)));
}

namespace byte_scan_detail {

constexpr std::uint64_t kOnes = 0x0101010101010101u;
constexpr std::uint64_t kHigh = 0x8080808080808080u;
constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Fu;

// The eight bytes at `p` with the first in the lowest byte, whatever the machine's order.
inline std::uint64_t load_word(const char* p) {
  std::uint64_t x;
  std::memcpy(&x, p, 8);
  if constexpr (std::endian::native == std::endian::big) x = std::byteswap(x);
  return x;
}

// One bit per byte from a word with marks only in the bytes' high bits: byte i gives bit i.
// The multiplier moves each byte's bit to a distinct place of the top byte, without carries.
inline std::uint64_t gather_marks(std::uint64_t marks) {
  return ((marks >> 7) * 0x0102040810204080u) >> 56;
}

}  // namespace byte_scan_detail

// Where the commas and line feeds of 64 bytes lie; bit i stands for byte i. `rare` tells
// whether the bytes hold any other byte a CSV scan needs to see: a control byte other than a
// line feed, a quote, a backslash or a byte >= 0x80 (`CsvBlock` then tells which and where).
struct FieldMarks {
  std::uint64_t commas;
  std::uint64_t newlines;
  bool rare;
};

// Where, in 64 bytes of a CSV file, the bytes that a scan of records without quotes needs to
// see lie; bit i stands for byte i.
struct CsvBlock {
  std::uint64_t commas = 0;
  std::uint64_t newlines = 0;
  // Bytes below 0x20 other than line feeds, quotes and backslashes.
  std::uint64_t odd = 0;
  std::uint64_t high = 0;  // bytes >= 0x80: parts of multi-byte UTF-8 sequences, or invalid
};

namespace byte_scan_detail {

// `classify_csv_block` a word at a time, for targets without SSE2.
inline CsvBlock classify_csv_block_words(const char* p) {
  CsvBlock b;
  for (int k = 0; k < 8; ++k) {
    const std::uint64_t x = load_word(p + 8 * k);
    const std::uint64_t newlines = zero_bytes(x ^ (kOnes * '\n'));
    // Bytes below 0x20: adding 0x60 to the low seven bits leaves their high bit clear.
    const std::uint64_t control = ~(((x & kLow7) + kOnes * 0x60) | x) & kHigh;
    const std::uint64_t odd =
        (control & ~newlines) | zero_bytes(x ^ (kOnes * '"')) | zero_bytes(x ^ (kOnes * '\\'));
    const int shift = 8 * k;
    b.commas |= gather_marks(zero_bytes(x ^ (kOnes * ','))) << shift;
    b.newlines |= gather_marks(newlines) << shift;
    b.odd |= gather_marks(odd) << shift;
    b.high |= gather_marks(x & kHigh) << shift;
  }
  return b;
}

// `field_marks` a word at a time, for targets without SSE2.
inline FieldMarks field_marks_words(const char* p) {
  const CsvBlock b = classify_csv_block_words(p);
  return {b.commas, b.newlines, (b.odd | b.high) != 0};
}

#if defined(__SSE2__)
// Bit i: byte i of the four vectors' 64 bytes has its high bit set.
inline std::uint64_t vector_marks(const __m128i (&v)[4]) {
  auto bits = [](__m128i x) {
    return static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm_movemask_epi8(x)));
  };
  return bits(v[0]) | bits(v[1]) << 16 | bits(v[2]) << 32 | bits(v[3]) << 48;
}
#endif

}  // namespace byte_scan_detail

inline CsvBlock classify_csv_block(const char* p) {
#if defined(__SSE2__)
  using byte_scan_detail::vector_marks;
  __m128i x[4], commas[4], newlines[4], odd[4];
  for (int k = 0; k < 4; ++k) {
    x[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
    commas[k] = _mm_cmpeq_epi8(x[k], _mm_set1_epi8(','));
    newlines[k] = _mm_cmpeq_epi8(x[k], _mm_set1_epi8('\n'));
    // Unsigned x <= 0x1F: the minimum with 0x1F is x itself.
    const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(x[k], _mm_set1_epi8(0x1F)), x[k]);
    odd[k] = _mm_or_si128(_mm_andnot_si128(newlines[k], control),
                          _mm_or_si128(_mm_cmpeq_epi8(x[k], _mm_set1_epi8('"')),
                                       _mm_cmpeq_epi8(x[k], _mm_set1_epi8('\\'))));
  }
  return {vector_marks(commas), vector_marks(newlines), vector_marks(odd), vector_marks(x)};
#else
  return byte_scan_detail::classify_csv_block_words(p);
#endif
}

inline FieldMarks field_marks(const char* p) {
#if defined(__SSE2__)
  using byte_scan_detail::vector_marks;
  __m128i commas[4], newlines[4];
  // Bytes 0x20 to 0x7F (one signed compare) and line feeds are common; quotes and backslashes
  // among them are not.
  __m128i common = _mm_set1_epi8(-1);
  __m128i rare = _mm_setzero_si128();
  for (int k = 0; k < 4; ++k) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
    commas[k] = _mm_cmpeq_epi8(x, _mm_set1_epi8(','));
    newlines[k] = _mm_cmpeq_epi8(x, _mm_set1_epi8('\n'));
    common =
        _mm_and_si128(common, _mm_or_si128(newlines[k], _mm_cmpgt_epi8(x, _mm_set1_epi8(0x1F))));
    rare = _mm_or_si128(rare, _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('"')),
                                           _mm_cmpeq_epi8(x, _mm_set1_epi8('\\'))));
  }
  return {vector_marks(commas), vector_marks(newlines),
          _mm_movemask_epi8(_mm_or_si128(_mm_andnot_si128(common, _mm_set1_epi8(-1)), rare)) != 0};
#else
  return byte_scan_detail::field_marks_words(p);
#endif
}

namespace byte_scan_detail {

// `line_feeds` a word at a time, for targets without SSE2.
inline std::uint64_t line_feeds_words(const char* p) {
  std::uint64_t marks = 0;
  for (int k = 0; k < 8; ++k) {
    marks |= gather_marks(zero_bytes(load_word(p + 8 * k) ^ (kOnes * '\n'))) << (8 * k);
  }
  return marks;
}

}  // namespace byte_scan_detail

// Where the line feeds of 64 bytes lie; bit i stands for byte i.
inline std::uint64_t line_feeds(const char* p) {
#if defined(__SSE2__)
  using byte_scan_detail::vector_marks;
  __m128i newlines[4];
  for (int k = 0; k < 4; ++k) {
    newlines[k] = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k)),
                                 _mm_set1_epi8('\n'));
  }
  return vector_marks(newlines);
#else
  return byte_scan_detail::line_feeds_words(p);
#endif
}

// Where, in 64 bytes of a CSV file, the bytes that decide where records end lie; bit i stands
// for byte i.
struct RecordMarks {
  std::uint64_t quotes = 0;
  std::uint64_t commas = 0;
  std::uint64_t breaks = 0;  // line feeds and carriage returns
};

namespace byte_scan_detail {

// `record_marks` a word at a time, for targets without SSE2.
inline RecordMarks record_marks_words(const char* p) {
  RecordMarks m;
  for (int k = 0; k < 8; ++k) {
    const std::uint64_t x = load_word(p + 8 * k);
    const int shift = 8 * k;
    m.quotes |= gather_marks(zero_bytes(x ^ (kOnes * '"'))) << shift;
    m.commas |= gather_marks(zero_bytes(x ^ (kOnes * ','))) << shift;
    m.breaks |= gather_marks(zero_bytes(x ^ (kOnes * '\n')) | zero_bytes(x ^ (kOnes * '\r')))
                << shift;
  }
  return m;
}

}  // namespace byte_scan_detail

inline RecordMarks record_marks(const char* p) {
#if defined(__SSE2__)
  using byte_scan_detail::vector_marks;
  __m128i quotes[4], commas[4], breaks[4];
  for (int k = 0; k < 4; ++k) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
    quotes[k] = _mm_cmpeq_epi8(x, _mm_set1_epi8('"'));
    commas[k] = _mm_cmpeq_epi8(x, _mm_set1_epi8(','));
    breaks[k] = _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('\n')),
                             _mm_cmpeq_epi8(x, _mm_set1_epi8('\r')));
  }
  return {vector_marks(quotes), vector_marks(commas), vector_marks(breaks)};
#else
  return byte_scan_detail::record_marks_words(p);
#endif
}

// Bytes `count_line_feeds` looks at.
inline constexpr std::size_t kLineFeedSpan = 1024;

namespace byte_scan_detail {

// `count_line_feeds` a word at a time, for targets without SSE2.
inline std::size_t count_line_feeds_words(const char* p) {
  std::size_t count = 0;
  for (std::size_t k = 0; k < kLineFeedSpan; k += 8) {
    count += count_bits(zero_bytes(load_word(p + k) ^ (kOnes * '\n')));
  }
  return count;
}

}  // namespace byte_scan_detail

// The number of line feeds in the kLineFeedSpan bytes at `p`: a byte counter per vector lane, so
// a whole span costs about one compare and one subtraction per 16 bytes.
inline std::size_t count_line_feeds(const char* p) {
#if defined(__SSE2__)
  // Matches are -1: the counters go down by at most four per 64 bytes, so at most to -64.
  const __m128i lf = _mm_set1_epi8('\n');
  __m128i negative = _mm_setzero_si128();
  for (std::size_t k = 0; k < kLineFeedSpan; k += 64) {
    __m128i x[4];
    for (int v = 0; v < 4; ++v) {
      x[v] = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k + 16 * v)), lf);
    }
    negative =
        _mm_add_epi8(negative, _mm_add_epi8(_mm_add_epi8(x[0], x[1]), _mm_add_epi8(x[2], x[3])));
  }
  const __m128i sums =
      _mm_sad_epu8(_mm_sub_epi8(_mm_setzero_si128(), negative), _mm_setzero_si128());
  return static_cast<std::size_t>(_mm_cvtsi128_si32(sums)) +
         static_cast<std::size_t>(_mm_extract_epi16(sums, 4));
#else
  return byte_scan_detail::count_line_feeds_words(p);
#endif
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
