// Binding of call arguments to named parameters and conversion of single arguments. Every
// conversion error is a TypeError of the form "argument '{name}': {problem}".
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "py.h"

namespace vorn::python {

// Binds `args[skip:]` and `kwargs` to `names` in order, positionally or by keyword, the first
// `required` of them mandatory. values[i] receives a borrowed reference, or null when the
// parameter was not given. False with a TypeError set on a mismatch.
bool bind_args(const char* function, PyObject* args, Py_ssize_t skip, PyObject* kwargs,
               std::initializer_list<const char*> names, std::size_t required, PyObject** values);

// Raises TypeError "argument '{name}': {problem}"; always returns false.
bool argument_error(const char* name, const std::string& problem);

// A `str` argument that names a file system path: its file-system encoding (so names that are
// not valid UTF-8 round-trip). Path-like objects are refused: only `str` is accepted.
bool path_arg(const char* name, PyObject* value, std::string& out);

// A `str` argument (UTF-8); with `optional`, a missing or None argument gives nullopt.
bool str_arg(const char* name, PyObject* value, std::string& out);
bool optional_str_arg(const char* name, PyObject* value, std::optional<std::string>& out);

// A non-negative `int` or None (nullopt).
bool optional_count_arg(const char* name, PyObject* value, std::optional<std::uint64_t>& out);

// A sequence of `str` (a list, a tuple or another sequence) or None; a single `str` is refused
// rather than split into characters.
bool optional_str_list_arg(const char* name, PyObject* value,
                           std::optional<std::vector<std::string>>& out);

}  // namespace vorn::python
