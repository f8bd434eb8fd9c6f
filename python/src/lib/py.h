// The interpreter's C API with the few helpers every file of the binding shares: an owning
// reference, conversions of text, and the installation of methods that report their text
// signature on CPython and on PyPy alike.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <concepts>
#include <string>
#include <string_view>
#include <utility>

namespace vorn::python {

// An owned reference; null means "an exception is set" wherever a function returns one.
class Ref {
 public:
  Ref() = default;
  explicit Ref(PyObject* owned) : p_(owned) {}
  static Ref borrow(PyObject* p) {
    Py_XINCREF(p);
    return Ref(p);
  }
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  Ref(Ref&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  Ref& operator=(Ref&& o) noexcept {
    if (this != &o) {
      Py_XDECREF(p_);
      p_ = std::exchange(o.p_, nullptr);
    }
    return *this;
  }
  ~Ref() { Py_XDECREF(p_); }

  PyObject* get() const { return p_; }
  PyObject* release() { return std::exchange(p_, nullptr); }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  PyObject* p_ = nullptr;
};

// Concatenation of texts and integers, for messages.
inline void append_part(std::string& out, std::string_view part) {
  out += part;
}
inline void append_part(std::string& out, std::integral auto n) {
  out += std::to_string(n);
}
template <class... Parts>
std::string cat(const Parts&... parts) {
  std::string out;
  (append_part(out, parts), ...);
  return out;
}

// New `str` from UTF-8 bytes; null with an exception set on failure.
inline PyObject* to_str(std::string_view s) {
  return PyUnicode_FromStringAndSize(s.data(), static_cast<Py_ssize_t>(s.size()));
}

// UTF-8 contents of a `str`; false with an exception set when it cannot be encoded.
bool str_to_utf8(PyObject* str, std::string& out);

// The name of an object's type, for messages.
std::string type_name(PyObject* obj);
std::string class_name(PyObject* type);

// Installs instance methods on a heap type. Each def is METH_VARARGS | METH_KEYWORDS, receives
// the instance as args[0], and has the docstring "name($self, ...)\n--\n\n". They are installed
// as builtin functions (no bound `__self__`) wrapped in instance methods rather than as method
// descriptors: PyPy reads text signatures from builtin functions only, and a builtin without a
// bound `__self__` lets `inspect` keep `self` on the class and drop it on an instance.
// `defs` must outlive the type (static storage) and ends with a null name. False with an
// exception set on failure.
bool add_methods(PyObject* type, PyMethodDef* defs);

// The instance a method installed by `add_methods` was called on (args[0]), checked to be of
// `type`; null with a TypeError set otherwise. Borrowed.
PyObject* method_self(PyObject* args, PyObject* type, const char* method);

// `tp_setattro` of the binding's classes, whose attributes are all read-only: assigning or
// deleting any attribute raises AttributeError. (PyPy would otherwise let instances of C types
// take new attributes.)
int refuse_setattr(PyObject* self, PyObject* name, PyObject* value);

// Runs `work` with the interpreter lock released, so other Python threads run meanwhile. `work`
// must not touch any Python object; the lock is taken back however it ends.
template <class F>
decltype(auto) without_interpreter_lock(F&& work) {
  struct Reacquire {
    PyThreadState* saved;
    ~Reacquire() { PyEval_RestoreThread(saved); }
  } reacquire{PyEval_SaveThread()};
  return work();
}

// Deallocation of a heap-type instance whose C++ payload has already been destroyed.
void free_instance(PyObject* self);

}  // namespace vorn::python
