/*
 * Runs a parsed statement by visiting its node and dispatching each alternative to the matching
 * exec_ function of the detail namespace. It then stamps the statement's kind name on a successful
 * result. The DimRef builders forward to the query templates, and build_dim_key turns the same
 * refs into a dimension key. hash_bar draws a bar of '#' characters for a number.
 */
#include "sql/executor.h"

#include <cmath>
#include <utility>

#include "query/reference.h"
#include "sql/executor_internal.h"

namespace vorn::sql {

// Primary first, then filters in order: region:north with a filter year:2024 gives
// "region:north/year:2024".
std::string build_ref_string(const DimRef& primary, const std::vector<DimRef>& filters) {
  return query::build_ref_string(primary, filters);
}

// Yields the same reference as parsing build_ref_string's text, without writing it. A "/" in a
// dimension or value still splits, just as it would in the text.
Result<query::QueryReference> build_reference(const DimRef& primary,
                                              const std::vector<DimRef>& filters) {
  return query::build_reference(primary, filters);
}

core::DimensionKey build_dim_key(const DimRef& primary, const std::vector<DimRef>& filters) {
  std::vector<std::pair<std::string, std::string>> pairs;
  // Room for every filter plus the primary, so the pushes below never reallocate.
  pairs.reserve(filters.size() + 1);
  pairs.emplace_back(primary.dimension, primary.value);
  for (const auto& f : filters) pairs.emplace_back(f.dimension, f.value);
  return core::dimension_key_from_pairs(std::move(pairs));
}

Result<QueryResult> execute(const storage::Database& database, const query::QueryEngine& engine,
                            const Statement& statement) {
  using namespace detail;
  using S = Statement;
  // std::visit needs a call operator for every alternative of statement.node. A new statement kind
  // therefore fails to compile until it is added here and in statement_kind.
  struct Dispatch {
    const Database& db;
    const QueryEngine& engine;
    Result<QueryResult> operator()(const S::Compare& s) const {
      return exec_compare(db, engine, s);
    }
    Result<QueryResult> operator()(const S::CompareAcross& s) const {
      return exec_compare_across(db, engine, s);
    }
    Result<QueryResult> operator()(const S::Explain& s) const {
      return exec_explain(db, engine, s);
    }
    Result<QueryResult> operator()(const S::Track& s) const { return exec_track(db, engine, s); }
    Result<QueryResult> operator()(const S::Show& s) const { return exec_show(db, s); }
    Result<QueryResult> operator()(const S::Rank& s) const { return exec_rank(db, s); }
    Result<QueryResult> operator()(const S::Nearest& s) const {
      return exec_nearest(db, engine, s);
    }
    Result<QueryResult> operator()(const S::Mi& s) const { return exec_mi(db, engine, s); }
    Result<QueryResult> operator()(const S::Cmi& s) const { return exec_cmi(db, engine, s); }
    Result<QueryResult> operator()(const S::Correlations& s) const {
      return exec_correlations(db, engine, s);
    }
    Result<QueryResult> operator()(const S::Pairwise& s) const {
      return exec_pairwise(db, engine, s);
    }
    Result<QueryResult> operator()(const S::Export& s) const { return exec_export(db, engine, s); }
    // Stats and Schema carry nothing the dispatch passes on; they, Show, Rank and Dimensions run
    // without the engine.
    Result<QueryResult> operator()(const S::Stats&) const { return exec_stats(db); }
    Result<QueryResult> operator()(const S::Schema&) const { return exec_schema(db); }
    Result<QueryResult> operator()(const S::Dimensions& s) const { return exec_dimensions(db, s); }
  };
  Result<QueryResult> result = std::visit(Dispatch{database, engine}, statement.node);
  // Stamped only on success and after the exec_ function returns, so it replaces any kind that
  // function set; a failure passes through unchanged.
  if (result) result->numbers.kind = statement_kind(statement);
  return result;
}

// Returns views of string literals, so they stay valid for the whole program.
std::string_view statement_kind(const Statement& statement) {
  using S = Statement;
  struct Name {
    std::string_view operator()(const S::Compare&) const { return "compare"; }
    std::string_view operator()(const S::CompareAcross&) const { return "compare_across"; }
    std::string_view operator()(const S::Explain&) const { return "explain"; }
    std::string_view operator()(const S::Track&) const { return "track"; }
    std::string_view operator()(const S::Show&) const { return "show"; }
    std::string_view operator()(const S::Rank&) const { return "rank"; }
    std::string_view operator()(const S::Nearest&) const { return "nearest"; }
    std::string_view operator()(const S::Mi&) const { return "mi"; }
    std::string_view operator()(const S::Cmi&) const { return "cmi"; }
    std::string_view operator()(const S::Correlations&) const { return "correlations"; }
    std::string_view operator()(const S::Pairwise&) const { return "pairwise"; }
    std::string_view operator()(const S::Export&) const { return "export"; }
    std::string_view operator()(const S::Stats&) const { return "stats"; }
    std::string_view operator()(const S::Schema&) const { return "schema"; }
    std::string_view operator()(const S::Dimensions&) const { return "dimensions"; }
  };
  return std::visit(Name{}, statement.node);
}

namespace detail {

// Returns floor(x) '#' characters, capped at cap: 3.7 gives "###", and 250 with cap 40 gives 40.
// The negated test also sends NaN and anything below 1 to the empty string.
std::string hash_bar(double x, std::size_t cap) {
  if (!(x >= 1.0)) return {};
  const double n = std::floor(x);
  // Comparing as doubles before converting keeps a huge or infinite x from overflowing size_t.
  return std::string(n >= static_cast<double>(cap) ? cap : static_cast<std::size_t>(n), '#');
}

}  // namespace detail
}  // namespace vorn::sql
