#include "ingest/json_extract.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <optional>

#include "core/json.h"
#include "core/utf8.h"
#include "ingest/byte_scan.h"
#include "ingest/json_reader.h"

namespace vorn::ingest {
namespace {

bool is_ws(char c) {
  // One comparison settles the usual byte, which is no white space.
  return static_cast<unsigned char>(c) <= ' ' && (c == ' ' || c == '\n' || c == '\r' || c == '\t');
}

void skip_ws(const char*& p, const char* end) {
  while (p < end && is_ws(*p)) ++p;
}

int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

unsigned hex4(const char* p) {
  return static_cast<unsigned>(hex(p[0]) << 12 | hex(p[1]) << 8 | hex(p[2]) << 4 | hex(p[3]));
}

// `p` is at the opening quote; returns the decoded text (a view into the line when it has no
// escapes, else into `buf`) and leaves `p` after the closing quote.
std::string_view read_string(const char*& p, const char* end, std::string& buf) {
  ++p;
  const char* start = p;
  p = find_either(p, end, '"', '\\');
  if (p >= end || *p == '"') {
    std::string_view s(start, static_cast<std::size_t>(p - start));
    if (p < end) ++p;
    return s;
  }
  buf.assign(start, p);
  while (p < end && *p != '"') {
    if (*p != '\\') {
      const char* run = p;
      while (p < end && *p != '"' && *p != '\\') ++p;
      buf.append(run, p);
      continue;
    }
    if (end - p < 2) break;
    const char e = p[1];
    p += 2;
    switch (e) {
      case 'b':
        buf += '\b';
        break;
      case 'f':
        buf += '\f';
        break;
      case 'n':
        buf += '\n';
        break;
      case 'r':
        buf += '\r';
        break;
      case 't':
        buf += '\t';
        break;
      case 'u': {
        if (end - p < 4) return buf;
        unsigned cp = hex4(p);
        p += 4;
        if (cp >= 0xD800 && cp <= 0xDBFF && end - p >= 6) {
          cp = 0x10000 + ((cp - 0xD800) << 10) + (hex4(p + 2) - 0xDC00);
          p += 6;
        }
        core::utf8::append_code_point(cp, buf);
        break;
      }
      default:
        buf += e;  // '"', '\\', '/'
    }
  }
  if (p < end) ++p;
  return buf;
}

void skip_string(const char*& p, const char* end) {
  ++p;
  while ((p = find_either(p, end, '"', '\\')) < end && *p == '\\') p += 2;
  if (p < end) ++p;
}

// `p` is at '[' or '{'; leaves it after the matching bracket.
void skip_composite(const char*& p, const char* end) {
  int depth = 0;
  while (p < end) {
    const char c = *p;
    if (c == '"') {
      skip_string(p, end);
      continue;
    }
    ++p;
    if (c == '[' || c == '{') {
      ++depth;
    } else if (c == ']' || c == '}') {
      if (--depth == 0) return;
    }
  }
}

bool is_number_char(char c) {
  return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// Sets `c` to an integer of the given sign and magnitude as the JSON parser gives it: unsigned
// when not negative, signed when it fits; false (with `c` unchanged) for -0 and below INT64_MIN,
// which the parser reads as doubles. Only the kind and the value are written: readers of a cell
// look at the field its kind names.
bool set_integer(bool negative, std::uint64_t magnitude, Cell& c) {
  constexpr std::uint64_t kMinMagnitude = std::uint64_t{1} << 63;
  if (!negative) {
    c.kind = Cell::Kind::U64;
    c.u64 = magnitude;
    return true;
  }
  if (magnitude == 0 || magnitude > kMinMagnitude) return false;
  c.kind = Cell::Kind::I64;
  c.i64 = magnitude == kMinMagnitude ? INT64_MIN : -static_cast<std::int64_t>(magnitude);
  return true;
}

// Of a decimal without exponent whose `fraction_digits` digits after the point start at
// `fraction`, of at most 15 significant digits in all and `zero_int` when its integer part is 0:
// the size of the start of `text` that the JSON writer prints for it, as
// core::json::canonical_double_text judges it from the digits the parse has just read; 0 when
// the writer prints something else or only that function can tell.
std::size_t canonical_decimal_size(std::string_view text, const char* fraction,
                                   std::size_t fraction_digits, bool zero_int) {
  if (fraction_digits == 0) return 0;
  // Trailing zeros leave the value as it is; the writer keeps one digit after the point.
  std::size_t kept = fraction_digits;
  while (kept > 1 && fraction[kept - 1] == '0') --kept;
  if (zero_int && !(kept == 1 && fraction[0] == '0')) {
    // The writer prints "0." and up to four zeros before the first digit.
    std::size_t zeros = 0;
    while (fraction[zeros] == '0') ++zeros;
    if (zeros > 4) return 0;
  }
  return static_cast<std::size_t>(fraction - text.data()) + kept;
}

// `set_number` for the texts its quick pass does not take: long integers, exponents, long
// decimals. Never the writer's text: 0, or an integer's whole text.
[[gnu::noinline]] std::size_t set_other_number(std::string_view text, Cell& c) {
  const bool negative = text.front() == '-';
  // One pass over the few bytes: find_first_of compares each with every character of the set.
  if (std::none_of(text.begin(), text.end(),
                   [](char ch) { return ch == '.' || ch == 'e' || ch == 'E'; })) {
    std::uint64_t magnitude = 0;
    const char* digits_start = text.data() + (negative ? 1 : 0);
    const auto r = std::from_chars(digits_start, text.data() + text.size(), magnitude);
    if (r.ec == std::errc() && set_integer(negative, magnitude, c)) return text.size();
  }
  c.kind = Cell::Kind::Double;
  if (const auto value = parse_short_decimal(text)) {
    c.f64 = *value;
    return 0;
  }
  const auto r = std::from_chars(text.data(), text.data() + text.size(), c.f64);
  // Validated text only overflows towards zero here.
  if (r.ec == std::errc::result_out_of_range) c.f64 = negative ? -0.0 : 0.0;
  return 0;
}

// Sets `c` to the value of the valid JSON number text at `start`, with the kind the JSON parser
// gives it, and `stop` to where the text ends: at `end`, or with `kInLine` where the digits of a
// plain flat line's number (no exponent) end, before `end`. With `judge`, returns the size of
// the start of the text the JSON writer prints for it, when the digits just read tell (an
// integer's whole text, a short decimal's without trailing zeros); else 0. Inline: the usual
// numbers of a line take only its quick pass.
template <bool kInLine>
inline std::size_t read_number(const char* start, const char* end, Cell& c, bool judge,
                               const char*& stop) {
  const bool negative = *start == '-';
  // The usual texts, integers and short decimals, in one pass over their digits; the general
  // way takes the others (the mantissa wraps for long texts, which are then not taken).
  const char* const int_start = start + (negative ? 1 : 0);
  const char* p = int_start;
  std::uint64_t mantissa = 0;
  auto digits = [&p, end, &mantissa] {
    const char* from = p;
    for (; p != end && static_cast<unsigned char>(*p - '0') < 10; ++p) {
      mantissa = mantissa * 10 + static_cast<unsigned>(*p - '0');
    }
    return static_cast<std::size_t>(p - from);
  };
  const std::size_t int_digits = digits();
  const bool point = p != end && *p == '.';
  stop = end;
  if (!point && (kInLine || p == end)) {
    stop = p;
    // Nineteen digits never overflow 64 bits.
    if (int_digits <= 19 && set_integer(negative, mantissa, c)) {
      return static_cast<std::size_t>(stop - start);
    }
  } else if (point) {
    const char* fraction = ++p;
    const std::size_t fraction_digits = digits();
    if (kInLine) stop = p;
    // As parse_short_decimal computes it.
    if (p == stop && int_digits + fraction_digits <= kExactDigits) {
      const double value = static_cast<double>(mantissa) / kExactPowers[fraction_digits];
      c.kind = Cell::Kind::Double;
      c.f64 = negative ? -value : value;
      // JSON has no leading zeros, so an integer part starting with 0 is 0.
      if (!judge || int_digits == 0 || (int_digits > 1 && *int_start == '0')) return 0;
      return canonical_decimal_size(std::string_view(start, static_cast<std::size_t>(stop - start)),
                                    fraction, fraction_digits, *int_start == '0');
    }
  }
  return set_other_number(std::string_view(start, static_cast<std::size_t>(stop - start)), c);
}

// read_number of the whole of `text`.
inline std::size_t set_number(std::string_view text, Cell& c, bool judge) {
  const char* stop = nullptr;
  return read_number<false>(text.data(), text.data() + text.size(), c, judge, stop);
}

// Keeps a number's text for the raw log: the writer's text when set_number found it, else the
// text to judge when asked (a double's; an integer's text is always the writer's).
void keep_number_text(std::string_view text, std::size_t canonical, const Cell& c,
                      std::string_view& kept, char& judge) {
  kept = canonical != 0 ? text.substr(0, canonical) : text;
  judge = canonical == 0 && c.kind == Cell::Kind::Double;
}

}  // namespace

bool line_holds_object(std::string_view line) {
  const char* p = line.data();
  skip_ws(p, line.data() + line.size());
  return p < line.data() + line.size() && *p == '{';
}

JsonMemberExtractor::JsonMemberExtractor(std::vector<std::string> columns)
    : columns_(std::move(columns)),
      buffers_(columns_.size()),
      number_text_(columns_.size()),
      number_double_(columns_.size()),
      flat_text_(columns_.size()) {}

std::ptrdiff_t JsonMemberExtractor::column_of(std::size_t member, std::string_view key) {
  // Lines of one file mostly repeat their member order: the name at this position last time
  // settles it with one comparison.
  if (member < seen_.size() && seen_[member].name == key) return seen_[member].column;
  std::ptrdiff_t column = -1;
  for (std::size_t i = 0; i < columns_.size(); ++i) {
    if (columns_[i] == key) {
      column = static_cast<std::ptrdiff_t>(i);
      break;
    }
  }
  // Only the first, short names of a line are remembered, so odd lines cost no memory.
  if (member < kRememberedMembers && key.size() <= kRememberedName) {
    if (seen_.size() <= member) seen_.resize(member + 1);
    seen_[member].name.assign(key);
    seen_[member].column = column;
    seen_[member].literal = key.find_first_of("\"\\") == std::string_view::npos;
    const std::size_t head = std::min<std::size_t>(key.size(), 8);
    const unsigned char ones[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    seen_[member].head = seen_[member].head_mask = 0;
    std::memcpy(&seen_[member].head, key.data(), head);
    std::memcpy(&seen_[member].head_mask, ones, head);
  }
  return column;
}

bool JsonMemberExtractor::same_name_as_before(std::size_t member, const char*& p, const char* end,
                                              std::ptrdiff_t& column) const {
  if (member >= seen_.size() || !seen_[member].literal) return false;
  const Seen& seen = seen_[member];
  const std::size_t n = seen.name.size();
  const auto left = static_cast<std::size_t>(end - p);
  // Without a backslash in the name, the first quote after it ends the line's name.
  if (left < n + 2 || p[n + 1] != '"') return false;
  if (left > 8) {
    std::uint64_t x;
    std::memcpy(&x, p + 1, 8);
    if ((x & seen.head_mask) != seen.head) return false;
    if (n > 8 && !same_bytes(p + 9, seen.name.data() + 8, n - 8)) return false;
  } else if (!same_bytes(p + 1, seen.name.data(), n)) {
    return false;
  }
  p += n + 2;
  column = seen.column;
  return true;
}

void JsonMemberExtractor::learn_shape(const core::json::FlatLineShape& shape) {
  columns_learned_ = shape.learned();
  ++shape_changes_;
  shape_columns_.clear();
  member_columns_.assign(shape.members(), -1);
  for (std::size_t k = 0; k < shape.members(); ++k) {
    const auto it = std::find(columns_.begin(), columns_.end(), shape.name(k));
    if (it != columns_.end()) {
      shape_columns_.emplace_back(k, static_cast<std::size_t>(it - columns_.begin()));
      member_columns_[k] = it - columns_.begin();
    }
  }
}

bool JsonMemberExtractor::read_flat(std::string_view line) {
  if (!shape_.read(line, values_)) return false;
  use_shape(shape_);
  return true;
}

bool JsonMemberExtractor::flat_texts(std::string_view line, std::vector<std::string_view>& texts) {
  if (!read_flat(line)) return false;
  texts.assign(columns_.size(), std::string_view());
  for (const auto& [k, i] : shape_columns_) texts[i] = values_[k];  // a later member wins
  return true;
}

const char* JsonMemberExtractor::extract_known(const char* line, const char* bytes_end,
                                               const core::json::FlatLineShape& shape,
                                               std::vector<Cell>& cells,
                                               std::vector<char>& present) {
  use_shape(shape);
  cells.resize(columns_.size());
  const std::ptrdiff_t* column_of = member_columns_.data();
  const std::size_t members = member_columns_.size();
  kept_flags_ = true;
  if (present.data() != present_for_ || present.size() != columns_.size() ||
      present_shape_ != columns_learned_) {
    kept_flags_ = false;
    present.assign(columns_.size(), 0);
    for (std::size_t k = 0; k < members; ++k) {
      if (column_of[k] >= 0) present[static_cast<std::size_t>(column_of[k])] = 1;
    }
    present_for_ = present.data();
    present_shape_ = columns_learned_;
  }
  // Each value is read where the bytes before it end, and ends where reading it stops (a string
  // at its closing quote, a number after its digits): no byte of the line is looked at twice, and
  // no search for the line's end is needed, as the line is known to hold its values whole.
  // Locals, as in fill_flat: stores to the cells and flags could otherwise change every vector
  // here as far as the compiler knows, which would then be loaded again for every member.
  Cell* cell = cells.data();
  std::string_view* flat_text = flat_text_.data();
  std::string_view* number_text = number_text_.data();
  char* number_double = number_double_.data();
  const bool keep_texts = keep_number_texts_;
  const char* p = line;
  const char* const end = bytes_end;
  Cell unwanted;  // what a member no column wants is read into
  for (std::size_t k = 0; k < members; ++k) {
    p += shape.bytes_before(k);
    const std::ptrdiff_t column = column_of[k];
    const char* value_end;
    Cell& c = column >= 0 ? cell[column] : unwanted;
    switch (*p) {
      case '"':
        // A plain flat line's string holds no escaped quote.
        value_end = find_byte(p + 1, end, '"') + 1;
        c.kind = Cell::Kind::String;
        c.text = std::string_view(p + 1, static_cast<std::size_t>(value_end - p - 2));
        break;
      case 't':
      case 'f':
        value_end = p + (*p == 't' ? 4 : 5);
        c.kind = Cell::Kind::Bool;
        c.boolean = *p == 't';
        break;
      case 'n':
        value_end = p + 4;
        c.kind = Cell::Kind::Null;
        break;
      default:
        if (column < 0) {
          value_end = p + 1;
          while (value_end != end && is_number_char(*value_end)) ++value_end;
        } else if (keep_texts) {
          const std::size_t canonical = read_number<true>(p, end, c, true, value_end);
          const std::string_view text(p, static_cast<std::size_t>(value_end - p));
          keep_number_text(text, canonical, c, number_text[column], number_double[column]);
        } else {
          read_number<true>(p, end, c, false, value_end);
        }
    }
    if (column >= 0)
      flat_text[column] = std::string_view(p, static_cast<std::size_t>(value_end - p));
    p = value_end;
  }
  plain_strings_ = true;
  return p + shape.bytes_before(members);
}

void JsonMemberExtractor::fill_flat(std::vector<Cell>& cells, std::vector<char>& present) {
  cells.resize(columns_.size());
  present.assign(columns_.size(), 0);
  present_for_ = nullptr;
  // Only the kind and the value of each cell are written, through locals: a whole cell built
  // and copied per value is measurable.
  Cell* cell = cells.data();
  char* is_present = present.data();
  const std::string_view* value = values_.data();
  for (const auto& [k, i] : shape_columns_) {
    const std::string_view text = value[k];
    flat_text_[i] = text;
    Cell& c = cell[i];
    switch (text.front()) {
      case '"':
        c.kind = Cell::Kind::String;
        c.text = text.substr(1, text.size() - 2);  // no escapes in a flat line
        break;
      case 't':
      case 'f':
        c.kind = Cell::Kind::Bool;
        c.boolean = text.front() == 't';
        break;
      case 'n':
        c.kind = Cell::Kind::Null;
        break;
      default:
        if (keep_number_texts_) {
          keep_number_text(text, set_number(text, c, true), c, number_text_[i], number_double_[i]);
        } else {
          set_number(text, c, false);
        }
    }
    is_present[i] = 1;
  }
}

bool JsonMemberExtractor::extract(std::string_view line, std::vector<Cell>& cells,
                                  std::vector<char>& present) {
  plain_strings_ = read_flat(line);
  if (plain_strings_) {
    fill_flat(cells, present);
    return true;
  }
  const char* p = line.data();
  const char* end = p + line.size();
  skip_ws(p, end);
  if (p >= end || *p != '{') return false;
  ++p;
  cells.resize(columns_.size());
  present.assign(columns_.size(), 0);
  present_for_ = nullptr;
  std::size_t member = 0;
  while (true) {
    skip_ws(p, end);
    if (p >= end || *p != '"') break;  // '}' of an empty object
    std::ptrdiff_t column = -1;
    if (!same_name_as_before(member, p, end, column))
      column = column_of(member, read_string(p, end, key_));
    ++member;
    skip_ws(p, end);
    ++p;  // ':'
    skip_ws(p, end);
    if (p >= end) break;
    const char c = *p;
    if (column < 0) {
      if (c == '"') {
        skip_string(p, end);
      } else if (c == '[' || c == '{') {
        skip_composite(p, end);
      } else {
        while (p < end && !is_ws(*p) && *p != ',' && *p != '}') ++p;
      }
    } else {
      const auto i = static_cast<std::size_t>(column);
      Cell cell;
      if (c == '"') {
        cell = Cell::string(read_string(p, end, buffers_[i]));
      } else if (c == 't' || c == 'f') {
        cell.kind = Cell::Kind::Bool;
        cell.boolean = c == 't';
        p += c == 't' ? 4 : 5;
      } else if (c == 'n') {
        cell.kind = Cell::Kind::Null;
        p += 4;
      } else if (c == '[' || c == '{') {
        const char* start = p;
        skip_composite(p, end);
        // Nested values are rare in data files: take the general parser's value and the form
        // a row keeps it in.
        auto value =
            core::json::parse(std::string_view(start, static_cast<std::size_t>(p - start)));
        buffers_[i].clear();
        if (value) {
          canonicalize_objects(*value);
          core::json::write(*value, buffers_[i]);
        }
        cell.kind = Cell::Kind::Composite;
        cell.text = buffers_[i];
      } else {
        const char* start = p;
        while (p < end && is_number_char(*p)) ++p;
        if (p == start) break;
        const std::string_view text(start, static_cast<std::size_t>(p - start));
        // Integers keep their text (JSON has no leading zeros or plus); doubles when the writer
        // prints the text or its start.
        keep_number_text(text, set_number(text, cell, true), cell, number_text_[i],
                         number_double_[i]);
      }
      cells[i] = cell;
      present[i] = 1;
    }
    skip_ws(p, end);
    if (p >= end || *p != ',') break;
    ++p;
  }
  return true;
}

}  // namespace vorn::ingest
