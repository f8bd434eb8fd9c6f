// Reference texts: "key:value" segments joined by "/", the key "variable" naming the variable and
// every other key a dimension. Nothing is trimmed, case-folded or escaped.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"
#include "query/result_types.h"

namespace vorn::query {

Result<QueryReference> parse_reference(std::string_view text);

// Adds the reference piece "key:value" to `ref` exactly as `parse_reference` reads it inside a
// longer text: a "/" in either part still splits it into further segments (and may fail on one).
Status add_reference_segment(QueryReference& ref, std::string_view key, std::string_view value);

// Appends "dimension:value" to `out`, with a "/" in front when `out` is not empty.
void append_ref_segment(std::string& out, std::string_view dimension, std::string_view value);

// "first.dimension:first.value" followed by "/dimension:value" for each of `rest`, in order.
// Works with any type exposing `dimension` and `value` strings (the query language's DimRef).
template <class Ref, class Refs>
std::string build_ref_string(const Ref& first, const Refs& rest) {
  std::string out;
  append_ref_segment(out, first.dimension, first.value);
  for (const auto& ref : rest) append_ref_segment(out, ref.dimension, ref.value);
  return out;
}

// The parsed form of `build_ref_string(first, rest)`, without writing and reading back the text:
// the same reference, or the same failure at the same segment.
template <class Ref, class Refs>
Result<QueryReference> build_reference(const Ref& first, const Refs& rest) {
  QueryReference out;
  VORN_TRY(add_reference_segment(out, first.dimension, first.value));
  for (const auto& ref : rest) VORN_TRY(add_reference_segment(out, ref.dimension, ref.value));
  return out;
}

}  // namespace vorn::query
