// Entry point of the extension module `vorn_engine._core`; the package re-exports its names.
#include "docstrings.h"
#include "errors.h"
#include "py.h"
#include "results.h"
#include "vorn_db.h"

namespace {

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "vorn_engine._core",
    vorn::python::doc::kModule,
    -1,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

// Adds `value` (borrowed) under `name`; false with an exception set on failure.
bool add(PyObject* module, const char* name, PyObject* value) {
  Py_INCREF(value);
  if (PyModule_AddObject(module, name, value) < 0) {
    Py_DECREF(value);
    return false;
  }
  return true;
}

}  // namespace

PyMODINIT_FUNC PyInit__core() {
  using namespace vorn::python;
  Ref module(PyModule_Create(&module_def));
  if (!module || !init_vorn_db_type() || !init_result_types() || vorn_error_type() == nullptr) {
    return nullptr;
  }
  if (!add(module.get(), "VornDB", vorn_db_type()) ||
      !add(module.get(), "QueryResult", query_result_type()) ||
      !add(module.get(), "DatabaseStats", database_stats_type()) ||
      !add(module.get(), "IngestReport", ingest_report_type()) ||
      !add(module.get(), "VornError", vorn_error_type())) {
    return nullptr;
  }
  return module.release();
}
