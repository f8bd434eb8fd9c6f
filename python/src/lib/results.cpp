/*
 * Three read-only Python classes, each instance being a Python header followed by one C++ value
 * that box constructs in place and boxed_dealloc destroys. Getters and repr read that value
 * through unbox. They turn engine strings into str with invalid UTF-8 replaced and integers into
 * int through to_py_int, and each runs inside guarded. Methods are installed with add_methods and
 * check their receiver first. init_result_types must run before any new_* call, because the type
 * globals it fills start null.
 */
#include "results.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <new>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "args.h"
#include "docstrings.h"
#include "errors.h"
#include "forward.h"

namespace vorn::python {

namespace {

// Set only by init_result_types; the new_* functions and every receiver check read them.
PyObject* g_query_result_type = nullptr;
PyObject* g_ingest_report_type = nullptr;
PyObject* g_database_stats_type = nullptr;

// A Python object carrying one C++ value, constructed in place after allocation.
template <class T>
struct Boxed {
  // The header must come first so that a PyObject* to an instance can be cast to Boxed<T>*;
  // make_type sizes each type as sizeof(Boxed<T>).
  PyObject_HEAD
  T value;
};

template <class T>
PyObject* box(PyObject* type, T value) {
  // GenericAlloc zero-fills the block and takes a reference on the heap type, which free_instance
  // later drops; placement new then builds the real T over the zero bytes.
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
  // The payload is destroyed by hand because tp_free only releases memory and runs no C++
  // destructor.
  reinterpret_cast<Boxed<T>*>(self)->value.~T();
  free_instance(self);
}

PyObject* wide_to_py_int(unsigned __int128 n);

template <class U>
PyObject* to_py_int(U n) {
  // Integers up to 64 bits convert directly. Wider ones take the direct path while they fit and
  // are otherwise assembled from halves: for 2^64 + 5 the high half is 1 and the low half 5,
  // giving (1 << 64) | 5.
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
  // The three creations are checked together; any Ref that did succeed is released by its
  // destructor.
  if (!high || !low || !shift) return nullptr;
  Ref shifted(PyNumber_Lshift(high.get(), shift.get()));
  if (!shifted) return nullptr;
  return PyNumber_Or(shifted.get(), low.get());
}

// Bytes that are not valid UTF-8 become U+FFFD instead of raising UnicodeDecodeError.
PyObject* str_or_replace(const std::string& text) {
  return PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
}

PyObject* str_list(const std::vector<std::string>& items) {
  Ref list(PyList_New(static_cast<Py_ssize_t>(items.size())));
  if (!list) return nullptr;
  for (std::size_t i = 0; i < items.size(); ++i) {
    PyObject* item = str_or_replace(items[i]);
    if (item == nullptr) return nullptr;
    // PyList_SET_ITEM takes over item. On an early return the Ref frees the partly filled list,
    // whose unfilled slots are still null.
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item);
  }
  return list.release();
}

// --- QueryResult ---

using Table = QueryResult;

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
  // Returns the borrowed instance, or null when either the receiver check or the argument check
  // raised.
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
      // Only cells that have a header name are kept: with 3 names, a 5-cell row gives 3 keys and a
      // 2-cell row gives 2.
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

// Each alternative of NumberField maps to one Python value: float, str, list of floats or list of
// str. std::visit picks the overload by the type held.
PyObject* number_field(const NumberField& field) {
  struct Convert {
    PyObject* operator()(double x) const { return PyFloat_FromDouble(x); }
    PyObject* operator()(const std::string& text) const { return str_or_replace(text); }
    PyObject* operator()(const std::vector<double>& xs) const {
      Ref list(PyList_New(static_cast<Py_ssize_t>(xs.size())));
      if (!list) return nullptr;
      for (std::size_t i = 0; i < xs.size(); ++i) {
        PyObject* item = PyFloat_FromDouble(xs[i]);
        if (item == nullptr) return nullptr;
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item);
      }
      return list.release();
    }
    PyObject* operator()(const std::vector<std::string>& texts) const { return str_list(texts); }
  };
  return std::visit(Convert{}, field);
}

PyObject* query_result_numbers(PyObject* self, void*) {
  return guarded([&]() -> PyObject* {
    const ResultNumbers& numbers = unbox<Table>(self).numbers;
    Ref dict(PyDict_New());
    Ref kind(str_or_replace(numbers.kind));
    // "kind" is set before the fields, so a field of that name would replace it.
    if (!dict || !kind || PyDict_SetItemString(dict.get(), "kind", kind.get()) < 0) {
      return nullptr;
    }
    for (const auto& [name, field] : numbers.fields) {
      Ref key(str_or_replace(name));
      Ref value(number_field(field));
      if (!key || !value || PyDict_SetItem(dict.get(), key.get(), value.get()) < 0) return nullptr;
    }
    return dict.release();
  });
}

// Methods written in Python (vorn_engine/_display.py and _plot.py), on any of the three classes.
template <PyObject** Type>
PyObject* python_method(PyObject* args, PyObject* kwargs, const char* module, const char* name) {
  // Only the receiver is checked here; args, with self still first, goes on unchanged to
  // call_python.
  if (method_self(args, *Type, name) == nullptr) return nullptr;
  return call_python(module, name, args, kwargs);
}

PyObject* query_result_plot(PyObject*, PyObject* args, PyObject* kwargs) {
  return python_method<&g_query_result_type>(args, kwargs, "vorn_engine._plot", "plot");
}
PyObject* query_result_repr_png(PyObject*, PyObject* args, PyObject* kwargs) {
  return python_method<&g_query_result_type>(args, kwargs, "vorn_engine._plot", "_repr_png_");
}
// One instantiation per class, so each _repr_html_ checks its own class while all share one Python
// function.
template <PyObject** Type>
PyObject* repr_html(PyObject*, PyObject* args, PyObject* kwargs) {
  return python_method<Type>(args, kwargs, "vorn_engine._display", "_repr_html_");
}

PyObject* query_result_repr(PyObject* self) {
  return guarded([&] { return str_or_replace(unbox<Table>(self).to_text()); });
}

// Backs len(), which counts data rows and not header names.
Py_ssize_t query_result_len(PyObject* self) {
  return static_cast<Py_ssize_t>(unbox<Table>(self).rows.size());
}

PyGetSetDef query_result_getset[] = {
    {"header", query_result_header, nullptr, doc::kHeader, nullptr},
    {"rows", query_result_rows, nullptr, doc::kRows, nullptr},
    {"numbers", query_result_numbers, nullptr, doc::kNumbers, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// The cast goes through a plain function pointer, so the three-argument functions become
// PyCFunction without a direct cast between incompatible function types; METH_KEYWORDS tells the
// interpreter their real signature.
#define VORN_METHOD(fn) reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(fn))

PyMethodDef query_result_methods[] = {
    {"to_csv", VORN_METHOD(query_result_to_csv), METH_VARARGS | METH_KEYWORDS, doc::kToCsv},
    {"to_json", VORN_METHOD(query_result_to_json), METH_VARARGS | METH_KEYWORDS, doc::kToJson},
    {"to_dicts", VORN_METHOD(query_result_to_dicts), METH_VARARGS | METH_KEYWORDS,
     doc::kToDicts},
    {"plot", VORN_METHOD(query_result_plot), METH_VARARGS | METH_KEYWORDS, doc::kPlot},
    {"_repr_html_", VORN_METHOD(repr_html<&g_query_result_type>), METH_VARARGS | METH_KEYWORDS,
     doc::kReprHtml},
    {"_repr_png_", VORN_METHOD(query_result_repr_png), METH_VARARGS | METH_KEYWORDS,
     doc::kReprPng},
    {nullptr, nullptr, 0, nullptr},
};

PyMethodDef ingest_report_methods[] = {
    {"_repr_html_", VORN_METHOD(repr_html<&g_ingest_report_type>), METH_VARARGS | METH_KEYWORDS,
     doc::kReprHtml},
    {nullptr, nullptr, 0, nullptr},
};

PyMethodDef database_stats_methods[] = {
    {"_repr_html_", VORN_METHOD(repr_html<&g_database_stats_type>), METH_VARARGS | METH_KEYWORDS,
     doc::kReprHtml},
    {nullptr, nullptr, 0, nullptr},
};

#undef VORN_METHOD

// --- IngestReport ---

using Report = IngestReport;

template <auto Member>
PyObject* report_field(PyObject* self, void*) {
  // Member points to an integer field of IngestReport; to_py_int picks the conversion from that
  // field's type.
  return to_py_int(unbox<Report>(self).*Member);
}

// {variable: count} over the variables of one kind, in schema order.
template <auto Member>
PyObject* report_fit(PyObject* self, void*, bool continuous) {
  return guarded([&]() -> PyObject* {
    Ref dict(PyDict_New());
    if (!dict) return nullptr;
    for (const VariableFit& fit : unbox<Report>(self).fit) {
      // Clamped counts come only from continuous variables and unknown counts only from the
      // others. A variable listed twice keeps its later count.
      if (fit.continuous != continuous) continue;
      Ref key(str_or_replace(fit.variable));
      Ref count(to_py_int(fit.*Member));
      if (!key || !count || PyDict_SetItem(dict.get(), key.get(), count.get()) != 0) return nullptr;
    }
    return dict.release();
  });
}

PyObject* report_clamped(PyObject* self, void* closure) {
  return report_fit<&VariableFit::clamped>(self, closure, true);
}
PyObject* report_unknown(PyObject* self, void* closure) {
  return report_fit<&VariableFit::unknown>(self, closure, false);
}

PyObject* ingest_report_repr(PyObject* self) {
  return guarded([&] { return str_or_replace(unbox<Report>(self).to_string()); });
}

PyGetSetDef ingest_report_getset[] = {
    {"total_rows", report_field<&Report::total_rows>, nullptr, doc::kTotalRows, nullptr},
    {"processed_rows", report_field<&Report::processed_rows>, nullptr, doc::kProcessedRows, nullptr},
    {"skipped_rows", report_field<&Report::skipped_rows>, nullptr, doc::kSkippedRows, nullptr},
    {"distributions_updated", report_field<&Report::distributions_updated>, nullptr,
     doc::kDistributionsUpdated, nullptr},
    {"elapsed_ms", report_field<&Report::elapsed_ms>, nullptr, doc::kElapsedMs, nullptr},
    {"clamped", report_clamped, nullptr, doc::kClamped, nullptr},
    {"unknown", report_unknown, nullptr, doc::kUnknown, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// --- DatabaseStats ---

using Stats = DatabaseStats;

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
    {"distributions", stats_field<&Stats::distributions>, nullptr, doc::kDistributions, nullptr},
    {"total_samples", stats_field<&Stats::total_samples>, nullptr, doc::kTotalSamples, nullptr},
    {"variables", stats_field<&Stats::variables>, nullptr, doc::kVariables, nullptr},
    {"dimensions", stats_field<&Stats::dimensions>, nullptr, doc::kDimensions, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

template <class T>
PyObject* make_type(const char* name, const char* doc, reprfunc repr, PyGetSetDef* getset,
                    lenfunc len) {
  // The length slot is present only when len is given. Otherwise its id is 0, which ends the slot
  // list right there, so the slots after it are never read.
  PyType_Slot slots[] = {
      {Py_tp_doc, const_cast<char*>(doc)},
      {Py_tp_new, reinterpret_cast<void*>(refuse_construction)},
      {Py_tp_dealloc, reinterpret_cast<void*>(boxed_dealloc<T>)},
      {Py_tp_repr, reinterpret_cast<void*>(repr)},
      {Py_tp_setattro, reinterpret_cast<void*>(refuse_setattr)},
      {Py_tp_getset, getset},
      {len == nullptr ? 0 : Py_mp_length, reinterpret_cast<void*>(len)},
      {0, nullptr},
  };
  // The size covers the header and the payload. The flags leave out Py_TPFLAGS_BASETYPE, so Python
  // code cannot subclass these classes.
  PyType_Spec type_def = {name, static_cast<int>(sizeof(Boxed<T>)), 0, Py_TPFLAGS_DEFAULT, slots};
  return PyType_FromSpec(&type_def);
}

}  // namespace

// Installed as tp_new, so calling a class from Python raises TypeError; instances are made only
// through box.
PyObject* refuse_construction(PyTypeObject* type, PyObject*, PyObject*) {
  PyErr_Format(PyExc_TypeError, "cannot create '%s' instances",
               class_name(reinterpret_cast<PyObject*>(type)).c_str());
  return nullptr;
}

// The classes are created one after another, and the first failure stops the rest; the globals
// already filled keep their types.
bool init_result_types() {
  g_query_result_type = make_type<Table>("vorn_engine.QueryResult", doc::kQueryResult,
                                         query_result_repr, query_result_getset, query_result_len);
  if (g_query_result_type == nullptr || !add_methods(g_query_result_type, query_result_methods)) {
    return false;
  }
  g_database_stats_type = make_type<Stats>("vorn_engine.DatabaseStats", doc::kDatabaseStats,
                                           database_stats_repr, database_stats_getset, nullptr);
  if (g_database_stats_type == nullptr ||
      !add_methods(g_database_stats_type, database_stats_methods)) {
    return false;
  }
  g_ingest_report_type = make_type<Report>("vorn_engine.IngestReport", doc::kIngestReport,
                                           ingest_report_repr, ingest_report_getset, nullptr);
  return g_ingest_report_type != nullptr &&
         add_methods(g_ingest_report_type, ingest_report_methods);
}

PyObject* query_result_type() { return g_query_result_type; }
PyObject* ingest_report_type() { return g_ingest_report_type; }
PyObject* database_stats_type() { return g_database_stats_type; }

// The QueryResult is moved into the new object; the report and the stats are copied from the
// caller's reference.
PyObject* new_query_result(QueryResult result) {
  return box(g_query_result_type, std::move(result));
}
PyObject* new_ingest_report(const IngestReport& report) {
  return box(g_ingest_report_type, report);
}
PyObject* new_database_stats(const DatabaseStats& stats) {
  return box(g_database_stats_type, stats);
}

}  // namespace vorn::python
