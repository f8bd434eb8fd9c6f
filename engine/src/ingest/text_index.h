// Ids of distinct texts, for the lookups made once per row: open addressing over a power-of-two
// table, the caller's hash computed once per text and used for every table it is looked up in.
// std::unordered_map costs a division per lookup and a node per entry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::ingest {

// A hash of `s` eight bytes at a time, finished with the MurmurHash3 mix so every input bit
// reaches the low bits that pick a slot.
inline std::uint64_t hash_text(std::string_view s) {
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

class TextIndex {
 public:
  static constexpr std::uint32_t kMissing = UINT32_MAX;

  // The id of `text` (whose hash_text is `hash`), or kMissing.
  std::uint32_t find(std::string_view text, std::uint64_t hash) const {
    if (slots_.empty()) return kMissing;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
      const Slot& s = slots_[i];
      if (s.id == kMissing) return kMissing;
      if (s.tag == static_cast<std::uint32_t>(hash >> 32) && this->text(s.id) == text) return s.id;
    }
  }

  // Adds `text`, which must not be in the index yet; its id, the number of texts before it.
  std::uint32_t insert(std::string_view text, std::uint64_t hash) {
    // At most half full, so probe runs stay short.
    if (2 * (ends_.size() + 1) > slots_.size()) grow();
    const auto id = static_cast<std::uint32_t>(ends_.size());
    bytes_.append(text);
    ends_.push_back(bytes_.size());
    hashes_.push_back(hash);
    place(id, hash);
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
    hashes_.clear();
    slots_.assign(slots_.size(), Slot{});
  }

 private:
  struct Slot {
    std::uint32_t tag = 0;  // the hash's high half: most mismatches skip the text comparison
    std::uint32_t id = kMissing;
  };
  std::string bytes_;                  // the texts back to back
  std::vector<std::size_t> ends_;      // per id: where its text ends in `bytes_`
  std::vector<std::uint64_t> hashes_;  // per id, to place it again when the table grows
  std::vector<Slot> slots_;

  void place(std::uint32_t id, std::uint64_t hash) {
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = hash & mask;
    while (slots_[i].id != kMissing) i = (i + 1) & mask;
    slots_[i] = Slot{static_cast<std::uint32_t>(hash >> 32), id};
  }

  void grow() {
    slots_.assign(slots_.empty() ? 16 : 2 * slots_.size(), Slot{});
    for (std::uint32_t id = 0; id < hashes_.size(); ++id) place(id, hashes_[id]);
  }
};

}  // namespace vorn::ingest
