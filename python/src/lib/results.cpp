#include "results.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <new>
#include <string>
#include <utility>

#include "args.h"
#include "errors.h"
#include "frames.h"

namespace vorn::python {

namespace {

PyObject* g_query_result_type = nullptr;
PyObject* g_ingest_report_type = nullptr;
PyObject* g_database_stats_type = nullptr;

// A Python object carrying one C++ value, constructed in place after allocation.
template <class T>
struct Boxed {
  PyObject_HEAD
  T value;
};

template <class T>
PyObject* box(PyObject* type, T value) {
  PyObject* self = PyType_GenericAlloc(reinterpret_cast<PyTypeObject*>(type), 0);
  if (self == nullptr) return nullptr;
  new (&reinterpret_cast<Boxed<T>*>(self)->value) T(std::move(value));
  return self;
}

template <class T>
const T& unbox(PyObject* self) {
  return reinterpret_cast<Boxed<T>*>(self)->value;
}

template <class T>
void boxed_dealloc(PyObject* self) {
  reinterpret_cast<Boxed<T>*>(self)->value.~T();
  free_instance(self);
}

PyObject* wide_to_py_int(unsigned __int128 n);

template <class U>
PyObject* to_py_int(U n) {
  if constexpr (sizeof(U) <= sizeof(unsigned long long)) {
    return PyLong_FromUnsignedLongLong(n);
  } else {
    if (n <= UINT64_MAX) return PyLong_FromUnsignedLongLong(static_cast<unsigned long long>(n));
    return wide_to_py_int(n);
  }
}

PyObject* wide_to_py_int(unsigned __int128 n) {
  // Assembled from the two 64-bit halves.
  Ref high(PyLong_FromUnsignedLongLong(static_cast<unsigned long long>(n >> 64)));
  Ref low(PyLong_FromUnsignedLongLong(static_cast<unsigned long long>(n & UINT64_MAX)));
  Ref shift(PyLong_FromLong(64));
  if (!high || !low || !shift) return nullptr;
  Ref shifted(PyNumber_Lshift(high.get(), shift.get()));
  if (!shifted) return nullptr;
  return PyNumber_Or(shifted.get(), low.get());
}

PyObject* str_or_replace(const std::string& text) {
  return PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
}

PyObject* str_list(const std::vector<std::string>& items) {
  Ref list(PyList_New(static_cast<Py_ssize_t>(items.size())));
  if (!list) return nullptr;
  for (std::size_t i = 0; i < items.size(); ++i) {
    PyObject* item = str_or_replace(items[i]);
    if (item == nullptr) return nullptr;
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item);
  }
  return list.release();
}

// --- QueryResult ---

using Table = sql::QueryResult;

PyObject* query_result_header(PyObject* self, void*) {
  return guarded([&] { return str_list(unbox<Table>(self).header); });
}

PyObject* query_result_rows(PyObject* self, void*) {
  return guarded([&]() -> PyObject* {
    const Table& table = unbox<Table>(self);
    Ref rows(PyList_New(static_cast<Py_ssize_t>(table.rows.size())));
    if (!rows) return nullptr;
    for (std::size_t i = 0; i < table.rows.size(); ++i) {
      PyObject* row = str_list(table.rows[i]);
      if (row == nullptr) return nullptr;
      PyList_SET_ITEM(rows.get(), static_cast<Py_ssize_t>(i), row);
    }
    return rows.release();
  });
}

// A method without arguments of QueryResult: checks self and the absence of arguments.
PyObject* table_method(PyObject* args, PyObject* kwargs, const char* name) {
  PyObject* self = method_self(args, g_query_result_type, name);
  if (self == nullptr || !bind_args(name, args, 1, kwargs, {}, 0, nullptr)) return nullptr;
  return self;
}

PyObject* query_result_to_csv(PyObject*, PyObject* args, PyObject* kwargs) {
  PyObject* self = table_method(args, kwargs, "to_csv");
  if (self == nullptr) return nullptr;
  return guarded([&] { return str_or_replace(unbox<Table>(self).to_csv()); });
}

PyObject* query_result_to_json(PyObject*, PyObject* args, PyObject* kwargs) {
  PyObject* self = table_method(args, kwargs, "to_json");
  if (self == nullptr) return nullptr;
  return guarded([&] { return str_or_replace(unbox<Table>(self).to_json()); });
}

PyObject* query_result_to_dicts(PyObject*, PyObject* args, PyObject* kwargs) {
  PyObject* self = table_method(args, kwargs, "to_dicts");
  if (self == nullptr) return nullptr;
  return guarded([&]() -> PyObject* {
    const Table& table = unbox<Table>(self);
    Ref keys(str_list(table.header));
    Ref list(PyList_New(0));
    if (!keys || !list) return nullptr;
    for (const auto& row : table.rows) {
      Ref dict(PyDict_New());
      if (!dict) return nullptr;
      const std::size_t width = std::min(row.size(), table.header.size());
      for (std::size_t i = 0; i < width; ++i) {
        // A repeated header name keeps its first position and takes the later value.
        Ref cell(str_or_replace(row[i]));
        if (!cell ||
            PyDict_SetItem(dict.get(), PyList_GET_ITEM(keys.get(), static_cast<Py_ssize_t>(i)),
                           cell.get()) < 0) {
          return nullptr;
        }
      }
      if (PyList_Append(list.get(), dict.get()) < 0) return nullptr;
    }
    return list.release();
  });
}

// Conversions to pandas and Arrow live in vorn_engine._frames, which imports them when called.
PyObject* query_result_to_pandas(PyObject*, PyObject* args, PyObject* kwargs) {
  PyObject* self = table_method(args, kwargs, "to_pandas");
  if (self == nullptr) return nullptr;
  return guarded([&] { return call_frames("query_result_to_pandas", self); });
}

PyObject* query_result_to_arrow(PyObject*, PyObject* args, PyObject* kwargs) {
  PyObject* self = table_method(args, kwargs, "to_arrow");
  if (self == nullptr) return nullptr;
  return guarded([&] { return call_frames("query_result_to_arrow", self); });
}

PyObject* query_result_repr(PyObject* self) {
  return guarded([&] { return str_or_replace(unbox<Table>(self).to_text()); });
}

Py_ssize_t query_result_len(PyObject* self) {
  return static_cast<Py_ssize_t>(unbox<Table>(self).rows.size());
}

PyGetSetDef query_result_getset[] = {
    {"header", query_result_header, nullptr, nullptr, nullptr},
    {"rows", query_result_rows, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyMethodDef query_result_methods[] = {
    {"to_csv", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(query_result_to_csv)),
     METH_VARARGS | METH_KEYWORDS, "to_csv($self)\n--\n\n"},
    {"to_json", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(query_result_to_json)),
     METH_VARARGS | METH_KEYWORDS, "to_json($self)\n--\n\n"},
    {"to_dicts",
     reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(query_result_to_dicts)),
     METH_VARARGS | METH_KEYWORDS, "to_dicts($self)\n--\n\n"},
    {"to_pandas",
     reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(query_result_to_pandas)),
     METH_VARARGS | METH_KEYWORDS, "to_pandas($self)\n--\n\n"},
    {"to_arrow",
     reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(query_result_to_arrow)),
     METH_VARARGS | METH_KEYWORDS, "to_arrow($self)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

// --- IngestReport ---

using Report = ingest::IngestReport;

template <auto Member>
PyObject* report_field(PyObject* self, void*) {
  return to_py_int(unbox<Report>(self).*Member);
}

PyObject* ingest_report_repr(PyObject* self) {
  return guarded([&] { return str_or_replace(unbox<Report>(self).to_string()); });
}

PyGetSetDef ingest_report_getset[] = {
    {"total_rows", report_field<&Report::total_rows>, nullptr, nullptr, nullptr},
    {"processed_rows", report_field<&Report::processed_rows>, nullptr, nullptr, nullptr},
    {"skipped_rows", report_field<&Report::skipped_rows>, nullptr, nullptr, nullptr},
    {"distributions_updated", report_field<&Report::distributions_updated>, nullptr, nullptr,
     nullptr},
    {"elapsed_ms", report_field<&Report::elapsed_ms>, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// --- DatabaseStats ---

using Stats = storage::DatabaseStats;

template <auto Member>
PyObject* stats_field(PyObject* self, void*) {
  return to_py_int(unbox<Stats>(self).*Member);
}

PyObject* database_stats_repr(PyObject* self) {
  return guarded([&] {
    const Stats& s = unbox<Stats>(self);
    return str_or_replace(
        cat("DatabaseStats(distributions=", s.distributions, ", total_samples=", s.total_samples,
            ", variables=", s.variables, ", dimensions=", s.dimensions, ")"));
  });
}

PyGetSetDef database_stats_getset[] = {
    {"distributions", stats_field<&Stats::distributions>, nullptr, nullptr, nullptr},
    {"total_samples", stats_field<&Stats::total_samples>, nullptr, nullptr, nullptr},
    {"variables", stats_field<&Stats::variables>, nullptr, nullptr, nullptr},
    {"dimensions", stats_field<&Stats::dimensions>, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

template <class T>
PyObject* make_type(const char* name, reprfunc repr, PyGetSetDef* getset, lenfunc len) {
  PyType_Slot slots[] = {
      {Py_tp_new, reinterpret_cast<void*>(refuse_construction)},
      {Py_tp_dealloc, reinterpret_cast<void*>(boxed_dealloc<T>)},
      {Py_tp_repr, reinterpret_cast<void*>(repr)},
      {Py_tp_setattro, reinterpret_cast<void*>(refuse_setattr)},
      {Py_tp_getset, getset},
      {len == nullptr ? 0 : Py_mp_length, reinterpret_cast<void*>(len)},
      {0, nullptr},
  };
  PyType_Spec type_def = {name, static_cast<int>(sizeof(Boxed<T>)), 0, Py_TPFLAGS_DEFAULT, slots};
  return PyType_FromSpec(&type_def);
}

}  // namespace

PyObject* refuse_construction(PyTypeObject* type, PyObject*, PyObject*) {
  PyErr_Format(PyExc_TypeError, "cannot create '%s' instances",
               class_name(reinterpret_cast<PyObject*>(type)).c_str());
  return nullptr;
}

bool init_result_types() {
  g_query_result_type = make_type<Table>("vorn_engine.QueryResult", query_result_repr,
                                         query_result_getset, query_result_len);
  if (g_query_result_type == nullptr || !add_methods(g_query_result_type, query_result_methods)) {
    return false;
  }
  g_database_stats_type =
      make_type<Stats>("vorn_engine.DatabaseStats", database_stats_repr, database_stats_getset,
                       nullptr);
  if (g_database_stats_type == nullptr) return false;
  g_ingest_report_type = make_type<Report>("vorn_engine.IngestReport", ingest_report_repr,
                                           ingest_report_getset, nullptr);
  return g_ingest_report_type != nullptr;
}

PyObject* query_result_type() { return g_query_result_type; }
PyObject* ingest_report_type() { return g_ingest_report_type; }
PyObject* database_stats_type() { return g_database_stats_type; }

PyObject* new_query_result(sql::QueryResult result) {
  return box(g_query_result_type, std::move(result));
}
PyObject* new_ingest_report(const ingest::IngestReport& report) {
  return box(g_ingest_report_type, report);
}
PyObject* new_database_stats(const storage::DatabaseStats& stats) {
  return box(g_database_stats_type, stats);
}

}  // namespace vorn::python
