// Conversion of in-memory Python records (dicts) into ingestion rows.
#pragma once

#include <vector>

#include "core/json.h"
#include "ingest/row.h"
#include "py.h"

namespace vorn::python {

// One Python value as a JSON value: None, bool, 64-bit int, anything with a float conversion
// (NaN and infinities become null), str, else the text of str(value). False with the Python
// exception set when a conversion raises.
bool to_json_value(PyObject* value, core::json::Value& out);

// Every item of `records` (a list) as a row, in list order. The length is read again before each
// item, since converting a value runs Python code that may change the list. False with the
// Python exception set on a non-dict item, a non-str key or a failing conversion.
bool records_to_rows(PyObject* records, std::vector<ingest::Row>& rows);

}  // namespace vorn::python
