#include "frames.h"

#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

#include "args.h"
#include "errors.h"
#include "results.h"

namespace vorn::python {
namespace {

// Rows resolved at a time: enough to keep the workers busy, small enough that a piece's per-row
// results and raw-log lines (some 2 MB) are still in cache when they are counted and written,
// and their buffers are reused rather than faulted in afresh. Four times this many cost a
// quarter more CPU with the raw log on; half as many, a tenth more.
constexpr std::uint64_t kFrameBatchRows = 16384;

PyObject* frames_function(const char* function) {
  Ref module(PyImport_ImportModule("vorn_engine._frames"));
  if (!module) return nullptr;
  return PyObject_GetAttrString(module.get(), function);
}

}  // namespace

// Parquet files are read through pyarrow rather than by the engine's own readers.
bool is_parquet(const std::string& path) {
  constexpr std::string_view kSuffix = ".parquet";
  if (path.size() <= kSuffix.size()) return false;
  const std::string_view tail = std::string_view(path).substr(path.size() - kSuffix.size());
  return std::equal(tail.begin(), tail.end(), kSuffix.begin(), kSuffix.end(),
                    [](char a, char b) { return (a >= 'A' && a <= 'Z' ? a - 'A' + 'a' : a) == b; });
}

PyObject* call_frames(const char* function, PyObject* argument) {
  Ref callable(frames_function(function));
  if (!callable) return nullptr;
  return PyObject_CallFunctionObjArgs(callable.get(), argument, nullptr);
}

bool take_arrow_stream(PyObject* data, ArrowArrayStream& stream) {
  Ref exporter(PyObject_GetAttrString(data, "__arrow_c_stream__"));
  if (!exporter) {
    PyErr_Clear();
    argument_error("data",
                   "expected an object with __arrow_c_stream__ (a DataFrame, an Arrow "
                   "table or reader, a DuckDB relation), got " +
                       type_name(data));
    return false;
  }
  Ref capsule(PyObject_CallObject(exporter.get(), nullptr));
  if (!capsule) return false;
  auto* exported =
      static_cast<ArrowArrayStream*>(PyCapsule_GetPointer(capsule.get(), "arrow_array_stream"));
  if (exported == nullptr) return false;
  if (exported->release == nullptr) {
    PyErr_SetString(PyExc_ValueError, "the Arrow stream was already consumed");
    return false;
  }
  // Take the stream over: the capsule's destructor leaves a released stream alone.
  stream = *exported;
  exported->release = nullptr;
  return true;
}

bool parquet_stream(PyObject* path, ArrowArrayStream& stream) {
  Ref reader(call_frames("parquet_batches", path));
  return reader && take_arrow_stream(reader.get(), stream);
}

namespace {

PyObject* ingest_stream(Engine& engine, ArrowArrayStream& stream, FileIngestOptions options) {
  IngestOptions ingest = to_ingest_options(std::move(options));
  ingest.batch_size = kFrameBatchRows;
  // Producers backed by Python objects take the interpreter lock themselves in their callbacks.
  EngineResult<IngestReport> report =
      without_interpreter_lock([&] { return engine.ingest_frame(stream, ingest); });
  if (!report) {
    // The producer's own exception, if it left one, is reported through the stream's message.
    PyErr_Clear();
    return raise_engine_error(report.error());
  }
  return new_ingest_report(*report);
}

}  // namespace

PyObject* ingest_frame(Engine& engine, PyObject* data, FileIngestOptions options) {
  ArrowArrayStream stream{};
  if (!take_arrow_stream(data, stream)) return nullptr;
  return ingest_stream(engine, stream, std::move(options));
}

PyObject* ingest_parquet(Engine& engine, PyObject* path, FileIngestOptions options) {
  ArrowArrayStream stream{};
  if (!parquet_stream(path, stream)) return nullptr;
  return ingest_stream(engine, stream, std::move(options));
}

PyObject* distributions_table(const Engine& engine, const std::optional<std::string>& variable) {
  EngineResult<DistributionCounts> table =
      without_interpreter_lock([&] { return engine.distributions(variable); });
  if (!table) return raise_engine_error(table.error());
  Ref rows(PyList_New(0));
  if (!rows) return nullptr;
  for (const DistributionCount& c : table->counts) {
    Ref name(to_str(c.variable));
    Ref key(PyDict_New());
    if (!name || !key) return nullptr;
    for (const auto& [dimension, value] : c.key) {
      Ref v(to_str(value));
      if (!v || PyDict_SetItemString(key.get(), dimension.c_str(), v.get()) < 0) return nullptr;
    }
    const bool bin = c.kind == "bin";
    Ref lower = bin ? Ref(PyFloat_FromDouble(c.lower)) : Ref::borrow(Py_None);
    Ref upper = bin ? Ref(PyFloat_FromDouble(c.upper)) : Ref::borrow(Py_None);
    Ref category = c.kind == "category" ? Ref(to_str(c.category)) : Ref::borrow(Py_None);
    if (!lower || !upper || !category) return nullptr;
    Ref row(Py_BuildValue("(OOsOOOK)", name.get(), key.get(), c.kind.c_str(), lower.get(),
                          upper.get(), category.get(), static_cast<unsigned long long>(c.count)));
    if (!row || PyList_Append(rows.get(), row.get()) < 0) return nullptr;
  }
  Ref dimensions(PyList_New(0));
  if (!dimensions) return nullptr;
  for (const std::string& dimension : table->dimensions) {
    Ref name(to_str(dimension));
    if (!name || PyList_Append(dimensions.get(), name.get()) < 0) return nullptr;
  }
  Ref callable(frames_function("distributions_table"));
  if (!callable) return nullptr;
  return PyObject_CallFunctionObjArgs(callable.get(), rows.get(), dimensions.get(), nullptr);
}

}  // namespace vorn::python
