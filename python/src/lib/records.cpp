#include "records.h"

#include <cmath>
#include <string>

#include "args.h"

namespace vorn::python {

namespace {

bool has_float_conversion(PyObject* value) {
  // Looked up on the type, as Python's numeric protocol does. PyFloat_AsDouble is not used for
  // this: on PyPy it also parses str and bytes as numbers.
  PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(value));
  return PyObject_HasAttrString(type, "__float__") || PyObject_HasAttrString(type, "__index__");
}

bool str_value(PyObject* str, Value& out) {
  std::string text;
  if (!str_to_utf8(str, text)) return false;
  out = std::move(text);
  return true;
}

}  // namespace

bool to_value(PyObject* value, Value& out) {
  if (value == Py_None) {
    out = std::monostate{};
    return true;
  }
  if (PyBool_Check(value)) {
    out = value == Py_True;
    return true;
  }
  if (PyLong_Check(value)) {
    int overflow = 0;
    const long long n = PyLong_AsLongLongAndOverflow(value, &overflow);
    if (n == -1 && PyErr_Occurred()) return false;
    if (overflow == 0) {
      if (n >= 0) {
        out = static_cast<std::uint64_t>(n);
      } else {
        out = static_cast<std::int64_t>(n);
      }
      return true;
    }
  }
  if (!PyUnicode_Check(value) && has_float_conversion(value)) {
    Ref number(PyNumber_Float(value));
    if (number) {
      const double d = PyFloat_AsDouble(number.get());
      if (std::isfinite(d)) {
        out = d;
      } else {
        out = std::monostate{};
      }
      return true;
    }
    // An int beyond the range of a double keeps its exact digits as text (below); any other
    // failure of the object's own conversion ends the call.
    if (!PyLong_Check(value) || !PyErr_ExceptionMatches(PyExc_OverflowError)) return false;
    PyErr_Clear();
  }
  if (PyUnicode_Check(value)) return str_value(value, out);
  Ref text(PyObject_Str(value));
  return text && str_value(text.get(), out);
}

bool to_records(PyObject* records, std::vector<Record>& out) {
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(records); ++i) {
    Ref record = Ref::borrow(PyList_GET_ITEM(records, i));
    if (!PyDict_Check(record.get())) {
      return argument_error("records",
                            cat("item ", i, " is ", type_name(record.get()), ", expected dict"));
    }
    // A snapshot of the items: converting a value may run code that changes the dict.
    Ref items(PyDict_Items(record.get()));
    if (!items) return false;
    Record record_values;
    for (Py_ssize_t j = 0; j < PyList_GET_SIZE(items.get()); ++j) {
      PyObject* pair = PyList_GET_ITEM(items.get(), j);
      PyObject* key = PyTuple_GET_ITEM(pair, 0);
      if (!PyUnicode_Check(key)) {
        return argument_error(
            "records", cat("item ", i, " has a key of type ", type_name(key), ", expected str"));
      }
      std::string name;
      Value value;
      if (!str_to_utf8(key, name) || !to_value(PyTuple_GET_ITEM(pair, 1), value)) {
        return false;
      }
      record_values.emplace_back(std::move(name), std::move(value));
    }
    out.push_back(std::move(record_values));
  }
  return true;
}

}  // namespace vorn::python
