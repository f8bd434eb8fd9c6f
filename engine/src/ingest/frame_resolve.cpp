#include "ingest/frame_resolve.h"

#include <tbb/blocked_range.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <string>
#include <unordered_map>
#include <utility>

#include "core/numeric.h"
#include "ingest/parallel_for.h"
#include "ingest/text_hash.h"
#include "storage/raw_log.h"

namespace vorn::ingest {
namespace {

constexpr std::uint64_t kGolden = 0x9E3779B97F4A7C15ULL;

std::uint64_t mix(std::uint64_t h) {
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  return h;
}

// Enough for the short labels a frame repeats; collisions only cost a comparison. A tail is read
// in at most two fixed-size loads that may overlap: a copy of a length known only at run time is
// a library call, which cost more than the rest of the hash.
std::uint64_t bytes_hash(std::string_view s) {
  const char* p = s.data();
  const std::size_t n = s.size();
  std::uint64_t h = n * kGolden;
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t w;
    std::memcpy(&w, p + i, 8);
    h = (h ^ w) * kGolden;
    h ^= h >> 32;
  }
  if (i < n) {
    std::uint64_t w;
    if (n >= 8) {
      std::memcpy(&w, p + n - 8, 8);
    } else if (n >= 4) {
      std::uint32_t a, b;
      std::memcpy(&a, p, 4);
      std::memcpy(&b, p + n - 4, 4);
      w = std::uint64_t{a} << 32 | b;
    } else {
      w = std::uint64_t{static_cast<unsigned char>(p[0])} << 16 |
          std::uint64_t{static_cast<unsigned char>(p[n / 2])} << 8 |
          static_cast<unsigned char>(p[n - 1]);
    }
    h = (h ^ w) * kGolden;
    h ^= h >> 32;
  }
  return h;
}

inline std::uint64_t identity_hash(const ArrowColumn::Identity& id) {
  return mix(id.bits ^ bytes_hash(id.text) ^ (id.null ? kGolden : 0));
}

// Open addressing over entry numbers; the entries, and how to compare them, stay with the caller.
class FlatIndex {
 public:
  static constexpr std::uint32_t kNone = UINT32_MAX;

  template <class Same>
  std::uint32_t find(std::uint64_t hash, const Same& same) const {
    if (slots_.empty()) return kNone;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
      const std::uint32_t e = slots_[at];
      if (e == kNone) return kNone;
      if (hashes_[e] == hash && same(e)) return e;
    }
  }
  // Adds the next entry (entries are numbered in the order they are added).
  std::uint32_t add(std::uint64_t hash) {
    const auto e = static_cast<std::uint32_t>(hashes_.size());
    hashes_.push_back(hash);
    if (hashes_.size() * 2 > slots_.size()) {
      slots_.assign(std::max<std::size_t>(16, slots_.size() * 2), kNone);
      for (std::uint32_t i = 0; i < hashes_.size(); ++i) place(i);
    } else {
      place(e);
    }
    return e;
  }

 private:
  std::vector<std::uint32_t> slots_;  // entry numbers, kNone when free
  std::vector<std::uint64_t> hashes_;

  void place(std::uint32_t e) {
    const std::size_t mask = slots_.size() - 1;
    std::size_t at = hashes_[e] & mask;
    while (slots_[at] != kNone) at = (at + 1) & mask;
    slots_[at] = e;
  }
};

constexpr std::uint32_t kNoNumber = UINT32_MAX;

// A per-row buffer with room for `n` rows; it never shrinks. A stream's pieces alternate between
// sizes (a batch's full pieces and its remainder): a buffer sized down and up again would have
// the rows regrown zeroed each time, only to be overwritten.
template <class T>
T* rows_buffer(std::vector<T>& buffer, std::size_t n) {
  if (buffer.size() < n) buffer.resize(n);
  return buffer.data();
}

// A value's identity as two words and a length: a fixed-width value or a dictionary index in
// `lo`; a text of at most 16 bytes in two loads that may overlap (its first and last eight bytes,
// its first and last four, or three of its bytes when shorter), which with the length tell every
// such text apart.
struct PackedValue {
  std::uint64_t lo = 0, hi = 0;
  std::uint32_t size = 0;
  friend bool operator==(const PackedValue&, const PackedValue&) = default;
};

constexpr std::size_t kPackedText = 16;

PackedValue pack_text(std::string_view text) {
  const char* p = text.data();
  const std::size_t n = text.size();
  PackedValue v;
  v.size = static_cast<std::uint32_t>(n);
  if (n >= 8) {
    std::memcpy(&v.lo, p, 8);
    std::memcpy(&v.hi, p + n - 8, 8);
  } else if (n >= 4) {
    std::uint32_t a, b;
    std::memcpy(&a, p, 4);
    std::memcpy(&b, p + n - 4, 4);
    v.lo = std::uint64_t{a} << 32 | b;
  } else if (n > 0) {
    v.lo = std::uint64_t{static_cast<unsigned char>(p[0])} << 16 |
           std::uint64_t{static_cast<unsigned char>(p[n / 2])} << 8 |
           static_cast<unsigned char>(p[n - 1]);
  }
  return v;
}

// Packed values with their numbers, held in the slots themselves: a lookup is one hash and, most
// often, one comparison.
class PackedIndex {
 public:
  // The number of `value`, or `next` (which it is then given) when it was not met before.
  std::uint32_t number(const PackedValue& value, std::uint32_t next) {
    if (2 * (used_ + 1) > slots_.size()) grow();
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t at = slot_of(value);; at = (at + 1) & mask) {
      Slot& slot = slots_[at];
      if (slot.number == kNoNumber) {
        slot = Slot{value, next};
        ++used_;
        return next;
      }
      if (slot.value == value) return slot.number;
    }
  }

 private:
  struct Slot {
    PackedValue value;
    std::uint32_t number = kNoNumber;
  };
  std::vector<Slot> slots_;
  std::size_t used_ = 0;
  int shift_ = 64;

  std::size_t slot_of(const PackedValue& v) const {
    const std::uint64_t h = ((v.lo * kGolden) ^ v.hi ^ v.size) * 0xff51afd7ed558ccdULL;
    return static_cast<std::size_t>(h >> shift_);
  }
  void grow() {
    std::vector<Slot> old =
        std::exchange(slots_, std::vector<Slot>(std::max<std::size_t>(64, 2 * slots_.size())));
    shift_ = 64 - std::countr_zero(slots_.size());
    const std::size_t mask = slots_.size() - 1;
    for (const Slot& slot : old) {
      if (slot.number == kNoNumber) continue;
      std::size_t at = slot_of(slot.value);
      while (slots_[at].number != kNoNumber) at = (at + 1) & mask;
      slots_[at] = slot;
    }
  }
};

// Numbers the distinct values of a column's rows, counting up from 0 as they are first met. A
// dictionary index finds its number in a table by index when the dictionary is no larger than
// the rows need; other values are looked up by their packed form, and only texts too long to
// pack by a hash of their bytes.
class ValueNumbering {
 public:
  ValueNumbering(const ArrowColumn& column, std::size_t rows) {
    // A table of a dictionary many times the rows' size would cost more than it saves.
    const std::size_t entries = column.dictionary_size();
    if (entries != 0 && entries <= 4 * rows + 1024) by_index_.assign(entries, kNoNumber);
  }

  // Each returns the number of its value, or `next`, which the value is then given, when the
  // value was not met before.
  std::uint32_t null(std::uint32_t next) {
    if (null_ == kNoNumber) null_ = next;
    return null_;
  }
  // A value that is not null, packed from its identity.
  std::uint32_t packed(const PackedValue& value, std::uint32_t next) {
    if (by_index_.empty()) return packed_.number(value, next);
    std::uint32_t& number = by_index_[value.lo];
    if (number == kNoNumber) number = next;
    return number;
  }
  std::uint32_t long_text(std::string_view text, std::uint32_t next) {
    const std::uint64_t hash = bytes_hash(text);
    const std::uint32_t e =
        long_.find(hash, [&](std::uint32_t at) { return long_texts_[at] == text; });
    if (e != FlatIndex::kNone) return long_numbers_[e];
    long_.add(hash);
    long_texts_.push_back(text);
    long_numbers_.push_back(next);
    return next;
  }

 private:
  std::uint32_t null_ = kNoNumber;
  std::vector<std::uint32_t> by_index_;  // per dictionary entry
  PackedIndex packed_;
  FlatIndex long_;
  std::vector<std::string_view> long_texts_;  // per entry of `long_`
  std::vector<std::uint32_t> long_numbers_;
};

// out[k] = derive(cell of rows[k]), calling `derive` once per distinct value of the column;
// number[k] = the number of that value, counted up from 0 as values are first met.
template <class Derive>
void map_values(const ArrowColumn& column, std::span<const std::uint32_t> rows, std::uint64_t* out,
                std::uint32_t* number, const Derive& derive) {
  ValueNumbering numbering(column, rows.size());
  std::vector<std::uint64_t> derived;
  ArrowColumn::Scratch scratch;
  PackedValue previous;
  bool follows_packed = false;  // the previous row's value was packed into `previous`
  // Row k holds value number e, derived when e is new. The steps of a row are forced inline:
  // each is called from more than one loop and would otherwise cost a call a row.
  auto settle = [&](std::size_t k, std::uint32_t e) __attribute__((always_inline)) {
    if (e == derived.size()) derived.push_back(derive(column.cell(rows[k], scratch)));
    out[k] = derived[e];
    number[k] = e;
  };
  // Row k holds a packed value. Frames are often sorted or grouped: a run of equal values costs
  // one comparison a row.
  auto settle_packed = [&](std::size_t k, const PackedValue& packed)
      __attribute__((always_inline)) {
    if (follows_packed && packed == previous) {
      out[k] = out[k - 1];
      number[k] = number[k - 1];
      return;
    }
    previous = packed;
    follows_packed = true;
    settle(k, numbering.packed(packed, static_cast<std::uint32_t>(derived.size())));
  };
  auto settle_long = [&](std::size_t k, std::string_view text) __attribute__((always_inline)) {
    follows_packed = false;
    settle(k, numbering.long_text(text, static_cast<std::uint32_t>(derived.size())));
  };
  // Strings without nulls, what most frames hold, are read and numbered in one loop: no
  // identity built per row, no null or dictionary to ask about.
  const bool plain = column.each_plain_text(
      rows, [&](std::size_t k, std::string_view text) __attribute__((always_inline)) {
        if (text.size() > kPackedText) {
          settle_long(k, text);
        } else {
          settle_packed(k, pack_text(text));
        }
      });
  if (plain) return;
  // Identities are read a block of rows at a time, which asks the column's kind once a block.
  constexpr std::size_t kBlock = 256;
  ArrowColumn::Identity ids[kBlock];
  for (std::size_t k = 0; k < rows.size(); ++k) {
    if (k % kBlock == 0) {
      column.identities(rows.subspan(k, std::min(kBlock, rows.size() - k)), ids);
    }
    const ArrowColumn::Identity& id = ids[k % kBlock];
    if (id.null) {
      follows_packed = false;
      settle(k, numbering.null(static_cast<std::uint32_t>(derived.size())));
    } else if (id.text.size() > kPackedText) {
      settle_long(k, id.text);
    } else {
      // A column's identities are texts or bits, never both.
      PackedValue packed = pack_text(id.text);
      packed.lo |= id.bits;
      settle_packed(k, packed);
    }
  }
}

// The distinct normalised values of one dimension, numbered as met.
struct DimensionValues {
  std::vector<std::string> texts;
  std::unordered_map<std::string, std::uint32_t, TextHash, std::equal_to<>> ids;
  std::string raw;

  std::uint64_t id_of(const Cell& cell, Granularity granularity) {
    raw.clear();
    append_dimension_text(cell, raw);
    std::string normalized;
    if (granularity == Granularity::None) {
      normalized = raw;
    } else {
      append_normalized(raw, granularity, normalized);
    }
    const auto [it, inserted] =
        ids.try_emplace(normalized, static_cast<std::uint32_t>(texts.size()));
    if (inserted) texts.push_back(std::move(normalized));
    return it->second;
  }
};

}  // namespace

void FrameResolver::prepare(std::span<const ArrowColumn> columns,
                            std::span<const std::uint32_t> rows) {
  const std::vector<std::ptrdiff_t>& of_dimension = of_dimension_;
  const std::vector<std::ptrdiff_t>& of_variable = of_variable_;
  columns_ = columns;
  rows_ = rows;
  tuple_rows_.clear();
  const std::size_t ndims = plan_.dimensions.size();
  const std::size_t nvars = plan_.variables.size();
  // A row without one of the dimensions is skipped.
  for (const std::ptrdiff_t c : of_dimension) {
    if (c < 0) {
      combo_.assign(rows.size(), ChunkResult::kSkipped);
      skipped_ = true;
      return;
    }
  }

  // Every keyed column (dimensions and categorical variables) maps its rows to small numbers,
  // each column on its own task.
  value_of_.resize(ndims);
  std::vector<DimensionValues> values(ndims);
  codes_.resize(nvars);
  numbers_.resize(nvars);
  decoded_.assign(nvars, 0);
  // Continuous variables' columns are decoded on tasks of their own, after the keyed ones.
  std::vector<std::size_t> tasks;  // dimension i as i, variable v as ndims + v
  for (std::size_t i = 0; i < ndims; ++i) tasks.push_back(i);
  for (std::size_t v = 0; v < nvars; ++v) {
    if (!plan_.variables[v].continuous && of_variable[v] >= 0) tasks.push_back(ndims + v);
  }
  numbered_.resize(tasks.size());
  for (std::size_t v = 0; v < nvars; ++v) {
    if (plan_.variables[v].continuous && of_variable[v] >= 0) tasks.push_back(ndims + v);
  }
  for (std::size_t t = 0; t < numbered_.size(); ++t) {
    numbered_[t].column = static_cast<std::size_t>(
        tasks[t] < ndims ? of_dimension[tasks[t]] : of_variable[tasks[t] - ndims]);
    rows_buffer(numbered_[t].numbers, rows.size());
  }
  pool_parallel_for(
      tbb::blocked_range<std::size_t>(0, tasks.size(), 1),
      [&](const tbb::blocked_range<std::size_t>& range) {
        for (std::size_t t = range.begin(); t != range.end(); ++t) {
          const std::size_t task = tasks[t];
          if (task < ndims) {
            const ArrowColumn& column = columns[static_cast<std::size_t>(of_dimension[task])];
            const Granularity granularity = plan_.dimensions[task].granularity;
            map_values(column, rows, rows_buffer(value_of_[task], rows.size()),
                       numbered_[t].numbers.data(),
                       [&](const Cell& cell) { return values[task].id_of(cell, granularity); });
          } else if (const std::size_t v = task - ndims; plan_.variables[v].continuous) {
            decoded_[v] = columns[static_cast<std::size_t>(of_variable[v])].decode_numbers(
                rows, rows_buffer(numbers_[v], rows.size()));
          } else {
            const ResolvePlan::Variable& variable = plan_.variables[v];
            map_values(columns[static_cast<std::size_t>(of_variable[v])], rows,
                       rows_buffer(codes_[v], rows.size()), numbered_[t].numbers.data(),
                       [&](const Cell& cell) { return single_code(variable, cell); });
          }
        }
      });

  dimension_texts_.resize(ndims);
  for (std::size_t i = 0; i < ndims; ++i) dimension_texts_[i] = std::move(values[i].texts);
  number_tuples();
}

void FrameResolver::number_tuples() {
  const std::size_t ndims = plan_.dimensions.size();
  const std::size_t n = rows_.size();
  const std::vector<std::vector<std::uint64_t>>& value_of = value_of_;
  rows_buffer(tuple_of_, n);
  auto same_as_previous = [&](std::size_t k) {
    for (std::size_t i = 0; i < ndims; ++i) {
      if (value_of[i][k] != value_of[i][k - 1]) return false;
    }
    return true;
  };
  auto new_tuple = [&](std::size_t k) {
    tuple_rows_.push_back(static_cast<std::uint32_t>(k));
    return static_cast<std::uint32_t>(tuple_rows_.size() - 1);
  };
  // When the dimensions' values are few enough that every tuple of them has a cell in a table
  // no larger than the rows, a tuple finds its number there: no hash, no comparison.
  std::size_t cells = 1;
  bool dense = true;
  for (std::size_t i = 0; i < ndims && dense; ++i) {
    const std::size_t count = dimension_texts_[i].size();
    dense = count != 0 && cells <= n / count;
    cells *= dense ? count : 1;
  }
  if (dense) {
    std::vector<std::uint32_t> number_plus_one(cells, 0);
    for (std::size_t k = 0; k < n; ++k) {
      if (k > 0 && same_as_previous(k)) {
        tuple_of_[k] = tuple_of_[k - 1];
        continue;
      }
      std::size_t cell = 0;
      for (std::size_t i = ndims; i-- > 0;) {
        cell = cell * dimension_texts_[i].size() + value_of[i][k];
      }
      std::uint32_t& number = number_plus_one[cell];
      if (number == 0) number = new_tuple(k) + 1;
      tuple_of_[k] = number - 1;
    }
    return;
  }
  FlatIndex index;
  std::vector<std::uint64_t> tuples;  // ndims per distinct tuple
  for (std::size_t k = 0; k < n; ++k) {
    if (k > 0 && same_as_previous(k)) {
      tuple_of_[k] = tuple_of_[k - 1];
      continue;
    }
    std::uint64_t hash = kGolden;
    for (std::size_t i = 0; i < ndims; ++i) hash = mix(hash ^ value_of[i][k]) + kGolden;
    std::uint32_t e = index.find(hash, [&](std::uint32_t at) {
      for (std::size_t i = 0; i < ndims; ++i) {
        if (tuples[at * ndims + i] != value_of[i][k]) return false;
      }
      return true;
    });
    if (e == FlatIndex::kNone) {
      e = index.add(hash);
      for (std::size_t i = 0; i < ndims; ++i) tuples.push_back(value_of[i][k]);
      new_tuple(k);
    }
    tuple_of_[k] = e;
  }
}

void FrameResolver::combine(BatchApplier& applier) {
  if (skipped_) return;
  // Each distinct tuple is encoded and registered once, in the order the rows first hold them.
  std::vector<std::uint32_t> ids(tuple_rows_.size());
  std::string encoded;
  for (std::size_t t = 0; t < tuple_rows_.size(); ++t) {
    encoded.clear();
    for (std::size_t i = 0; i < plan_.dimensions.size(); ++i) {
      append_encoded_dimension(dimension_texts_[i][value_of_[i][tuple_rows_[t]]], encoded);
    }
    ids[t] = applier.add_combo(encoded);
  }
  std::uint32_t* const combo = rows_buffer(combo_, rows_.size());
  for (std::size_t k = 0; k < rows_.size(); ++k) combo[k] = ids[tuple_of_[k]];
}

const std::uint32_t* FrameResolver::value_numbers(std::size_t column) const {
  for (const Numbered& n : numbered_) {
    if (n.column == column) return n.numbers.data();
  }
  return nullptr;
}

const double* FrameResolver::decoded_numbers(std::size_t column) const {
  for (std::size_t v = 0; v < decoded_.size(); ++v) {
    if (decoded_[v] != 0 && of_variable_[v] == static_cast<std::ptrdiff_t>(column)) {
      return numbers_[v].data();
    }
  }
  return nullptr;
}

void FrameResolver::fill(ChunkResult& chunk, std::size_t begin, std::size_t end) const {
  const std::size_t n = end - begin;
  chunk.row_combo.insert(chunk.row_combo.end(), combo_.begin() + static_cast<std::ptrdiff_t>(begin),
                         combo_.begin() + static_cast<std::ptrdiff_t>(end));
  if (skipped_) return;
  const std::size_t nvars = plan_.variables.size();
  const std::size_t base = chunk.singles.size();
  chunk.singles.resize(base + n * nvars);
  std::uint64_t* singles = chunk.singles.data() + base;
  const std::span<const std::uint32_t> rows = rows_.subspan(begin, n);
  auto add_clamped = [&](std::size_t v, std::uint64_t count) {
    if (count == 0) return;
    chunk.clamped.resize(nvars, 0);
    chunk.clamped[v] += count;
  };
  for (std::size_t v = 0; v < nvars; ++v) {
    const ResolvePlan::Variable& variable = plan_.variables[v];
    const std::ptrdiff_t c = of_variable_[v];
    if (c < 0) {
      for (std::size_t k = 0; k < n; ++k) singles[k * nvars + v] = kNoDelta;
    } else if (!variable.continuous) {
      const std::uint64_t* codes = codes_[v].data() + begin;
      for (std::size_t k = 0; k < n; ++k) singles[k * nvars + v] = codes[k];
    } else if (decoded_[v] != 0) {
      const double* numbers = numbers_[v].data() + begin;
      std::uint64_t outside = 0;
      for (std::size_t k = 0; k < n; ++k) {
        const double x = numbers[k];
        std::uint64_t code = kNoDelta;
        if (variable.binned && !std::isnan(x)) {
          code = bin_of(variable, x);
          outside += !(x >= variable.lo && x < variable.hi);
        }
        singles[k * nvars + v] = code;
      }
      add_clamped(v, outside);
    } else {
      const ArrowColumn& column = columns_[static_cast<std::size_t>(c)];
      ArrowColumn::Scratch scratch;
      std::uint64_t outside = 0;
      for (std::size_t k = 0; k < n; ++k) {
        bool clamped = false;
        singles[k * nvars + v] = single_code(variable, column.cell(rows[k], scratch), clamped);
        outside += clamped;
      }
      add_clamped(v, outside);
    }
  }
}

namespace {

// Pieces this long or shorter are moved with one fixed-size copy: the pieces and the output
// carry this much slack, so such a copy stays within them.
constexpr std::size_t kWide = 32;
// Line ends are moved in blocks of this size (RawLog::LineEnd keeps the room to read them).
constexpr std::size_t kEndBlock = 16;
// Slots of the table of recently rendered values of a member (a power of two).
constexpr std::size_t kRecent = 256;

// The pieces of the values a member rendered lately, by their identity bits: one slot per hash,
// so a miss costs one comparison, and a column of few distinct values (discounts, flags, dates,
// dictionary codes) renders each once in a while.
template <typename Piece>
class RecentPieces {
 public:
  const Piece* find(std::uint64_t bits, bool null) const {
    const Slot& slot = slots_[slot_of(bits, null)];
    return slot.piece.size != 0 && slot.bits == bits && slot.null == null ? &slot.piece : nullptr;
  }
  void keep(std::uint64_t bits, bool null, Piece piece) {
    slots_[slot_of(bits, null)] = Slot{bits, null, piece};
  }

 private:
  struct Slot {
    std::uint64_t bits = 0;
    bool null = false;
    Piece piece;
  };
  static std::size_t slot_of(std::uint64_t bits, bool null) {
    return mix(bits ^ (null ? kGolden : 0)) & (kRecent - 1);
  }
  std::vector<Slot> slots_ = std::vector<Slot>(kRecent);
};

}  // namespace

void FramePayloads::render_floats(std::string_view lead, const ArrowColumn& column,
                                  std::span<const std::uint32_t> rows, const double* decoded,
                                  Member& member) {
  const std::size_t n = rows.size();
  std::vector<double> own;
  if (decoded == nullptr) {
    own.resize(n);
    column.decode_numbers(rows, own.data());
  }
  const double* const numbers = decoded != nullptr ? decoded : own.data();
  // The lead is moved in one fixed-size copy when it fits one; each row has the room for its
  // lead and a number (kDoubleChars >= kWide bytes, so such a copy stays within it).
  static_assert(core::json::kDoubleChars >= kWide);
  char padded[kWide] = {};
  const bool short_lead = lead.size() <= kWide;
  if (short_lead) std::memcpy(padded, lead.data(), lead.size());
  RecentPieces<Piece> recent;
  Piece* const of_row = member.of_row.data();
  member.rendered.resize_and_overwrite(
      n * (lead.size() + core::json::kDoubleChars) + kWide, [&](char* base, std::size_t) {
        char* at = base;
        std::uint64_t previous = 0;
        for (std::size_t k = 0; k < n; ++k) {
          std::uint64_t bits;
          std::memcpy(&bits, &numbers[k], sizeof bits);
          if (k > 0 && bits == previous) {
            of_row[k] = of_row[k - 1];
            continue;
          }
          previous = bits;
          if (const Piece* kept = recent.find(bits, false)) {
            of_row[k] = *kept;
            continue;
          }
          char* const begin = at;
          if (short_lead) {
            std::memcpy(at, padded, kWide);
          } else {
            std::memcpy(at, lead.data(), lead.size());
          }
          at = core::json::write_double(numbers[k], at + lead.size());
          const Piece piece{static_cast<std::size_t>(begin - base),
                            static_cast<std::size_t>(at - begin)};
          of_row[k] = piece;
          recent.keep(bits, false, piece);
        }
        std::memset(at, 0, kWide);
        return static_cast<std::size_t>(at + kWide - base);
      });
}

void FramePayloads::render_by_bits(std::string_view lead, const ArrowColumn& column,
                                   std::span<const std::uint32_t> rows, Member& member) {
  RecentPieces<Piece> recent;
  std::string& out = member.rendered;
  Piece* const of_row = member.of_row.data();
  ArrowColumn::Scratch scratch;
  ArrowColumn::Identity previous;
  for (std::size_t k = 0; k < rows.size(); ++k) {
    const ArrowColumn::Identity id = column.identity(rows[k]);
    if (k > 0 && id.bits == previous.bits && id.null == previous.null) {
      of_row[k] = of_row[k - 1];
      continue;
    }
    previous = id;
    if (const Piece* kept = recent.find(id.bits, id.null)) {
      of_row[k] = *kept;
      continue;
    }
    const std::size_t begin = out.size();
    out += lead;
    write_cell(column.cell(rows[k], scratch), out);
    of_row[k] = Piece{begin, out.size() - begin};
    recent.keep(id.bits, id.null, of_row[k]);
  }
  out.append(kWide, '\0');
}

void FramePayloads::render(std::span<const PayloadMember> members,
                           std::span<const ArrowColumn> columns,
                           std::span<const std::uint32_t> rows, const FrameResolver* resolver) {
  members_.resize(members.size());
  // Up to kCached distinct values are looked up per member; a member whose values rarely repeat
  // by then (prices) stops looking its values up and renders each as it comes.
  constexpr std::size_t kCached = 1024;
  const std::size_t n = rows.size();
  pool_parallel_for(std::size_t{0}, members.size(), [&](std::size_t m) {
    const ArrowColumn& column = columns[members[m].second];
    std::string lead(1, m == 0 ? '{' : ',');
    lead += members[m].first;
    Member& member = members_[m];
    std::string& out = member.rendered;
    out.clear();
    Piece* const of_row = rows_buffer(member.of_row, n);
    ArrowColumn::Scratch scratch;
    auto render = [&](std::size_t k) {
      const std::size_t begin = out.size();
      out += lead;
      write_cell(column.cell(rows[k], scratch), out);
      return Piece{begin, out.size() - begin};
    };
    // A column the resolver numbered renders each number's value once, where it is first met.
    if (const std::uint32_t* numbers =
            resolver != nullptr ? resolver->value_numbers(members[m].second) : nullptr) {
      std::vector<Piece> numbered;
      for (std::size_t k = 0; k < n; ++k) {
        const std::uint32_t number = numbers[k];
        if (number == numbered.size()) numbered.push_back(render(k));
        of_row[k] = numbered[number];
      }
      out.append(kWide, '\0');
      return;
    }
    if (column.holds_floats()) {
      render_floats(lead, column, rows,
                    resolver != nullptr ? resolver->decoded_numbers(members[m].second) : nullptr,
                    member);
      return;
    }
    if (column.identities_are_bits()) {
      render_by_bits(lead, column, rows, member);
      return;
    }
    FlatIndex index;
    std::vector<ArrowColumn::Identity> seen;
    std::vector<Piece> kept;
    std::size_t lookups = 0, hits = 0;
    bool looking = true;
    ArrowColumn::Identity previous;
    for (std::size_t k = 0; k < n; ++k) {
      const ArrowColumn::Identity id = column.identity(rows[k]);
      if (k > 0 && id == previous) {
        of_row[k] = of_row[k - 1];
        continue;
      }
      previous = id;
      std::uint64_t hash = 0;
      if (looking) {
        hash = identity_hash(id);
        ++lookups;
        const std::uint32_t e = index.find(hash, [&](std::uint32_t at) { return seen[at] == id; });
        if (e != FlatIndex::kNone) {
          ++hits;
          of_row[k] = kept[e];
          continue;
        }
        if (seen.size() == kCached) looking = hits * 4 >= lookups;
      }
      of_row[k] = render(k);
      if (looking && seen.size() < kCached) {
        index.add(hash);
        seen.push_back(id);
        kept.push_back(of_row[k]);
      }
    }
    out.append(kWide, '\0');
  });
}

void FramePayloads::add_to(ChunkResult& chunk, std::size_t begin, std::size_t end) const {
  using storage::RawLog;
  const std::size_t n = end - begin;
  const bool lines = chunk.whole_lines;
  // Closing braces; without members a row is "{}". Lines are sized for the longest end, and the
  // string keeps only what was written.
  std::size_t bytes = members_.empty() ? 2 * n : n;
  for (const Member& member : members_) {
    for (std::size_t k = begin; k < end; ++k) bytes += member.of_row[k].size;
  }
  if (lines) bytes += n * (RawLog::kLineStart.size() + RawLog::kMaxLineEnd);
  const std::uint64_t first_id = chunk.first_line_id + chunk.payload_ends.size();
  std::string& out = chunk.payloads;
  const std::size_t start = out.size();
  const std::size_t ends = chunk.payload_ends.size();
  chunk.payload_ends.resize(ends + n);
  std::size_t* const end_of_row = chunk.payload_ends.data() + ends;
  RawLog::LineEnd line_end;
  out.resize_and_overwrite(start + bytes + kWide, [&](char* base, std::size_t) {
    char* at = base + start;
    for (std::size_t k = 0; k < n; ++k) {
      if (lines) {
        std::memcpy(at, RawLog::kLineStart.data(), RawLog::kLineStart.size());
        at += RawLog::kLineStart.size();
      }
      if (members_.empty()) *at++ = '{';
      for (const Member& member : members_) {
        const Piece p = member.of_row[begin + k];
        const char* from = member.rendered.data() + p.begin;
        // A fixed size keeps the short copy inline.
        if (p.size <= kWide) {
          std::memcpy(at, from, kWide);
        } else {
          std::memcpy(at, from, p.size);
        }
        at += p.size;
      }
      *at++ = '}';
      if (lines) {
        const std::string_view tail = line_end.of(first_id + k);
        for (std::size_t i = 0; i < tail.size(); i += kEndBlock) {
          std::memcpy(at + i, tail.data() + i, kEndBlock);
        }
        at += tail.size();
      }
      end_of_row[k] = static_cast<std::size_t>(at - base);
    }
    return static_cast<std::size_t>(at - base);
  });
}

void add_payloads(std::span<const PayloadMember> members, std::span<const ArrowColumn> columns,
                  std::span<const std::uint32_t> rows, ChunkResult& chunk) {
  FramePayloads(members, columns, rows, nullptr).add_to(chunk, 0, rows.size());
}

}  // namespace vorn::ingest
