/*
 * Calls a named function of a Python module with the given positional and keyword arguments.
 */
#include "forward.h"

namespace vorn::python {

PyObject* call_python(const char* module, const char* function, PyObject* args, PyObject* kwargs) {
  // After the first import, Python returns the module cached in sys.modules, so later calls don't
  // rerun it.
  Ref imported(PyImport_ImportModule(module));
  if (!imported) return nullptr;
  Ref callable(PyObject_GetAttrString(imported.get(), function));
  if (!callable) return nullptr;
  // Returns a new reference, or null with the function's exception left set.
  return PyObject_Call(callable.get(), args, kwargs);
}

}  // namespace vorn::python
