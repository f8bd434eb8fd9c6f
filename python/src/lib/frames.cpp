#include "frames.h"

#include <utility>
#include <vector>

#include "args.h"
#include "core/distribution.h"
#include "errors.h"
#include "ingest/frame_ingest.h"
#include "results.h"

namespace vorn::python {
namespace {

// Rows resolved at a time: enough to keep the workers busy, small enough that the per-row
// results stay a few megabytes.
constexpr std::uint64_t kFrameBatchRows = 65536;

PyObject* frames_function(const char* function) {
  Ref module(PyImport_ImportModule("vorn_engine._frames"));
  if (!module) return nullptr;
  return PyObject_GetAttrString(module.get(), function);
}

}  // namespace

PyObject* call_frames(const char* function, PyObject* argument) {
  Ref callable(frames_function(function));
  if (!callable) return nullptr;
  return PyObject_CallFunctionObjArgs(callable.get(), argument, nullptr);
}

PyObject* ingest_frame(storage::Database& db, PyObject* data, FileIngestOptions options) {
  Ref exporter(PyObject_GetAttrString(data, "__arrow_c_stream__"));
  if (!exporter) {
    PyErr_Clear();
    argument_error("data", "expected an object with __arrow_c_stream__ (a DataFrame, an Arrow "
                           "table or reader, a DuckDB relation), got " + type_name(data));
    return nullptr;
  }
  Ref capsule(PyObject_CallObject(exporter.get(), nullptr));
  if (!capsule) return nullptr;
  auto* exported = static_cast<ArrowArrayStream*>(
      PyCapsule_GetPointer(capsule.get(), "arrow_array_stream"));
  if (exported == nullptr) return nullptr;
  if (exported->release == nullptr) {
    PyErr_SetString(PyExc_ValueError, "the Arrow stream was already consumed");
    return nullptr;
  }
  // Take the stream over: the capsule's destructor leaves a released stream alone.
  ArrowArrayStream stream = *exported;
  exported->release = nullptr;
  const ingest::InferConfig config = infer_config(std::move(options));
  Result<ingest::IngestReport> report =
      ingest::ingest_arrow_stream(db, stream, config, kFrameBatchRows);
  if (!report) {
    // The producer's own exception, if it left one, is reported through the stream's message.
    PyErr_Clear();
    return raise_engine_error(report.error());
  }
  return new_ingest_report(*report);
}

PyObject* ingest_parquet(storage::Database& db, PyObject* path, FileIngestOptions options) {
  Ref reader(call_frames("parquet_batches", path));
  if (!reader) return nullptr;
  return ingest_frame(db, reader.get(), std::move(options));
}

PyObject* distributions_table(const storage::Database& db,
                              const std::optional<std::string>& variable) {
  Ref rows(PyList_New(0));
  if (!rows) return nullptr;
  auto append = [&](PyObject* name, PyObject* key, const char* kind, PyObject* lower,
                    PyObject* upper, PyObject* category, std::uint64_t count) {
    Ref row(Py_BuildValue("(OOsOOOK)", name, key, kind, lower, upper, category,
                          static_cast<unsigned long long>(count)));
    return row && PyList_Append(rows.get(), row.get()) == 0;
  };
  for (const core::DistributionObject& d : db.data().distributions) {
    if (variable && d.variable != *variable) continue;
    Ref name(to_str(d.variable));
    Ref key(PyDict_New());
    if (!name || !key) return nullptr;
    for (const auto& [dimension, value] : d.dimension_key) {
      Ref v(to_str(value));
      if (!v || PyDict_SetItemString(key.get(), dimension.c_str(), v.get()) < 0) return nullptr;
    }
    if (const auto* h = std::get_if<core::Histogram>(&d.repr)) {
      const std::size_t n = h->bin_counts.size();
      const double width = (h->max - h->min) / static_cast<double>(n == 0 ? 1 : n);
      for (std::size_t i = 0; i < n; ++i) {
        Ref lower(PyFloat_FromDouble(h->min + width * static_cast<double>(i)));
        Ref upper(PyFloat_FromDouble(i + 1 == n ? h->max : h->min + width * static_cast<double>(i + 1)));
        if (!lower || !upper ||
            !append(name.get(), key.get(), "bin", lower.get(), upper.get(), Py_None,
                    h->bin_counts[i])) {
          return nullptr;
        }
      }
      continue;
    }
    const auto& c = std::get<core::CategoryCounts>(d.repr);
    for (std::size_t i = 0; i < c.categories.size() && i < c.counts.size(); ++i) {
      Ref category(to_str(c.categories[i]));
      if (!category || !append(name.get(), key.get(), "category", Py_None, Py_None,
                               category.get(), c.counts[i])) {
        return nullptr;
      }
    }
    if (c.unknown_count > 0 &&
        !append(name.get(), key.get(), "unknown", Py_None, Py_None, Py_None, c.unknown_count)) {
      return nullptr;
    }
  }
  Ref dimensions(PyList_New(0));
  if (!dimensions) return nullptr;
  for (const auto& dimension : db.meta().schema.dimensions) {
    Ref name(to_str(dimension.name));
    if (!name || PyList_Append(dimensions.get(), name.get()) < 0) return nullptr;
  }
  Ref callable(frames_function("distributions_table"));
  if (!callable) return nullptr;
  return PyObject_CallFunctionObjArgs(callable.get(), rows.get(), dimensions.get(), nullptr);
}

}  // namespace vorn::python
