// The JSON-lines reader on arbitrary bytes: never crashes; the file pipeline's layout, in small
// pieces or whole, finds the same object lines or the same error; for every row it returns, the
// fast member extraction of the file pipeline sees exactly the row's values, both fresh for the
// line and after the lines before it (whose member names and shape it remembers), and, for a
// line of a run the layout found of one shape, read with that shape without a second check nor
// a search for its end.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ingest/json_extract.h"
#include "ingest/json_layout.h"
#include "ingest/json_reader.h"

namespace {

bool same(const vorn::ingest::Cell& a, const vorn::ingest::Cell& b) {
  using K = vorn::ingest::Cell::Kind;
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case K::Null:
      return true;
    case K::Bool:
      return a.boolean == b.boolean;
    case K::U64:
      return a.u64 == b.u64;
    case K::I64:
      return a.i64 == b.i64;
    case K::Double:
      return std::memcmp(&a.f64, &b.f64, sizeof a.f64) == 0;
    default:
      return a.text == b.text;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto rows = vorn::ingest::json_lines_rows_from_bytes(bytes);
  for (std::size_t piece : {std::size_t{3}, vorn::ingest::kJsonLinesPiece}) {
    const auto layout = vorn::ingest::scan_json_lines(bytes, {}, piece);
    if (layout.has_value() != rows.has_value()) std::abort();
    if (!rows) {
      if (layout.error().full_text() != rows.error().full_text()) std::abort();
    } else if (layout->rows != rows->size()) {
      std::abort();
    }
  }
  if (!rows) return 0;
  const auto layout = vorn::ingest::scan_json_lines(bytes, {}, 3);
  vorn::ingest::JsonRowCursor objects(*layout, bytes);
  // The run of each row, when the runs stand for the rows.
  std::vector<const vorn::ingest::FlatRun*> run_of;
  for (const vorn::ingest::FlatRun& run : layout->flat_runs)
    run_of.insert(run_of.end(), run.lines, &run);
  if (!layout->flat_runs.empty() && run_of.size() != layout->rows) std::abort();
  std::size_t next = 0;
  std::optional<vorn::ingest::JsonMemberExtractor> shared;  // for the first row's names
  std::vector<std::string> shared_names;
  std::vector<vorn::ingest::Cell> shared_cells;
  std::vector<char> shared_present;
  for (std::string_view line : vorn::ingest::split_json_lines(bytes)) {
    if (!vorn::ingest::line_holds_object(line)) continue;
    if (next >= rows->size() || objects.line(next) != line) std::abort();
    const vorn::ingest::Row& row = (*rows)[next++];
    std::vector<std::string> names;
    for (const auto& [name, value] : row) names.push_back(name);
    names.push_back("\x01not a member");
    vorn::ingest::JsonMemberExtractor extractor(names);
    std::vector<vorn::ingest::Cell> cells;
    std::vector<char> present;
    if (!extractor.extract(line, cells, present)) std::abort();
    if (present.back()) std::abort();
    std::size_t i = 0;
    std::string scratch;
    for (const auto& [name, value] : row) {
      if (!present[i] || !same(cells[i], vorn::ingest::cell_of(value, scratch))) std::abort();
      ++i;
    }
    if (!run_of.empty() && run_of[next - 1]->uniform) {
      vorn::ingest::JsonMemberExtractor known(names);
      // Read from its start alone, the line ends where it does.
      if (known.extract_known(line.data(), bytes.data() + bytes.size(), run_of[next - 1]->shape,
                              cells, present) != line.data() + line.size()) {
        std::abort();
      }
      i = 0;
      for (const auto& [name, value] : row) {
        if (!present[i] || !same(cells[i], vorn::ingest::cell_of(value, scratch))) std::abort();
        ++i;
      }
      if (present.back()) std::abort();
    }
    if (!shared) {
      shared_names = names;
      shared.emplace(shared_names);
    }
    if (!shared->extract(line, shared_cells, shared_present)) std::abort();
    for (std::size_t k = 0; k < shared_names.size(); ++k) {
      const auto it = row.find(shared_names[k]);
      if ((it != row.end()) != (shared_present[k] != 0)) std::abort();
      if (it != row.end() && !same(shared_cells[k], vorn::ingest::cell_of(it->second, scratch))) {
        std::abort();
      }
    }
  }
  if (next != rows->size()) std::abort();
  return 0;
}
