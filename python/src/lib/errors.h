// The module's exception class and the conversion of engine failures into Python exceptions.
#pragma once

#include <exception>

#include "py.h"
#include "vorn/results.h"

namespace vorn::python {

// Creates `vorn_engine.VornError` (base Exception) once; later calls return the same object.
// Borrowed reference, or null with an exception set.
PyObject* vorn_error_type();

// Raises VornError with the whole context chain of `error` as its message and the name of its
// code as its `code` attribute (e.g. "not_found"); returns null for convenience.
PyObject* raise_engine_error(const EngineError& error);

// Raises the Python exception matching a C++ exception that reached the binding boundary.
PyObject* raise_from_cpp_exception(std::exception_ptr error);

// Runs `body` (returning a new reference or null) and turns a C++ exception into a Python one:
// nothing may unwind into the interpreter.
template <class F>
PyObject* guarded(F&& body) {
  try {
    return body();
  } catch (...) {
    return raise_from_cpp_exception(std::current_exception());
  }
}

}  // namespace vorn::python
