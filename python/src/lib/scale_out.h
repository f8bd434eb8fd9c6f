// Shared schemas, portable partials and merging: the pieces that let databases built apart be
// combined into one.
#pragma once

#include <string>

#include "ingestion.h"
#include "py.h"
#include "vorn/engine.h"

namespace vorn::python {

// A schema in the dict form VornDB.schema() returns, as the JSON text the engine reads. False
// with the exception set (TypeError for non-JSON values).
bool schema_json_from_python(PyObject* value, std::string& out);

// The schema ingestion would infer for `source` (a file path, a list of records or an Arrow
// stream exporter such as a DataFrame), as a dict.
PyObject* infer_schema(PyObject* source, FileIngestOptions options);

// The schema and counts of the database as a portable partial blob (bytes).
PyObject* partial_bytes(const Engine& engine);

// Merges a partial blob (bytes), the database at a path (opened read-only) or another open
// engine (possibly `engine` itself) into `engine`. None, or null with VornError set.
PyObject* merge_blob(Engine& engine, PyObject* blob);
PyObject* merge_path(Engine& engine, const std::string& path);
PyObject* merge_engine(Engine& engine, Engine& other);

}  // namespace vorn::python
