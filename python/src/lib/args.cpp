/*
 * Argument handling for the Python extension. bind_args matches a call's positional and keyword
 * arguments to parameter names and reports mismatches in messages worded like the interpreter's
 * own. The *_arg converters turn one bound value into a path, a UTF-8 string, an optional count or
 * an optional string list. Every failure leaves a Python exception set and returns false, so
 * callers only pass false upward.
 */
#include "args.h"

#include <cstring>

namespace vorn::python {

namespace {

// Sets TypeError and returns false, so error paths can be written as `return type_error(...)`.
bool type_error(const std::string& message) {
  PyErr_SetString(PyExc_TypeError, message.c_str());
  return false;
}

// plural(2, "required argument") gives "2 required arguments"; plural(1, ...) gives "1 required
// argument".
std::string plural(std::size_t n, const char* word) {
  return cat(n, " ", word, n == 1 ? "" : "s");
}

}  // namespace

bool bind_args(const char* function, PyObject* args, Py_ssize_t skip, PyObject* kwargs,
               std::initializer_list<const char*> names, std::size_t required, PyObject** values) {
  const std::size_t count = names.size();
  // Leading tuple items up to skip are not bound here; only the rest count as given.
  const auto given = static_cast<std::size_t>(PyTuple_GET_SIZE(args) - skip);
  // Every slot starts null, so after both passes a null slot means "not given", and a second value
  // for the same parameter can be detected.
  for (std::size_t i = 0; i < count; ++i) values[i] = nullptr;
  if (given > count) {
    if (count == 0) return type_error(cat(function, "() takes no arguments (", given, " given)"));
    const std::string takes =
        required == count ? std::to_string(count) : cat("from ", required, " to ", count);
    return type_error(cat(function, "() takes ", takes, " positional argument",
                          count == 1 ? "" : "s", " but ", given, given == 1 ? " was" : " were",
                          " given"));
  }
  for (std::size_t i = 0; i < given; ++i) {
    values[i] = PyTuple_GET_ITEM(args, static_cast<Py_ssize_t>(i) + skip);
  }
  if (kwargs != nullptr) {
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    Py_ssize_t pos = 0;
    while (PyDict_Next(kwargs, &pos, &key, &value)) {
      std::string key_text;
      if (!PyUnicode_Check(key) || !str_to_utf8(key, key_text)) {
        // str_to_utf8 may have raised; that exception is cleared so the keyword TypeError replaces
        // it.
        PyErr_Clear();
        return type_error(cat(function, "() keywords must be strings"));
      }
      std::size_t i = 0;
      // Linear search over names; when nothing matches, i ends equal to count.
      for (const char* name : names) {
        if (key_text == name) break;
        ++i;
      }
      if (i == count) {
        return type_error(cat(function, "() got an unexpected keyword argument '", key_text, "'"));
      }
      // Dict keys are unique, so an occupied slot here was filled positionally, as in f(1, a=2).
      if (values[i] != nullptr) {
        return type_error(cat(function, "() got multiple values for argument '", key_text, "'"));
      }
      values[i] = value;
    }
  }
  std::string missing;
  std::size_t missing_count = 0;
  // Only the first required parameters must be present, so the optional tail may stay null; all
  // missing names are gathered into one message, e.g. "f() missing 2 required arguments: 'a',
  // 'b'".
  for (std::size_t i = 0; i < required; ++i) {
    if (values[i] != nullptr) continue;
    if (missing_count++ > 0) missing += ", ";
    missing += cat("'", names.begin()[i], "'");
  }
  if (missing_count > 0) {
    return type_error(
        cat(function, "() missing ", plural(missing_count, "required argument"), ": ", missing));
  }
  return true;
}

bool argument_error(const char* name, const std::string& problem) {
  return type_error(cat("argument '", name, "': ", problem));
}

bool path_arg(const char* name, PyObject* value, std::string& out) {
  if (!PyUnicode_Check(value)) {
    return argument_error(name, "expected str, got " + type_name(value));
  }
  // A null result means the encoding failed, and the exception it raised is left in place.
  Ref encoded(PyUnicode_EncodeFSDefault(value));
  if (!encoded) return false;
  const char* data = PyBytes_AS_STRING(encoded.get());
  const auto size = static_cast<std::size_t>(PyBytes_GET_SIZE(encoded.get()));
  // The operating system would silently cut the path at the first NUL.
  if (std::memchr(data, '\0', size) != nullptr) {
    PyErr_Format(PyExc_ValueError, "argument '%s': embedded null character in path", name);
    return false;
  }
  // The bytes are kept in the file-system encoding rather than UTF-8, so names that do not decode
  // still round-trip.
  out.assign(data, size);
  return true;
}

bool str_arg(const char* name, PyObject* value, std::string& out) {
  if (!PyUnicode_Check(value)) {
    return argument_error(name, "expected str, got " + type_name(value));
  }
  return str_to_utf8(value, out);
}

bool optional_str_arg(const char* name, PyObject* value, std::optional<std::string>& out) {
  out.reset();
  if (value == nullptr || value == Py_None) return true;
  std::string text;
  if (!str_arg(name, value, text)) return false;
  out = std::move(text);
  return true;
}

bool optional_count_arg(const char* name, PyObject* value, std::optional<std::uint64_t>& out) {
  out.reset();
  if (value == nullptr || value == Py_None) return true;
  // bool is a subclass of int in Python, so True and False are refused explicitly.
  if (!PyLong_Check(value) || PyBool_Check(value)) {
    return argument_error(name, "expected int or None, got " + type_name(value));
  }
  const unsigned long long n = PyLong_AsUnsignedLongLong(value);
  // The error return value (2**64 - 1) is also a valid count, so PyErr_Occurred tells the two
  // apart; negative values fail here too, with OverflowError.
  if (n == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
    // Errors other than overflow propagate unchanged; overflow is replaced by one uniform message
    // naming the argument.
    if (!PyErr_ExceptionMatches(PyExc_OverflowError)) return false;
    PyErr_Clear();
    PyErr_Format(PyExc_OverflowError, "argument '%s': must be a non-negative int below 2**64",
                 name);
    return false;
  }
  out = n;
  return true;
}

bool optional_str_list_arg(const char* name, PyObject* value,
                           std::optional<std::vector<std::string>>& out) {
  out.reset();
  if (value == nullptr || value == Py_None) return true;
  // A str is itself a sequence, so it is tested first; otherwise "ab" would become ["a", "b"].
  if (PyUnicode_Check(value)) {
    return argument_error(name, "expected a sequence of str such as a list, got a single str");
  }
  // bytes and bytearray are sequences of ints and are refused before the item loop.
  if (!PySequence_Check(value) || PyBytes_Check(value) || PyByteArray_Check(value)) {
    return argument_error(name, "expected a sequence of str or None, got " + type_name(value));
  }
  // PySequence_Fast gives a list or tuple for indexed access; any other sequence is materialised
  // once.
  Ref items(PySequence_Fast(value, "expected a sequence"));
  if (!items) return false;
  std::vector<std::string> names;
  const Py_ssize_t size = PySequence_Fast_GET_SIZE(items.get());
  for (Py_ssize_t i = 0; i < size; ++i) {
    PyObject* item = PySequence_Fast_GET_ITEM(items.get(), i);
    if (!PyUnicode_Check(item)) {
      // The message names the position, e.g. "item 2 is int, expected str".
      return argument_error(name, cat("item ", i, " is ", type_name(item), ", expected str"));
    }
    std::string text;
    if (!str_to_utf8(item, text)) return false;
    names.push_back(std::move(text));
  }
  // out is assigned only after every item has converted, so a failure leaves it reset as it was
  // set on entry.
  out = std::move(names);
  return true;
}

}  // namespace vorn::python
