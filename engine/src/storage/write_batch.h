// One batch of changes to the stored counts, applied by Database::apply. It holds plain
// aggregated deltas, so the same batch form serves ingestion and anything else that adds
// counts (another database's, say). Names and keys are borrowed: they must outlive apply().
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/dimension_key.h"
#include "core/distribution.h"

namespace vorn::storage {

struct WriteBatch {
  static constexpr std::size_t kUnknownPosition = SIZE_MAX;

  // Additions to the distribution of (variable, key); each pair appears at most once.
  struct Counts {
    std::string_view variable;
    const core::DimensionKey* key = nullptr;
    core::CountDelta delta;
    // In: where an earlier apply() found this distribution, or kUnknownPosition. Out: where it
    // is now. A stale hint costs only a lookup.
    std::size_t position = kUnknownPosition;
  };
  // Additions to the two-way table of the pair (either order) under `key`.
  struct Cells {
    std::string_view a, b;
    const core::DimensionKey* key = nullptr;
    core::CellDelta cells;
  };

  std::vector<Counts> counts;
  std::vector<Cells> joints;
  // Compact JSON payloads of the raw records, in input order; ignored without a raw log.
  std::vector<std::string_view> raw_records;

  bool empty() const { return counts.empty() && joints.empty() && raw_records.empty(); }
  void clear() {
    counts.clear();
    joints.clear();
    raw_records.clear();
  }
};

}  // namespace vorn::storage
