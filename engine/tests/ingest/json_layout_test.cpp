// The JSON-lines layout is found piece by piece on the worker pool; wherever the pieces are cut,
// it must find the lines, objects and first error the line-by-line reader finds.
#include "ingest/json_layout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ingest/json_extract.h"
#include "ingest/json_reader.h"

namespace vorn::ingest {
namespace {

// The line-by-line reading: the object lines, or the first bad line's error.
Result<std::vector<std::string_view>> reference(std::string_view data) {
  std::vector<std::string_view> objects;
  const std::vector<std::string_view> lines = split_json_lines(data);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (auto error = check_json_line(lines[i], i)) return fail(std::move(*error));
    if (line_holds_object(lines[i])) objects.push_back(lines[i]);
  }
  return objects;
}

// The rows' lines as a cursor finds them, asked in order.
std::vector<std::string_view> rows_in_order(const JsonLinesLayout& layout, std::string_view data) {
  JsonRowCursor cursor(layout, data);
  std::vector<std::string_view> lines;
  for (std::size_t row = 0; row < layout.rows; ++row) lines.push_back(cursor.line(row));
  return lines;
}

std::string flat_line(int i) {
  return "{\"day\":\"2024-01-0" + std::to_string(i % 9 + 1) + "\",\"n\":" + std::to_string(i) +
         (i % 4 == 0 ? ",\"x\":null}" : ",\"x\":1.5}");
}

// The runs cover the lines in order, and every line of a run of one shape is one that shape
// takes, whose values reading it as a line known to have that shape finds as matching finds them
// (of a repeated member, the last).
void expect_runs_hold_their_lines(const JsonLinesLayout& layout, std::string_view data,
                                  const std::string& what) {
  const std::vector<std::string_view> objects = rows_in_order(layout, data);
  std::size_t line = 0;
  std::vector<std::string_view> matched;
  std::vector<Cell> cells;
  std::vector<char> present;
  for (const FlatRun& run : layout.flat_runs) {
    ASSERT_LE(line + run.lines, objects.size()) << what;
    std::vector<std::string> names;
    for (std::size_t k = 0; k < run.shape.members(); ++k) names.emplace_back(run.shape.name(k));
    JsonMemberExtractor known(names);
    for (std::size_t i = line; run.uniform && i < line + run.lines; ++i) {
      ASSERT_TRUE(run.shape.match(objects[i], matched)) << what << ", line " << i;
      // Read from the line's start alone, it ends where the line does.
      EXPECT_EQ(known.extract_known(objects[i].data(), data.data() + data.size(), run.shape, cells,
                                    present),
                objects[i].data() + objects[i].size())
          << what << ", line " << i;
      for (std::size_t k = 0; k < names.size(); ++k) {
        const std::size_t column = static_cast<std::size_t>(
            std::find(names.begin(), names.end(), names[k]) - names.begin());
        const std::size_t last = static_cast<std::size_t>(
            names.rend() - std::find(names.rbegin(), names.rend(), names[k]) - 1);
        ASSERT_TRUE(present[column]) << what << ", line " << i;
        EXPECT_EQ(known.flat_text(column), matched[last]) << what << ", line " << i;
      }
    }
    line += run.lines;
  }
  if (!layout.flat_runs.empty()) {
    EXPECT_EQ(line, objects.size()) << what;
  }
}

TEST(JsonLinesLayout, AnyCutFindsTheLinesAndTheErrorOfTheLineByLineReader) {
  std::string flat;
  for (int i = 0; i < 40; ++i) flat += flat_line(i) + "\n";
  const std::string cases[] = {
      "",
      "\n",
      flat,
      flat + flat_line(99),  // no line feed at the end
      "{\"a\":1}\r\n{\"a\":2}\r\n{\"a\":3}\r",
      // A carriage return left in a line (one more than its line end takes), then none.
      "{\"a\":1}\r\r\n{\"a\":2}\r\r\n{\"a\":3}\r\n{\"a\":4}\n{\"a\":5}\r\r\n{\"a\":6}\r\r",
      flat + "[1,2]\n\"text\"\n" + flat,
      flat + "{\"a\":{\"b\":[1,\"\\u00e9\"]}}\n" + flat,
      flat + "{\"a\":\"\xC3\xA9\"}\n",
      // Errors late in the file: the line numbers count every line before, in every piece.
      flat + flat + "{\"a\":\"\xFF\"}\n" + flat,
      flat + "{\"a\":1}\n\n" + flat,
      flat + "{\"a\":[1,}\n{\"a\":\"\xFF\"}\n",
      flat + "{\"a\":\"\xFF\"}\n{\"a\":[1,}\n",
      "{\"a\":1} x\n" + flat + "{\"a\":\"\xFF\"}\n",
      // Lines of other shapes, or no plain flat ones, between lines of one shape.
      flat + "{\"a\":1,\"b\":\"x y\"}\n" + flat,
      flat + "{\"day\":\"a\\\"b\",\"n\":1,\"x\":1.5}\n" + flat,
      flat + "{\"day\":\"2024-01-01\",\"n\":1e3,\"x\":1.5}\n" + flat_line(7) + "\n",
      // Every kind of value, first, last and repeated, in lines of one shape.
      "{\"a\":true,\"b\":-0,\"a\":\"x\",\"c\":null,\"d\":12345678901234567890123}\n"
      "{\"a\":false,\"b\":0.000001,\"a\":\"\",\"c\":7,\"d\":\"a text of more than one block\"}\n"
      "{\"a\":null,\"b\":\"y\",\"a\":-1.5,\"c\":false,\"d\":0}\n",
      // Errors in a line the shape of the lines around it takes but for its values, and in one
      // it does not take.
      flat + "{\"day\":\"2024-01-01\",\"n\":01,\"x\":1.5}\n" + flat,
      flat + "{\"day\":\"2024-01-01\",\"n\":1,\"x\":1.}\n" + flat,
      flat + "{\"day\":\"2024\x01\",\"n\":1,\"x\":1.5}\n" + flat,
      flat + "{\"day\":\"2024-01-01\",\"n\":1,\"x\":1.5,}\n" + flat,
      flat + "{\"day\":\"2024-01-01\",\"n\":1,\"y\":}\n" + flat,
  };
  for (const std::string& data : cases) {
    const auto expected = reference(data);
    for (std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{7}, std::size_t{50},
                              std::size_t{333}, kJsonLinesPiece}) {
      const std::string what = "piece " + std::to_string(piece) + " of " + data.substr(0, 40);
      const auto got = scan_json_lines(data, {}, piece);
      ASSERT_EQ(got.has_value(), expected.has_value()) << what;
      if (!expected) {
        EXPECT_EQ(got.error().full_text(), expected.error().full_text()) << what;
        continue;
      }
      EXPECT_EQ(rows_in_order(*got, data), *expected) << what;
      expect_runs_hold_their_lines(*got, data, what);
    }
  }
}

// The members absent in some line of some run.
std::uint64_t absent_in_any(const std::vector<FlatRun>& runs) {
  std::uint64_t absent = 0;
  for (const FlatRun& run : runs) absent |= run.absent;
  return absent;
}

TEST(JsonLinesLayout, RunsTellTheShapeAndItsAbsentMembersOnlyWhenEveryLineIsAnObject) {
  std::string flat;
  for (int i = 0; i < 5000; ++i) flat += flat_line(i) + "\n";
  for (std::size_t piece : {std::size_t{100}, kJsonLinesPiece}) {
    const auto layout = scan_json_lines(flat, {}, piece);
    ASSERT_TRUE(layout.has_value());
    ASSERT_FALSE(layout->flat_runs.empty());
    for (const FlatRun& run : layout->flat_runs) {
      ASSERT_TRUE(run.uniform);
      std::vector<std::string> names;
      for (std::size_t k = 0; k < run.shape.members(); ++k) {
        names.emplace_back(run.shape.name(k));
      }
      EXPECT_EQ(names, (std::vector<std::string>{"day", "n", "x"}));
    }
    expect_runs_hold_their_lines(*layout, flat, "piece " + std::to_string(piece));
    EXPECT_EQ(absent_in_any(layout->flat_runs), 0b100u);  // "x" is null in some lines
    // A text of the missing values counts as absent too.
    const auto with_na = scan_json_lines(flat, {"2024-01-01"}, piece);
    ASSERT_TRUE(with_na.has_value());
    EXPECT_EQ(absent_in_any(with_na->flat_runs), 0b101u);
    // A line of another shape spoils its run only.
    const auto odd = scan_json_lines(flat + "{\"day\":\"2024-01-01\"}\n", {}, piece);
    ASSERT_TRUE(odd.has_value());
    EXPECT_TRUE(odd->flat_runs.front().uniform);
    EXPECT_FALSE(odd->flat_runs.back().uniform);
    // A line without an object leaves no runs: they would not stand for the rows.
    const auto other = scan_json_lines(flat + "[1]\n", {}, piece);
    ASSERT_TRUE(other.has_value());
    EXPECT_TRUE(other->flat_runs.empty());
    EXPECT_EQ(other->rows, 5000u);
    EXPECT_EQ(other->objects.size(), 5000u);
  }
}

// Rows are found from a kept line start per few lines, or from where the row before ended: in
// whatever order they are asked, and whether a row's end is searched for or told by reading its
// values with its run's shape, each row is the line the line-by-line reading finds.
TEST(JsonLinesLayout, RowsAskedInAnyOrderAreTheLinesHoldingObjects) {
  std::string flat, crlf, cr_kept, mixed;
  for (int i = 0; i < 9000; ++i) {
    flat += flat_line(i) + "\n";
    cr_kept += flat_line(i) + "\r\r\n";  // one carriage return is the line's own
    crlf += flat_line(i) + (i % 3 == 0 ? "\r\r\n" : "\r\n");
    mixed += (i % 1000 == 7 ? std::string("{\"other\":[1]}") : flat_line(i)) + "\n";
  }
  const std::string cases[] = {flat,  flat + flat_line(1),   crlf, crlf + "{\"a\":1}\r", cr_kept,
                               mixed, mixed + "[1]\n" + flat};
  for (const std::string& data : cases) {
    const auto expected = reference(data);
    ASSERT_TRUE(expected.has_value());
    for (std::size_t piece : {std::size_t{4096}, kJsonLinesPiece}) {
      const std::string what = "piece " + std::to_string(piece) + " of " + data.substr(0, 40);
      const auto layout = scan_json_lines(data, {}, piece);
      ASSERT_TRUE(layout.has_value()) << what;
      ASSERT_EQ(layout->rows, expected->size()) << what;
      const std::size_t n = expected->size();
      // Backwards, forwards in strides that land before, on and after kept starts, and each row
      // from a fresh cursor.
      std::vector<std::size_t> order;
      for (std::size_t r = n; r-- > 0;) order.push_back(r);
      for (std::size_t stride : {std::size_t{1}, kLinePlaceEvery - 1, kLinePlaceEvery,
                                 kLinePlaceEvery + 1, std::size_t{4095}}) {
        for (std::size_t r = 0; r < n; r += stride) order.push_back(r);
      }
      JsonRowCursor cursor(*layout, data);
      for (std::size_t r : order) ASSERT_EQ(cursor.line(r), (*expected)[r]) << what << ", " << r;
      for (std::size_t r = 0; r < n; r += 997) {
        EXPECT_EQ(JsonRowCursor(*layout, data).line(r), (*expected)[r]) << what << ", " << r;
      }
      // As the file pipeline reads them: rows of one shape end where their values and the bytes
      // after them end, the others where their line feed is.
      JsonMemberExtractor extractor({"n"});
      std::vector<Cell> cells;
      std::vector<char> present;
      JsonRowCursor reading(*layout, data);
      for (std::size_t r = 0; r < n; r += r % 512 == 100 ? 300 : 1) {
        const FlatRun* run = reading.run_of(r);
        std::string_view line;
        if (run != nullptr && run->uniform) {
          const char* start = reading.start_of(r);
          const char* end =
              extractor.extract_known(start, reading.data_end(), run->shape, cells, present);
          reading.ended(end);
          line = std::string_view(start, static_cast<std::size_t>(end - start));
        } else {
          line = reading.line(r);
        }
        ASSERT_EQ(line, (*expected)[r]) << what << ", " << r;
      }
    }
  }
}

}  // namespace
}  // namespace vorn::ingest
