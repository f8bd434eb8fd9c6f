/*
 * Reads reference texts into a QueryReference and builds them from key and value pieces.
 * parse_reference rejects text that is only white space, then add_segments walks the "/"-separated
 * segments and hands each key and value to set_segment, which fills the variable or a dimension. A
 * later duplicate key overwrites an earlier one. add_reference_segment stores a piece that cannot
 * split directly; otherwise it writes the piece out and parses it, so both routes agree.
 */
#include "query/reference.h"

#include "core/utf8.h"

namespace vorn::query {
namespace {

// Empty text also counts as blank. The loop stops at the first character that white_space_length
// measures as zero long.
bool is_blank(std::string_view text) {
  while (!text.empty()) {
    const std::size_t n = core::utf8::white_space_length(text, 0);
    if (n == 0) return false;
    text.remove_prefix(n);
  }
  return true;
}

void set_segment(QueryReference& ref, std::string key, std::string value) {
  if (key == "variable") {
    ref.variable = std::move(value);
  } else {
    ref.dimensions.insert_or_assign(std::move(key), std::move(value));
  }
}

// Every "/"-separated segment of `text` in order; fails at the first one without a ":".
Status add_segments(QueryReference& ref, std::string_view text) {
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = text.find('/', start);
    // The last segment runs to the end of the text, so a trailing "/" or "//" yields an empty
    // segment, which fails for lacking a ":".
    const std::size_t length =
        slash == std::string_view::npos ? text.size() - start : slash - start;
    const std::string_view segment = text.substr(start, length);
    const std::size_t colon = segment.find(':');
    if (colon == std::string_view::npos) {
      return fail(ErrorCode::InvalidArgument,
                  "invalid reference segment '" + std::string(segment) + "'");
    }
    // Only the first ":" splits, so "a:b:c" gives key "a" and value "b:c"; an empty key or value
    // is kept as it is.
    set_segment(ref, std::string(segment.substr(0, colon)), std::string(segment.substr(colon + 1)));
    if (slash == std::string_view::npos) return {};
    start = slash + 1;
  }
}

}  // namespace

Result<QueryReference> parse_reference(std::string_view text) {
  if (is_blank(text)) return fail(ErrorCode::InvalidArgument, "reference cannot be empty");
  QueryReference ref;
  VORN_TRY(add_segments(ref, text));
  return ref;
}

Status add_reference_segment(QueryReference& ref, std::string_view key, std::string_view value) {
  // Such a key and value form exactly one segment, and a ":" in the value is harmless because only
  // the first one splits.
  if (key.find_first_of("/:") == std::string_view::npos &&
      value.find('/') == std::string_view::npos) {
    set_segment(ref, std::string(key), std::string(value));
    return {};
  }
  std::string piece;
  append_ref_segment(piece, key, value);
  return add_segments(ref, piece);
}

void append_ref_segment(std::string& out, std::string_view dimension, std::string_view value) {
  if (!out.empty()) out += '/';
  out += dimension;
  out += ':';
  out += value;
}

}  // namespace vorn::query
