#include "ingest/csv_reader.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <iterator>

#include "core/utf8.h"
#include "ingest/byte_scan.h"
#include "ingest/file_input.h"
#include "ingest/parallel_for.h"

namespace vorn::ingest {
namespace {

// Bytes that end an unquoted run: separator and line breaks.
constexpr std::array<bool, 256> kUnquotedStop = [] {
  std::array<bool, 256> t{};
  t[static_cast<unsigned char>(',')] = true;
  t[static_cast<unsigned char>('\n')] = true;
  t[static_cast<unsigned char>('\r')] = true;
  return t;
}();

// Bytes that end a run inside quotes: the quote and line breaks (which are counted).
constexpr std::array<bool, 256> kQuotedStop = [] {
  std::array<bool, 256> t{};
  t[static_cast<unsigned char>('"')] = true;
  t[static_cast<unsigned char>('\n')] = true;
  t[static_cast<unsigned char>('\r')] = true;
  return t;
}();

std::string position_text(std::size_t record, std::uint64_t line, std::size_t byte) {
  return "CSV error: record " + std::to_string(record) + " (line: " + std::to_string(line) +
         ", byte: " + std::to_string(byte) + "): ";
}

// Error for a record whose bytes are not valid UTF-8, naming the first bad field.
Error utf8_error(const std::vector<std::string_view>& fields, std::size_t record,
                 std::uint64_t line, std::size_t byte) {
  std::size_t field = 0;
  while (field < fields.size() && core::utf8::is_valid(fields[field])) ++field;
  return Error(ErrorCode::InvalidArgument, position_text(record, line, byte) + "field " +
                                               std::to_string(field) + " is not valid UTF-8");
}

}  // namespace

CsvScanner::CsvScanner(std::string_view data) : data_(data) {
  if (data_.starts_with("\xEF\xBB\xBF")) pos_ = 3;
}

CsvScanner::CsvScanner(std::string_view data, std::size_t offset) : data_(data), pos_(offset) {}

bool CsvScanner::next(std::vector<std::string_view>& fields, std::string& scratch) {
  const char* d = data_.data();
  const std::size_t n = data_.size();
  // Empty lines between records are not records.
  while (pos_ < n && (d[pos_] == '\n' || d[pos_] == '\r')) {
    if (d[pos_] == '\n' || pos_ + 1 == n || d[pos_ + 1] != '\n') ++line_;
    ++pos_;
  }
  fields.clear();
  if (pos_ >= n) return false;
  record_byte_ = pos_;
  record_line_ = line_;
  scratch.clear();
  spans_.clear();
  bool record_done = false;
  while (!record_done) {
    // One field starts at pos_.
    if (pos_ < n && d[pos_] == '"') {
      // Quoted: the text up to the closing quote, a doubled quote standing for one; whatever
      // follows the closing quote up to the separator is appended as it stands.
      ++pos_;
      std::size_t run = pos_;
      bool copied = false;
      const std::size_t scratch_begin = scratch.size();
      auto flush_run = [&](std::size_t end) { scratch.append(d + run, end - run); };
      while (true) {
        while (pos_ < n && !kQuotedStop[static_cast<unsigned char>(d[pos_])]) ++pos_;
        if (pos_ >= n) break;  // unterminated quote: the field ends with the data
        const char c = d[pos_];
        if (c == '\n') {
          ++line_;
          ++pos_;
          continue;
        }
        if (c == '\r') {
          if (pos_ + 1 >= n || d[pos_ + 1] != '\n') ++line_;
          ++pos_;
          continue;
        }
        // A quote: doubled means one literal quote, otherwise the quoted part ends.
        if (pos_ + 1 < n && d[pos_ + 1] == '"') {
          flush_run(pos_ + 1);  // keep one quote
          copied = true;
          pos_ += 2;
          run = pos_;
          continue;
        }
        break;
      }
      const std::size_t quoted_end = pos_;
      if (pos_ < n) ++pos_;  // the closing quote
      // Bytes after the closing quote, up to the separator or line end, belong to the field.
      const std::size_t tail = pos_;
      while (pos_ < n && !kUnquotedStop[static_cast<unsigned char>(d[pos_])]) ++pos_;
      if (!copied && tail == pos_) {
        spans_.push_back({run, quoted_end - run, false});
      } else {
        flush_run(quoted_end);
        scratch.append(d + tail, pos_ - tail);
        spans_.push_back({scratch_begin, scratch.size() - scratch_begin, true});
      }
    } else {
      const std::size_t begin = pos_;
      while (pos_ < n && !kUnquotedStop[static_cast<unsigned char>(d[pos_])]) ++pos_;
      spans_.push_back({begin, pos_ - begin, false});
    }
    if (pos_ >= n) {
      record_done = true;
    } else if (d[pos_] == ',') {
      ++pos_;
      // A separator at the very end still opens one more (empty) field.
      if (pos_ >= n) {
        spans_.push_back({pos_, 0, false});
        record_done = true;
      }
    } else {
      // Line end: "\r\n" counts once.
      if (d[pos_] == '\r' && pos_ + 1 < n && d[pos_ + 1] == '\n') ++pos_;
      ++pos_;
      ++line_;
      record_done = true;
    }
  }
  record_end_ = pos_;
  fields.reserve(spans_.size());
  for (const Span& s : spans_) {
    fields.emplace_back(s.in_scratch ? scratch.data() + s.begin : d + s.begin, s.size);
  }
  return true;
}

std::size_t CsvLayout::offset_from(std::string_view data, Checkpoint from,
                                   std::size_t record) const {
  if (plain) return skip_plain_records(data, from.offset, record - from.record, empty_lines);
  return skip_records(data, from.offset, record - from.record);
}

std::size_t CsvLayout::offset_of(std::string_view data, std::size_t record) const {
  if (checkpoints.empty()) return data.size();
  const auto after =
      std::upper_bound(checkpoints.begin(), checkpoints.end(), record,
                       [](std::size_t r, const Checkpoint& c) { return r < c.record; });
  return offset_from(data, *std::prev(after), record);
}

std::size_t skip_records(std::string_view data, std::size_t pos, std::size_t count) {
  const char* d = data.data();
  const std::size_t n = data.size();
  if (count == 0) return pos;
  // Blocks of 64 bytes are marked once and their marks taken in order: outside quotes a quote
  // that starts a field (it follows a separator or a line break, or starts the records) and line
  // breaks; inside, any quote, two in a row standing for one. A quote elsewhere is text.
  bool quoted = false;
  std::size_t record = pos;   // where the current record, or empty lines before it, starts
  std::size_t skip_to = pos;  // marks before it are taken already: a doubled quote's second
                              // half, or the line feed of a "\r\n"
  std::uint64_t delimiter_before = 1;
  char last[64];
  for (std::size_t at = pos; at < n; at += 64) {
    const char* p = block_at(d, at, n, last);
    const RecordMarks m = record_marks(p);
    const std::uint64_t delimiters = m.commas | m.breaks;
    const std::uint64_t field_quotes = m.quotes & ((delimiters << 1) | delimiter_before);
    delimiter_before = delimiters >> 63;
    std::uint64_t taken = 0;  // the bits up to the last mark taken
    while (true) {
      const std::uint64_t pending = (quoted ? m.quotes : field_quotes | m.breaks) & ~taken;
      if (pending == 0) break;
      const std::uint64_t lowest = pending & (0 - pending);
      taken |= lowest | (lowest - 1);
      const std::size_t e = at + bit_index(lowest);
      if (e < skip_to) continue;
      if (quoted) {
        if (e + 1 < n && d[e + 1] == '"') {
          skip_to = e + 2;
        } else {
          quoted = false;  // what follows up to the separator is text
        }
      } else if (d[e] == '"') {
        quoted = true;
      } else if (e == record) {
        record = e + 1;  // an empty line
      } else {
        const std::size_t end = d[e] == '\r' && e + 1 < n && d[e + 1] == '\n' ? e + 2 : e + 1;
        if (--count == 0) return end;
        record = skip_to = end;
      }
    }
  }
  return n;
}

std::size_t skip_plain_records(std::string_view data, std::size_t pos, std::size_t count,
                               bool empty_lines) {
  const char* d = data.data();
  const std::size_t n = data.size();
  if (count == 0) return pos;
  // A line feed ends a record unless it ends an empty line: unless the byte before it is a line
  // feed too, or it is the first byte of a line at `pos`.
  std::uint64_t line_feed_before = 1;
  if (!empty_lines) {
    // Every line feed ends a record: whole spans before the one with the wanted record's end are
    // only counted.
    for (; n - pos >= kLineFeedSpan; pos += kLineFeedSpan) {
      const std::size_t found = count_line_feeds(d + pos);
      if (found >= count) break;
      count -= found;
    }
    line_feed_before = 0;  // no line feed follows another, and `pos` may be inside a line
  }
  for (; n - pos >= 64; pos += 64) {
    const std::uint64_t lfs = line_feeds(d + pos);
    std::uint64_t ends = lfs & ~((lfs << 1) | line_feed_before);
    line_feed_before = lfs >> 63;
    const std::size_t found = count_bits(ends);
    if (found < count) {
      count -= found;
      continue;
    }
    for (; count > 1; --count) ends &= ends - 1;
    return pos + bit_index(ends) + 1;
  }
  for (; pos < n; ++pos) {
    const bool lf = d[pos] == '\n';
    if (lf && line_feed_before == 0 && --count == 0) return pos + 1;
    line_feed_before = lf ? 1 : 0;
  }
  return n;
}

namespace {

// Room for the fields of a plain record: where they go and how many fit.
struct FieldRoom {
  std::string_view* out;
  std::size_t size;
};

// More room, keeping the fields written so far; out of line, as records rarely need it.
[[gnu::noinline]] FieldRoom grow_fields(std::vector<std::string_view>& fields) {
  fields.resize(std::max<std::size_t>(8, 2 * fields.size()));
  return {fields.data(), fields.size()};
}

// `next_plain_record` for the record at `pos` (not an empty line) when it does not fit the quick
// case, with `fields` filled to its capacity and a nonzero `max_fields`.
[[gnu::noinline]] std::size_t split_plain_record(const char* d, std::size_t n, std::size_t pos,
                                                 std::vector<std::string_view>& fields,
                                                 std::size_t max_fields) {
  bool grew = false;
  std::string_view* out = fields.data();
  std::string_view* stop = out + std::min(fields.size(), max_fields);
  const char* field = d + pos;  // where the current field starts
  // Stores the field a comma at `c` ends; false when `max_fields` were taken before it.
  auto take = [&](const char* c) {
    if (out == stop) {
      const std::size_t taken = static_cast<std::size_t>(out - fields.data());
      if (taken == max_fields) return false;
      const FieldRoom room = grow_fields(fields);
      grew = true;
      out = room.out + taken;
      stop = room.out + std::min(room.size, max_fields);
    }
    *out++ = std::string_view(field, static_cast<std::size_t>(c - field));
    field = c + 1;
    return true;
  };
  const char* line_end = d + n;
  bool cut = false;  // the fields after `max_fields` were not split
  // The delimiters of 64 bytes come as masks: fields are short, so a search restarted per field
  // would load most bytes again and mispredict its exit each time. A record mostly fits in one.
  std::size_t at = pos;
  for (; n - at >= 64; at += 64) {
    const char* block = d + at;
    const FieldMarks m = field_marks(block);
    // Only the commas before the line's end count.
    std::uint64_t commas = m.newlines == 0 ? m.commas : commas_before_line_feed(m);
    for (; commas != 0; commas &= commas - 1) {
      if (!take(block + bit_index(commas))) {
        cut = true;
        break;
      }
    }
    if (cut) break;
    if (m.newlines != 0) {
      line_end = block + bit_index(m.newlines);
      break;
    }
  }
  if (!cut && line_end == d + n) {
    for (; at < n; ++at) {
      if (d[at] == '\n') {
        line_end = d + at;
        break;
      }
      if (d[at] == ',' && !take(d + at)) {
        cut = true;
        break;
      }
    }
  }
  std::size_t next;
  if (cut) {
    const void* lf = std::memchr(field, '\n', static_cast<std::size_t>(d + n - field));
    next = lf == nullptr ? n : static_cast<std::size_t>(static_cast<const char*>(lf) - d) + 1;
  } else {
    take(line_end);
    next = std::min(static_cast<std::size_t>(line_end - d) + 1, n);
  }
  fields.erase(fields.begin() + (out - fields.data()), fields.end());
  // Room for exactly these fields: the next record, mostly as wide, then has nothing to fill.
  if (grew) fields.shrink_to_fit();
  return next;
}

}  // namespace

std::size_t next_plain_record(std::string_view data, std::size_t pos,
                              std::vector<std::string_view>& fields, std::size_t max_fields) {
  const char* d = data.data();
  const std::size_t n = data.size();
  while (pos < n && d[pos] == '\n') ++pos;
  if (max_fields == 0) max_fields = SIZE_MAX;  // no field limit, as a limit is never reached
  // Fields are written in place rather than appended: the vector keeps the room the records
  // before needed.
  while (fields.size() < fields.capacity()) fields.emplace_back();
  // Most records end within 64 bytes and fit the room: their fields are written without a
  // check each.
  if (n - pos >= 64) {
    const char* block = d + pos;
    const FieldMarks m = field_marks(block);
    std::uint64_t commas = commas_before_line_feed(m);
    const std::size_t count = count_bits(commas) + 1;
    if (m.newlines != 0 && count <= std::min(fields.size(), max_fields)) {
      std::string_view* out = fields.data();
      const char* line_end = each_block_field(block, m, [&](std::string_view f) { *out++ = f; });
      fields.erase(fields.begin() + static_cast<std::ptrdiff_t>(count), fields.end());
      return static_cast<std::size_t>(line_end - d) + 1;
    }
    if (m.newlines != 0 && max_fields < count && max_fields <= fields.size()) {
      // Only the first `max_fields`, each ended by a comma.
      std::string_view* out = fields.data();
      const char* field = block;
      for (std::size_t k = 0; k < max_fields; ++k, commas &= commas - 1) {
        const char* c = block + bit_index(commas);
        out[k] = std::string_view(field, static_cast<std::size_t>(c - field));
        field = c + 1;
      }
      fields.erase(fields.begin() + static_cast<std::ptrdiff_t>(max_fields), fields.end());
      return static_cast<std::size_t>(block + bit_index(m.newlines) - d) + 1;
    }
  }
  return split_plain_record(d, n, pos, fields, max_fields);
}

namespace {

// Bytes per piece when a plain file is checked in parallel.
constexpr std::size_t kPlainPiece = std::size_t{1} << 20;

// What one piece of a file holds, as far as a plain layout goes.
struct PlainPiece {
  std::size_t records = 0;
  std::vector<CsvLayout::Checkpoint> checkpoints;  // record numbers within the piece
  // False when a record does not have the header's field count, or the piece has a quote, a
  // carriage return or bytes that are not UTF-8.
  bool ok = true;
  bool empty_fields = false;
  bool escapes = false;
  bool empty_lines = false;
};

// Looks at the rare bytes of the 64-byte block `p` that holds the bytes from `at` of the piece
// ending at `end`: false for a quote, a carriage return or a byte not in a well-formed UTF-8
// sequence (after those before `utf8_checked`, which moves on); other control bytes and
// backslashes are escapes. Out of line: most files have no such bytes.
[[gnu::noinline]] bool rare_bytes_plain(const char* d, std::size_t at, const char* p,
                                        std::size_t end, std::size_t& utf8_checked,
                                        PlainPiece& piece) {
  const CsvBlock b = classify_csv_block(p);
  for (std::uint64_t odd = b.odd; odd != 0; odd &= odd - 1) {
    const char c = p[std::countr_zero(odd)];
    if (c == '"' || c == '\r') return false;
    piece.escapes = true;
  }
  const auto* bytes = reinterpret_cast<const unsigned char*>(d);
  for (std::uint64_t high = b.high; high != 0; high &= high - 1) {
    const std::size_t q = at + static_cast<std::size_t>(std::countr_zero(high));
    if (q < utf8_checked) continue;
    const std::size_t length = core::utf8::multibyte_length(bytes + q, bytes + end);
    if (length == 0) return false;
    utf8_checked = q + length;
  }
  return true;
}

// Checks the records in [begin, end) of `data`, where `begin` follows a line feed (or starts the
// records) and `end` follows one or ends the data, in one pass of 64-byte blocks: field counts,
// UTF-8, bytes that would make the file not plain, empty fields and bytes the JSON writer
// escapes. Stops at the first finding that fails the piece.
void scan_plain_piece(const char* d, std::size_t begin, std::size_t end, std::size_t separators,
                      PlainPiece& piece) {
  std::size_t records = 0;
  std::size_t line_start = begin;
  std::size_t line_commas = 0;
  std::size_t utf8_checked = begin;  // bytes before it belong to checked sequences
  // Whether the byte before the block was a delimiter, and whether a line feed (in bit 0); the
  // piece starts a line.
  std::uint64_t delimiter_before = 1;
  std::uint64_t newline_before = 1;
  char last[64];
  for (std::size_t at = begin; at < end; at += 64) {
    const char* p = block_at(d, at, end, last);
    const FieldMarks m = field_marks(p);
    if (m.rare && !rare_bytes_plain(d, at, p, end, utf8_checked, piece)) {
      piece.ok = false;
      return;
    }
    // Two delimiters in a row hold an empty field, unless both are line feeds (an empty line).
    const std::uint64_t delimiters = m.commas | m.newlines;
    const std::uint64_t adjacent = delimiters & ((delimiters << 1) | delimiter_before);
    if (adjacent != 0 && (adjacent & ~(m.newlines & ((m.newlines << 1) | newline_before))) != 0) {
      piece.empty_fields = true;
    }
    delimiter_before = delimiters >> 63;
    newline_before = m.newlines >> 63;
    std::uint64_t commas = m.commas;
    for (std::uint64_t lfs = m.newlines; lfs != 0; lfs &= lfs - 1) {
      const std::size_t bit = bit_index(lfs);
      const std::size_t lf = at + bit;
      if (lf == line_start) {  // an empty line
        piece.empty_lines = true;
        line_start = lf + 1;
        continue;
      }
      const std::uint64_t before = (std::uint64_t{1} << bit) - 1;
      if (line_commas + count_bits(commas & before) != separators) {
        piece.ok = false;
        return;
      }
      commas &= ~before;
      if (records % CsvLayout::kCheckpointStride == 0) {
        piece.checkpoints.push_back({records, line_start});
      }
      ++records;
      line_commas = 0;
      line_start = lf + 1;
    }
    line_commas += count_bits(commas);
  }
  // A last line without a line feed ends the data.
  if (line_start < end) {
    if (line_commas != separators) {
      piece.ok = false;
      return;
    }
    if (d[end - 1] == ',') piece.empty_fields = true;
    if (records % CsvLayout::kCheckpointStride == 0) {
      piece.checkpoints.push_back({records, line_start});
    }
    ++records;
  }
  piece.records = records;
}

// Checks the records in [begin, size) of a file, as a plain layout when there is no quote, no
// carriage return and no byte that is not UTF-8 among them, and every record has `width` fields.
// False when it cannot be read as one (the general scan then finds and reports any error).
bool scan_plain(std::string_view data, std::size_t begin, std::size_t width, CsvLayout& layout) {
  const char* d = data.data();
  const std::size_t n = data.size();
  const std::size_t pieces = (n - begin + kPlainPiece - 1) / kPlainPiece;
  // A piece starts just after a line feed, so no record spans two pieces.
  std::vector<std::size_t> starts(pieces + 1, n);
  starts[0] = begin;
  for (std::size_t k = 1; k < pieces; ++k) {
    const std::size_t from = std::max(starts[k - 1], begin + k * kPlainPiece - 1);
    const void* lf = from < n ? std::memchr(d + from, '\n', n - from) : nullptr;
    starts[k] = lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - d) + 1 : n;
  }
  std::vector<PlainPiece> found(pieces);
  pool_parallel_for(std::size_t{0}, pieces, [&](std::size_t k) {
    scan_plain_piece(d, starts[k], starts[k + 1], width - 1, found[k]);
  });
  layout.empty_fields = layout.escapes = layout.empty_lines = false;
  std::size_t checkpoints = layout.checkpoints.size();
  for (const PlainPiece& piece : found) {
    if (!piece.ok) return false;
    checkpoints += piece.checkpoints.size();
  }
  // Sized once and each piece's list freed once copied: the lists grow with the file, and a
  // list grown by doubling would hold up to twice its size beside the pieces'.
  layout.checkpoints.reserve(checkpoints);
  for (PlainPiece& piece : found) {
    layout.empty_fields |= piece.empty_fields;
    layout.escapes |= piece.escapes;
    layout.empty_lines |= piece.empty_lines;
    for (const CsvLayout::Checkpoint& c : piece.checkpoints) {
      layout.checkpoints.push_back({layout.records + c.record, c.offset});
    }
    std::vector<CsvLayout::Checkpoint>().swap(piece.checkpoints);
    layout.records += piece.records;
  }
  return true;
}

}  // namespace

Result<CsvLayout> scan_csv(std::string_view data) {
  CsvLayout layout;
  CsvScanner scanner(data);
  std::vector<std::string_view> fields;
  std::string scratch;
  if (!scanner.next(fields, scratch)) return layout;
  if (!core::utf8::is_valid(
          data.substr(scanner.record_byte(), scanner.record_end() - scanner.record_byte()))) {
    return fail(utf8_error(fields, 0, scanner.record_line(), scanner.record_byte())
                    .context("read csv headers"));
  }
  layout.header.assign(fields.begin(), fields.end());
  const std::size_t width = fields.size();
  // The plain scan checks UTF-8 in the same pass; only a file it cannot take pays for a separate
  // check, after which no record with valid bytes needs its own.
  if (scan_plain(data, scanner.record_end(), width, layout)) {
    layout.plain = true;
    return layout;
  }
  const bool all_utf8 = is_valid_utf8(data.substr(scanner.record_end()));
  layout.records = 0;
  layout.checkpoints.clear();
  layout.empty_fields = layout.escapes = layout.empty_lines = true;
  std::size_t record = 0;
  while (scanner.next(fields, scratch)) {
    ++record;
    if (fields.size() != width) {
      return fail(Error(ErrorCode::InvalidArgument,
                        position_text(record, scanner.record_line(), scanner.record_byte()) +
                            "found record with " + std::to_string(fields.size()) +
                            " fields, but the previous record has " + std::to_string(width) +
                            " fields")
                      .context("read csv record"));
    }
    if (!all_utf8 && !core::utf8::is_valid(data.substr(
                         scanner.record_byte(), scanner.record_end() - scanner.record_byte()))) {
      return fail(utf8_error(fields, record, scanner.record_line(), scanner.record_byte())
                      .context("read csv record"));
    }
    if (layout.records % CsvLayout::kCheckpointStride == 0) {
      layout.checkpoints.push_back({layout.records, scanner.record_byte()});
    }
    ++layout.records;
  }
  return layout;
}

Result<std::vector<Row>> csv_rows_from_bytes(std::string_view data) {
  VORN_ASSIGN_OR_RETURN(CsvLayout layout, scan_csv(data));
  std::vector<Row> rows;
  rows.reserve(layout.records);
  std::vector<std::string_view> fields;
  std::string scratch;
  CsvScanner scanner(data);
  scanner.next(fields, scratch);  // the header
  while (scanner.next(fields, scratch)) {
    Row row;
    // Equal header names: the later column wins.
    for (std::size_t i = 0; i < fields.size() && i < layout.header.size(); ++i) {
      row.insert_or_assign(layout.header[i], core::json::Value(std::string(fields[i])));
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

Result<std::vector<Row>> read_csv_rows(const std::string& path) {
  VORN_ASSIGN_OR_RETURN(std::string data,
                        read_input_file(path, "open csv file " + path, "read csv headers"));
  return csv_rows_from_bytes(data);
}

}  // namespace vorn::ingest
