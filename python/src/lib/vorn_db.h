// The VornDB class: one open database and its query engine, confined to the creating thread.
#pragma once

#include "py.h"

namespace vorn::python {

// Creates the class (module `vorn_engine`); false with an exception set on failure.
bool init_vorn_db_type();
PyObject* vorn_db_type();

}  // namespace vorn::python
