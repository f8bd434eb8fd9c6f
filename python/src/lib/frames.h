// Columnar data in and out: Arrow streams (DataFrames, Arrow tables and readers, query results
// of an embedded SQL engine, Parquet files) ingested through the Arrow C stream interface, and
// conversions of results and stored counts done by vorn_engine._frames.
#pragma once

#include <optional>
#include <string>

#include "ingestion.h"
#include "py.h"
#include "vorn/engine.h"

namespace vorn::python {

// Takes over the Arrow C stream `data.__arrow_c_stream__()` exports into `stream`, which the
// caller then owns. False with the exception set.
bool take_arrow_stream(PyObject* data, ArrowArrayStream& stream);
// Ingests any object with `__arrow_c_stream__`, with the interpreter lock released while the
// stream is read. A new IngestReport, or null with the exception
// set; on any failure the database is unchanged.
PyObject* ingest_frame(Engine& engine, PyObject* data, FileIngestOptions options);

// Parquet files are read through pyarrow rather than by the engine's own readers.
bool is_parquet(const std::string& path);
// The Arrow stream pyarrow reads a Parquet file as, batch by batch (`path` is the caller's str),
// taken over like take_arrow_stream's. False with the exception set.
bool parquet_stream(PyObject* path, ArrowArrayStream& stream);
// Reads a Parquet file through that stream.
PyObject* ingest_parquet(Engine& engine, PyObject* path, FileIngestOptions options);

// The stored distributions as rows for vorn_engine._frames, which turns them into a table.
PyObject* distributions_table(const Engine& engine, const std::optional<std::string>& variable);

// vorn_engine._frames.<function>(argument): new reference or null.
PyObject* call_frames(const char* function, PyObject* argument);

}  // namespace vorn::python
