// The read-only result classes QueryResult, IngestReport and DatabaseStats. Each object holds a
// copy of one engine value and nothing else, so it outlives the database and may be used from
// any thread.
#pragma once

#include <cstdint>

#include "py.h"
#include "sql/formatter.h"
#include "storage/dist_store.h"

namespace vorn::python {

// The counts of one ingestion as the IngestReport class shows them.
struct IngestCounts {
  std::uint64_t total_rows = 0;
  std::uint64_t processed_rows = 0;
  std::uint64_t skipped_rows = 0;
  std::uint64_t distributions_updated = 0;
  unsigned __int128 elapsed_ms = 0;
};

// Creates the three classes (module `vorn_engine`); false with an exception set on failure.
bool init_result_types();
PyObject* query_result_type();
PyObject* ingest_report_type();
PyObject* database_stats_type();

// New result objects; null with an exception set on failure.
PyObject* new_query_result(sql::QueryResult result);
PyObject* new_ingest_report(const IngestCounts& counts);
PyObject* new_database_stats(const storage::DatabaseStats& stats);

// `tp_new` of the binding's classes: objects come only from the engine.
PyObject* refuse_construction(PyTypeObject* type, PyObject* args, PyObject* kwargs);

}  // namespace vorn::python
