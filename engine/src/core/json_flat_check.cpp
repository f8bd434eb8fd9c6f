#include "core/json_flat_check.h"

#include <array>
#include <cstring>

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

class FlatScan {
 public:
  explicit FlatScan(std::string_view text)
      : p_(reinterpret_cast<const unsigned char*>(text.data())), end_(p_ + text.size()) {}

  bool document() {
    skip_ws();
    if (!take('{')) return false;
    skip_ws();
    if (!take('}')) {
      while (true) {
        skip_ws();
        if (!string()) return false;
        skip_ws();
        if (!take(':')) return false;
        skip_ws();
        if (!value()) return false;
        skip_ws();
        if (take('}')) break;
        if (!take(',')) return false;
      }
    }
    skip_ws();
    return p_ == end_;
  }

 private:
  const unsigned char* p_;
  const unsigned char* end_;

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
    while (p_ != end_ && kPlainStringByte[*p_]) ++p_;
    return take('"');
  }

  bool digit() const { return p_ != end_ && *p_ >= '0' && *p_ <= '9'; }

  bool number() {
    take('-');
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
};

}  // namespace

bool is_plain_flat_object(std::string_view text) {
  return FlatScan(text).document();
}

}  // namespace vorn::core::json
