// The binary encoding of any described record (see record_field.h): little-endian, no
// alignment, length-prefixed strings, lists and maps, a 0/1 tag byte before an optional value,
// u32 variant indexes. Encoding sizes the value first and allocates once; decoding checks
// every length prefix against the remaining input before allocating. Used by binary_codec.cpp
// and by the tests that pin minimum sizes; other code goes through binary_codec.h.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "core/dimension_key.h"
#include "core/error.h"
#include "core/labels.h"
#include "core/utf8.h"
#include "storage/record_field.h"

namespace vorn::storage::binary {

inline constexpr bool kLittleEndian = std::endian::native == std::endian::little;

// Smallest encoded size of a value of type T: what a list or map count is checked against
// before anything is allocated for it, so it must never exceed the smallest real encoding.
template <class T>
consteval std::size_t min_size() {
  using namespace record;
  if constexpr (std::is_same_v<T, bool>) {
    return 1;
  } else if constexpr (std::is_same_v<T, std::uint32_t>) {
    return 4;
  } else if constexpr (std::is_same_v<T, std::uint64_t> || std::is_same_v<T, double>) {
    return 8;
  } else if constexpr (std::is_same_v<T, std::string> || is_list<T> || is_map<T> ||
                       is_shared_key<T>) {
    return 8;  // the length prefix of an empty one
  } else if constexpr (is_optional<T>) {
    return 1;  // the tag of an absent one
  } else if constexpr (is_pair<T>) {
    return min_size<typename T::first_type>() + min_size<typename T::second_type>();
  } else if constexpr (is_union<T>) {
    return []<class... Alts>(std::type_identity<std::variant<Alts...>>) {
      return 4 + std::min({min_size<Alts>()...});
    }(std::type_identity<T>{});
  } else {
    static_assert(Record<T>, "a stored type needs a record description");
    std::size_t sum = 0;
    for_each_field<T>([&](std::size_t, const auto& f) {
      sum += min_size<typename std::remove_cvref_t<decltype(f)>::member_type>();
    });
    return sum;
  }
}

// ---------------------------------------------------------------------------------------------
// Encoding. `put` runs twice: once with a Sizer, which counts bytes and checks strings, then
// with a Writer over a buffer of exactly that size.

class Sizer {
 public:
  void u8(std::uint8_t) { size_ += 1; }
  void u32(std::uint32_t) { size_ += 4; }
  void u64(std::uint64_t) { size_ += 8; }
  void f64(double) { size_ += 8; }
  void str(std::string_view s) {
    size_ += 8 + s.size();
    if (bad_string_ == nullptr && !core::utf8::is_valid(s)) bad_string_ = s.data();
  }
  void u64s(const std::vector<std::uint64_t>& v) { size_ += 8 + 8 * v.size(); }

  std::size_t size() const { return size_; }
  bool strings_valid() const { return bad_string_ == nullptr; }

 private:
  std::size_t size_ = 0;
  const char* bad_string_ = nullptr;
};

class Writer {
 public:
  explicit Writer(char* out) : p_(out) {}
  void u8(std::uint8_t v) { *p_++ = static_cast<char>(v); }
  void u32(std::uint32_t v) { store(v); }
  void u64(std::uint64_t v) { store(v); }
  void f64(double v) { store(std::bit_cast<std::uint64_t>(v)); }
  void str(std::string_view s) {
    u64(s.size());
    if (!s.empty()) std::memcpy(p_, s.data(), s.size());
    p_ += s.size();
  }
  void u64s(const std::vector<std::uint64_t>& v) {
    u64(v.size());
    if constexpr (kLittleEndian) {
      if (!v.empty()) std::memcpy(p_, v.data(), 8 * v.size());
      p_ += 8 * v.size();
    } else {
      for (std::uint64_t x : v) u64(x);
    }
  }

 private:
  template <class U>
  void store(U v) {
    if constexpr (kLittleEndian) {
      std::memcpy(p_, &v, sizeof v);
      p_ += sizeof v;
    } else {
      for (std::size_t i = 0; i < sizeof v; ++i) *p_++ = static_cast<char>(v >> (8 * i));
    }
  }
  char* p_;
};

// A Writer that hands its bytes on in pieces of about kPiece bytes, a long string or count list
// straight from where it lies, so encoding holds no copy of the record. With `kCheckStrings` it
// also checks every string as it goes, for encodings whose size is not known beforehand.
template <class Sink, bool kCheckStrings = false>
class PieceWriter {
 public:
  static constexpr std::size_t kPiece = std::size_t{1} << 16;
  explicit PieceWriter(Sink& sink) : sink_(sink) { buffer_.reserve(kPiece); }
  void u8(std::uint8_t v) { buffer_ += static_cast<char>(v); }
  void u32(std::uint32_t v) { store(v); }
  void u64(std::uint64_t v) { store(v); }
  void f64(double v) { store(std::bit_cast<std::uint64_t>(v)); }
  void str(std::string_view s) {
    u64(s.size());
    bytes(s);
    if constexpr (kCheckStrings) {
      if (strings_valid_ && !core::utf8::is_valid(s)) strings_valid_ = false;
    }
  }
  bool strings_valid() const { return strings_valid_; }
  void u64s(const std::vector<std::uint64_t>& v) {
    u64(v.size());
    if constexpr (kLittleEndian) {
      bytes(std::string_view(reinterpret_cast<const char*>(v.data()), 8 * v.size()));
    } else {
      for (std::uint64_t x : v) u64(x);
    }
  }
  // Hands on what is still buffered.
  void finish() {
    if (!buffer_.empty()) sink_(std::string_view(buffer_));
    buffer_.clear();
  }

 private:
  void bytes(std::string_view s) {
    if (s.size() < kPiece) {
      buffer_.append(s);
      if (buffer_.size() >= kPiece) finish();
      return;
    }
    finish();
    sink_(s);
  }
  template <class U>
  void store(U v) {
    char b[sizeof v];
    for (std::size_t i = 0; i < sizeof v; ++i) b[i] = static_cast<char>(v >> (8 * i));
    bytes(std::string_view(b, sizeof v));
  }
  Sink& sink_;
  std::string buffer_;
  bool strings_valid_ = true;
};

// A PieceWriter sink that keeps the pieces in blocks of about kBlock bytes, so an encoding whose
// size is only known at its end is held without one large buffer being copied as it grows.
class BlockSink {
 public:
  static constexpr std::size_t kBlock = std::size_t{1} << 20;
  void operator()(std::string_view piece) {
    if (open_.capacity() < kBlock) open_.reserve(kBlock);
    open_.append(piece);
    size_ += piece.size();
    if (open_.size() >= kBlock) {
      blocks_.push_back(std::move(open_));
      open_ = std::string();
    }
  }
  std::size_t size() const { return size_; }
  // The blocks written, in order; the open one is closed first.
  std::vector<std::string>& blocks() {
    if (!open_.empty()) blocks_.push_back(std::move(open_));
    open_ = std::string();
    return blocks_;
  }

 private:
  std::vector<std::string> blocks_;
  std::string open_;
  std::size_t size_ = 0;
};

template <class S, class T>
void put(S& s, const T& v) {
  using namespace record;
  if constexpr (std::is_same_v<T, bool>) {
    s.u8(v ? 1 : 0);
  } else if constexpr (std::is_same_v<T, std::uint32_t>) {
    s.u32(v);
  } else if constexpr (std::is_same_v<T, std::uint64_t>) {
    s.u64(v);
  } else if constexpr (std::is_same_v<T, double>) {
    s.f64(v);
  } else if constexpr (std::is_same_v<T, std::string>) {
    s.str(v);
  } else if constexpr (std::is_same_v<T, std::vector<std::uint64_t>>) {
    s.u64s(v);
  } else if constexpr (is_shared_key<T>) {
    put(s, v.get());
  } else if constexpr (is_optional<T>) {
    s.u8(v ? 1 : 0);
    if (v) put(s, *v);
  } else if constexpr (is_pair<T>) {
    put(s, v.first);
    put(s, v.second);
  } else if constexpr (is_list<T>) {
    s.u64(v.size());
    for (const auto& e : v) put(s, e);
  } else if constexpr (is_map<T>) {
    s.u64(v.size());
    for (const auto& [key, value] : v) {
      put(s, key);
      put(s, value);
    }
  } else if constexpr (is_union<T>) {
    s.u32(static_cast<std::uint32_t>(v.index()));
    std::visit([&s](const auto& alt) { put(s, alt); }, v);
  } else {
    static_assert(Record<T>, "a stored type needs a record description");
    for_each_field<T>([&](std::size_t, const auto& f) { put(s, v.*f.member); });
  }
}

// The encoded size of `value`, or nothing when it holds a string that is not valid UTF-8.
template <class T>
std::optional<std::size_t> encoded_size(const T& value) {
  Sizer sizer;
  put(sizer, value);
  if (!sizer.strings_valid()) return std::nullopt;
  return sizer.size();
}

template <class T>
Result<std::string> encode_value(const T& value) {
  const auto size = encoded_size(value);
  if (!size) return fail(ErrorCode::InvalidArgument, "string is not valid UTF-8");
  std::string out(*size, '\0');
  Writer writer(out.data());
  put(writer, value);
  return out;
}

// As encode_value_pieces, but walking `value` once: its encoding is held in blocks until its size
// is known, each block freed once handed on.
template <class T, class Begin, class Piece>
Status encode_value_pieces_one_walk(const T& value, Begin&& begin, Piece&& piece) {
  BlockSink sink;
  PieceWriter<BlockSink, true> writer(sink);
  put(writer, value);
  writer.finish();
  if (!writer.strings_valid()) return fail(ErrorCode::InvalidArgument, "string is not valid UTF-8");
  begin(sink.size());
  for (std::string& block : sink.blocks()) {
    piece(std::string_view(block));
    block = std::string();
  }
  return {};
}

// Tells `begin` the encoded size of `value`, then hands the encoding to `piece` in order.
template <class T, class Begin, class Piece>
Status encode_value_pieces(const T& value, Begin&& begin, Piece&& piece) {
  const auto size = encoded_size(value);
  if (!size) return fail(ErrorCode::InvalidArgument, "string is not valid UTF-8");
  begin(*size);
  PieceWriter writer(piece);
  put(writer, value);
  writer.finish();
  return {};
}

// ---------------------------------------------------------------------------------------------
// Decoding. The reader keeps the first error and then reads as if the input had ended, so
// callers check `ok()` only where a loop could otherwise run on.

class Reader {
 public:
  explicit Reader(std::string_view in)
      : begin_(in.data()), p_(in.data()), end_(in.data() + in.size()) {}

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  std::size_t remaining() const { return static_cast<std::size_t>(end_ - p_); }

  void fail(const std::string& message) {
    if (ok()) error_ = message + " at byte " + std::to_string(p_ - begin_);
    p_ = end_;
  }

  std::uint8_t u8() {
    if (!need(1)) return 0;
    return static_cast<std::uint8_t>(*p_++);
  }
  std::uint32_t u32() { return load<std::uint32_t>(); }
  std::uint64_t u64() { return load<std::uint64_t>(); }
  double f64() { return std::bit_cast<double>(load<std::uint64_t>()); }

  bool boolean() {
    const std::uint8_t b = u8();
    if (b > 1) fail("invalid bool byte " + std::to_string(b));
    return b == 1;
  }
  // Tag of an optional value: true when a value follows.
  bool option_tag() {
    const std::uint8_t b = u8();
    if (b > 1) fail("invalid option tag " + std::to_string(b));
    return b == 1;
  }
  // Variant index of a tagged union with `alternatives` variants; on failure 0 is returned and
  // the reader is failed, so the caller decodes nothing further.
  std::uint32_t variant(std::uint32_t alternatives, std::string_view type) {
    const std::uint32_t i = u32();
    if (i >= alternatives) {
      fail("invalid variant index " + std::to_string(i) + " for " + std::string(type));
      return 0;
    }
    return i;
  }
  // Element count of a list or map whose elements take at least `min_size` bytes each; a
  // count the remaining input cannot hold fails here, before anything is allocated for it.
  std::uint64_t count(std::size_t min_size) {
    const std::uint64_t n = u64();
    if (n > remaining() / min_size) {
      p_ = end_;
      fail("unexpected end of input (length prefix " + std::to_string(n) + ")");
      return 0;
    }
    return n;
  }
  void str(std::string& out) {
    const std::uint64_t n = count(1);
    std::string_view s(p_, n);
    if (!core::utf8::is_valid(s)) {
      fail("invalid UTF-8 in string");
      return;
    }
    out.assign(s);
    p_ += n;
  }
  // A list of labels: one equal to a list read before from the same input shares its copy, so
  // the distributions of one categorical variable hold one list between them.
  void labels(core::Labels& out) {
    const char* start = p_;
    const std::uint64_t n = count(8);
    for (std::uint64_t i = 0; i < n && ok(); ++i) {
      const std::uint64_t size = count(1);
      p_ += size;
    }
    if (!ok()) return;
    const std::string_view encoded(start, static_cast<std::size_t>(p_ - start));
    if (const auto it = labels_.find(encoded); it != labels_.end()) {
      out = it->second;
      return;
    }
    p_ = start + 8;
    std::vector<std::string> items;
    items.reserve(n);
    for (std::uint64_t i = 0; i < n && ok(); ++i) str(items.emplace_back());
    if (!ok()) return;
    out = core::Labels(std::move(items));
    labels_.emplace(encoded, out);
  }
  // A dimension key: one equal to the key read just before shares its copy. The objects of one
  // combination of dimension values are created, and so stored, one after the other.
  template <class ReadMap>
  void shared_key(core::SharedDimensionKey& out, const ReadMap& read_map) {
    const char* start = p_;
    const std::uint64_t n = count(16);
    for (std::uint64_t i = 0; i < 2 * n && ok(); ++i) p_ += count(1);
    if (!ok()) return;
    const std::string_view encoded(start, static_cast<std::size_t>(p_ - start));
    if (encoded == last_key_bytes_) {
      out = last_key_;
      return;
    }
    p_ = start;
    core::DimensionKey key;
    read_map(key);
    if (!ok()) return;
    out = core::SharedDimensionKey(std::move(key));
    last_key_bytes_ = encoded;
    last_key_ = out;
  }
  void u64s(std::vector<std::uint64_t>& out) {
    const std::uint64_t n = count(8);
    out.resize(n);
    if constexpr (kLittleEndian) {
      if (n != 0) std::memcpy(out.data(), p_, 8 * n);
      p_ += 8 * n;
    } else {
      for (auto& x : out) x = u64();
    }
  }

 private:
  bool need(std::size_t n) {
    if (remaining() >= n) return true;
    fail("unexpected end of input");
    return false;
  }
  template <class U>
  U load() {
    if (!need(sizeof(U))) return 0;
    U v = 0;
    if constexpr (kLittleEndian) {
      std::memcpy(&v, p_, sizeof v);
    } else {
      for (std::size_t i = 0; i < sizeof v; ++i)
        v |= U(static_cast<unsigned char>(p_[i])) << (8 * i);
    }
    p_ += sizeof v;
    return v;
  }

  const char* begin_;
  const char* p_;
  const char* end_;
  std::string error_;
  // Label lists read so far, by their encoded bytes (views into the input).
  std::unordered_map<std::string_view, core::Labels> labels_;
  // The dimension key read last and its bytes (a view into the input).
  std::string_view last_key_bytes_;
  core::SharedDimensionKey last_key_;
};

template <class T>
void get(Reader& r, T& out);

template <class Map>
void get_map(Reader& r, Map& out) {
  using Key = typename Map::key_type;
  using Value = typename Map::mapped_type;
  const std::uint64_t n = r.count(min_size<Key>() + min_size<Value>());
  out.clear();
  if constexpr (record::is_hash_map<Map>) out.reserve(n);
  Key key{};
  for (std::uint64_t i = 0; i < n && r.ok(); ++i) {
    Value value{};
    get(r, key);
    get(r, value);
    if (!r.ok()) return;
    if constexpr (record::is_ordered_map<Map>) {
      // Ordered maps are written in ascending order, so appending at the end is the usual case.
      if (out.empty() || out.rbegin()->first < key) {
        out.emplace_hint(out.end(), std::move(key), std::move(value));
        continue;
      }
    }
    out.insert_or_assign(std::move(key), std::move(value));  // a later duplicate wins
  }
}

template <std::size_t I, class V>
void get_alternative(Reader& r, V& out) {
  get(r, out.template emplace<I>());
}

template <class T>
void get(Reader& r, T& out) {
  using namespace record;
  if constexpr (std::is_same_v<T, bool>) {
    out = r.boolean();
  } else if constexpr (std::is_same_v<T, std::uint32_t>) {
    out = r.u32();
  } else if constexpr (std::is_same_v<T, std::uint64_t>) {
    out = r.u64();
  } else if constexpr (std::is_same_v<T, double>) {
    out = r.f64();
  } else if constexpr (std::is_same_v<T, std::string>) {
    r.str(out);
  } else if constexpr (std::is_same_v<T, std::vector<std::uint64_t>>) {
    r.u64s(out);
  } else if constexpr (is_optional<T>) {
    if (r.option_tag()) {
      get(r, out.emplace());
    } else {
      out.reset();
    }
  } else if constexpr (is_pair<T>) {
    get(r, out.first);
    get(r, out.second);
  } else if constexpr (is_named_list<T>) {
    std::vector<typename T::value_type> items;
    get(r, items);
    out = T(std::move(items));
  } else if constexpr (is_labels<T>) {
    r.labels(out);
  } else if constexpr (is_shared_key<T>) {
    r.shared_key(out, [&r](core::DimensionKey& key) { get_map(r, key); });
  } else if constexpr (is_list<T>) {
    const std::uint64_t n = r.count(min_size<typename T::value_type>());
    out.clear();
    out.reserve(n);
    for (std::uint64_t i = 0; i < n && r.ok(); ++i) get(r, out.emplace_back());
  } else if constexpr (is_map<T>) {
    get_map(r, out);
  } else if constexpr (is_union<T>) {
    constexpr std::size_t kAlternatives = std::variant_size_v<T>;
    const std::uint32_t index = r.variant(kAlternatives, Description<T>::name);
    if (!r.ok()) return;
    [&]<std::size_t... Is>(std::index_sequence<Is...>) {
      ((index == Is ? get_alternative<Is>(r, out) : void()), ...);
    }(std::make_index_sequence<kAlternatives>{});
  } else {
    static_assert(Record<T>, "a stored type needs a record description");
    for_each_field<T>([&](std::size_t, const auto& f) { get(r, out.*f.member); });
  }
}

// Decodes one value from the start of `bytes`; bytes after it are ignored.
template <class T>
Status decode_value(std::string_view bytes, T& out) {
  Reader r(bytes);
  get(r, out);
  if (!r.ok()) return fail(ErrorCode::Corruption, r.error());
  return {};
}

}  // namespace vorn::storage::binary
