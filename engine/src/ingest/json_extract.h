// Reading the members of one JSON-lines object without building a value: the fast path of the
// file pipeline, for lines that have already passed validation. It yields exactly the values
// `json::parse` followed by `row_from_document` would give for the wanted columns.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_flat_check.h"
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

  // `extract` of a line `shape` is known to match (core::json::FlatLineShape::match took it):
  // each value is read where the shape's bytes before it end, and ends where reading it stops,
  // without checking the line again.
  void extract_known(std::string_view line, const core::json::FlatLineShape& shape,
                     std::vector<Cell>& cells, std::vector<char>& present) {
    extract_known(line.data(), line.data() + line.size(), shape, cells, present);
  }
  // The same for the line starting at `line` in bytes that end at `bytes_end` (the line's, and
  // any after it): its own end need not be known, and is returned (before its line end).
  // Given the same `present` again for a line of the same shape, it trusts the flags it set
  // there last (a line of one shape has the same members), so the caller must leave them as
  // they are.
  const char* extract_known(const char* line, const char* bytes_end,
                            const core::json::FlatLineShape& shape, std::vector<Cell>& cells,
                            std::vector<char>& present);
  // Whether the last `extract_known` left the flags as they were (then a wanted column is
  // present exactly when it was before).
  bool kept_flags() const { return kept_flags_; }

  // For a plain flat line (see core::json::FlatLineShape): `texts[i]` is the value of wanted
  // column i as written (a string with its quotes; empty when absent), without building cells.
  // False when the line is no plain flat object (then `extract` reads it).
  bool flat_texts(std::string_view line, std::vector<std::string_view>& texts);

  // Whether the strings the last `extract` gave are printable ASCII without a quote or a
  // backslash (the line was plain flat), so the JSON writer leaves them as they are.
  bool plain_strings() const { return plain_strings_; }

  // After an `extract` of a plain flat line: the value of a column it filled as written (a
  // string with its quotes), and a number that changes with every change of the line shape.
  std::string_view flat_text(std::size_t column) const { return flat_text_[column]; }
  std::size_t flat_shape() const { return shape_changes_; }

  // Whether `number_text` will be asked (it is by default); a reader that never asks saves
  // keeping the texts of plain flat lines' numbers.
  void keep_number_texts(bool keep) { keep_number_texts_ = keep; }

  // For a column the last `extract` filled with a number: the writer's text of the number when
  // that is (the start of) its text in the line, else empty. Nothing for other columns.
  std::string_view number_text(std::size_t column) const {
    // Only the raw log asks, so a double's text the parse could not judge is judged only then.
    return number_double_[column] != 0 ? core::json::canonical_double_text(number_text_[column])
                                       : number_text_[column];
  }

 private:
  static constexpr std::size_t kRememberedMembers = 64, kRememberedName = 256;
  struct Seen {
    std::string name;
    std::ptrdiff_t column = -1;
    bool literal = false;  // the name has no quote or backslash, so a line spells it as it is
    std::uint64_t head = 0, head_mask = 0;  // its first (up to) eight bytes, to compare at once
  };

  std::vector<std::string> columns_;
  std::vector<std::string> buffers_;  // decoded strings and rendered composites, per column
  std::string key_;
  std::vector<std::string_view> number_text_;  // per column, into the line
  std::vector<char> number_double_;            // per column: a double's text still to judge
  std::vector<Seen> seen_;  // per member position: the name found there last and its column
  // Plain flat lines: the shape last learned, the values of the line at hand and, per wanted
  // member of the shape in use, (member, column).
  core::json::FlatLineShape shape_;
  std::vector<std::string_view> values_;
  std::vector<std::string_view> flat_text_;  // per column
  std::vector<std::pair<std::size_t, std::size_t>> shape_columns_;
  std::vector<std::ptrdiff_t> member_columns_;  // per member of that shape: its column, or -1
  // The shape shape_columns_ are for (its `learned()`), and how often they changed.
  std::size_t columns_learned_ = 0;
  std::size_t shape_changes_ = 0;
  bool plain_strings_ = false;
  // The flags the last extract_known set, and for which shape (see extract_known).
  const char* present_for_ = nullptr;
  std::size_t present_shape_ = 0;
  bool kept_flags_ = false;
  bool keep_number_texts_ = true;

  // Makes `shape` the one whose lines are read, finding its wanted members when it changed.
  // Inline: every line asks, and the shape has mostly not changed.
  void use_shape(const core::json::FlatLineShape& shape) {
    if (shape.learned() != columns_learned_) learn_shape(shape);
  }
  void learn_shape(const core::json::FlatLineShape& shape);
  // Reads a plain flat line into values_ with the learned shape, learning a new one (and its
  // wanted members) when the line has it; false when the line is no plain flat object.
  bool read_flat(std::string_view line);
  // Fills the cells from values_, a line of the shape in use.
  void fill_flat(std::vector<Cell>& cells, std::vector<char>& present);

  // The wanted column named `key`, the line's `member`-th name, or -1.
  std::ptrdiff_t column_of(std::size_t member, std::string_view key);
  // Whether the name at `p` (its opening quote), the line's `member`-th, is the one found there
  // last, compared in place; then `column` is its column and `p` moves past it.
  bool same_name_as_before(std::size_t member, const char*& p, const char* end,
                           std::ptrdiff_t& column) const;
};

// Whether the first non-blank byte of a valid line opens an object.
bool line_holds_object(std::string_view line);

}  // namespace vorn::ingest
