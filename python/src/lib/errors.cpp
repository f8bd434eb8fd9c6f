#include "errors.h"

#include <new>
#include <string>
#include <string_view>

#include "docstrings.h"

namespace vorn::python {

PyObject* vorn_error_type() {
  static PyObject* type = nullptr;  // lives as long as the process, like the module
  if (type == nullptr) {
    type = PyErr_NewExceptionWithDoc("vorn_engine.VornError", doc::kVornError, PyExc_Exception,
                                     nullptr);
  }
  return type;
}

PyObject* raise_engine_error(const EngineError& error) {
  const std::string& text = error.message;
  // Messages may quote paths or data that are not valid UTF-8; never fail on them.
  Ref message(PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace"));
  if (!message) return nullptr;
  const std::string& code_name = error.code;
  Ref code(
      PyUnicode_FromStringAndSize(code_name.data(), static_cast<Py_ssize_t>(code_name.size())));
  if (!code) return nullptr;
  PyObject* type = vorn_error_type();
  if (type == nullptr) return nullptr;
  // The instance is built here, not by PyErr_SetObject, so that it can carry the code.
  Ref instance(PyObject_CallFunctionObjArgs(type, message.get(), nullptr));
  if (!instance) return nullptr;
  if (PyObject_SetAttrString(instance.get(), "code", code.get()) != 0) return nullptr;
  PyErr_SetObject(type, instance.get());
  return nullptr;
}

PyObject* raise_from_cpp_exception(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  } catch (const std::exception& e) {
    PyErr_Format(PyExc_RuntimeError, "internal error: %s", e.what());
  } catch (...) {
    PyErr_SetString(PyExc_RuntimeError, "internal error");
  }
  return nullptr;
}

}  // namespace vorn::python
