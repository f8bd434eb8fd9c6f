// The statement-level entry of the query language: text in, table or error out.
#pragma once

#include <string_view>

#include "core/error.h"
#include "query/query_engine.h"
#include "sql/formatter.h"
#include "storage/database.h"

namespace vorn::sql {

// Parses `text` and executes the statement. A parse failure with message M is the error
// "parse error: M"; the executor's result or error is returned as is.
Result<QueryResult> query(const storage::Database& database, const query::QueryEngine& engine,
                          std::string_view text);

}  // namespace vorn::sql
