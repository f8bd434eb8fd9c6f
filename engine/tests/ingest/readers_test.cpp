#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ingest/csv_reader.h"
#include "ingest/json_reader.h"
#include "support/test_support.h"

namespace vorn::ingest {
namespace {

using core::json::Value;
using testing::TempDir;
using testing::write_file_bytes;

Row strings(std::initializer_list<std::pair<const char*, const char*>> cells) {
  Row row;
  for (const auto& [k, v] : cells) row[k] = Value(v);
  return row;
}

std::vector<Row> csv_ok(const std::string& bytes) {
  auto rows = csv_rows_from_bytes(bytes);
  EXPECT_TRUE(rows.has_value()) << (rows ? "" : rows.error().full_text());
  return rows ? *rows : std::vector<Row>{};
}

std::string csv_error(const std::string& bytes) {
  auto rows = csv_rows_from_bytes(bytes);
  EXPECT_FALSE(rows.has_value());
  return rows ? "" : rows.error().full_text();
}

TEST(CsvReader, DialectCases) {
  struct Case {
    std::string bytes;
    std::vector<Row> rows;
  };
  const std::vector<Case> cases = {
      {"", {}},
      {"a,b\n", {}},
      {"a,b", {}},
      {"a,b\n1,2\n3,4", {strings({{"a", "1"}, {"b", "2"}}), strings({{"a", "3"}, {"b", "4"}})}},
      // Quoted separators, line breaks and doubled quotes.
      {"a,b\n\"x,y\",\"line1\nline2\"\n\"say \"\"hi\"\"\",\n",
       {strings({{"a", "x,y"}, {"b", "line1\nline2"}}), strings({{"a", "say \"hi\""}, {"b", ""}})}},
      // No trimming: " 5" stays two characters; quotes inside an unquoted field are text.
      {"a,b\n 5 ,x\"y\n", {strings({{"a", " 5 "}, {"b", "x\"y"}})}},
      // Text after a closing quote belongs to the field.
      {"a\n\"ab\"cd\n", {strings({{"a", "abcd"}})}},
      // CRLF, lone CR and blank lines.
      {"a,b\r\n1,2\r\n\r\n\n3,4\r5,6\r\n",
       {strings({{"a", "1"}, {"b", "2"}}), strings({{"a", "3"}, {"b", "4"}}),
        strings({{"a", "5"}, {"b", "6"}})}},
      // A byte order mark is not part of the first header name.
      {"\xEF\xBB\xBFid\n7\n", {strings({{"id", "7"}})}},
      // Repeated header names: the later column wins.
      {"k,k\n1,2\n", {strings({{"k", "2"}})}},
      // A trailing separator opens one more empty field.
      {"a,b\n1,", {strings({{"a", "1"}, {"b", ""}})}},
      {"a\n\"\"\n", {strings({{"a", ""}})}},
  };
  for (const Case& c : cases) EXPECT_EQ(csv_ok(c.bytes), c.rows) << c.bytes;
}

TEST(CsvReader, FieldCountErrorNamesRecordLineAndByte) {
  // Record 2 starts on line 5 (a quoted line break and a blank line come before it) at byte 12.
  EXPECT_EQ(csv_error("a,b\n\"1\n\",2\n\n3,4,5\n"),
            "read csv record: CSV error: record 2 (line: 5, byte: 12): found record with 3 "
            "fields, but the previous record has 2 fields");
  EXPECT_EQ(csv_error("a,b\n1\n"),
            "read csv record: CSV error: record 1 (line: 2, byte: 4): found record with 1 "
            "fields, but the previous record has 2 fields");
}

TEST(CsvReader, InvalidUtf8IsAnError) {
  EXPECT_EQ(csv_error("a,b\n1,\xFF\n"),
            "read csv record: CSV error: record 1 (line: 2, byte: 4): field 1 is not valid UTF-8");
  EXPECT_EQ(csv_error("a,\xC3\n"),
            "read csv headers: CSV error: record 0 (line: 1, byte: 0): field 1 is not valid UTF-8");
}

TEST(CsvReader, FileErrors) {
  TempDir dir;
  auto missing = read_csv_rows(dir / "missing.csv");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().short_text(), "open csv file " + (dir / "missing.csv"));
  EXPECT_EQ(missing.error().code(), ErrorCode::NotFound);
  write_file_bytes(dir / "ok.csv", "x\n1\n");
  auto ok = read_csv_rows(dir / "ok.csv");
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(*ok, std::vector<Row>{strings({{"x", "1"}})});
}

std::vector<Row> jsonl_ok(const std::string& bytes) {
  auto rows = json_lines_rows_from_bytes(bytes);
  EXPECT_TRUE(rows.has_value()) << (rows ? "" : rows.error().full_text());
  return rows ? *rows : std::vector<Row>{};
}

TEST(JsonLinesReader, ObjectsBecomeRowsOtherDocumentsArePassedOver) {
  const auto rows = jsonl_ok("{\"a\":1,\"b\":[1,{\"c\":null}]}\n[1,2]\n\"text\"\n");
  ASSERT_EQ(rows.size(), 1u);
  Row expected;
  expected["a"] = Value(std::uint64_t{1});
  expected["b"] =
      Value(core::json::Array{Value(std::uint64_t{1}), Value(core::json::Object{{"c", Value()}})});
  EXPECT_EQ(rows[0], expected);
  // Later repeated keys win; CRLF reads the same as LF; a last line without LF counts.
  EXPECT_EQ(jsonl_ok("{\"k\":1,\"k\":\"two\"}\r\n {\"x\":true} "),
            (std::vector<Row>{strings({{"k", "two"}}), Row{{"x", Value(true)}}}));
  EXPECT_EQ(jsonl_ok(""), std::vector<Row>{});
  // Nested objects are kept as a row keeps its members: by name, the later repeat winning.
  EXPECT_EQ(core::json::to_string(jsonl_ok("{\"o\":[{\"z\":1,\"a\":2,\"z\":3}]}")[0].at("o")),
            "[{\"a\":2,\"z\":3}]");
}

TEST(JsonLinesReader, Errors) {
  struct Case {
    std::string bytes;
    std::string message;
  };
  const Case cases[] = {
      {"{\"a\":1}\n\n{\"a\":2}\n", "parse json line: EOF while parsing a value at line 1 column 0"},
      {"{\"a\":1}\n   \n", "parse json line: EOF while parsing a value at line 1 column 3"},
      {"{\"a\":1} x\n", "parse json line: trailing characters at line 1 column 9"},
      {"{\"a\":1}\n{\"a\":\"\xFF\"}\n", "read json line: line 2 is not valid UTF-8"},
      // The first bad line decides, whatever is wrong further on.
      {"{\"a\":\n{\"a\":\"\xFF\"}\n",
       "parse json line: EOF while parsing a value at line 1 column 5"},
  };
  for (const Case& c : cases) {
    auto rows = json_lines_rows_from_bytes(c.bytes);
    ASSERT_FALSE(rows.has_value()) << c.bytes;
    EXPECT_EQ(rows.error().full_text(), c.message);
    EXPECT_EQ(rows.error().code(), ErrorCode::InvalidArgument);
  }
  TempDir dir;
  auto missing = read_json_lines_rows(dir / "nope.jsonl");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().short_text(), "open json file " + (dir / "nope.jsonl"));
}

}  // namespace
}  // namespace vorn::ingest

namespace vorn::ingest {
namespace {

// A file large enough to be checked in several parallel pieces, with empty lines between
// records; record r holds "r,<r*7>".
std::string plain_csv(std::size_t records, std::string_view line_end = "\n",
                      bool empty_lines = true) {
  std::string text = "id,value";
  text += line_end;
  for (std::size_t r = 0; r < records; ++r) {
    text += std::to_string(r) + "," + std::to_string(r * 7);
    text += line_end;
    if (empty_lines && r % 1000 == 0) text += line_end;
  }
  return text;
}

TEST(CsvLayout, FindsEveryRecordOfALargeFile) {
  constexpr std::size_t kRecords = 300000;  // about 4 MiB
  // Plain with and without empty lines, then with quotes and carriage returns (the general
  // scan): same records.
  for (const std::string& text :
       {plain_csv(kRecords), plain_csv(kRecords, "\n", false), plain_csv(kRecords, "\r\n"),
        "\"id\",value\n" + plain_csv(kRecords).substr(9) + "\"x\",1"}) {
    auto layout = scan_csv(text);
    ASSERT_TRUE(layout) << layout.error().full_text();
    const bool quoted = text.back() == '1';
    EXPECT_EQ(layout->records, kRecords + (quoted ? 1 : 0));
    // Checkpoints are few, start at record 0, are at most the stride apart and are where the
    // scanner finds their records.
    const auto& checkpoints = layout->checkpoints;
    ASSERT_FALSE(checkpoints.empty());
    EXPECT_EQ(checkpoints[0].record, 0u);
    EXPECT_LE(checkpoints.size(), 2 + layout->records / 1000);
    std::vector<std::string_view> fields;
    std::string scratch;
    for (std::size_t k = 0; k < checkpoints.size(); ++k) {
      const std::size_t next =
          k + 1 < checkpoints.size() ? checkpoints[k + 1].record : layout->records;
      EXPECT_GT(next, checkpoints[k].record);
      EXPECT_LE(next - checkpoints[k].record, CsvLayout::kCheckpointStride);
      CsvScanner at(text, checkpoints[k].offset);
      ASSERT_TRUE(at.next(fields, scratch));
      EXPECT_EQ(fields[0], std::to_string(checkpoints[k].record));
    }
    // Any record is found from the checkpoint before it, or from any record before it.
    const std::size_t stride = CsvLayout::kCheckpointStride;
    std::size_t previous = 0;
    for (std::size_t r :
         {std::size_t{0}, std::size_t{1}, std::size_t{15}, std::size_t{16}, std::size_t{1001},
          stride - 1, stride, stride + 1, 2 * stride + 999, std::size_t{77777}, kRecords - 1}) {
      const std::size_t offset = layout->offset_of(text, r);
      const CsvLayout::Checkpoint before = {previous, layout->offset_of(text, previous)};
      EXPECT_EQ(layout->offset_from(text, before, r), offset) << r;
      CsvScanner scanner(text, offset);
      ASSERT_TRUE(scanner.next(fields, scratch));
      ASSERT_EQ(fields.size(), 2u);
      EXPECT_EQ(fields[0], std::to_string(r));
      EXPECT_EQ(fields[1], std::to_string(r * 7));
      previous = r;
    }
    // Past the last record: the end of the data, or the empty lines after the last record.
    const std::size_t end = layout->offset_of(text, layout->records);
    CsvScanner scanner(text, end);
    EXPECT_FALSE(scanner.next(fields, scratch));
  }
}

TEST(CsvLayout, PlainRecordsSplitUpToAFieldLimit) {
  // A limit stops splitting but still moves past the whole record, empty lines included.
  const std::string text = "\na,b,,d\n\ne,f,g,h";
  struct Case {
    std::size_t pos, limit;
    std::vector<std::string_view> fields;
    std::size_t next;
  };
  for (const Case& c : std::vector<Case>{{0, SIZE_MAX, {"a", "b", "", "d"}, 8},
                                         {0, 2, {"a", "b"}, 8},
                                         {0, 3, {"a", "b", ""}, 8},
                                         {0, 4, {"a", "b", "", "d"}, 8},
                                         {8, 1, {"e"}, text.size()},
                                         {8, 3, {"e", "f", "g"}, text.size()},
                                         {8, SIZE_MAX, {"e", "f", "g", "h"}, text.size()}}) {
    std::vector<std::string_view> fields;
    EXPECT_EQ(next_plain_record(text, c.pos, fields, c.limit), c.next) << c.pos << " " << c.limit;
    EXPECT_EQ(fields, c.fields) << c.pos << " " << c.limit;
  }
  // Fields longer than a word, and a separator as the last byte: an empty last field.
  const std::string wide = "a-longer-field,0123456789abcdefgh,x\n,,0123456789,";
  std::vector<std::string_view> fields;
  const std::size_t next = next_plain_record(wide, 0, fields);
  EXPECT_EQ(fields, (std::vector<std::string_view>{"a-longer-field", "0123456789abcdefgh", "x"}));
  EXPECT_EQ(next_plain_record(wide, next, fields), wide.size());
  EXPECT_EQ(fields, (std::vector<std::string_view>{"", "", "0123456789", ""}));
}

TEST(CsvLayout, PlainSplitAgreesWithTheScanner) {
  // Records of every field count and length up to a few words, so delimiters fall at each
  // place of a word, several in one word and none in others, with and without a final line end.
  std::string text;
  std::uint32_t state = 12345;
  auto next = [&state](std::uint32_t bound) {
    state = state * 1103515245u + 12345u;
    return (state >> 16) % bound;
  };
  for (int r = 0; r < 3000; ++r) {
    const std::uint32_t count = 1 + next(12);
    for (std::uint32_t f = 0; f < count; ++f) {
      if (f > 0) text += ',';
      // A record of one empty field would be an empty line, which is no record.
      const std::uint32_t length = (next(4) == 0 ? next(20) : next(3)) + (count == 1 ? 1 : 0);
      for (std::uint32_t i = 0; i < length; ++i) text += static_cast<char>('a' + next(26));
    }
    text += next(10) == 0 ? "\n\n" : "\n";
  }
  for (const std::string& data : {text, text.substr(0, text.size() - 1)}) {
    CsvScanner scanner(data, 0);
    std::vector<std::string_view> expected, fields;
    std::string scratch;
    std::size_t pos = 0, records = 0;
    while (scanner.next(expected, scratch)) {
      pos = next_plain_record(data, pos, fields);
      ASSERT_EQ(fields, expected) << "record " << records;
      ASSERT_EQ(pos, scanner.record_end()) << "record " << records;
      // A limit inside the record keeps its first fields and still ends where it ends.
      const std::size_t limit = 1 + records % 5;
      if (limit < expected.size()) {
        const std::size_t start = scanner.record_byte();
        EXPECT_EQ(next_plain_record(data, start, fields, limit), pos) << "record " << records;
        expected.resize(limit);
        EXPECT_EQ(fields, expected) << "record " << records;
      }
      ++records;
    }
    EXPECT_EQ(records, 3000u);
  }
}

// What a plain layout tells about its records: an empty field anywhere, a byte the JSON writer
// escapes anywhere. The header does not count.
TEST(CsvLayout, PlainLayoutKnowsEmptyFieldsAndEscapes) {
  struct Case {
    std::string text;
    bool empty_fields, escapes;
  };
  const std::string filler = "0123456789abcdef,0123456789abcdef,0123456789abcdef\n";
  const std::vector<Case> cases = {
      {",a,\\b\nx,y,z\n", false, false},
      {"a,b,c\n,y,z\n", true, false},
      {"a,b,c\nx,y,\n", true, false},
      {"a,b,c\nx,y,", true, false},
      {"a,b,c\nx,,z\n", true, false},
      // Two separators on either side of the line's eighth byte.
      {"a,b,c\n1234567,,z\n", true, false},
      {"a,b,c\n123456,7,z\n", false, false},
      {"a\n\n\nxyz\n", false, false},
      {"a,b,c\nx,\\,z\n", false, true},
      {"a,b,c\nx,y,z\t\n", false, true},
      {"a,b,c\nx,y,0123456789\x1f\n", false, true},
      {"a,b,c\nx,,\x01\n", true, true},
      // Bytes the writer copies as they stand.
      {"a,b,c\nx,y\x7f,z \xc3\xa9\n", false, false},
      // Far into a file checked in several pieces.
      {"a,b,c\n" +
           [&] {
             std::string many;
             while (many.size() < (std::size_t{3} << 20)) many += filler;
             return many;
           }() +
           "x,y\\,z\n" + filler + "x,,z\n",
       true, true},
  };
  for (const Case& c : cases) {
    const auto layout = scan_csv(c.text);
    ASSERT_TRUE(layout) << c.text.substr(0, 40);
    ASSERT_TRUE(layout->plain) << c.text.substr(0, 40);
    EXPECT_EQ(layout->empty_fields, c.empty_fields) << c.text.substr(0, 40);
    EXPECT_EQ(layout->escapes, c.escapes) << c.text.substr(0, 40);
  }
  // Neither is known of a layout that is not plain.
  const auto quoted = scan_csv("a,b\n\"x\",y\n");
  ASSERT_TRUE(quoted);
  EXPECT_FALSE(quoted->plain);
  EXPECT_TRUE(quoted->empty_fields);
  EXPECT_TRUE(quoted->escapes);
}

TEST(CsvLayout, ReportsAWrongFieldCountFarIntoAPlainFile) {
  // Record 250,001 has a third field: the message names it as the general scan does.
  std::string text = plain_csv(250000);
  const std::size_t byte = text.size();
  text += "1,2,3\n";
  text += "5,6\n";
  const auto layout = scan_csv(text);
  ASSERT_FALSE(layout);
  // Every record is one line, plus the header and the empty lines after every 1000th record.
  const std::size_t line = 1 + 250000 + 250 + 1;
  EXPECT_EQ(layout.error().full_text(),
            "read csv record: CSV error: record 250001 (line: " + std::to_string(line) +
                ", byte: " + std::to_string(byte) +
                "): found record with 3 fields, but the previous record has 2 fields");
}

}  // namespace
}  // namespace vorn::ingest
