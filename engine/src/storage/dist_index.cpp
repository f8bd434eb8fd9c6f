/*
 * Turns a (variable, key) pair into the text "variable|canonical key" and uses that text as the
 * hash-map key. get and insert each build a fresh string per call, while append_index_text lets a
 * caller refill one reused buffer.
 */
#include "storage/dist_index.h"

namespace vorn::storage {

void append_index_text(std::string_view variable, const core::DimensionKey& key, std::string& out) {
  out.append(variable);
  out += '|';
  core::append_canonical_dimension_key(key, out);
}

std::string index_text(std::string_view variable, const core::DimensionKey& key) {
  std::string text;
  // Only a size guess of 16 bytes per key entry; a longer key simply grows the string.
  text.reserve(variable.size() + 1 + 16 * key.size());
  append_index_text(variable, key, text);
  return text;
}

std::optional<std::uint64_t> DistIndex::get(std::string_view variable,
                                            const core::DimensionKey& key) const {
  const auto it = by_key.find(index_text(variable, key));
  if (it == by_key.end()) return std::nullopt;
  return it->second;
}

void DistIndex::insert(std::string_view variable, const core::DimensionKey& key, std::uint64_t id) {
  // Inserting an existing text overwrites its id, so the later object wins, as rebuild_index
  // relies on.
  by_key.insert_or_assign(index_text(variable, key), id);
}

}  // namespace vorn::storage
