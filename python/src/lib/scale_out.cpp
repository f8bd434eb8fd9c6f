#include "scale_out.h"

#include <utility>

#include "args.h"
#include "core/json.h"
#include "errors.h"
#include "ingest/pipeline.h"
#include "ingest/schema_inference.h"
#include "records.h"
#include "storage/json_form.h"
#include "storage/merge.h"
#include "storage/partial.h"
#include "storage/raw_log.h"

namespace vorn::python {

namespace {

PyObject* raise_message(const std::string& message) { return raise_engine_error(Error(message)); }

// Joints may only pair variables the schema defines, as joint objects are built from both.
Status check_joints(const core::Schema& schema) {
  for (const auto& [a, b] : schema.joints) {
    if (schema.find_variable(a) == nullptr || schema.find_variable(b) == nullptr) {
      return fail("joint variables not found in schema");
    }
  }
  return {};
}

// The payloads `other` adds to db's raw log: only when both keep one.
Result<std::vector<std::string>> raw_payloads_for(storage::Database& db,
                                                  storage::Database& other) {
  if (db.raw_log() == nullptr || other.raw_log() == nullptr) return std::vector<std::string>{};
  return storage::read_raw_payloads(other.raw_log()->segment_path());
}

PyObject* none_or_error(const Status& status) {
  if (!status) return raise_engine_error(status.error());
  Py_RETURN_NONE;
}

}  // namespace

bool schema_from_python(PyObject* value, core::Schema& out) {
  if (!PyDict_Check(value)) {
    return argument_error("schema", "expected dict, got " + type_name(value));
  }
  Ref json(PyImport_ImportModule("json"));
  if (!json) return false;
  Ref text_obj(PyObject_CallMethod(json.get(), "dumps", "O", value));
  if (!text_obj) return false;
  std::string text;
  if (!str_to_utf8(text_obj.get(), text)) return false;
  Result<core::json::Value> doc = core::json::parse(text);
  core::Schema parsed;
  Status read = doc ? storage::from_json(*doc, parsed) : Status(std::unexpected(doc.error()));
  if (!read) {
    raise_engine_error(read.error().context("invalid schema"));
    return false;
  }
  // Defined one by one, so that the schema's own rules and messages apply.
  core::Schema checked;
  for (auto& v : parsed.variables) {
    if (auto r = checked.define_variable(std::move(v)); !r) {
      raise_message(r.error().display());
      return false;
    }
  }
  for (auto& d : parsed.dimensions) {
    if (auto r = checked.define_dimension(std::move(d)); !r) {
      raise_message(r.error().display());
      return false;
    }
  }
  checked.joints = std::move(parsed.joints);
  if (Status joints = check_joints(checked); !joints) {
    raise_engine_error(joints.error());
    return false;
  }
  out = std::move(checked);
  return true;
}

Status adopt_schema(storage::Database& db, const core::Schema& schema) {
  const core::Schema& current = db.meta().schema;
  if (current.variables.empty() && current.dimensions.empty() && current.joints.empty()) {
    for (const auto& v : schema.variables) VORN_TRY(db.define_variable(v));
    for (const auto& d : schema.dimensions) VORN_TRY(db.define_dimension(d));
    db.meta_mut().schema.joints = schema.joints;
    return db.flush();
  }
  if (auto d = storage::schema_difference(current, schema)) {
    return fail("the database already has a different schema: " + *d);
  }
  return {};
}

PyObject* schema_to_python(const core::Schema& schema) {
  const std::string text = storage::schema_to_json(schema);
  Ref json(PyImport_ImportModule("json"));
  if (!json) return nullptr;
  Ref loads(PyObject_GetAttrString(json.get(), "loads"));
  Ref argument(to_str(text));
  if (!loads || !argument) return nullptr;
  return PyObject_CallFunctionObjArgs(loads.get(), argument.get(), nullptr);
}

PyObject* infer_schema(PyObject* source, FileIngestOptions options) {
  std::vector<ingest::Row> rows;
  if (PyList_Check(source)) {
    if (!records_to_rows(source, rows)) return nullptr;
  } else if (PyUnicode_Check(source)) {
    std::string path;
    if (!path_arg("source", source, path)) return nullptr;
    Result<std::vector<ingest::Row>> read = ingest::read_rows(path);
    if (!read) return raise_engine_error(read.error());
    rows = std::move(*read);
  } else {
    argument_error("source", "expected str or list, got " + type_name(source));
    return nullptr;
  }
  const ingest::InferConfig config = file_infer_config(std::move(options));
  const std::size_t sample = std::min<std::size_t>(rows.size(), config.sample_size);
  return schema_to_python(ingest::infer_schema(std::span(rows.data(), sample), rows.size(), config));
}

PyObject* partial_bytes(const storage::Database& db) {
  Result<std::string> blob = storage::encode_partial(db.meta().schema, db.data());
  if (!blob) return raise_engine_error(blob.error());
  return PyBytes_FromStringAndSize(blob->data(), static_cast<Py_ssize_t>(blob->size()));
}

PyObject* merge_blob(storage::Database& db, PyObject* blob) {
  char* data = nullptr;
  Py_ssize_t size = 0;
  if (PyBytes_AsStringAndSize(blob, &data, &size) != 0) return nullptr;
  Result<storage::Partial> partial =
      storage::decode_partial(std::string_view(data, static_cast<std::size_t>(size)));
  if (!partial) return raise_engine_error(partial.error());
  return none_or_error(storage::merge_into(db, partial->schema, partial->data, {}));
}

PyObject* merge_path(storage::Database& db, const std::string& path) {
  Result<storage::Database> other = storage::Database::open(path, /*read_write=*/false);
  if (!other) return raise_engine_error(other.error());
  return merge_database(db, *other);
}

PyObject* merge_database(storage::Database& db, storage::Database& other) {
  Result<std::vector<std::string>> payloads = raw_payloads_for(db, other);
  if (!payloads) return raise_engine_error(payloads.error());
  return none_or_error(storage::merge_into(db, other.meta().schema, other.data(), *payloads));
}

}  // namespace vorn::python
