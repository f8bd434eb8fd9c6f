// One function per statement, grouped in files by statement family; `execute` dispatches.
#pragma once

#include <functional>
#include <iterator>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "sql/executor.h"

namespace vorn::sql::detail {

using query::QueryEngine;
using storage::Database;

// executor_compare.cpp
// The table layouts of engine results, apart from the engine calls so they can be checked on
// results of any shape.
QueryResult compare_table(const query::CompareResult& r);
QueryResult explain_table(const query::ExplainResult& x);
QueryResult track_table(const query::TrackResult& t);
// Stable, descending by the third cell read back as a number (IEEE total order; a cell that is
// not a number counts as 0.0).
void sort_by_jsd_text(std::vector<std::vector<std::string>>& rows);
Result<QueryResult> exec_compare(const Database&, const QueryEngine&, const Statement::Compare&);
Result<QueryResult> exec_compare_across(const Database&, const QueryEngine&,
                                        const Statement::CompareAcross&);
Result<QueryResult> exec_explain(const Database&, const QueryEngine&, const Statement::Explain&);
Result<QueryResult> exec_track(const Database&, const QueryEngine&, const Statement::Track&);

// executor_show.cpp
Result<QueryResult> exec_show(const Database&, const Statement::Show&);
Result<QueryResult> exec_rank(const Database&, const Statement::Rank&);
Result<QueryResult> exec_nearest(const Database&, const QueryEngine&, const Statement::Nearest&);

// executor_info.cpp
// "strong" above 0.3, "moderate" above 0.1, else "weak" (NaN included).
std::string strength_label(double mi);
Result<QueryResult> exec_mi(const Database&, const QueryEngine&, const Statement::Mi&);
Result<QueryResult> exec_cmi(const Database&, const QueryEngine&, const Statement::Cmi&);
Result<QueryResult> exec_correlations(const Database&, const QueryEngine&,
                                      const Statement::Correlations&);
Result<QueryResult> exec_pairwise(const Database&, const QueryEngine&, const Statement::Pairwise&);

// executor_admin.cpp
Result<QueryResult> exec_export(const Database&, const QueryEngine&, const Statement::Export&);
// Wraps `table` once per level, innermost level first (true: JSON, false: CSV), into the
// single-cell "Output" table; fails once a level's text would exceed `max_bytes`.
Result<QueryResult> wrap_exports(QueryResult table, const std::vector<bool>& json_levels,
                                 std::size_t max_bytes);
QueryResult exec_stats(const Database&);
QueryResult exec_schema(const Database&);
QueryResult exec_dimensions(const Database&, const Statement::Dimensions&);

// Joins text pieces into one string (also sidesteps a false -Wrestrict in GCC 12 that
// `"literal" + std::string` chains trigger at -O3).
template <class... Parts>
std::string concat(const Parts&... parts) {
  std::string out;
  out.reserve((std::string_view(parts).size() + ...));
  (out.append(std::string_view(parts)), ...);
  return out;
}

// Sets `name` to one value per item, read by `field` (a member pointer or a callable): a list of
// texts when the field is text, else a list of numbers.
template <class Items, class Field>
void set_column(ResultNumbers& n, std::string_view name, const Items& items, Field field) {
  using Value = std::remove_cvref_t<std::invoke_result_t<Field&, decltype(*std::begin(items))>>;
  if constexpr (std::is_convertible_v<const Value&, std::string_view>) {
    std::vector<std::string> column;
    column.reserve(std::size(items));
    for (const auto& item : items) column.emplace_back(std::invoke(field, item));
    n.set(name, std::move(column));
  } else {
    std::vector<double> column;
    column.reserve(std::size(items));
    for (const auto& item : items) column.push_back(static_cast<double>(std::invoke(field, item)));
    n.set(name, std::move(column));
  }
}

// A bar of "#" repeated floor(x) times; none for NaN or x below 1, at most `cap` characters
// (a share or an entropy read from a damaged file must not make a huge cell).
std::string hash_bar(double x, std::size_t cap);

}  // namespace vorn::sql::detail
