// The read-only result classes QueryResult, IngestReport and DatabaseStats. Each object holds a
// copy of one engine value and nothing else, so it outlives the database and may be used from
// any thread.
#pragma once

#include "py.h"
#include "vorn/results.h"

namespace vorn::python {

// Creates the three classes (module `vorn_engine`); false with an exception set on failure.
bool init_result_types();
PyObject* query_result_type();
PyObject* ingest_report_type();
PyObject* database_stats_type();

// New result objects; null with an exception set on failure.
PyObject* new_query_result(QueryResult result);
PyObject* new_ingest_report(const IngestReport& report);
PyObject* new_database_stats(const DatabaseStats& stats);

// `tp_new` of the binding's classes: objects come only from the engine.
PyObject* refuse_construction(PyTypeObject* type, PyObject* args, PyObject* kwargs);

}  // namespace vorn::python
