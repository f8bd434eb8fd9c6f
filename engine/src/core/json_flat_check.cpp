#include "core/json_flat_check.h"

#include <array>
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vorn::core::json {
namespace {

// Bytes a string may hold without ending it or needing a closer look: printable ASCII but the
// quote and the backslash.
constexpr std::array<bool, 256> kPlainStringByte = [] {
  std::array<bool, 256> plain{};
  for (int c = 0x20; c < 0x80; ++c) plain[static_cast<std::size_t>(c)] = c != '"' && c != '\\';
  return plain;
}();

// A double holds every integer part of up to this many digits (without an exponent), so such
// numbers need no range check.
constexpr int kMaxPlainIntegerDigits = 308;

constexpr std::uint64_t kOnes = 0x0101010101010101u;
constexpr std::uint64_t kHigh = 0x8080808080808080u;
constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Fu;

// The high bit of every byte of the word at `p` that is no plain string byte, exactly (no borrow
// or carry crosses bytes); the first byte in the lowest place whatever the machine's order.
std::uint64_t unplain_bytes(const unsigned char* p) {
  std::uint64_t x;
  std::memcpy(&x, p, 8);
  if constexpr (std::endian::native == std::endian::big) x = std::byteswap(x);
  auto zero = [](std::uint64_t y) { return ~(((y & kLow7) + kLow7) | y | kLow7); };
  // A 7-bit byte plus 0x60 reaches the high bit exactly when it is at least 0x20.
  const std::uint64_t control = ~((x & kLow7) + kOnes * 0x60);
  return (control | x | zero(x ^ (kOnes * '"')) | zero(x ^ (kOnes * '\\'))) & kHigh;
}

// Whether the `n` bytes at `a` and `b` are equal; the pieces between values are a few bytes, for
// which a library call costs more than the comparison.
bool same_bytes(const unsigned char* a, const unsigned char* b, std::size_t n) {
  std::uint64_t x, y;
  for (; n >= 8; n -= 8, a += 8, b += 8) {
    std::memcpy(&x, a, 8);
    std::memcpy(&y, b, 8);
    if (x != y) return false;
  }
  for (; n != 0; --n) {
    if (*a++ != *b++) return false;
  }
  return true;
}

#if defined(__SSE2__)
// Sixteen bytes at a time where the text lasts that far: bit i stands for byte i.

std::uint32_t marks_of(__m128i m) {
  return static_cast<std::uint32_t>(_mm_movemask_epi8(m));
}

__m128i load16(const unsigned char* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// The bytes that are no plain string byte: a signed comparison takes the control bytes and those
// of 0x80 and above at once.
std::uint32_t unplain16(const unsigned char* p) {
  const __m128i x = load16(p);
  return marks_of(_mm_or_si128(
      _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('"')), _mm_cmpeq_epi8(x, _mm_set1_epi8('\\'))),
      _mm_cmplt_epi8(x, _mm_set1_epi8(0x20))));
}

std::uint32_t nondigits16(const unsigned char* p) {
  const __m128i x = load16(p);
  const __m128i digit = _mm_and_si128(_mm_cmpgt_epi8(x, _mm_set1_epi8('0' - 1)),
                                      _mm_cmplt_epi8(x, _mm_set1_epi8('9' + 1)));
  return ~marks_of(digit) & 0xFFFFu;
}

// Whether the first `n` (at most 16) bytes at `a` and `b` are equal; reads 16 at each.
bool same16(const unsigned char* a, const unsigned char* b, std::size_t n) {
  const std::uint32_t equal = marks_of(_mm_cmpeq_epi8(load16(a), load16(b)));
  return (~equal & ((std::uint32_t{1} << n) - 1)) == 0;
}
#endif

class FlatScan {
 public:
  FlatScan(const unsigned char* p, const unsigned char* end) : p_(p), end_(end) {}

  // The whole text; with `values` and `names`, records where each member's value and name are.
  bool document(std::vector<std::string_view>* values = nullptr,
                std::vector<std::string_view>* names = nullptr) {
    skip_ws();
    if (!take('{')) return false;
    skip_ws();
    if (!take('}')) {
      while (true) {
        skip_ws();
        const unsigned char* name = p_;
        if (!string()) return false;
        const unsigned char* name_end = p_ - 1;
        skip_ws();
        if (!take(':')) return false;
        skip_ws();
        const unsigned char* value = p_;
        if (!this->value()) return false;
        if (values != nullptr) {
          names->push_back(view(name + 1, name_end));
          values->push_back(view(value, p_));
        }
        skip_ws();
        if (take('}')) break;
        if (!take(',')) return false;
      }
    }
    skip_ws();
    return p_ == end_;
  }

  bool value() {
    if (p_ == end_) return false;
    switch (*p_) {
      case '"':
        return string();
      case 't':
        return literal("true");
      case 'f':
        return literal("false");
      case 'n':
        return literal("null");
      default:
        return number();
    }
  }

  const unsigned char* at() const { return p_; }

 private:
  const unsigned char* p_;
  const unsigned char* end_;

  static std::string_view view(const unsigned char* begin, const unsigned char* end) {
    return std::string_view(reinterpret_cast<const char*>(begin),
                            static_cast<std::size_t>(end - begin));
  }

  void skip_ws() {
    // Data lines seldom hold white space: one comparison settles the usual byte.
    while (p_ != end_ && *p_ <= ' ' && (*p_ == ' ' || *p_ == '\t' || *p_ == '\r' || *p_ == '\n')) {
      ++p_;
    }
  }

  bool take(char c) {
    if (p_ == end_ || *p_ != static_cast<unsigned char>(c)) return false;
    ++p_;
    return true;
  }

  bool string() {
    if (!take('"')) return false;
#if defined(__SSE2__)
    while (end_ - p_ >= 16) {
      const std::uint32_t marks = unplain16(p_);
      if (marks != 0) {
        p_ += static_cast<unsigned>(std::countr_zero(marks));
        return take('"');
      }
      p_ += 16;
    }
#endif
    // A word at a time while the text lasts: most strings end within one or two words.
    while (end_ - p_ >= 8) {
      const std::uint64_t marks = unplain_bytes(p_);
      if (marks != 0) {
        p_ += static_cast<unsigned>(std::countr_zero(marks)) / 8;
        return take('"');
      }
      p_ += 8;
    }
    while (p_ != end_ && kPlainStringByte[*p_]) ++p_;
    return take('"');
  }

  bool digit() const { return p_ != end_ && *p_ >= '0' && *p_ <= '9'; }

  bool number() {
    take('-');
#if defined(__SSE2__)
    // The usual short number in one block; anything else (an error too) is left to the byte
    // loop below, from the start.
    if (end_ - p_ >= 16) {
      const std::uint32_t other = nondigits16(p_);
      const auto n = static_cast<unsigned>(std::countr_zero(other | 0x10000u));
      if (n != 0 && n < 16 && (n == 1 || *p_ != '0')) {
        if (p_[n] != '.') {
          p_ += n;
          return true;
        }
        // Digits after the point, up to the block's end (marked so the count stops there).
        const auto f =
            static_cast<unsigned>(std::countr_zero((other >> (n + 1)) | (1u << (15 - n))));
        if (f != 0 && f < 15 - n) {
          p_ += n + 1 + f;
          return true;
        }
      }
    }
#endif
    if (!digit()) return false;
    if (*p_ == '0') {
      ++p_;
      if (digit()) return false;
    } else {
      const unsigned char* start = p_;
      while (digit()) ++p_;
      if (p_ - start > kMaxPlainIntegerDigits) return false;
    }
    if (take('.')) {
      if (!digit()) return false;
      while (digit()) ++p_;
    }
    return true;  // an exponent or anything else here is no value end, so the object refuses it
  }

  bool literal(std::string_view word) {
    if (static_cast<std::size_t>(end_ - p_) < word.size() ||
        std::memcmp(p_, word.data(), word.size()) != 0) {
      return false;
    }
    p_ += word.size();
    return true;
  }
};

const unsigned char* bytes_of(std::string_view text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

}  // namespace

bool is_plain_flat_object(std::string_view text) {
  return FlatScan(bytes_of(text), bytes_of(text) + text.size()).document();
}

bool FlatLineShape::learn(std::string_view text, std::vector<std::string_view>& values) {
  std::vector<std::string_view> found, names;
  if (!FlatScan(bytes_of(text), bytes_of(text) + text.size()).document(&found, &names)) {
    return false;
  }
  pieces_.clear();
  piece_.clear();
  names_.clear();
  std::size_t from = 0;
  for (std::size_t k = 0; k <= found.size(); ++k) {
    const std::size_t to =
        k < found.size() ? static_cast<std::size_t>(found[k].data() - text.data()) : text.size();
    if (k < found.size()) {
      names_.emplace_back(
          pieces_.size() + static_cast<std::size_t>(names[k].data() - text.data()) - from,
          names[k].size());
    }
    pieces_.append(text.substr(from, to - from));
    piece_.push_back(to - from);
    if (k < found.size()) from = to + found[k].size();
  }
  pieces_.append(16, '\0');  // padding for the block comparisons
  static std::atomic<std::size_t> shapes{0};
  learned_ = shapes.fetch_add(1, std::memory_order_relaxed) + 1;
  values = std::move(found);
  return true;
}

bool FlatLineShape::match(std::string_view text, std::vector<std::string_view>& values) const {
  if (learned_ == 0) return false;
  const unsigned char* p = bytes_of(text);
  const unsigned char* end = p + text.size();
  const auto* piece = bytes_of(pieces_);
  const std::size_t members = names_.size();
  values.resize(members);
  std::string_view* value = values.data();
  for (std::size_t k = 0;; ++k) {
    // The same bytes as in a valid line, so the grammar holds around the values as it did there.
    const std::size_t n = piece_[k];
#if defined(__SSE2__)
    // pieces_ is padded, so a block may be read at any piece.
    if (n <= 16 && end - p >= 16) {
      if (!same16(p, piece, n)) return false;
    } else if (static_cast<std::size_t>(end - p) < n || !same_bytes(p, piece, n)) {
      return false;
    }
#else
    if (static_cast<std::size_t>(end - p) < n || !same_bytes(p, piece, n)) return false;
#endif
    p += n;
    piece += n;
    if (k == members) break;
#if defined(__SSE2__)
    // The usual short string, in one block.
    if (end - p > 16 && *p == '"') {
      const std::uint32_t marks = unplain16(p + 1);
      if (marks != 0) {
        const auto close = static_cast<unsigned>(std::countr_zero(marks)) + 1;
        if (p[close] != '"') return false;  // an escape or a byte for the parser
        value[k] = std::string_view(reinterpret_cast<const char*>(p), close + 1);
        p += close + 1;
        continue;
      }
    }
#endif
    FlatScan scan(p, end);
    if (!scan.value()) return false;
    value[k] =
        std::string_view(reinterpret_cast<const char*>(p), static_cast<std::size_t>(scan.at() - p));
    p = scan.at();
  }
  return p == end;
}

}  // namespace vorn::core::json
