/*
 * Maps rows by schema names. Variables copy their column's value when the column is present and
 * are left out otherwise. Every dimension column must be present and give text, or the whole row
 * is rejected.
 */
#include "ingest/column_mapper.h"

#include "ingest/cell.h"

namespace vorn::ingest {

std::optional<MappedRow> map_row(const Row& row, const IngestMapping& mapping) {
  MappedRow out;
  for (const auto& [column, variable] : mapping.variables) {
    const auto it = row.find(column);
    // If two columns map to one variable, the one iterated later wins.
    if (it != row.end()) out.values.insert_or_assign(variable, it->second);
  }
  std::string scratch;
  for (const auto& [column, dimension] : mapping.dimensions) {
    const auto it = row.find(column);
    if (it == row.end()) return std::nullopt;
    std::string text;
    if (!append_dimension_text(cell_of(it->second, scratch), text)) return std::nullopt;
    out.dimensions.insert_or_assign(dimension, std::move(text));
  }
  return out;
}

}  // namespace vorn::ingest
