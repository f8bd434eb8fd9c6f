/*
 * Turns one batch of mapped rows into database counts. The rows are resolved in chunks on the
 * worker pool: each row's variables and dimensions are looked up by name in the row, and when the
 * database keeps a raw log, its values are rendered as a JSON object. The applier then merges the
 * chunks and writes them in one batch. One overload reuses a caller's applier and chunks across
 * batches; the other builds both anew for each call.
 */
#include "ingest/batch_updater.h"

#include "ingest/json_reader.h"

namespace vorn::ingest {

Result<BatchStats> apply_batch(storage::Database& db, BatchApplier& applier,
                               std::span<const MappedRow> rows, std::vector<ChunkResult>& chunks) {
  const ResolvePlan& plan = applier.plan();
  const bool render = db.logs_raw();
  resolve_in_chunks(
      rows.size(), chunks, applier.known_combos(),
      [&](ChunkResult& chunk, std::size_t begin, std::size_t end) {
        // These per-chunk buffers are reused from row to row. A stale cells[v] left by an earlier
        // row is never passed on, because the cell callback reads it only when values[v] is set
        // for this row.
        std::vector<const core::json::Value*> values(plan.variables.size());
        std::vector<Cell> cells(plan.variables.size());
        std::vector<std::string> scratch(plan.variables.size());
        for (std::size_t r = begin; r < end; ++r) {
          const MappedRow& row = rows[r];
          for (std::size_t v = 0; v < plan.variables.size(); ++v) {
            const auto it = row.values.find(plan.variables[v].name);
            // A variable the row lacks becomes null, which add counts as kNoDelta.
            values[v] = it == row.values.end() ? nullptr : &it->second;
            if (values[v]) cells[v] = cell_of(*values[v], scratch[v]);
          }
          chunk.add(
              plan, render,
              [&](std::size_t i, std::string_view& text) {
                const auto it = row.dimensions.find(plan.dimensions[i].name);
                // Returning false makes add record the whole row as kSkipped.
                if (it == row.dimensions.end()) return false;
                text = it->second;
                return true;
              },
              [&](std::size_t v) -> const Cell* { return values[v] ? &cells[v] : nullptr; },
              [&](std::string& out) {
                out += '{';
                bool first = true;
                for (const auto& [name, value] : row.values) {
                  if (!first) out += ',';
                  first = false;
                  core::json::write_string(name, out);
                  out += ':';
                  if (std::holds_alternative<core::json::Object>(value.v) ||
                      std::holds_alternative<core::json::Array>(value.v)) {
                    // Nested objects go out as the raw log writes them: by name, last repeat kept.
                    core::json::Value canonical = value;
                    canonicalize_objects(canonical);
                    core::json::write(canonical, out);
                  } else {
                    core::json::write(value, out);
                  }
                }
                out += '}';
              });
        }
      });
  return applier.apply(db, chunks);
}

Result<BatchStats> apply_batch(storage::Database& db, const core::Schema& schema,
                               std::span<const MappedRow> rows) {
  // Nothing is kept between calls, so every combination is interned and every distribution located
  // again each time.
  BatchApplier applier(schema);
  std::vector<ChunkResult> chunks;
  return apply_batch(db, applier, rows, chunks);
}

}  // namespace vorn::ingest
