// EXPORT, STATS, SCHEMA and DIMENSIONS: statements about the database itself or about another
// statement's table.
#include <algorithm>
#include <type_traits>
#include <variant>

#include "sql/executor_internal.h"
#include "sql/number_format.h"

namespace vorn::sql::detail {
namespace {

// Each EXPORT level re-escapes the text below it, which can double its size per level; past
// this size the export fails instead of allocating without bound.
constexpr std::size_t kMaxExportBytes = std::size_t{64} << 20;

std::string variable_details(const core::VariableType& type) {
  if (const auto* c = std::get_if<core::Continuous>(&type)) {
    std::string range;
    if (c->range) {
      range = concat("[", format_shortest(c->range->first), ", ", format_shortest(c->range->second),
                     "]");
    }
    return concat("continuous  bins=", format_integer(c->bins), "  range=", range);
  }
  const auto& c = std::get<core::Categorical>(type);
  return concat("categorical  cats=", format_integer(c.categories.size()),
                "  unknown=", c.allow_unknown ? "true" : "false");
}

}  // namespace

Result<QueryResult> exec_export(const Database& db, const QueryEngine& engine,
                                const Statement::Export& s) {
  // Nested exports are unwound here rather than by recursion: run the innermost statement,
  // then wrap its table once per level, innermost level first.
  std::vector<bool> json_levels{s.json};
  const Statement* inner = s.inner.get();
  while (inner != nullptr) {
    const auto* e = std::get_if<Statement::Export>(&inner->node);
    if (e == nullptr) break;
    json_levels.push_back(e->json);
    inner = e->inner.get();
  }
  if (inner == nullptr) return fail(ErrorCode::Query, "EXPORT without a statement");

  VORN_ASSIGN_OR_RETURN(QueryResult table, execute(db, engine, *inner));
  std::reverse(json_levels.begin(), json_levels.end());
  return wrap_exports(std::move(table), json_levels, kMaxExportBytes);
}

Result<QueryResult> wrap_exports(QueryResult table, const std::vector<bool>& json_levels,
                                 std::size_t max_bytes) {
  for (const bool json : json_levels) {
    // Sized before it is built, so an oversized level never allocates.
    const std::size_t size = json ? table.json_size() : table.csv_size();
    if (size > max_bytes) {
      return fail(ErrorCode::InvalidArgument,
                  concat("EXPORT output of ", format_integer(size), " bytes exceeds the limit of ",
                         format_integer(max_bytes), " bytes"));
    }
    std::string text = json ? table.to_json() : table.to_csv();
    table = QueryResult{{"Output"}, {{std::move(text)}}};
  }
  return table;
}

QueryResult exec_stats(const Database& db) {
  const storage::DatabaseStats st = db.stats();
  return QueryResult{{"Stat", "Value"},
                     {{"Distributions", format_integer(st.distributions)},
                      {"Total samples", format_integer(st.total_samples)},
                      {"Variables", format_integer(st.variables)},
                      {"Dimensions", format_integer(st.dimensions)}}};
}

QueryResult exec_schema(const Database& db) {
  const core::Schema& schema = db.meta().schema;
  QueryResult out{{"Type", "Name", "Details"}, {}};
  for (const auto& v : schema.variables) {
    out.rows.push_back({"variable", v.name, variable_details(v.var_type)});
  }
  for (const auto& d : schema.dimensions) {
    out.rows.push_back(
        {"dimension", d.name,
         concat("source=", d.source_column, "  granularity=", d.granularity.value_or("none"))});
  }
  for (const auto& [a, b] : schema.joints) out.rows.push_back({"joint", concat(a, " × ", b), ""});
  return out;
}

QueryResult exec_dimensions(const Database& db, const Statement::Dimensions& s) {
  if (s.name) {
    QueryResult out{{*s.name}, {}};
    for (const std::string& v : db.dimension_values(*s.name)) out.rows.push_back({v});
    return out;
  }
  QueryResult out{{"Dimension", "Cardinality"}, {}};
  for (const auto& d : db.meta().schema.dimensions) {
    out.rows.push_back({d.name, format_integer(db.dimension_values(d.name).size()) + " values"});
  }
  return out;
}

}  // namespace vorn::sql::detail
