// A quick check for the common shape of a data line, so most lines are validated by one tight
// byte loop and only unusual ones go through the full parser.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::core::json {

// True only when `text` is certainly one valid JSON document: an object (possibly empty) whose
// values are strings, numbers without an exponent and of at most 308 integer digits, or literals,
// and whose names and strings are printable ASCII without escapes. False says nothing: the text
// may still be valid.
bool is_plain_flat_object(std::string_view text);

// The bytes around the values of a plain flat object (the braces, names, colons, commas and
// blanks), learned from one line. Lines of a data file mostly repeat them byte for byte, so a
// line is then checked by comparing those bytes and scanning only its values, which also tells
// where each value is without a second look.
class FlatLineShape {
 public:
  // Learns the shape of `text` when it is a plain flat object (as `is_plain_flat_object` says)
  // and sets `values` to its values as written (a string with its quotes), one per member in
  // order. False, with the shape unchanged, otherwise.
  bool learn(std::string_view text, std::vector<std::string_view>& values);

  // True only when `text` is a plain flat object whose bytes around the values are the learned
  // ones; then `values` holds its values as `learn` gives them. False says nothing.
  bool match(std::string_view text, std::vector<std::string_view>& values) const;

  // `match`, else `learn`. After many lines that could not be learned, a line that does not
  // match is no longer tried, so files of other lines pay little for the attempts.
  bool read(std::string_view text, std::vector<std::string_view>& values) {
    if (match(text, values)) return true;
    if (failed_ >= kMaxFailedLearns) return false;
    if (learn(text, values)) return true;
    ++failed_;
    return false;
  }

  // Names the shape learned last (0: none yet). Every learning takes a number no other shape of
  // the process has, and a copy keeps its original's, so equal numbers mean equal shapes.
  std::size_t learned() const { return learned_; }

  // The bytes before value `k` of a matching text, from the end of the value before it (or the
  // text's start); with `k` = members(), those after the last value.
  std::size_t bytes_before(std::size_t k) const { return piece_[k]; }

  // Members of the learned shape, and the name of the `k`-th (it needs no unescaping).
  std::size_t members() const { return names_.size(); }
  std::string_view name(std::size_t k) const {
    return std::string_view(pieces_).substr(names_[k].first, names_[k].second);
  }

 private:
  static constexpr std::size_t kMaxFailedLearns = 16;
  std::size_t learned_ = 0;
  std::size_t failed_ = 0;
  std::string pieces_;              // the bytes around the values, joined
  std::vector<std::size_t> piece_;  // size of each piece: one more than there are members
  std::vector<std::pair<std::size_t, std::size_t>> names_;  // (offset, size) in pieces_
};

}  // namespace vorn::core::json
