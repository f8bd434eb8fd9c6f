#include "ingest/json_layout.h"

#include <algorithm>
#include <cstring>

#include "core/json_flat_check.h"
#include "core/json_validate.h"
#include "core/utf8.h"
#include "ingest/json_extract.h"
#include "ingest/json_reader.h"
#include "ingest/parallel_for.h"

namespace vorn::ingest {
namespace {

// Lines per run: a change of shape spoils the shortcut of the mapping check only for its run.
constexpr std::size_t kRunLines = 4096;

// Which members of a plain flat line are null or a text of `na_values`: bit k for member k
// (of the first 64).
std::uint64_t absent_members(const std::vector<std::string_view>& values,
                             const std::vector<std::string>& na_values) {
  std::uint64_t absent = 0;
  const std::size_t members = std::min<std::size_t>(values.size(), 64);
  const std::string_view* value = values.data();
  if (na_values.empty()) {
    // Only a null is absent, and a value starting with 'n' is one: no branch per value.
    for (std::size_t k = 0; k < members; ++k) {
      absent |= std::uint64_t{value[k].front() == 'n'} << k;
    }
    return absent;
  }
  for (std::size_t k = 0; k < members; ++k) {
    if (absent_flat_value(value[k], na_values)) absent |= std::uint64_t{1} << k;
  }
  return absent;
}

// The lines of bytes [begin, end), which start a line and end one (or the file).
struct Piece {
  std::size_t begin = 0, end = 0;
  std::size_t lines = 0;  // up to the bad line, if any
  std::size_t objects = 0;
  bool only_objects = true;
  bool bad = false;  // the piece's line `lines` is the first bad one
  std::string_view bad_line;
  std::vector<FlatRun> runs;
};

void scan_piece(std::string_view data, const std::vector<std::string>& na_values, Piece& piece) {
  // A plain flat line (ASCII, so valid UTF-8 too) mostly has the bytes around its values of the
  // line before it.
  core::json::FlatLineShape shape;
  std::vector<std::string_view> values;
  std::size_t run_lines = 0, learned = 0;
  bool uniform = true;
  std::uint64_t absent = 0;
  std::vector<std::size_t> places;
  auto end_run = [&] {
    FlatRun& run = piece.runs.emplace_back();
    run.lines = run_lines;
    run.places = std::move(places);
    places.clear();
    if (uniform && shape.members() <= 64) {
      run.uniform = true;
      run.shape = shape;  // every line of the run matched it as it stands
      run.absent = absent;
    }
    run_lines = 0;
    uniform = true;
    absent = 0;
  };
  const char* d = data.data();
  std::size_t pos = piece.begin;
  while (pos < piece.end) {
    const void* nl = std::memchr(d + pos, '\n', piece.end - pos);
    const std::size_t end =
        nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - d) : piece.end;
    std::string_view line = data.substr(pos, end - pos);
    if (nl && line.ends_with('\r')) line.remove_suffix(1);
    if (run_lines == kRunLines) end_run();
    if (run_lines % kLinePlaceEvery == 0) places.push_back(pos);
    pos = end + 1;
    if (shape.read(line, values)) {
      if (run_lines == 0) learned = shape.learned();
      uniform = uniform && shape.learned() == learned;
      if (uniform) absent |= absent_members(values, na_values);
      ++piece.objects;  // a plain flat line is an object
    } else {
      uniform = false;
      if (!core::utf8::is_valid(line) || !core::json::validate(line)) {
        piece.bad = true;
        piece.bad_line = line;
        return;
      }
      if (line_holds_object(line)) {
        ++piece.objects;
      } else {
        piece.only_objects = false;
      }
    }
    ++run_lines;
    ++piece.lines;
  }
  if (run_lines != 0) end_run();
}

}  // namespace

Result<JsonLinesLayout> scan_json_lines(std::string_view data,
                                        const std::vector<std::string>& na_values,
                                        std::size_t piece_bytes) {
  const std::size_t n = data.size();
  piece_bytes = std::max<std::size_t>(piece_bytes, 1);
  std::vector<Piece> pieces((n + piece_bytes - 1) / piece_bytes);
  // A piece starts just after a line feed, so no line spans two pieces.
  for (std::size_t k = 0; k < pieces.size(); ++k) {
    std::size_t begin = 0;
    if (k != 0) {
      const std::size_t from = std::max(pieces[k - 1].begin, k * piece_bytes - 1);
      const void* lf = from < n ? std::memchr(data.data() + from, '\n', n - from) : nullptr;
      begin = lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - data.data()) + 1 : n;
      pieces[k - 1].end = begin;
    }
    pieces[k].begin = begin;
    pieces[k].end = n;
  }
  pool_parallel_for(std::size_t{0}, pieces.size(),
                    [&](std::size_t k) { scan_piece(data, na_values, pieces[k]); });
  JsonLinesLayout layout;
  std::size_t line = 0, objects = 0, runs = 0;
  bool only_objects = true;
  for (const Piece& piece : pieces) {
    if (piece.bad) {
      // The error as the line-by-line check words it, with the line's number in the file.
      return fail(std::move(*check_json_line(piece.bad_line, line + piece.lines)));
    }
    line += piece.lines;
    objects += piece.objects;
    runs += piece.runs.size();
    only_objects = only_objects && piece.only_objects;
  }
  layout.rows = objects;
  // The runs are of lines; they stand for the rows only while every line is one.
  if (only_objects) {
    layout.flat_runs.reserve(runs);
    std::size_t lines = 0;
    for (Piece& piece : pieces) {
      for (FlatRun& run : piece.runs) {
        run.end = lines += run.lines;
        layout.flat_runs.push_back(std::move(run));
      }
    }
    return layout;
  }
  // Otherwise the object lines are listed, each piece's found again and copied to its place.
  std::vector<std::size_t> at(pieces.size() + 1, 0);
  for (std::size_t k = 0; k < pieces.size(); ++k) at[k + 1] = at[k] + pieces[k].objects;
  layout.objects.resize(objects);
  pool_parallel_for(std::size_t{0}, pieces.size(), [&](std::size_t k) {
    auto out = layout.objects.begin() + static_cast<std::ptrdiff_t>(at[k]);
    for (const std::string_view text :
         split_json_lines(data.substr(pieces[k].begin, pieces[k].end - pieces[k].begin))) {
      if (line_holds_object(text)) *out++ = text;
    }
  });
  return layout;
}

JsonRowCursor::JsonRowCursor(const JsonLinesLayout& layout, std::string_view data)
    : layout_(layout), data_(data.data()), data_end_(data.data() + data.size()) {}

std::string_view JsonRowCursor::line(std::size_t row) {
  if (!layout_.objects.empty() || layout_.flat_runs.empty()) return layout_.objects[row];
  const char* start = start_of(row);
  const void* lf = std::memchr(start, '\n', static_cast<std::size_t>(data_end_ - start));
  const char* end = lf != nullptr ? static_cast<const char*>(lf) : data_end_;
  // A carriage return before the line feed belongs to the line end.
  const char* content_end = lf != nullptr && end != start && end[-1] == '\r' ? end - 1 : end;
  ended(content_end);
  return std::string_view(start, static_cast<std::size_t>(content_end - start));
}

bool JsonRowCursor::find_run(std::size_t row) {
  const auto& runs = layout_.flat_runs;
  const auto it = std::upper_bound(runs.begin(), runs.end(), row,
                                   [](std::size_t r, const FlatRun& run) { return r < run.end; });
  if (it == runs.end()) return false;
  run_ = static_cast<std::size_t>(it - runs.begin());
  run_begin_ = it->end - it->lines;
  run_end_ = it->end;
  return true;
}

void JsonRowCursor::seek(std::size_t row) {
  if (row < run_begin_ || row >= run_end_) find_run(row);
  const std::size_t in_run = row - run_begin_;
  const std::size_t place = in_run / kLinePlaceEvery;
  // Step on from where the cursor stands when no kept start lies between it and the row.
  if (!(next_row_ <= row && next_row_ >= run_begin_ + place * kLinePlaceEvery)) {
    next_row_ = run_begin_ + place * kLinePlaceEvery;
    pos_ = data_ + layout_.flat_runs[run_].places[place];
  }
  for (; next_row_ < row; ++next_row_) {
    const void* lf = std::memchr(pos_, '\n', static_cast<std::size_t>(data_end_ - pos_));
    pos_ = lf != nullptr ? static_cast<const char*>(lf) + 1 : data_end_;
  }
}

}  // namespace vorn::ingest
