// The one-pass layout scan of files without quotes against the record-by-record scanner, with
// bytes placed at every offset of the scan's 64-byte blocks and the split's 32-byte steps.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "core/utf8.h"
#include "ingest/csv_reader.h"

namespace vorn::ingest {
namespace {

// What scanning `text` record by record finds: the error the reader reports, or the records'
// offsets, whether they form a plain layout and what such a layout knows of them.
struct ScannerView {
  std::string error;
  std::vector<std::size_t> offsets;
  std::vector<std::size_t> ends;
  bool plain = false;
  bool empty_fields = false;
  bool escapes = false;
  bool empty_lines = false;
};

ScannerView scan_record_by_record(std::string_view text) {
  ScannerView view;
  CsvScanner scanner(text);
  std::vector<std::string_view> fields;
  std::string scratch;
  if (!scanner.next(fields, scratch)) return view;  // headers are ASCII in every case
  const std::size_t width = fields.size();
  const std::string_view rest = text.substr(scanner.record_end());
  view.plain = rest.find_first_of("\"\r") == std::string_view::npos && core::utf8::is_valid(rest);
  std::size_t end = scanner.record_end();  // of the record before
  for (std::size_t record = 1; scanner.next(fields, scratch); ++record) {
    view.empty_lines |= scanner.record_byte() != end;
    end = scanner.record_end();
    const std::string where = "read csv record: CSV error: record " + std::to_string(record) +
                              " (line: " + std::to_string(scanner.record_line()) +
                              ", byte: " + std::to_string(scanner.record_byte()) + "): ";
    if (fields.size() != width) {
      view.error = where + "found record with " + std::to_string(fields.size()) +
                   " fields, but the previous record has " + std::to_string(width) + " fields";
      return view;
    }
    const std::string_view bytes =
        text.substr(scanner.record_byte(), scanner.record_end() - scanner.record_byte());
    if (!core::utf8::is_valid(bytes)) {
      std::size_t bad = 0;
      while (core::utf8::is_valid(fields[bad])) ++bad;
      view.error = where + "field " + std::to_string(bad) + " is not valid UTF-8";
      return view;
    }
    view.offsets.push_back(scanner.record_byte());
    view.ends.push_back(scanner.record_end());
    for (std::string_view field : fields) {
      view.empty_fields |= field.empty();
      for (const char c : field) view.escapes |= static_cast<unsigned char>(c) < 0x20 || c == '\\';
    }
  }
  view.empty_lines |= end != text.size();
  return view;
}

// Checks scan_csv, and for a plain layout the split of every record, against the scanner.
void expect_scan_like_scanner(const std::string& text, const std::string& label) {
  SCOPED_TRACE(label);
  const ScannerView expected = scan_record_by_record(text);
  const auto layout = scan_csv(text);
  if (!expected.error.empty()) {
    ASSERT_FALSE(layout);
    EXPECT_EQ(layout.error().full_text(), expected.error);
    return;
  }
  ASSERT_TRUE(layout) << layout.error().full_text();
  ASSERT_EQ(layout->records, expected.offsets.size());
  ASSERT_EQ(layout->plain, expected.plain);
  ASSERT_EQ(
      layout->checkpoints.size(),
      (expected.offsets.size() + CsvLayout::kCheckpointStride - 1) / CsvLayout::kCheckpointStride);
  for (std::size_t k = 0; k < layout->checkpoints.size(); ++k) {
    EXPECT_EQ(layout->checkpoints[k].record, k * CsvLayout::kCheckpointStride);
    EXPECT_EQ(layout->checkpoints[k].offset, expected.offsets[k * CsvLayout::kCheckpointStride]);
  }
  // Every record is found from the checkpoint, and from the record before it.
  std::vector<std::string_view> record;
  std::string unescaped;
  for (std::size_t r = 0; r < expected.offsets.size(); ++r) {
    const std::size_t at = layout->offset_of(text, r);
    CsvScanner from(text, at);
    ASSERT_TRUE(from.next(record, unescaped)) << r;
    EXPECT_EQ(from.record_byte(), expected.offsets[r]) << r;
    EXPECT_EQ(from.record_end(), expected.ends[r]) << r;
    if (r > 0) {
      EXPECT_EQ(layout->offset_from(text, {r - 1, expected.offsets[r - 1]}, r), at) << r;
    }
  }
  if (!layout->plain) return;
  EXPECT_EQ(layout->empty_fields, expected.empty_fields);
  EXPECT_EQ(layout->escapes, expected.escapes);
  EXPECT_EQ(layout->empty_lines, expected.empty_lines);
  CsvScanner scanner(text);
  std::vector<std::string_view> want, fields;
  std::string scratch;
  scanner.next(want, scratch);
  std::size_t pos = layout->checkpoints.empty() ? 0 : layout->checkpoints[0].offset;
  while (scanner.next(want, scratch)) {
    // A record ending with its line feed within the short split's bytes, which the data holds
    // whole, is split in place; any other is left alone.
    const std::size_t begin = scanner.record_byte(), end = scanner.record_end();
    const bool short_record = text[end - 1] == '\n' && end - begin <= kShortRecordBytes &&
                              text.size() - begin >= kShortRecordBytes;
    const std::string_view untouched = "untouched";
    std::vector<std::string_view> texts(kShortRecordBytes + 1, untouched);
    std::vector<std::string_view*> targets;
    for (std::size_t k = 0; k < kShortRecordBytes; ++k) targets.push_back(&texts[k]);
    const char* first = nullptr;
    const std::size_t next = split_short_plain_record(text, pos, targets.data(), first);
    ASSERT_EQ(next, short_record ? end : 0) << begin;
    if (short_record) {
      EXPECT_EQ(first, text.data() + begin);
      EXPECT_EQ(std::vector<std::string_view>(texts.begin(), texts.begin() + want.size()), want);
    }
    for (std::size_t k = short_record ? want.size() : 0; k < texts.size(); ++k) {
      ASSERT_EQ(texts[k], untouched) << begin << " " << k;
    }
    // Split whole, then only the first two fields: both end where the record does.
    EXPECT_EQ(next_plain_record(text, pos, fields, 2), scanner.record_end());
    EXPECT_EQ(fields, std::vector<std::string_view>(want.begin(), want.begin() + 2));
    pos = next_plain_record(text, pos, fields);
    ASSERT_EQ(fields, want);
    ASSERT_EQ(pos, scanner.record_end());
  }
}

TEST(CsvScan, AgreesWithTheScannerWhereverABytePatternFalls) {
  // Records of uneven length with multi-byte characters, so record starts, line feeds and
  // sequences fall at varied offsets of the blocks.
  std::string base = "id,name,note\n";
  const std::vector<std::string_view> letters = {
      "a", "b", "\xC3\xA9", "\xE2\x82\xAC", "c", "\xF0\x9F\x98\x80", "d"};
  for (std::size_t r = 0; r < 20; ++r) {
    base += std::to_string(r) + ",";
    for (std::size_t i = 0; i < 1 + (r * 7) % 23; ++i) base += letters[(r + i) % letters.size()];
    base += ",";
    base += std::string((r * 5) % 17 + 1, 'x');
    base += r % 6 == 5 ? "\n\n" : "\n";
  }
  const std::size_t header_end = base.find('\n') + 1;
  const std::vector<std::string_view> inserts = {
      // Well-formed sequences, which may split one of the text's.
      "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80",
      // Malformed: cut short, a stray continuation byte, never a UTF-8 byte, a surrogate, an
      // overlong form, above U+10FFFF.
      "\xC3", "\xE2\x82", "\xF0\x9F\x98", "\x80", "\xFF", "\xED\xA0\x80", "\xC0\xAF",
      "\xF4\x90\x80\x80",
      // Bytes the JSON writer escapes.
      "\t", "\\", "\x01",
      // Separators and line breaks: empty fields, wrong field counts, empty lines.
      ",", ",,", "\n", "\n\n",
      // Bytes only the general scan reads.
      "\"", "\r"};
  for (const std::string& text : {base, base.substr(0, base.size() - 1)}) {
    expect_scan_like_scanner(text, "as it is");
    for (const std::string_view insert : inserts) {
      for (std::size_t at = header_end; at <= text.size(); ++at) {
        std::string changed = text;
        changed.insert(at, insert);
        expect_scan_like_scanner(
            changed,
            std::to_string(at) + " " + std::to_string(static_cast<unsigned char>(insert[0])));
        if (testing::Test::HasFatalFailure()) return;
      }
    }
  }
}

// Records whose line feed falls on either side of the last byte the short split looks at, with
// the data ending right after a record or within the split's bytes, and empty lines before one.
TEST(CsvScan, SplitsShortPlainRecordsUpToTheirLastByte) {
  struct Case {
    std::string name;
    std::vector<std::size_t> lengths;  // of the records, line feed included; 0: an empty line
    bool last_line_feed;
  };
  const Case cases[] = {
      {"around the limit", {62, 63, 64, 65, 66, 64, 63, 80, 6, 64, 70, 64}, true},
      {"last record cut short", {64, 64, 64, 64, 20}, false},
      {"empty lines", {0, 64, 0, 0, 63, 65, 0, 64, 64}, true},
      {"data ends at the limit", {10, 64}, true},
      {"many fields", {64, 64, 66, 64}, true},
  };
  for (const Case& c : cases) {
    const bool many = c.name == "many fields";
    std::string text =
        many ? "a,b,c,d,e,f,g,h,i,j,k,l,m,n,o,p,q,r,s,t,u,v,w,x,y,z,A,B,C,D,E,F\n" : "a,b,c\n";
    const std::size_t commas = many ? 31 : 2;
    for (std::size_t r = 0; r < c.lengths.size(); ++r) {
      if (c.lengths[r] == 0) {
        text += '\n';
        continue;
      }
      // Commas first, then letters up to the length: every field but the last may be empty.
      std::string record(c.lengths[r] - 1, static_cast<char>('a' + r % 26));
      for (std::size_t k = 0; k < commas; ++k)
        record[k * 2 + 1 < record.size() ? k * 2 + 1 : k] = ',';
      text += record;
      if (r + 1 < c.lengths.size() || c.last_line_feed) text += '\n';
    }
    const auto layout = scan_csv(text);
    ASSERT_TRUE(layout && layout->plain) << c.name;
    expect_scan_like_scanner(text, c.name);
  }
}

// Records with quoted parts are found from a checkpoint or an earlier record by where their line
// breaks lie outside quotes: with separators and line breaks inside quotes, doubled quotes,
// quotes that are text (inside an unquoted field, after a closing quote), every line end, empty
// lines, and quotes and line breaks inserted anywhere.
TEST(CsvScan, FindsQuotedRecordsWhereverQuotesFall) {
  std::string base = "id,name,note\n";
  const std::vector<std::string_view> names = {
      "\"a,b\"", "\"line\nbreak\"", "\"say \"\"hi\"\"\"", "\"x\"tail\"y", "\"\"", "plain"};
  const std::vector<std::string_view> notes = {"ab\"c", "\"\r\"", "n", "\"\r\n,\"\"\""};
  const std::vector<std::string_view> ends = {"\r\n", "\r", "\n", "\n\n", "\r\n\r\n"};
  for (std::size_t r = 0; r < 24; ++r) {
    base += std::to_string(r) + ",";
    base += names[r % names.size()];
    base += ",";
    base += notes[r % notes.size()];
    base += std::string(r % 9, 'x');
    base += ends[r % ends.size()];
  }
  const std::size_t header_end = base.find('\n') + 1;
  ASSERT_TRUE(scan_csv(base)) << scan_csv(base).error().full_text();
  EXPECT_EQ(scan_csv(base)->records, 24u);
  for (const std::string& text : {base, base.substr(0, base.size() - 1)}) {
    expect_scan_like_scanner(text, "as it is");
    for (const std::string_view insert : {"\"", "\"\"", ",", "\n", "\r", "\r\n"}) {
      for (std::size_t at = header_end; at <= text.size(); ++at) {
        std::string changed = text;
        changed.insert(at, insert);
        expect_scan_like_scanner(changed, std::to_string(at) + " " + std::string(insert));
        if (testing::Test::HasFatalFailure()) return;
      }
    }
  }
}

TEST(CsvScan, ReportsInvalidUtf8FarIntoALargeFile) {
  // Several parallel pieces: the bad record is found by the general scan, named as it names it.
  std::string text = "id,value\n";
  for (std::size_t r = 0; r < 200000; ++r)
    text += std::to_string(r) + ",v" + std::to_string(r) + "\n";
  for (const std::size_t at : {text.size() / 2, text.size() - 3}) {
    std::string changed = text;
    changed.insert(at, "\xE2\x82");
    expect_scan_like_scanner(changed, std::to_string(at));
    EXPECT_NE(scan_record_by_record(changed).error, "");
  }
}

}  // namespace
}  // namespace vorn::ingest
