// Shared schemas, portable partials and merging: the pieces that let databases built apart be
// combined into one.
#pragma once

#include <string>
#include <vector>

#include "core/schema.h"
#include "ingestion.h"
#include "py.h"
#include "storage/database.h"

namespace vorn::python {

// A schema in the dict form VornDB.schema() returns, checked with the schema's own rules. False
// with the exception set (TypeError for non-JSON values, VornError for an invalid schema).
bool schema_from_python(PyObject* value, core::Schema& out);

// Gives a database just created the schema: defined when it has none yet, otherwise it must be
// the same schema.
Status adopt_schema(storage::Database& db, const core::Schema& schema);

// The schema as the dict VornDB.schema() returns; null with the exception set.
PyObject* schema_to_python(const core::Schema& schema);

// The schema ingestion would infer for `source` (a file path or a list of records).
PyObject* infer_schema(PyObject* source, FileIngestOptions options);

// The schema and objects of `db` as a portable partial blob (bytes).
PyObject* partial_bytes(const storage::Database& db);

// Merges a partial blob (bytes) or the database at a path (opened read-only) into `db`.
PyObject* merge_blob(storage::Database& db, PyObject* blob);
PyObject* merge_path(storage::Database& db, const std::string& path);
// Merges another open database (possibly `db` itself).
PyObject* merge_database(storage::Database& db, storage::Database& other);

}  // namespace vorn::python
