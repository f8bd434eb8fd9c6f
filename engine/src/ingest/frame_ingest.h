// Ingesting an Arrow C stream (a DataFrame, an Arrow table or reader, a query result, a Parquet
// file read batch by batch): the same schema, counts and raw-log lines as the JSON-lines export
// of the same data. Batches are resolved as they arrive and their counts staged; the counts
// change only once the whole stream has been read, the raw-log lines go out batch by batch, and
// any error takes the database back to its stored state, so it leaves it as it was.
#pragma once

#include <cstdint>

#include "core/error.h"
#include "ingest/pipeline.h"
#include "ingest/schema_inference.h"
#include "storage/database.h"
#include "vorn/arrow_abi.h"

namespace vorn::ingest {

// Takes over `stream` (it is released before returning). `batch_rows` bounds the rows resolved
// at a time (0 counts as 1); a producer's larger batch is resolved in parts.
Result<IngestReport> ingest_arrow_stream(storage::Database& db, ArrowArrayStream& stream,
                                         const InferConfig& config, std::uint64_t batch_rows);

// The schema ingest_arrow_stream would infer from the first rows of `stream`, which it takes
// over and releases; the rest of the stream is not read.
Result<core::Schema> infer_arrow_schema(ArrowArrayStream& stream, const InferConfig& config);

}  // namespace vorn::ingest
