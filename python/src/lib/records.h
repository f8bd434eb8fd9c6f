// Conversion of in-memory Python records (dicts) into ingestion rows.
#pragma once

#include <vector>

#include "py.h"
#include "vorn/record.h"

namespace vorn::python {

// One Python value as a record value: None, bool, 64-bit int, anything with a float conversion
// (NaN and infinities become null), str, else the text of str(value). False with the Python
// exception set when a conversion raises.
bool to_value(PyObject* value, Value& out);

// Every item of `records` (a list) as a record, in list order. The length is read again before each
// item, since converting a value runs Python code that may change the list. False with the
// Python exception set on a non-dict item, a non-str key or a failing conversion.
bool to_records(PyObject* records, std::vector<Record>& out);

}  // namespace vorn::python
