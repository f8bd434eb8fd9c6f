// Turning one batch of mapped rows into counts in the database.
#pragma once

#include <span>

#include "core/error.h"
#include "core/schema.h"
#include "ingest/batch_engine.h"
#include "ingest/column_mapper.h"
#include "ingest/date_normalizer.h"
#include "storage/database.h"

namespace vorn::ingest {

// Resolves the rows against `schema` (a copy of the database schema taken before the first
// batch) on the worker pool, then, on the calling thread: appends the raw-log lines, adds every
// count delta, then the joint cells, then finalises the touched distributions.
Result<BatchStats> apply_batch(storage::Database& db, const core::Schema& schema,
                               std::span<const MappedRow> rows);

// The same for callers that keep a BatchApplier across batches (the file pipeline).
Result<BatchStats> apply_batch(storage::Database& db, BatchApplier& applier,
                               std::span<const MappedRow> rows, std::vector<ChunkResult>& chunks);

}  // namespace vorn::ingest
