/*
 * Validates Arrow arrays handed over through the C data interface, one column at a time, and reads
 * their values as cells, JSON values, identities or doubles. arrow_type_of maps a schema's format
 * string to an ArrowType, and a dictionary column takes the type of its values. ArrowColumn::make
 * checks lengths, offsets, buffer counts, string offsets, UTF-8 and dictionary indices, then keeps
 * pointers into the producer's buffers. The readers (cell, value, identities, decode_numbers,
 * holds_value) rely on those checks and do no bounds checks of their own. A dictionary column
 * resolves each row's index into a shared column that make builds recursively, and dates and
 * timestamps are rendered as text into a caller's Scratch, which caches the last value rendered.
 */
#include "ingest/arrow_reader.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "core/utf8.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vorn::ingest {
namespace {

using Kind = ArrowType::Kind;

// Bytes of a string view: a length, then either the text inline or a prefix, a buffer index and
// an offset.
constexpr std::int64_t kViewBytes = 16;
// Views of at most 12 bytes hold their text inline, right after the 4-byte length, which fills the
// 16 bytes.
constexpr std::int32_t kInlineViewLength = 12;

// A schema without a name yields an empty string, so building an error message never reads through
// a null pointer.
std::string column_name(const ArrowSchema& schema) {
  return schema.name != nullptr ? schema.name : "";
}

Error type_error(const ArrowSchema& schema, std::string_view why) {
  const std::string format = schema.format != nullptr ? schema.format : "";
  return Error("column '" + column_name(schema) + "' has Arrow type '" + format + "' " +
               std::string(why));
}

Error array_error(const ArrowSchema& schema, std::string_view why) {
  return Error("column '" + column_name(schema) + "': malformed Arrow array: " + std::string(why));
}

// Rounds toward negative infinity, where C++ division truncates toward zero. For example,
// floor_div(-1, 86400) gives -1/86400 = 0, the remainder -1 is nonzero and the signs differ, so
// the result is -1, the day before the epoch. b must not be zero.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0);
}

template <class T>
T load(const std::uint8_t* base, std::int64_t index) {
  T v;
  // memcpy reads an element at any alignment. The index is scaled by the element size, so index 3
  // of int32 values starts at byte 12.
  std::memcpy(&v, base + index * static_cast<std::int64_t>(sizeof(T)), sizeof(T));
  return v;
}

// Whether the string offsets [begin, end] of `data` decrease anywhere: one pass with no early
// exit, a well-formed column being the common case.
template <class Offset>
bool offsets_decrease(const std::uint8_t* data, std::int64_t begin, std::int64_t end) {
  // Each offset from begin+1 to end is compared with the one before it.
  bool decrease = false;
  std::int64_t i = begin + 1;
#if defined(__SSE2__)
  // 32-bit offsets four at a time, each against the one before it.
  if constexpr (sizeof(Offset) == 4) {
    __m128i less = _mm_setzero_si128();
    // Four offsets starting at i need i+3 <= end. Lanes [i, i+3] are compared with [i-1, i+2] as
    // signed 32-bit values, which matches int32 offsets. With begin 0 and end 5, this loop covers
    // i = 1..4 and the scalar loop takes i = 5.
    for (; i + 4 <= end + 1; i += 4) {
      const __m128i at = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 4 * i));
      const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 4 * (i - 1)));
      less = _mm_or_si128(less, _mm_cmplt_epi32(at, before));
    }
    // Any set byte in the mask means some lane found an offset below its predecessor.
    decrease = _mm_movemask_epi8(less) != 0;
  }
#endif
  // Handles the tail left by the vector loop, and the whole range for 64-bit offsets or without
  // SSE2.
  for (; i <= end; ++i) {
    decrease |= load<Offset>(data, i) < load<Offset>(data, i - 1);
  }
  return decrease;
}

// Whether a string of offsets [begin, end] (which do not decrease) starts inside a UTF-8
// character of `text`: only worth asking when the text holds a byte outside ASCII.
template <class Offset>
bool string_starts_inside_character(const std::uint8_t* data, std::int64_t begin, std::int64_t end,
                                    const char* text) {
  // Only the inner offsets are checked. A continuation byte at the first offset would start the
  // concatenation itself, which is then not valid UTF-8.
  const Offset last = load<Offset>(data, end);
  for (std::int64_t i = begin + 1; i < end; ++i) {
    const Offset at = load<Offset>(data, i);
    // An offset equal to `last` (empty strings at the end) points just past the text, so it is not
    // read. Continuation bytes have the top bits 10.
    if (at < last && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) return true;
  }
  return false;
}

// ORs the bytes together, eight at a time. A byte at 0x80 or above leaves a high bit set in some
// byte lane of the result.
bool all_ascii(std::string_view text) {
  std::uint64_t any = 0;
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + i, 8);
    any |= word;
  }
  for (; i < text.size(); ++i) any |= static_cast<unsigned char>(text[i]);
  return (any & 0x8080808080808080ULL) == 0;
}

// IEEE 754 half precision. A normal value is (1024 + mantissa) * 2^(exponent - 25), that is (1 +
// m/1024) * 2^(exponent - 15). For 0x3C00, the exponent is 15 and the mantissa 0, which gives 1024
// * 2^-10 = 1.0.
double half_to_double(std::uint16_t h) {
  const int sign = (h >> 15) & 1;
  const int exponent = (h >> 10) & 0x1f;
  const int mantissa = h & 0x3ff;
  double v;
  if (exponent == 0) {
    // Zero and subnormals. The sign is applied afterwards, so 0x8000 gives -0.0.
    v = std::ldexp(mantissa, -24);
  } else if (exponent == 31) {
    v = mantissa == 0 ? std::numeric_limits<double>::infinity()
                      : std::numeric_limits<double>::quiet_NaN();
  } else {
    v = std::ldexp(mantissa + 1024, exponent - 25);
  }
  return sign ? -v : v;
}

// Index width of a dictionary-encoded column, from the index type's format.
bool index_format(std::string_view f, std::uint8_t& width, bool& is_signed) {
  // Signed and unsigned formats alternate for widths 1, 2, 4 and 8. "i" is at position 4, giving
  // width 1 << 2 = 4 and signed; "L" is at 7, giving width 8 and unsigned. Longer formats look up
  // '\0', which the view does not contain, so they are rejected.
  static constexpr std::string_view kFormats = "cCsSiIlL";
  const auto at = kFormats.find(f.size() == 1 ? f[0] : '\0');
  if (at == std::string_view::npos) return false;
  width = static_cast<std::uint8_t>(1u << (at / 2));
  is_signed = at % 2 == 0;
  return true;
}

// Records give non-negative integers as unsigned numbers, negative ones as signed.
Cell integer_cell(std::int64_t v) {
  Cell c;
  if (v < 0) {
    c.kind = Cell::Kind::I64;
    c.i64 = v;
  } else {
    c.kind = Cell::Kind::U64;
    c.u64 = static_cast<std::uint64_t>(v);
  }
  return c;
}

}  // namespace

Result<ArrowType> arrow_type_of(const ArrowSchema& schema) {
  if (schema.format == nullptr) return fail(type_error(schema, "without a format"));
  // For a dictionary column the format names the index type, while the value type comes from the
  // dictionary's own schema, resolved by the same function.
  if (schema.dictionary != nullptr) {
    std::uint8_t width;
    bool is_signed;
    if (!index_format(schema.format, width, is_signed)) {
      return fail(type_error(schema, "is not a dictionary index type"));
    }
    return arrow_type_of(*schema.dictionary);
  }
  const std::string_view f = schema.format;
  ArrowType t;
  auto fixed = [&](Kind k, std::uint8_t w) {
    t.kind = k;
    t.width = w;
    return t;
  };
  if (f == "n") return fixed(Kind::Null, 0);
  if (f == "b") return fixed(Kind::Bool, 0);
  if (f == "c") return fixed(Kind::Int, 1);
  if (f == "s") return fixed(Kind::Int, 2);
  if (f == "i") return fixed(Kind::Int, 4);
  if (f == "l") return fixed(Kind::Int, 8);
  if (f == "C") return fixed(Kind::UInt, 1);
  if (f == "S") return fixed(Kind::UInt, 2);
  if (f == "I") return fixed(Kind::UInt, 4);
  if (f == "L") return fixed(Kind::UInt, 8);
  if (f == "e") return fixed(Kind::Float16, 2);
  if (f == "f") return fixed(Kind::Float32, 4);
  if (f == "g") return fixed(Kind::Float64, 8);
  // For offset-based strings the width is the size of one offset; for views it is the 16-byte
  // view.
  if (f == "u") return fixed(Kind::Utf8, 4);
  if (f == "U") return fixed(Kind::LargeUtf8, 8);
  if (f == "vu") return fixed(Kind::Utf8View, 16);
  if (f == "tdD") return fixed(Kind::Date32, 4);
  if (f == "tdm") return fixed(Kind::Date64, 8);
  // Matches formats such as "tsu:" followed by an optional time zone. The unit is the third
  // character, and nothing after ':' is read. For example, "tsm:" gives 1000 ticks per second.
  if (f.size() >= 4 && f.substr(0, 2) == "ts" && f[3] == ':') {
    t = fixed(Kind::Timestamp, 8);
    switch (f[2]) {
      case 's':
        t.ticks_per_second = 1;
        return t;
      case 'm':
        t.ticks_per_second = 1000;
        return t;
      case 'u':
        t.ticks_per_second = 1000000;
        return t;
      case 'n':
        t.ticks_per_second = 1000000000;
        return t;
      default:
        break;
    }
  }
  // Also reached by a timestamp with an unknown unit letter.
  return fail(type_error(schema, "that cannot be ingested"));
}

Result<ArrowColumn> ArrowColumn::make(const ArrowSchema& schema, const ArrowArray& array,
                                      std::int64_t parent_offset, std::int64_t rows) {
  VORN_ASSIGN_OR_RETURN(const ArrowType type, arrow_type_of(schema));
  ArrowColumn col;
  col.type_ = type;
  col.length_ = rows;
  std::int64_t end = 0;
  // parent_offset + rows must fit within array.length. col.offset_ becomes the absolute index of
  // row 0 (array.offset + parent_offset), and `end` ends up as offset_ + rows, the absolute end.
  // Every sum is checked for int64 overflow.
  if (array.length < 0 || array.offset < 0 || parent_offset < 0 || rows < 0 ||
      array.n_buffers < 0 || array.n_children < 0 ||
      __builtin_add_overflow(parent_offset, rows, &end) || end > array.length ||
      __builtin_add_overflow(array.offset, parent_offset, &col.offset_) ||
      __builtin_add_overflow(col.offset_, rows, &end)) {
    return fail(array_error(schema, "length or offset out of range"));
  }
  // Every buffer index below must exist; element counts must not overflow byte offsets.
  constexpr std::int64_t kMaxElements = std::numeric_limits<std::int64_t>::max() / 16;
  if (end > kMaxElements) return fail(array_error(schema, "length or offset out of range"));
  if (array.n_buffers > 0 && array.buffers == nullptr) {
    return fail(array_error(schema, "missing buffer list"));
  }
  // Indices past n_buffers give null instead of reading beyond the buffer list.
  auto buffer = [&](std::int64_t i) -> const std::uint8_t* {
    return i < array.n_buffers ? static_cast<const std::uint8_t*>(array.buffers[i]) : nullptr;
  };
  const bool dictionary = schema.dictionary != nullptr;
  // A plain Null column needs no buffers, and is_null reports each of its rows as null.
  if (type.kind == Kind::Null && !dictionary) return col;

  // Dictionary indices and fixed-width values need validity and data buffers; offset strings add a
  // text buffer. Views carry validity, views, any number of data buffers and a final sizes buffer,
  // so they need at least 3.
  const std::int64_t want = dictionary                     ? 2
                            : type.kind == Kind::Utf8      ? 3
                            : type.kind == Kind::LargeUtf8 ? 3
                            : type.kind == Kind::Utf8View  ? -1
                                                           : 2;
  if (want > 0 ? array.n_buffers != want : array.n_buffers < 3) {
    return fail(array_error(schema, "unexpected number of buffers"));
  }
  // The validity buffer is kept whenever null_count is not 0, which includes -1 (unknown). Without
  // it, is_null reports no nulls.
  if (array.null_count != 0) col.validity_ = buffer(0);
  col.data_ = buffer(1);
  // An empty slice may come without a data buffer.
  if (rows > 0 && col.data_ == nullptr) return fail(array_error(schema, "missing data buffer"));

  if (dictionary) {
    if (array.dictionary == nullptr) return fail(array_error(schema, "missing dictionary"));
    // The result is ignored: arrow_type_of has already accepted this format.
    index_format(schema.format, col.index_width_, col.index_signed_);
    VORN_ASSIGN_OR_RETURN(ArrowColumn values,
                          make(*schema.dictionary, *array.dictionary, 0, array.dictionary->length));
    const std::int64_t size = values.length_;
    col.dictionary_ = std::make_shared<const ArrowColumn>(std::move(values));
    // Each non-null row's index is checked here once, so index_at never leaves the dictionary in
    // the readers. Unsigned 64-bit indices past INT64_MAX come back as -1 and fail.
    for (std::int64_t r = 0; r < rows; ++r) {
      if (col.is_null(static_cast<std::size_t>(r))) continue;
      const std::int64_t index = col.index_at(static_cast<std::size_t>(r));
      if (index < 0 || index >= size) {
        return fail(array_error(schema, "dictionary index out of range"));
      }
    }
    return col;
  }

  if (type.kind == Kind::Utf8 || type.kind == Kind::LargeUtf8) {
    col.text_ = reinterpret_cast<const char*>(buffer(2));
    if (rows == 0) return col;
    auto offset_at = [&](std::int64_t i) {
      return type.kind == Kind::Utf8 ? std::int64_t{load<std::int32_t>(col.data_, i)}
                                     : load<std::int64_t>(col.data_, i);
    };
    // A slice of n rows has n+1 offsets. With offset_ 2 and 3 rows, offsets 2 through 5 are read.
    const std::int64_t first = offset_at(col.offset_);
    const std::int64_t last = offset_at(end);
    // A non-negative first offset, together with offsets that never decrease, makes every offset
    // non-negative.
    if (first < 0) return fail(array_error(schema, "negative string offset"));
    // When every string is empty, no text buffer is needed.
    if (col.text_ == nullptr && last != first) {
      return fail(array_error(schema, "missing string data buffer"));
    }
    const bool narrow = type.kind == Kind::Utf8;
    if (narrow ? offsets_decrease<std::int32_t>(col.data_, col.offset_, end)
               : offsets_decrease<std::int64_t>(col.data_, col.offset_, end)) {
      return fail(array_error(schema, "string offsets decrease"));
    }
    // Every string is valid when their concatenation is and none starts inside a character:
    // one pass over the bytes instead of one call per (usually short) string. ASCII text is
    // both.
    if (last == first) return col;
    // The concatenation of all the slice's strings, from the first offset to the last.
    const std::string_view text(col.text_ + first, static_cast<std::size_t>(last - first));
    // ASCII text has no continuation bytes, so no string can start inside a character.
    if (all_ascii(text)) return col;
    const bool split =
        narrow
            ? string_starts_inside_character<std::int32_t>(col.data_, col.offset_, end, col.text_)
            : string_starts_inside_character<std::int64_t>(col.data_, col.offset_, end, col.text_);
    if (split || !core::utf8::is_valid(text)) {
      return fail(array_error(schema, "string is not valid UTF-8"));
    }
    return col;
  }

  if (type.kind == Kind::Utf8View) {
    // The data buffers lie between the views buffer and the sizes buffer. With 5 buffers, buffers
    // 2 and 3 hold data and buffer 4 holds their int64 byte sizes.
    const std::int64_t variadic = array.n_buffers - 3;
    const std::uint8_t* sizes = buffer(array.n_buffers - 1);
    if (variadic > 0 && sizes == nullptr) return fail(array_error(schema, "missing buffer sizes"));
    for (std::int64_t b = 0; b < variadic; ++b) {
      col.view_buffers_.push_back(reinterpret_cast<const char*>(buffer(2 + b)));
    }
    // Every slot is bounds-checked, null ones included, because value_cell and view_text read
    // views without checks. Only the UTF-8 check skips nulls.
    for (std::int64_t i = col.offset_; i < end; ++i) {
      const std::uint8_t* view = col.data_ + i * kViewBytes;
      const auto length = load<std::int32_t>(view, 0);
      if (length < 0) return fail(array_error(schema, "negative string length"));
      std::string_view text;
      if (length <= kInlineViewLength) {
        text = std::string_view(reinterpret_cast<const char*>(view) + 4,
                                static_cast<std::size_t>(length));
      } else {
        // Bytes 4 to 7 hold a prefix, which is not read. Bytes 8 to 11 hold the buffer index and
        // bytes 12 to 15 the offset within that buffer.
        const auto index = load<std::int32_t>(view + 8, 0);
        const auto offset = load<std::int32_t>(view + 12, 0);
        if (index < 0 || index >= variadic || offset < 0 ||
            col.view_buffers_[static_cast<std::size_t>(index)] == nullptr ||
            std::int64_t{offset} + length > load<std::int64_t>(sizes, index)) {
          return fail(array_error(schema, "string view outside its buffer"));
        }
        text = std::string_view(col.view_buffers_[static_cast<std::size_t>(index)] + offset,
                                static_cast<std::size_t>(length));
      }
      // Null slots may hold anything.
      if (!col.is_null(static_cast<std::size_t>(i - col.offset_)) && !core::utf8::is_valid(text)) {
        return fail(array_error(schema, "string is not valid UTF-8"));
      }
    }
    return col;
  }
  // The other fixed-width kinds need only the data buffer, which is already checked.
  return col;
}

// `rows` are relative to the slice; each is shifted by offset_ before reading.
void ArrowColumn::identities(std::span<const std::uint32_t> rows, Identity* out) const {
  auto each = [&](const auto& of) {
    for (std::size_t k = 0; k < rows.size(); ++k) {
      Identity id;
      of(offset_ + static_cast<std::int64_t>(rows[k]), id);
      out[k] = id;
    }
  };
  // Copies a row's start and end offsets in one read; their difference is the string's length.
  auto text = [&]<class Offset>(Offset) {
    each([&](std::int64_t at, Identity& id) {
      Offset range[2];
      std::memcpy(range, data_ + at * static_cast<std::int64_t>(sizeof(Offset)), sizeof range);
      id.text = std::string_view(text_ + range[0], static_cast<std::size_t>(range[1] - range[0]));
    });
  };
  auto bits = [&]<class T>(T) {
    each([&](std::int64_t at, Identity& id) {
      T v;
      std::memcpy(&v, data_ + at * static_cast<std::int64_t>(sizeof(T)), sizeof(T));
      id.bits = v;
    });
  };
  // Columns without nulls or a dictionary whose values lie in place; any other goes row by row.
  if (validity_ == nullptr && dictionary_ == nullptr) {
    switch (type_.kind) {
      case Kind::Utf8:
        return text(std::int32_t{});
      case Kind::LargeUtf8:
        return text(std::int64_t{});
      case Kind::Null:
      case Kind::Bool:
      case Kind::Utf8View:
        break;
      default:
        switch (type_.width) {
          case 1:
            return bits(std::uint8_t{});
          case 2:
            return bits(std::uint16_t{});
          case 4:
            return bits(std::uint32_t{});
          default:
            return bits(std::uint64_t{});
        }
    }
  }
  // Handles columns with nulls, dictionaries, booleans, views and nulls kinds, one row at a time.
  for (std::size_t k = 0; k < rows.size(); ++k) out[k] = identity(rows[k]);
}

// A non-null dictionary row can still point at a null entry, or at a NaN or infinite float, in the
// dictionary.
bool ArrowColumn::holds_value(std::size_t row) const {
  if (is_null(row)) return false;
  const ArrowColumn* values = this;
  std::int64_t at = offset_ + static_cast<std::int64_t>(row);
  if (dictionary_ != nullptr) {
    values = dictionary_.get();
    // make has checked index_at(row) against the dictionary's length for every non-null row.
    if (values->is_null(static_cast<std::size_t>(index_at(row)))) return false;
    at = values->offset_ + index_at(row);
  }
  switch (values->type_.kind) {
    case Kind::Float16:
      return std::isfinite(half_to_double(load<std::uint16_t>(values->data_, at)));
    case Kind::Float32:
      return std::isfinite(load<float>(values->data_, at));
    case Kind::Float64:
      return std::isfinite(load<double>(values->data_, at));
    default:
      return true;
  }
}

// A null row, and a row whose dictionary entry is null, both give a default Cell.
Cell ArrowColumn::cell(std::size_t row, Scratch& scratch) const {
  if (is_null(row)) return Cell{};
  if (dictionary_ != nullptr) {
    const std::int64_t index = index_at(row);
    if (dictionary_->is_null(static_cast<std::size_t>(index))) return Cell{};
    // value_cell takes an absolute index into the dictionary's own buffers.
    return dictionary_->value_cell(dictionary_->offset_ + index, scratch);
  }
  return value_cell(offset_ + static_cast<std::int64_t>(row), scratch);
}

// Only the Utf8View branch of value_cell is used here. It returns a view into the producer's
// buffers, so the local Scratch going away leaves the result intact.
std::string_view ArrowColumn::view_text(std::int64_t at) const {
  Scratch unused;  // only dates and times write to it
  return value_cell(at, unused).text;
}

// Values come from the dictionary when there is one; nulls are checked first on this column's rows
// and then on the dictionary entry.
bool ArrowColumn::decode_numbers(std::span<const std::uint32_t> rows, double* out) const {
  const ArrowColumn& values = dictionary_ != nullptr ? *dictionary_ : *this;
  const std::uint8_t* data = values.data_;
  // NaN stands for "no number", matching the null cell that value_cell gives for non-finite
  // floats.
  constexpr double kNone = std::numeric_limits<double>::quiet_NaN();
  auto each = [&](auto&& value) {
    for (std::size_t k = 0; k < rows.size(); ++k) {
      const std::size_t row = rows[k];
      if (is_null(row)) {
        out[k] = kNone;
      } else if (dictionary_ != nullptr) {
        const std::int64_t index = index_at(row);
        out[k] = dictionary_->is_null(static_cast<std::size_t>(index))
                     ? kNone
                     : value(dictionary_->offset_ + index);
      } else {
        out[k] = value(offset_ + static_cast<std::int64_t>(row));
      }
    }
  };
  auto finite = [](double x) { return std::isfinite(x) ? x : kNone; };
  switch (values.type_.kind) {
    case Kind::Float64:
      each([&](std::int64_t at) { return finite(load<double>(data, at)); });
      return true;
    case Kind::Float32:
      each([&](std::int64_t at) { return finite(static_cast<double>(load<float>(data, at))); });
      return true;
    case Kind::Float16:
      each([&](std::int64_t at) { return finite(half_to_double(load<std::uint16_t>(data, at))); });
      return true;
    case Kind::Int:
    case Kind::UInt: {
      // As numeric_value converts the integer cells value_cell gives: the integer rounded to the
      // nearest double, whichever type holds it, so each width converts from its own type.
      auto as = [&]<class T>(T) {
        // Each width is loaded as its own type and then converted. For example, an int8 of -1
        // gives -1.0, and a uint64 above 2^53 is rounded to the nearest double.
        each([&](std::int64_t at) { return static_cast<double>(load<T>(data, at)); });
      };
      const bool is_signed = values.type_.kind == Kind::Int;
      switch (values.type_.width) {
        case 1:
          is_signed ? as(std::int8_t{}) : as(std::uint8_t{});
          break;
        case 2:
          is_signed ? as(std::int16_t{}) : as(std::uint16_t{});
          break;
        case 4:
          is_signed ? as(std::int32_t{}) : as(std::uint32_t{});
          break;
        default:
          is_signed ? as(std::int64_t{}) : as(std::uint64_t{});
          break;
      }
      return true;
    }
    default:
      // Strings, booleans, dates, timestamps and Null columns write nothing.
      return false;
  }
}

bool ArrowColumn::holds_floats() const {
  const Kind kind = dictionary_ != nullptr ? dictionary_->type_.kind : type_.kind;
  return kind == Kind::Float16 || kind == Kind::Float32 || kind == Kind::Float64;
}

bool ArrowColumn::holds_every_value() const {
  // A plain Null column is excluded because every one of its rows is null.
  return validity_ == nullptr && dictionary_ == nullptr && type_.kind != Kind::Null &&
         !holds_floats();
}

bool ArrowColumn::identities_are_bits() const {
  // A dictionary row's identity is its index, even when the dictionary holds strings.
  return dictionary_ != nullptr || (type_.kind != Kind::Utf8 && type_.kind != Kind::LargeUtf8 &&
                                    type_.kind != Kind::Utf8View);
}

// `at` is an absolute index into this column's buffers, already including offset_.
Cell ArrowColumn::value_cell(std::int64_t at, Scratch& scratch) const {
  Cell c;
  // Renders a date or time once per run of equal values.
  auto rendered = [&](std::int64_t v, void (*render)(std::int64_t, std::string&)) {
    // The cache is keyed by the integer being rendered. `valid` keeps a fresh scratch, whose
    // `rendered` is 0, from matching day 0.
    if (!scratch.valid || scratch.rendered != v) {
      scratch.text.clear();
      render(v, scratch.text);
      scratch.rendered = v;
      scratch.valid = true;
    }
    // The cell views scratch.text, so it stays valid until the scratch renders again or is
    // destroyed.
    return Cell::string(scratch.text);
  };
  auto number = [&](double x) {
    // Records turn NaN and infinities into null; so does a frame.
    if (std::isfinite(x)) {
      c.kind = Cell::Kind::Double;
      c.f64 = x;
    }
    return c;
  };
  switch (type_.kind) {
    case Kind::Null:
      return c;
    case Kind::Bool:
      c.kind = Cell::Kind::Bool;
      // Bits are packed least significant first: row 10 is bit 2 of byte 1.
      c.boolean = ((data_[at >> 3] >> (at & 7)) & 1) != 0;
      return c;
    case Kind::Int:
      switch (type_.width) {
        case 1:
          return integer_cell(load<std::int8_t>(data_, at));
        case 2:
          return integer_cell(load<std::int16_t>(data_, at));
        case 4:
          return integer_cell(load<std::int32_t>(data_, at));
        default:
          return integer_cell(load<std::int64_t>(data_, at));
      }
    case Kind::UInt:
      c.kind = Cell::Kind::U64;
      switch (type_.width) {
        case 1:
          c.u64 = load<std::uint8_t>(data_, at);
          break;
        case 2:
          c.u64 = load<std::uint16_t>(data_, at);
          break;
        case 4:
          c.u64 = load<std::uint32_t>(data_, at);
          break;
        default:
          c.u64 = load<std::uint64_t>(data_, at);
          break;
      }
      return c;
    case Kind::Float16:
      return number(half_to_double(load<std::uint16_t>(data_, at)));
    case Kind::Float32:
      return number(static_cast<double>(load<float>(data_, at)));
    case Kind::Float64:
      return number(load<double>(data_, at));
    case Kind::Utf8: {
      // Offsets are widened to 64 bits before the subtraction.
      const std::int64_t a = load<std::int32_t>(data_, at);
      const std::int64_t b = load<std::int32_t>(data_, at + 1);
      return Cell::string(std::string_view(text_ + a, static_cast<std::size_t>(b - a)));
    }
    case Kind::LargeUtf8: {
      const auto a = load<std::int64_t>(data_, at);
      const auto b = load<std::int64_t>(data_, at + 1);
      return Cell::string(std::string_view(text_ + a, static_cast<std::size_t>(b - a)));
    }
    case Kind::Utf8View: {
      const std::uint8_t* view = data_ + at * kViewBytes;
      // make rejected negative lengths, so the cast keeps the value.
      const auto length = static_cast<std::size_t>(load<std::int32_t>(view, 0));
      if (length <= kInlineViewLength) {
        return Cell::string(std::string_view(reinterpret_cast<const char*>(view) + 4, length));
      }
      const auto index = load<std::int32_t>(view + 8, 0);
      const auto offset = load<std::int32_t>(view + 12, 0);
      return Cell::string(
          std::string_view(view_buffers_[static_cast<std::size_t>(index)] + offset, length));
    }
    case Kind::Date32:
      return rendered(load<std::int32_t>(data_, at), append_civil_date);
    case Kind::Date64:
      // Date64 counts milliseconds. Because floor_div rounds down, -1 ms gives day -1, 1969-12-31.
      return rendered(floor_div(load<std::int64_t>(data_, at), 86400000), append_civil_date);
    case Kind::Timestamp:
      // Sub-second ticks are dropped by rounding down. For example, -1500 ms gives -2 s, which
      // renders as 1969-12-31T23:59:58.
      return rendered(floor_div(load<std::int64_t>(data_, at), type_.ticks_per_second),
                      append_civil_time);
  }
  return c;
}

// A fresh scratch is used on each call. The string is copied because the cell's text may point
// into that scratch.
core::json::Value ArrowColumn::value(std::size_t row) const {
  Scratch scratch;
  const Cell c = cell(row, scratch);
  switch (c.kind) {
    case Cell::Kind::Bool:
      return core::json::Value(c.boolean);
    case Cell::Kind::U64:
      return core::json::Value(c.u64);
    case Cell::Kind::I64:
      return core::json::Value(c.i64);
    case Cell::Kind::Double:
      return core::json::Value(c.f64);
    case Cell::Kind::String:
      return core::json::Value(std::string(c.text));
    default:
      return core::json::Value();
  }
}

namespace {

// Writes the sign before the zero padding, so -5 with 4 digits gives "-0005".
void append_padded(std::int64_t v, int digits, std::string& out) {
  std::string s = std::to_string(v < 0 ? -v : v);
  if (v < 0) out += '-';
  for (int i = static_cast<int>(s.size()); i < digits; ++i) out += '0';
  out += s;
}

}  // namespace

void append_civil_date(std::int64_t days, std::string& out) {
  // Proleptic Gregorian calendar from a day count (era-based, exact for any 64-bit count
  // reachable from Arrow's date and timestamp types).
  const std::int64_t z = days + 719468;
  // Shifts day 0 to 0000-03-01 and splits the count into 400-year eras of 146097 days; starting
  // the year in March puts the leap day last.
  const std::int64_t era = floor_div(z, 146097);
  const std::int64_t doe = z - era * 146097;
  // yoe is the year within the era (0 to 399), doy the day since March 1, and mp the month counted
  // from March. For days = 0: z = 719468, era = 4, doe = 135080, yoe = 369, doy = 306, mp = 10,
  // day = 1, month = 1, year = 369 + 1600 + 1 = 1970.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  append_padded(year, 4, out);
  out += '-';
  append_padded(month, 2, out);
  out += '-';
  append_padded(day, 2, out);
}

void append_civil_time(std::int64_t seconds, std::string& out) {
  // rest is always in the range 0 to 86399. For example, -1 s gives day -1 with rest 86399, which
  // renders as 1969-12-31T23:59:59.
  const std::int64_t days = floor_div(seconds, 86400);
  const std::int64_t rest = seconds - days * 86400;
  append_civil_date(days, out);
  out += 'T';
  append_padded(rest / 3600, 2, out);
  out += ':';
  append_padded(rest / 60 % 60, 2, out);
  out += ':';
  append_padded(rest % 60, 2, out);
}

}  // namespace vorn::ingest
