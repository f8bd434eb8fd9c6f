#include "ingestion.h"

#include <utility>

#include "errors.h"
#include "records.h"
#include "results.h"

namespace vorn::python {

namespace {

// The progress a Python caller asked for, as the engine's callback. A Python callable runs with
// the interpreter lock taken for the call only; the first exception it raises stops the
// ingestion and is kept for the caller to raise.
class Progress {
 public:
  // False with an exception set when the choice cannot be made.
  bool choose(PyObject* progress, const std::string& path) {
    Ref module(PyImport_ImportModule("vorn_engine._progress"));
    if (!module) return false;
    Ref path_str(to_str(path));
    if (!path_str) return false;
    Ref chosen(PyObject_CallMethod(module.get(), "choose", "OO",
                                   progress == nullptr ? Py_None : progress, path_str.get()));
    if (!chosen) return false;
    if (PyLong_Check(chosen.get())) {  // the engine's own bar, over that many bytes
      const unsigned long long bytes = PyLong_AsUnsignedLongLong(chosen.get());
      if (PyErr_Occurred()) return false;
      callback_ = stderr_progress_bar(bytes);
    } else if (chosen.get() != Py_None) {
      callable_ = std::move(chosen);
      callback_ = [this](std::uint64_t done, std::uint64_t total) { return call(done, total); };
    }
    return true;
  }

  const ProgressCallback& callback() const { return callback_; }

  // Raises the callable's exception if it raised one; true when it did.
  bool raise_kept() {
    if (!error_type_) return false;
    PyErr_Restore(error_type_.release(), error_value_.release(), error_traceback_.release());
    return true;
  }

 private:
  Ref callable_;
  ProgressCallback callback_;
  Ref error_type_, error_value_, error_traceback_;

  bool call(std::uint64_t done, std::uint64_t total) {
    const PyGILState_STATE gil = PyGILState_Ensure();
    Ref result(PyObject_CallFunction(callable_.get(), "KK", static_cast<unsigned long long>(done),
                                     static_cast<unsigned long long>(total)));
    if (!result) {
      PyObject *type, *value, *traceback;
      PyErr_Fetch(&type, &value, &traceback);
      error_type_ = Ref(type);
      error_value_ = Ref(value);
      error_traceback_ = Ref(traceback);
    }
    const bool go_on = static_cast<bool>(result);
    result = Ref();
    PyGILState_Release(gil);
    return go_on;
  }
};

}  // namespace

IngestOptions to_ingest_options(FileIngestOptions options) {
  IngestOptions ingest;
  if (options.max_categories) ingest.max_categories = *options.max_categories;
  if (options.date_columns) ingest.date_columns = std::move(*options.date_columns);
  if (options.date_granularity) ingest.granularity = std::move(*options.date_granularity);
  if (options.na_values) ingest.na_values = std::move(*options.na_values);
  ingest.infer_sample_rows = options.sample_rows.value_or(UINT64_MAX);
  ingest.bins = options.bins;
  return ingest;
}

PyObject* ingest_file(Engine& engine, const std::string& path, FileIngestOptions options) {
  PyObject* const progress_choice = options.progress;
  IngestOptions ingest = to_ingest_options(std::move(options));
  Progress progress;
  if (!progress.choose(progress_choice, path)) return nullptr;
  ingest.progress = progress.callback();
  EngineResult<IngestReport> report =
      without_interpreter_lock([&] { return engine.ingest_file(path, ingest); });
  if (progress.raise_kept()) return nullptr;
  if (!report) return raise_engine_error(report.error());
  return new_ingest_report(*report);
}

PyObject* ingest_records(Engine& engine, PyObject* records) {
  std::vector<Record> converted;
  if (!to_records(records, converted)) return nullptr;
  EngineResult<IngestReport> report =
      without_interpreter_lock([&] { return engine.ingest_records(converted); });
  if (!report) return raise_engine_error(report.error());
  return new_ingest_report(*report);
}

}  // namespace vorn::python
