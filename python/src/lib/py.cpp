/*
 * Shared helpers for the binding's heap types, which work as a pair: add_methods installs plain
 * builtin functions with no bound instance, so each installed function starts with method_self to
 * take its receiver from args[0] and check its type. class_name and type_name feed the error
 * messages of both, and of refuse_setattr, and never raise while doing so. free_instance ends the
 * deallocation begun by each type's own dealloc, after the C++ payload is gone.
 */
#include "py.h"

namespace vorn::python {

// The buffer belongs to the str object, so it is copied into `out`; the explicit size keeps
// embedded NUL characters.
bool str_to_utf8(PyObject* str, std::string& out) {
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(str, &size);
  if (data == nullptr) return false;
  out.assign(data, static_cast<std::size_t>(size));
  return true;
}

std::string type_name(PyObject* obj) {
  return class_name(reinterpret_cast<PyObject*>(Py_TYPE(obj)));
}

// Any failure to read __name__ (missing, not a str, not encodable) is cleared and gives "object",
// so building an error message never raises on its own.
std::string class_name(PyObject* type) {
  Ref name(PyObject_GetAttrString(type, "__name__"));
  std::string out;
  if (!name || !PyUnicode_Check(name.get()) || !str_to_utf8(name.get(), out)) {
    PyErr_Clear();
    return "object";
  }
  return out;
}

bool add_methods(PyObject* type, PyMethodDef* defs) {
  Ref module_name(PyObject_GetAttrString(type, "__module__"));
  if (!module_name) return false;
  for (PyMethodDef* def = defs; def->ml_name != nullptr; ++def) {
    // The null self leaves the function with no bound instance, so the instance arrives as
    // args[0]; passing module_name gives each function the type's __module__.
    Ref function(PyCFunction_NewEx(def, nullptr, module_name.get()));
    if (!function) return false;
    Ref method(PyInstanceMethod_New(function.get()));
    if (!method || PyObject_SetAttrString(type, def->ml_name, method.get()) < 0) return false;
  }
  return true;
}

PyObject* method_self(PyObject* args, PyObject* type, const char* method) {
  if (PyTuple_GET_SIZE(args) == 0) {
    PyErr_Format(PyExc_TypeError, "unbound method %s() needs an argument", method);
    return nullptr;
  }
  PyObject* self = PyTuple_GET_ITEM(args, 0);
  // PyObject_TypeCheck also accepts instances of subclasses of `type`.
  if (PyObject_TypeCheck(self, reinterpret_cast<PyTypeObject*>(type)) == 0) {
    const std::string expected = class_name(type);
    PyErr_Format(PyExc_TypeError, "descriptor '%s' requires a '%s' object but received '%s'",
                 method, expected.c_str(), type_name(self).c_str());
    return nullptr;
  }
  return self;
}

int refuse_setattr(PyObject* self, PyObject* name, PyObject* value) {
  const std::string cls = type_name(self);
  std::string attribute;
  // A name that is not a str, or cannot be encoded, is shown as "?" instead of raising from inside
  // the error path.
  const bool named = PyUnicode_Check(name) && str_to_utf8(name, attribute);
  if (!named) PyErr_Clear();
  const char* shown = named ? attribute.c_str() : "?";
  // The lookup only picks the wording: an existing attribute is "not writable", or "not deletable"
  // when value is null (a deletion); a missing one is reported as absent.
  Ref existing(PyObject_GetAttr(self, name));
  if (!existing) PyErr_Clear();
  if (existing) {
    PyErr_Format(PyExc_AttributeError, "attribute '%s' of '%s' objects is not %s", shown,
                 cls.c_str(), value == nullptr ? "deletable" : "writable");
  } else {
    PyErr_Format(PyExc_AttributeError, "'%s' object has no attribute '%s'", cls.c_str(), shown);
  }
  return -1;
}

// The type is read before freeing because self must not be touched once free_fn has returned.
void free_instance(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  auto* free_fn = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
  free_fn(self);
  // Instances of heap types own a reference to their type.
  Py_DECREF(type);
}

}  // namespace vorn::python
