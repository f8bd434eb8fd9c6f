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

void CsvLayout::seek(CsvScanner& scanner, std::size_t record, std::vector<std::string_view>& fields,
                     std::string& scratch) const {
  const auto after =
      std::upper_bound(checkpoints.begin(), checkpoints.end(), record,
                       [](std::size_t r, const Checkpoint& c) { return r < c.record; });
  const Checkpoint& from = *std::prev(after);
  scanner.seek(from.offset);
  for (std::size_t r = from.record; r < record; ++r) scanner.next(fields, scratch);
}

std::size_t CsvLayout::plain_offset(std::string_view data, std::size_t record,
                                    std::vector<std::string_view>& fields) const {
  const auto after =
      std::upper_bound(checkpoints.begin(), checkpoints.end(), record,
                       [](std::size_t r, const Checkpoint& c) { return r < c.record; });
  const Checkpoint& from = *std::prev(after);
  std::size_t pos = from.offset;
  for (std::size_t r = from.record; r < record; ++r) pos = next_plain_record(data, pos, fields);
  return pos;
}

std::size_t next_plain_record(std::string_view data, std::size_t pos,
                              std::vector<std::string_view>& fields, std::size_t max_fields) {
  const char* d = data.data();
  const std::size_t n = data.size();
  while (pos < n && d[pos] == '\n') ++pos;
  fields.clear();
  std::size_t begin = pos;
  // One delimiter found: false when the record ends there or enough fields were taken, with
  // `pos` then where the next record starts.
  auto delimiter = [&](std::size_t at) {
    fields.emplace_back(d + begin, at - begin);
    begin = at + 1;
    if (d[at] == '\n') {
      pos = at + 1;
      return false;
    }
    if (fields.size() == max_fields) {
      const void* lf = std::memchr(d + begin, '\n', n - begin);
      pos = lf == nullptr ? n : static_cast<std::size_t>(static_cast<const char*>(lf) - d) + 1;
      return false;
    }
    return true;
  };
  // Every delimiter of a word is taken from one mask: fields are short, so a search restarted
  // per field would load most words again and mispredict its exit each time.
  constexpr std::uint64_t kOnes = 0x0101010101010101u;
  std::size_t word = pos;
  for (; n - word >= 8; word += 8) {
    std::uint64_t x;
    std::memcpy(&x, d + word, 8);
    if constexpr (std::endian::native == std::endian::big) x = std::byteswap(x);
    for (std::uint64_t hits = zero_bytes(x ^ (kOnes * ',')) | zero_bytes(x ^ (kOnes * '\n'));
         hits != 0; hits &= hits - 1) {
      if (!delimiter(word + static_cast<std::size_t>(std::countr_zero(hits)) / 8)) return pos;
    }
  }
  for (; word < n; ++word) {
    if ((d[word] == ',' || d[word] == '\n') && !delimiter(word)) return pos;
  }
  fields.emplace_back(d + begin, n - begin);
  return n;
}

namespace {

// Bytes per piece when a plain file is checked in parallel.
constexpr std::size_t kPlainPiece = std::size_t{1} << 20;

// Checks the records in [begin, size) of a file without quotes and carriage returns, where every
// non-empty line is a record and every comma a separator. False when some record does not have
// `width` fields (the general scan then finds and reports it).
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
  struct Piece {
    std::size_t records = 0;
    std::vector<CsvLayout::Checkpoint> checkpoints;  // record numbers within the piece
    bool ok = true;
    bool empty_fields = false;
    bool escapes = false;
  };
  std::vector<Piece> found(pieces);
  const std::size_t separators = width - 1;
  pool_parallel_for(std::size_t{0}, pieces, [&](std::size_t k) {
    Piece& piece = found[k];
    std::size_t pos = starts[k];
    const std::size_t end = starts[k + 1];
    while (pos < end) {
      if (d[pos] == '\n') {
        ++pos;
        continue;
      }
      const void* lf = std::memchr(d + pos, '\n', end - pos);
      const std::size_t line_end =
          lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - d) : end;
      const PlainLine line = scan_plain_line(d + pos, d + line_end);
      if (line.commas != separators) {
        piece.ok = false;
        return;
      }
      // The line is not empty, so its first and last bytes exist.
      piece.empty_fields |= line.adjacent_commas || d[pos] == ',' || d[line_end - 1] == ',';
      piece.escapes |= line.escaped;
      if (piece.records % CsvLayout::kCheckpointStride == 0) {
        piece.checkpoints.push_back({piece.records, pos});
      }
      ++piece.records;
      pos = line_end + 1;
    }
  });
  layout.empty_fields = layout.escapes = false;
  for (const Piece& piece : found) {
    if (!piece.ok) return false;
    layout.empty_fields |= piece.empty_fields;
    layout.escapes |= piece.escapes;
    for (const CsvLayout::Checkpoint& c : piece.checkpoints) {
      layout.checkpoints.push_back({layout.records + c.record, c.offset});
    }
    layout.records += piece.records;
  }
  return true;
}

}  // namespace

Result<CsvLayout> scan_csv(std::string_view data) {
  // Whole-file check first: when it passes, no record needs its own.
  const bool all_utf8 = is_valid_utf8(data);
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
  const std::string_view rest = data.substr(scanner.record_end());
  // Two memchr passes: find_first_of tests the set byte by byte.
  if (all_utf8 && std::memchr(rest.data(), '"', rest.size()) == nullptr &&
      std::memchr(rest.data(), '\r', rest.size()) == nullptr &&
      scan_plain(data, scanner.record_end(), width, layout)) {
    layout.plain = true;
    return layout;
  }
  layout.records = 0;
  layout.checkpoints.clear();
  layout.empty_fields = layout.escapes = true;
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
