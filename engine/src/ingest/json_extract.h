// Reading the members of one JSON-lines object without building a value: the fast path of the
// file pipeline, for lines that have already passed validation. It yields exactly the values
// `json::parse` followed by `row_from_document` would give for the wanted columns.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "ingest/cell.h"

namespace vorn::ingest {

class JsonMemberExtractor {
 public:
  // `columns`: the member names wanted, by position.
  explicit JsonMemberExtractor(std::vector<std::string> columns);

  // Fills `cells[i]` / `present[i]` for every wanted column of the object in `line` (a later
  // repeated member wins). Views stay valid until the next call. False when the line holds no
  // object (then nothing is filled).
  bool extract(std::string_view line, std::vector<Cell>& cells, std::vector<char>& present);

 private:
  static constexpr std::size_t kRememberedMembers = 64, kRememberedName = 256;
  struct Seen {
    std::string name;
    std::ptrdiff_t column = -1;
  };

  std::vector<std::string> columns_;
  std::vector<std::string> buffers_;  // decoded strings and rendered composites, per column
  std::string key_;
  std::vector<Seen> seen_;  // per member position: the name found there last and its column

  // The wanted column named `key`, the line's `member`-th name, or -1.
  std::ptrdiff_t column_of(std::size_t member, std::string_view key);
};

// Whether the first non-blank byte of a valid line opens an object.
bool line_holds_object(std::string_view line);

}  // namespace vorn::ingest
