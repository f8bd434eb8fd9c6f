// Comma-separated files with a header line. Fixed dialect: comma separator; double-quote
// quoting where a doubled quote inside a quoted field stands for one quote; no other escape;
// records end at "\n", "\r" or "\r\n"; fields are not trimmed; empty lines are skipped; a UTF-8
// byte order mark at the very start is dropped; every record must have the header's field count.
//
// Positions in messages: "record" is the 0-based index of the record (the header is record 0),
// "line" the 1-based line on which the record starts and "byte" the offset of its first byte in
// the file; line breaks are "\n", "\r\n" or a lone "\r", inside quoted fields too.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "ingest/byte_scan.h"
#include "ingest/row.h"

namespace vorn::ingest {

// Record-by-record tokenizer over an in-memory file.
class CsvScanner {
 public:
  // Starts at the beginning of `data` (skipping a byte order mark), or at `offset`, which must
  // be the first byte of a record found by an earlier scan.
  explicit CsvScanner(std::string_view data);
  // Line numbers are not known then and count from 1 at `offset`.
  CsvScanner(std::string_view data, std::size_t offset);

  // Moves to `offset`, the first byte of a record found by an earlier scan (line numbers then
  // count from 1 there).
  void seek(std::size_t offset) {
    pos_ = offset;
    line_ = 1;
  }

  // Reads the next record into `fields`; false at the end of the data. The views point into
  // the data or into `scratch` (for quoted fields that had to be unescaped) and stay valid until
  // the next call with the same scratch.
  bool next(std::vector<std::string_view>& fields, std::string& scratch);

  // Where the record last returned by `next` starts, and where the scanner stands now.
  std::size_t record_byte() const { return record_byte_; }
  std::uint64_t record_line() const { return record_line_; }
  std::size_t record_end() const { return record_end_; }
  std::uint64_t line() const { return line_; }
  std::size_t position() const { return pos_; }

 private:
  std::string_view data_;
  std::size_t pos_ = 0;
  std::uint64_t line_ = 1;
  std::size_t record_byte_ = 0;
  std::uint64_t record_line_ = 1;
  std::size_t record_end_ = 0;
  struct Span {
    std::size_t begin;
    std::size_t size;
    bool in_scratch;
  };
  std::vector<Span> spans_;
};

// The structure of a whole CSV file, checked from start to end. Only a record's start every many
// records is kept, so the layout stays small however many records the file has; readers step
// from there, or from a record they have found themselves, to the records they want.
struct CsvLayout {
  static constexpr std::size_t kCheckpointStride = std::size_t{1} << 15;
  // A record and where it starts, or where the empty lines before it do.
  struct Checkpoint {
    std::size_t record;  // data record index
    std::size_t offset;
  };

  std::vector<std::string> header;
  std::size_t records = 0;  // data records
  // In record order, the first at record 0 (when there is one); at most kCheckpointStride
  // records apart.
  std::vector<Checkpoint> checkpoints;
  // No quote and no carriage return after the header: every non-empty line is one record and
  // every comma a separator, so records can be read with `next_plain_record`.
  bool plain = false;
  // For a plain layout, whether some record has an empty field, whether some record has a byte
  // the JSON writer escapes (a control byte or a backslash), and whether an empty line lies among
  // the records; true when not known.
  bool empty_fields = true;
  bool escapes = true;
  bool empty_lines = true;

  // Where data record `record` (<= records; `records` for the end of the data) starts, or the
  // empty lines before it, stepping over the records from `from` (a record before it, or it).
  std::size_t offset_from(std::string_view data, Checkpoint from, std::size_t record) const;
  // The same from the last checkpoint at or before `record`.
  std::size_t offset_of(std::string_view data, std::size_t record) const;
};

// Where the record `count` records after the one at `pos` (its first byte, or that of empty
// lines before it) starts, as CsvScanner::next reads them: past the line break of the last one
// stepped over, or the end of the data.
std::size_t skip_records(std::string_view data, std::size_t pos, std::size_t count);

// For a plain layout: where the record `count` records after the one at `pos` starts (or the
// empty lines before it), or the end of the data; `pos` starts a line. Without `empty_lines`
// among the records every line feed ends one, and they are counted a span at a time.
std::size_t skip_plain_records(std::string_view data, std::size_t pos, std::size_t count,
                               bool empty_lines);

// Reads the record at `pos` of a plain layout (after any empty lines) into `fields`, views into
// `data`, and returns where the next one starts: the fields CsvScanner::next gives there, or
// only the first `max_fields` of them when the record has more.
std::size_t next_plain_record(std::string_view data, std::size_t pos,
                              std::vector<std::string_view>& fields,
                              std::size_t max_fields = SIZE_MAX);

// The commas of a 64-byte block `m` (with a line feed) that lie before its first line feed.
inline std::uint64_t commas_before_line_feed(const FieldMarks& m) {
  return m.commas & ((m.newlines & (0 - m.newlines)) - 1);
}

// Calls `take(field)` for each field of the record that starts at `block` and ends at the first
// line feed of its marks `m` (which has one), in order; returns where the line feed is.
template <class Take>
[[gnu::always_inline]] inline const char* each_block_field(const char* block, const FieldMarks& m,
                                                           Take&& take) {
  const char* field = block;
  for (std::uint64_t commas = commas_before_line_feed(m); commas != 0; commas &= commas - 1) {
    const char* c = block + bit_index(commas);
    take(std::string_view(field, static_cast<std::size_t>(c - field)));
    field = c + 1;
  }
  const char* end = block + bit_index(m.newlines);
  take(std::string_view(field, static_cast<std::size_t>(end - field)));
  return end;
}

// The bytes split_short_plain_record looks at, hence the most fields it can find.
inline constexpr std::size_t kShortRecordBytes = 64;

// For a plain layout: when the record at `pos` (after any empty lines) ends within the
// kShortRecordBytes bytes from its first one, writes its fields to *targets[0], *targets[1], ...
// (`targets` has room for kShortRecordBytes), sets `begin` to its first byte and returns where
// the next record starts; 0, with nothing written, for another record. Fields are not counted:
// the check of a plain layout found the header's count in every record.
inline std::size_t split_short_plain_record(std::string_view data, std::size_t pos,
                                            std::string_view* const* targets, const char*& begin) {
  const char* d = data.data();
  const std::size_t n = data.size();
  while (pos < n && d[pos] == '\n') ++pos;
  if (n - pos < kShortRecordBytes) return 0;
  const char* block = d + pos;
  const FieldMarks m = field_marks(block);
  if (m.newlines == 0) return 0;
  const char* end = each_block_field(block, m, [&](std::string_view f) { **targets++ = f; });
  begin = block;
  return static_cast<std::size_t>(end - d) + 1;
}

// Checks every record (UTF-8, field count) and returns the layout, or the reader's error.
Result<CsvLayout> scan_csv(std::string_view data);

// Rows of an in-memory CSV file (the file reader without the file).
Result<std::vector<Row>> csv_rows_from_bytes(std::string_view data);

// Every data record of the file as a row of JSON strings keyed by the header names.
Result<std::vector<Row>> read_csv_rows(const std::string& path);

}  // namespace vorn::ingest
