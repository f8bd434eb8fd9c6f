/*
 * Parses and runs one query text; every parse failure, tokenizer errors included, is reported with
 * code Query and the failure's full text.
 */
#include "sql/query.h"

#include "sql/executor.h"
#include "sql/parser.h"

namespace vorn::sql {

Result<QueryResult> query(const storage::Database& database, const query::QueryEngine& engine,
                          std::string_view text) {
  auto statement = parse(text);
  if (!statement) return fail(ErrorCode::Query, "parse error: " + statement.error().full_text());
  return execute(database, engine, *statement);
}

}  // namespace vorn::sql
