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
  for (std::size_t k = 0; k < members; ++k) {
    if (absent_flat_value(values[k], na_values)) absent |= std::uint64_t{1} << k;
  }
  return absent;
}

// The lines of bytes [begin, end), which start a line and end one (or the file).
struct Piece {
  std::size_t begin = 0, end = 0;
  std::size_t lines = 0;  // up to the bad line, if any
  std::vector<std::string_view> objects;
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
  auto end_run = [&] {
    FlatRun& run = piece.runs.emplace_back();
    run.lines = run_lines;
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
    pos = end + 1;
    if (run_lines == kRunLines) end_run();
    if (shape.read(line, values)) {
      if (run_lines == 0) learned = shape.learned();
      uniform = uniform && shape.learned() == learned;
      if (uniform) absent |= absent_members(values, na_values);
      piece.objects.push_back(line);  // a plain flat line is an object
    } else {
      uniform = false;
      if (!core::utf8::is_valid(line) || !core::json::validate(line)) {
        piece.bad = true;
        piece.bad_line = line;
        return;
      }
      if (line_holds_object(line)) {
        piece.objects.push_back(line);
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
    objects += piece.objects.size();
    runs += piece.runs.size();
    only_objects = only_objects && piece.only_objects;
  }
  // Each piece's lines are copied to their place and freed there, so the lists are not held
  // twice over.
  std::vector<std::size_t> at(pieces.size() + 1, 0);
  for (std::size_t k = 0; k < pieces.size(); ++k) at[k + 1] = at[k] + pieces[k].objects.size();
  layout.objects.resize(objects);
  pool_parallel_for(std::size_t{0}, pieces.size(), [&](std::size_t k) {
    std::copy(pieces[k].objects.begin(), pieces[k].objects.end(), layout.objects.begin() + at[k]);
    std::vector<std::string_view>().swap(pieces[k].objects);
  });
  // The runs are of lines; they stand for the rows only while every line is one.
  if (only_objects) {
    layout.flat_runs.reserve(runs);
    for (Piece& piece : pieces) {
      for (FlatRun& run : piece.runs) layout.flat_runs.push_back(std::move(run));
    }
  }
  return layout;
}

}  // namespace vorn::ingest
