// Reading Arrow record batches handed over through the C data interface. Every length, offset,
// index and buffer a producer declares is checked before a value is read, so a faulty producer
// yields an error, never a read outside its buffers.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/json.h"
#include "ingest/byte_scan.h"
#include "ingest/cell.h"
#include "vorn/arrow_abi.h"

namespace vorn::ingest {

// Owners that call the producer's release callback once.
class ArrowSchemaOwner {
 public:
  ArrowSchemaOwner() = default;
  ArrowSchemaOwner(const ArrowSchemaOwner&) = delete;
  ArrowSchemaOwner& operator=(const ArrowSchemaOwner&) = delete;
  ~ArrowSchemaOwner() {
    if (raw.release != nullptr) raw.release(&raw);
  }
  ArrowSchema raw{};
};

class ArrowArrayOwner {
 public:
  ArrowArrayOwner() = default;
  ArrowArrayOwner(const ArrowArrayOwner&) = delete;
  ArrowArrayOwner& operator=(const ArrowArrayOwner&) = delete;
  ~ArrowArrayOwner() {
    if (raw.release != nullptr) raw.release(&raw);
  }
  ArrowArray raw{};
};

// The Arrow types ingestion understands, from their format strings.
struct ArrowType {
  enum class Kind : std::uint8_t {
    Null,
    Bool,
    Int,
    UInt,
    Float16,
    Float32,
    Float64,
    Utf8,
    LargeUtf8,
    Utf8View,
    Date32,
    Date64,
    Timestamp
  };
  Kind kind = Kind::Null;
  std::uint8_t width = 0;  // bytes per value for fixed-width kinds
  // Timestamps: ticks per second (1, 1e3, 1e6, 1e9).
  std::int64_t ticks_per_second = 1;
};

// The type of one column (a dictionary column is typed by its values), or an error naming the
// column and its format.
Result<ArrowType> arrow_type_of(const ArrowSchema& schema);

// One validated column of a record batch. Views into the producer's buffers: the array must
// outlive it.
class ArrowColumn {
 public:
  // Checks `array` (typed by `schema`) for rows [0, rows) starting at `parent_offset` within it.
  static Result<ArrowColumn> make(const ArrowSchema& schema, const ArrowArray& array,
                                  std::int64_t parent_offset, std::int64_t rows);

  bool is_null(std::size_t row) const;
  // Whether the row holds a value ingestion sees (not null, not a NaN or infinite float).
  bool holds_value(std::size_t row) const;
  // The value of `row` as ingestion sees it: numbers as numbers (NaN and infinities as null,
  // as records give them), booleans as booleans, text and dictionary labels as strings, dates
  // and timestamps as "%Y-%m-%d" / "%Y-%m-%dT%H:%M:%S" text (UTC, whole seconds), written into
  // `scratch`, which must outlive the cell. Dates repeat row after row, so the scratch keeps
  // the last one rendered.
  struct Scratch {
    std::string text;
    std::int64_t rendered = 0;
    bool valid = false;
  };
  Cell cell(std::size_t row, Scratch& scratch) const;
  // The same as an owned JSON value (for schema inference).
  core::json::Value value(std::size_t row) const;

  // What tells the value of `row` apart within this column without building its cell: rows
  // with equal identities have equal cells, so whatever is derived from a cell can be derived
  // once per distinct identity.
  struct Identity {
    std::uint64_t bits = 0;  // a fixed-width value's bytes, or a dictionary index
    std::string_view text;   // a string's bytes
    bool null = false;
    friend bool operator==(const Identity& a, const Identity& b) {
      return a.bits == b.bits && a.null == b.null && a.text.size() == b.text.size() &&
             same_bytes(a.text.data(), b.text.data(), a.text.size());
    }
  };
  Identity identity(std::size_t row) const;
  // identity() of each of `rows` into `out`, the column's kind looked at once for them all.
  void identities(std::span<const std::uint32_t> rows, Identity* out) const;
  // When the column holds strings by offsets with no validity buffer and no dictionary: calls
  // `each(k, text)` with the text of each of `rows` in turn and returns true. Otherwise calls
  // nothing and returns false. Inline, so a caller's per-row work is one loop with the reads.
  template <class Each>
  bool each_plain_text(std::span<const std::uint32_t> rows, Each&& each) const;
  // The number a continuous variable sees for each of `rows` into `out`, NaN where it sees none
  // (a null, a NaN or an infinity). False, with nothing written, unless the column holds
  // numbers (possibly through a dictionary).
  bool decode_numbers(std::span<const std::uint32_t> rows, double* out) const;
  // Whether the values (possibly through a dictionary) are floating-point: their cells are the
  // doubles decode_numbers gives, nulls where it gives NaN.
  bool holds_floats() const;
  // Whether every row holds a value ingestion sees, known without looking at the rows: no
  // nulls, no dictionary, no floats (which may be NaN).
  bool holds_every_value() const;
  // Whether a row's identity is its `bits` and `null` alone (no text to compare).
  bool identities_are_bits() const;
  // The number of entries of the dictionary a non-null row's `bits` index (0 without one).
  std::size_t dictionary_size() const {
    return dictionary_ != nullptr ? static_cast<std::size_t>(dictionary_->length_) : 0;
  }

 private:
  ArrowType type_;
  std::int64_t offset_ = 0;  // absolute index of row 0 within the buffers
  std::int64_t length_ = 0;  // rows
  const std::uint8_t* validity_ = nullptr;
  const std::uint8_t* data_ = nullptr;     // values, offsets, views or dictionary indices
  const char* text_ = nullptr;             // string bytes for offset-based strings
  std::vector<const char*> view_buffers_;  // string view data buffers
  std::shared_ptr<const ArrowColumn> dictionary_;
  std::uint8_t index_width_ = 0;  // dictionary index bytes
  bool index_signed_ = true;

  std::int64_t index_at(std::size_t row) const;
  std::string_view view_text(std::int64_t at) const;
  Cell value_cell(std::int64_t at, Scratch& scratch) const;
};

// Days since 1970-01-01 as "%Y-%m-%d"; seconds since the epoch as "%Y-%m-%dT%H:%M:%S".
void append_civil_date(std::int64_t days, std::string& out);
void append_civil_time(std::int64_t seconds, std::string& out);

// Inline: resolution calls these once per row and column.

inline bool ArrowColumn::is_null(std::size_t row) const {
  if (type_.kind == ArrowType::Kind::Null && dictionary_ == nullptr) return true;
  if (validity_ == nullptr) return false;
  const std::int64_t bit = offset_ + static_cast<std::int64_t>(row);
  return ((validity_[bit >> 3] >> (bit & 7)) & 1) == 0;
}

inline std::int64_t ArrowColumn::index_at(std::size_t row) const {
  const std::int64_t at = offset_ + static_cast<std::int64_t>(row);
  auto load = [&]<class T>(T v) -> std::int64_t {
    std::memcpy(&v, data_ + at * static_cast<std::int64_t>(sizeof(T)), sizeof(T));
    return static_cast<std::int64_t>(v);
  };
  switch (index_width_) {
    case 1:
      return index_signed_ ? load(std::int8_t{}) : load(std::uint8_t{});
    case 2:
      return index_signed_ ? load(std::int16_t{}) : load(std::uint16_t{});
    case 4:
      return index_signed_ ? load(std::int32_t{}) : load(std::uint32_t{});
    default: {
      std::uint64_t v;
      std::memcpy(&v, data_ + at * 8, 8);
      // Unsigned indices past the signed range are simply out of range.
      return index_signed_ || v <= static_cast<std::uint64_t>(INT64_MAX)
                 ? static_cast<std::int64_t>(v)
                 : -1;
    }
  }
}

inline ArrowColumn::Identity ArrowColumn::identity(std::size_t row) const {
  Identity id;
  if (is_null(row)) {
    id.null = true;
    return id;
  }
  if (dictionary_ != nullptr) {
    id.bits = static_cast<std::uint64_t>(index_at(row));
    return id;
  }
  const std::int64_t at = offset_ + static_cast<std::int64_t>(row);
  switch (type_.kind) {
    case ArrowType::Kind::Bool:
      id.bits = (data_[at >> 3] >> (at & 7)) & 1;
      return id;
    case ArrowType::Kind::Utf8: {
      std::int32_t range[2];
      std::memcpy(range, data_ + at * 4, 8);
      id.text = std::string_view(text_ + range[0], static_cast<std::size_t>(range[1] - range[0]));
      return id;
    }
    case ArrowType::Kind::LargeUtf8: {
      std::int64_t range[2];
      std::memcpy(range, data_ + at * 8, 16);
      id.text = std::string_view(text_ + range[0], static_cast<std::size_t>(range[1] - range[0]));
      return id;
    }
    case ArrowType::Kind::Utf8View:
      id.text = view_text(at);
      return id;
    default: {
      // Fixed-size loads: a copy of a width known only at run time costs more than the rest
      // of the row's work.
      const std::uint8_t* value = data_ + at * type_.width;
      auto load = [&]<class T>(T v) {
        std::memcpy(&v, value, sizeof(T));
        id.bits = v;
      };
      switch (type_.width) {
        case 1:
          load(std::uint8_t{});
          break;
        case 2:
          load(std::uint16_t{});
          break;
        case 4:
          load(std::uint32_t{});
          break;
        default:
          load(std::uint64_t{});
          break;
      }
      return id;
    }
  }
}

template <class Each>
bool ArrowColumn::each_plain_text(std::span<const std::uint32_t> rows, Each&& each) const {
  if (validity_ != nullptr || dictionary_ != nullptr) return false;
  auto run = [&]<class Offset>(Offset) {
    for (std::size_t k = 0; k < rows.size(); ++k) {
      const std::int64_t at = offset_ + static_cast<std::int64_t>(rows[k]);
      Offset range[2];
      std::memcpy(range, data_ + at * static_cast<std::int64_t>(sizeof(Offset)), sizeof range);
      each(k, std::string_view(text_ + range[0], static_cast<std::size_t>(range[1] - range[0])));
    }
    return true;
  };
  switch (type_.kind) {
    case ArrowType::Kind::Utf8:
      return run(std::int32_t{});
    case ArrowType::Kind::LargeUtf8:
      return run(std::int64_t{});
    default:
      return false;
  }
}

}  // namespace vorn::ingest
