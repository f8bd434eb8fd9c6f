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
};

struct JsonLinesLayout {
  std::vector<std::string_view> objects;  // the lines holding objects, in file order
  // When every line holds an object: per run of lines, what their check saw. The runs follow
  // each other in file order and together cover every line.
  std::vector<FlatRun> flat_runs;
};

// Bytes per piece checked as one task.
inline constexpr std::size_t kJsonLinesPiece = std::size_t{1} << 20;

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
