/*
 * Python entry points for schema inference and for combining databases. Each one converts its
 * Python argument to C++ values while holding the interpreter lock. The engine call then runs with
 * the lock released, and its EngineResult comes back as a Python object or a raised error. Schemas
 * cross the boundary as JSON text, produced and parsed by Python's json module.
 */
#include "scale_out.h"

#include <string_view>
#include <utility>
#include <vector>

#include "args.h"
#include "errors.h"
#include "frames.h"
#include "records.h"

namespace vorn::python {

namespace {

// Success gives None; a failure returns whatever raise_engine_error returns.
PyObject* none_or_error(const EngineResult<void>& status) {
  if (!status) return raise_engine_error(status.error());
  Py_RETURN_NONE;
}

// Turns the engine's schema text into Python objects with json.loads; an import, lookup or parse
// failure comes back as null with the exception set.
PyObject* json_loads(const std::string& text) {
  Ref json(PyImport_ImportModule("json"));
  if (!json) return nullptr;
  Ref loads(PyObject_GetAttrString(json.get(), "loads"));
  Ref argument(to_str(text));
  if (!loads || !argument) return nullptr;
  return PyObject_CallFunctionObjArgs(loads.get(), argument.get(), nullptr);
}

}  // namespace

bool schema_json_from_python(PyObject* value, std::string& out) {
  if (!PyDict_Check(value)) {
    return argument_error("schema", "expected dict, got " + type_name(value));
  }
  Ref json(PyImport_ImportModule("json"));
  if (!json) return false;
  // json.dumps raises on values it cannot serialise, and that exception is left set when false is
  // returned.
  Ref text(PyObject_CallMethod(json.get(), "dumps", "O", value));
  return text && str_to_utf8(text.get(), out);
}

PyObject* infer_schema(PyObject* source, FileIngestOptions options) {
  // Options are converted once, before any branch; the progress entry is not part of
  // IngestOptions.
  const IngestOptions ingest = to_ingest_options(std::move(options));
  EngineResult<std::string> schema;
  // Source kinds are tried in order: a list of records, then a path string, then an object
  // exposing __arrow_c_stream__, so a str is never read as a stream.
  if (PyList_Check(source)) {
    std::vector<Record> records;
    // Records are converted while the lock is held, since conversion may run Python code; the
    // engine only sees the C++ copies.
    if (!to_records(source, records)) return nullptr;
    schema = without_interpreter_lock([&] { return Engine::infer_schema_json(records, ingest); });
  } else if (PyUnicode_Check(source)) {
    std::string path;
    if (!path_arg("source", source, path)) return nullptr;
    // A Parquet path is opened through parquet_stream, and the engine reads it as an Arrow stream;
    // any other path goes to the engine as a file.
    if (is_parquet(path)) {
      ArrowArrayStream stream{};
      if (!parquet_stream(source, stream)) return nullptr;
      schema = without_interpreter_lock([&] { return Engine::infer_schema_json(stream, ingest); });
    } else {
      schema = without_interpreter_lock([&] { return Engine::infer_schema_json(path, ingest); });
    }
  } else if (PyObject_HasAttrString(source, "__arrow_c_stream__")) {
    ArrowArrayStream stream{};
    if (!take_arrow_stream(source, stream)) return nullptr;
    schema = without_interpreter_lock([&] { return Engine::infer_schema_json(stream, ingest); });
  } else {
    argument_error("source", "expected str, list or an object with __arrow_c_stream__, got " +
                                 type_name(source));
    return nullptr;
  }
  if (!schema) return raise_engine_error(schema.error());
  return json_loads(*schema);
}

PyObject* partial_bytes(const Engine& engine) {
  // Serialisation touches only the engine, so it runs without the lock; the result is then copied
  // into a new bytes object.
  EngineResult<std::string> blob = without_interpreter_lock([&] { return engine.to_bytes(); });
  if (!blob) return raise_engine_error(blob.error());
  return PyBytes_FromStringAndSize(blob->data(), static_cast<Py_ssize_t>(blob->size()));
}

PyObject* merge_blob(Engine& engine, PyObject* blob) {
  char* data = nullptr;
  Py_ssize_t size = 0;
  if (PyBytes_AsStringAndSize(blob, &data, &size) != 0) return nullptr;
  // The bytes object is kept alive by the caller's argument while the lock is released.
  const std::string_view bytes(data, static_cast<std::size_t>(size));
  // merge_bytes receives a view into the bytes object's own buffer, not a copy of it.
  return none_or_error(without_interpreter_lock([&] { return engine.merge_bytes(bytes); }));
}

PyObject* merge_path(Engine& engine, const std::string& path) {
  return none_or_error(without_interpreter_lock([&] { return engine.merge_path(path); }));
}

// Both engines are used while the lock is released; `other` is only passed on to merge.
PyObject* merge_engine(Engine& engine, Engine& other) {
  return none_or_error(without_interpreter_lock([&] { return engine.merge(other); }));
}

}  // namespace vorn::python
