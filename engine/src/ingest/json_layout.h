// Where the rows of a JSON-lines file are: its lines found and checked in one pass over pieces of
// the file on the worker pool, so no serial pass over the whole file comes before the parallel
// work.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/json_flat_check.h"
#include "ingest/schema_inference.h"

namespace vorn::ingest {

// What the check of a run of lines found: how many lines it holds, whether every line had one
// plain flat shape (see core::json::FlatLineShape), then that shape, which gives its member
// names and finds the values of its lines without checking them again, and which members were
// null or a missing-value text in some line.
struct FlatRun {
  std::size_t lines = 0;
  bool uniform = false;
  core::json::FlatLineShape shape;
  std::uint64_t absent = 0;  // bit k: member k
  // Where the run's lines 0, kLinePlaceEvery, 2 * kLinePlaceEvery, ... start in the file.
  std::vector<std::size_t> places;
  std::size_t end = 0;  // the number of the line after the run, in the file
};

// Lines between two kept line starts: a row is found from the last start before it by stepping
// over fewer lines than this, and the file keeps a start per this many lines rather than each.
inline constexpr std::size_t kLinePlaceEvery = 64;

struct JsonLinesLayout {
  // When every line holds an object, the rows are the lines and this is empty; else the lines
  // holding objects, in file order.
  std::vector<std::string_view> objects;
  // When every line holds an object: per run of lines, what their check saw. The runs follow
  // each other in file order and together cover every line.
  std::vector<FlatRun> flat_runs;
  std::size_t rows = 0;  // lines holding objects
};

// Bytes per piece checked as one task.
inline constexpr std::size_t kJsonLinesPiece = std::size_t{1} << 20;

// The line of each row of a layout, found from the runs' line starts when the rows are the lines
// (so no row's place is kept), else from the layout's object lines. Made for rows asked in order:
// the row after the one asked last is found where that one ended.
class JsonRowCursor {
 public:
  // `data` is the file whose layout `layout` is; both must outlive the cursor.
  JsonRowCursor(const JsonLinesLayout& layout, std::string_view data);

  // The line of row `row` (< layout.rows), without its line end.
  std::string_view line(std::size_t row);

  // For rows that are lines: where row `row` starts. The caller then tells where its line ends
  // with `ended`, before asking for another row.
  const char* start_of(std::size_t row) {
    if (row != next_row_) seek(row);
    return pos_;
  }
  // The line of the row just started ends at `content_end`, before its line end (if any).
  void ended(const char* content_end) {
    const char* p = content_end;
    if (p != data_end_ && *p == '\r') ++p;
    if (p != data_end_ && *p == '\n') ++p;
    pos_ = p;
    ++next_row_;
  }

  // The run row `row` is in, when the rows are the lines (null otherwise). Rows asked in order
  // mostly stay in the run found last.
  const FlatRun* run_of(std::size_t row) {
    if (row < run_begin_ || row >= run_end_) {
      if (!find_run(row)) return nullptr;
    }
    return &layout_.flat_runs[run_];
  }

  const char* data_end() const { return data_end_; }

 private:
  const JsonLinesLayout& layout_;
  const char* data_;
  const char* data_end_;
  std::size_t run_ = 0, run_begin_ = 0, run_end_ = 0;  // rows [run_begin_, run_end_)
  std::size_t next_row_ = SIZE_MAX;                    // the row starting at pos_
  const char* pos_ = nullptr;

  bool find_run(std::size_t row);
  // Places the cursor at row `row`, stepping from the nearest kept start before it (or from
  // where the cursor stands, when that is nearer).
  void seek(std::size_t row);
};

// The layout of the lines of `data` (as split_json_lines splits them), every line checked as
// check_json_line checks it: the error of the first bad line in file order fails it. A text of
// `na_values` counts as absent in the runs. `piece_bytes` only sets how the work is cut.
Result<JsonLinesLayout> scan_json_lines(std::string_view data,
                                        const std::vector<std::string>& na_values,
                                        std::size_t piece_bytes = kJsonLinesPiece);

// Whether a value of a plain flat line, as written (a string quoted and without escapes), is null
// or a text of `na_values`. Inline: the check asks it of every value of every line.
inline bool absent_flat_value(std::string_view v, const std::vector<std::string>& na_values) {
  return v.front() == 'n' || (!na_values.empty() && v.front() == '"' &&
                              is_na_text(v.substr(1, v.size() - 2), na_values));
}

}  // namespace vorn::ingest
