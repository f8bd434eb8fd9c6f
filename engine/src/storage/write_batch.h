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
    // How many updates `delta` completes: when finalised, the distribution's version rises by as
    // many, as if each had been applied and finalised on its own.
    std::uint64_t batches = 1;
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
  // Raw records already rendered as complete lines (RawLog::write_line), back to back in blocks
  // written in order: `raw_line_count` lines with ids from `raw_first_id`, which must be the
  // database's next record id. Written before `raw_records`; ignored without a raw log.
  std::vector<std::string_view> raw_line_blocks;
  std::uint64_t raw_first_id = 0;
  std::uint64_t raw_line_count = 0;
  // Whether apply() finalises the distributions of `counts` (sample count, entropy, version,
  // time). A change that nothing observes until it ends (one file's batches, say) may add its
  // batches without, and finalise once at the end with a batch of the keys it touched, their
  // deltas empty and `batches` the number of additions each had: the entropy depends only on
  // the final counts, so it is the one finalising every batch would leave.
  bool finalize = true;

  bool empty() const {
    return counts.empty() && joints.empty() && raw_records.empty() && raw_line_count == 0;
  }
  void clear() {
    counts.clear();
    joints.clear();
    raw_records.clear();
    raw_line_blocks.clear();
    raw_line_count = 0;
  }
};

}  // namespace vorn::storage
