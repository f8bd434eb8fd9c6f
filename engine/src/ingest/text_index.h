// Ids of distinct texts, for the lookups made once per row: open addressing over a power-of-two
// table keyed by a few words of the text itself. std::unordered_map costs a division and a hash
// of every byte per lookup and a node per entry.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::ingest {

// A hash of every byte of `s`, eight at a time, finished with the MurmurHash3 mix so every input
// bit reaches every output bit. Kept out of line: only long texts take it.
[[gnu::noinline]] inline std::uint64_t hash_text(std::string_view s) {
  constexpr std::uint64_t kMul = 0x9E3779B97F4A7C15u;
  std::uint64_t h = (s.size() + 1) * kMul;
  const char* p = s.data();
  std::size_t n = s.size();
  auto take = [&h](std::uint64_t w) {
    h = (h ^ w) * kMul;
    h ^= h >> 29;
  };
  for (; n >= 8; p += 8, n -= 8) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    take(w);
  }
  if (n > 0) {
    std::uint64_t w = 0;
    std::memcpy(&w, p, n);
    take(w);
  }
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDu;
  h ^= h >> 33;
  h *= 0xC4CEB9FE1A85EC53u;
  h ^= h >> 33;
  return h;
}

// A text's length and two words: up to kExactBytes bytes, the bytes themselves, zero-padded (the
// first and the last eight bytes, overlapping for fewer than sixteen; the first and last four
// below eight bytes; the first, middle and last byte below four), so short texts, nearly all
// labels and dimension values, compare as three integers. Longer texts, combinations above all,
// often share their first and last bytes (a year in front, a constant value at the end): their
// second word is a hash of every byte so they spread over the table, and they compare their
// bytes once the words agree.
struct TextKey {
  static constexpr std::size_t kExactBytes = 16;
  std::uint64_t a = 0, b = 0;
  std::size_t size = 0;

  [[gnu::always_inline]] explicit TextKey(std::string_view s) : size(s.size()) {
    const char* p = s.data();
    const std::size_t n = s.size();
    if (n > kExactBytes) {
      std::memcpy(&a, p, 8);
      b = hash_text(s);
    } else if (n >= 8) {
      std::memcpy(&a, p, 8);
      std::memcpy(&b, p + n - 8, 8);
    } else if (n >= 4) {
      std::uint32_t lo, hi;
      std::memcpy(&lo, p, 4);
      std::memcpy(&hi, p + n - 4, 4);
      a = lo | (std::uint64_t{hi} << 32);
    } else if (n > 0) {
      a = static_cast<unsigned char>(p[0]) |
          std::uint64_t{static_cast<unsigned char>(p[n / 2])} << 8 |
          std::uint64_t{static_cast<unsigned char>(p[n - 1])} << 16;
    }
  }
  TextKey() = default;

  bool same_words(const TextKey& o) const { return a == o.a && b == o.b && size == o.size; }
  // Whether the texts are equal, given this key's text `s` and the other's text `t`.
  bool equals(const TextKey& o, std::string_view s, std::string_view t) const {
    return same_words(o) && (size <= kExactBytes || std::memcmp(s.data(), t.data(), size) == 0);
  }
  // A slot hash: the product's high bits depend on every bit of the words.
  std::uint64_t hash() const {
    return ((a ^ std::rotl(b * 0xC2B2AE3D27D4EB4Fu, 31) ^ size) + 0x165667B19E3779F9u) *
           0x9E3779B97F4A7C15u;
  }
};

// Ids of distinct texts keyed by TextKey: the first text inserted gets id 0. Labels, dimension
// values and whole combinations, looked up once per row and value.
class KeyIndex {
 public:
  static constexpr std::uint32_t kMissing = UINT32_MAX;

  std::uint32_t find(std::string_view text) const { return find(TextKey(text), text); }
  // The id of `text`, whose key is `key`, or kMissing.
  [[gnu::always_inline]] std::uint32_t find(const TextKey& key, std::string_view text) const {
    if (slots_.empty()) return kMissing;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = key.hash() >> shift_;; i = (i + 1) & mask) {
      const Slot& s = slots_[i];
      if (s.id == kMissing) return kMissing;
      if (s.key.same_words(key) && (key.size <= TextKey::kExactBytes || this->text(s.id) == text)) {
        return s.id;
      }
    }
  }

  // Adds `text`, which must not be in the index yet; its id, the number of texts before it.
  std::uint32_t insert(std::string_view text) {
    if (2 * (ends_.size() + 1) > slots_.size()) grow();
    const auto id = static_cast<std::uint32_t>(ends_.size());
    bytes_.append(text);
    ends_.push_back(bytes_.size());
    place(Slot{TextKey(text), id});
    return id;
  }

  std::string_view text(std::uint32_t id) const {
    const std::size_t begin = id == 0 ? 0 : ends_[id - 1];
    return std::string_view(bytes_).substr(begin, ends_[id] - begin);
  }
  std::size_t size() const { return ends_.size(); }

  // Empties the index and keeps its memory for the next texts.
  void clear() {
    if (ends_.empty()) return;
    bytes_.clear();
    ends_.clear();
    slots_.assign(slots_.size(), Slot{});
  }

 private:
  struct Slot {
    TextKey key;
    std::uint32_t id = kMissing;
  };
  std::string bytes_;              // the texts back to back
  std::vector<std::size_t> ends_;  // per id: where its text ends in `bytes_`
  std::vector<Slot> slots_;        // a power of two, at most half full
  int shift_ = 64;                 // 64 - log2(slots_.size())

  void place(const Slot& slot) {
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = slot.key.hash() >> shift_;
    while (slots_[i].id != kMissing) i = (i + 1) & mask;
    slots_[i] = slot;
  }

  void grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(old.empty() ? 8 : 2 * old.size(), Slot{});
    shift_ = 64 - std::countr_zero(slots_.size());
    for (const Slot& s : old) {
      if (s.id != kMissing) place(s);
    }
  }
};

}  // namespace vorn::ingest
