// Methods of the binding's classes that are written in Python, in the package beside the
// extension (pictures, notebook tables, the drift report).
#pragma once

#include "py.h"

namespace vorn::python {

// Calls `module`.`function`(*args, **kwargs), importing the module on first use: args[0] is the
// instance, already checked by the caller. Null with an exception set on failure.
PyObject* call_python(const char* module, const char* function, PyObject* args, PyObject* kwargs);

}  // namespace vorn::python
