// Runs one parsed statement against an open database and the query engine, answering with a
// table of formatted text cells or an error. No partial tables: a failing statement returns
// only its error.
#pragma once

#include <string_view>
#include <vector>

#include "core/dimension_key.h"
#include "core/error.h"
#include "query/query_engine.h"
#include "sql/formatter.h"
#include "sql/statement.h"
#include "storage/database.h"

namespace vorn::sql {

Result<QueryResult> execute(const storage::Database& database, const query::QueryEngine& engine,
                            const Statement& statement);

// The statement's kind in lower case ("compare", "compare_across", "track", ...), as the
// result's numbers name it.
std::string_view statement_kind(const Statement& statement);

// The reference text handed to the query engine: "dim:value" of the primary, then
// "/dim:value" for each filter in order.
std::string build_ref_string(const DimRef& primary, const std::vector<DimRef>& filters);

// What the query engine receives: the parsed form of that text, built without writing it.
Result<query::QueryReference> build_reference(const DimRef& primary,
                                              const std::vector<DimRef>& filters = {});

// The dimension key of the primary and the filters (a repeated dimension: the last value wins).
core::DimensionKey build_dim_key(const DimRef& primary, const std::vector<DimRef>& filters);

}  // namespace vorn::sql
