// MI, CMI, CORRELATIONS and PAIRWISE: dependence between variables and divergence matrices.
#include <limits>
#include <vector>

#include "math/cramers_v.h"
#include "math/mutual_info.h"
#include "query/mutual_info.h"
#include "sql/executor_internal.h"
#include "sql/number_format.h"

namespace vorn::sql::detail {
// Both tests are strict: exactly 0.3 is "moderate" and exactly 0.1 is "weak"; 0.25 gives
// "moderate".
std::string strength_label(double mi) {
  if (mi > 0.3) return "strong";
  if (mi > 0.1) return "moderate";
  return "weak";
}

Result<QueryResult> exec_mi(const Database& db, const QueryEngine& engine, const Statement::Mi& s) {
  VORN_ASSIGN_OR_RETURN(const query::QueryReference ref, build_reference(s.reference));
  // Any failure, whether building the reference or in the engine, returns only the error.
  VORN_ASSIGN_OR_RETURN(const double mi, engine.mutual_info(db, s.var_a, s.var_b, ref));

  // The MI row comes first and Strength always comes last; the derived rows in between appear only
  // when the joint is found.
  QueryResult out{{"Metric", "Value"}, {{"MI", format_bits(mi)}}};
  // The engine may have read the reference differently (a "variable:" segment), so a missing
  // joint here only drops the derived rows.
  const core::DimensionKey key =
      core::dimension_key_from_pairs({{s.reference.dimension, s.reference.value}});
  // The joint is looked up directly in the database under a key made from the single reference
  // pair, without going through the engine.
  if (const auto* joint = db.get_joint_distribution(s.var_a, s.var_b, key)) {
    // NMI, Cramér's V and the sample count all come from this one count table, so they describe
    // the same samples.
    const query::JointTable t = query::joint_count_table(joint->repr);
    out.rows.push_back(
        {"NMI", format_fixed(math::normalized_mutual_information(t.counts, t.total), 4)});
    out.rows.push_back({"Cramér's V", format_fixed(math::cramers_v(t.counts, t.total), 4)});
    out.rows.push_back({"Samples", format_integer(t.total)});
  }
  out.rows.push_back({"Strength", strength_label(mi)});
  // Only MI goes into numbers; the derived measures exist only as text.
  out.numbers.set("mi", mi);
  return out;
}

Result<QueryResult> exec_cmi(const Database& db, const QueryEngine& engine,
                             const Statement::Cmi& s) {
  VORN_ASSIGN_OR_RETURN(const query::CondMutualInfoResult r,
                        engine.conditional_mutual_info(db, s.var_a, s.var_b, s.given));
  // The first column is named after the conditioning variable. Three summary rows (CMI, total
  // samples, and a blank) come before the per-value rows, which is what the + 3 in the reserve
  // counts.
  QueryResult out{{s.given, "MI", "NMI", "Samples"}, {}};
  out.rows.reserve(r.per_value.size() + 3);
  out.rows.push_back({"CMI", format_bits(r.cmi), "", ""});
  out.rows.push_back({"Total samples", format_integer(r.total_samples), "", ""});
  out.rows.push_back({"", "", "", ""});
  for (const auto& e : r.per_value) {
    // Per value: MI to four decimals, NMI as a percent, and that value's sample count.
    out.rows.push_back(
        {e.value, format_fixed(e.mi, 4), format_percent(e.nmi), format_integer(e.samples)});
  }
  return out;
}

Result<QueryResult> exec_correlations(const Database& db, const QueryEngine& engine,
                                      const Statement::Correlations& s) {
  VORN_ASSIGN_OR_RETURN(const query::CorrelationReport report,
                        engine.discover_correlations(db, s.over, s.limit));
  QueryResult out{{"Pair", "Dim", "MI", "NMI", "Cramér's V", "Samples"}, {}};
  out.rows.reserve(report.correlations.size());
  for (const auto& p : report.correlations) {
    // A pair with no slice shows "all".
    out.rows.push_back({concat(p.variable_a, " × ", p.variable_b), p.slice.value_or("all"),
                        format_fixed(p.mi, 4), format_percent(p.nmi), format_fixed(p.cramers_v, 4),
                        format_integer(p.samples)});
  }
  using Pair = query::VariablePairCorrelation;
  ResultNumbers& n = out.numbers;
  // Labels and slices are read from the row text, so they include the joined pair names and "all";
  // the numeric columns come from the report at full precision.
  set_column(n, "labels", out.rows, [](const auto& row) -> const std::string& { return row[0]; });
  set_column(n, "slices", out.rows, [](const auto& row) -> const std::string& { return row[1]; });
  set_column(n, "mi", report.correlations, &Pair::mi);
  set_column(n, "nmi", report.correlations, &Pair::nmi);
  set_column(n, "cramers_v", report.correlations, &Pair::cramers_v);
  set_column(n, "samples", report.correlations, &Pair::samples);
  return out;
}

Result<QueryResult> exec_pairwise(const Database& db, const QueryEngine& engine,
                                  const Statement::Pairwise& s) {
  VORN_ASSIGN_OR_RETURN(const query::PairwiseResult r,
                        engine.pairwise(db, s.dimension, s.variable, s.metric));
  // For n values the table is square: a header of an empty corner plus n labels, then n rows of a
  // label and n cells.
  QueryResult out;
  out.header.reserve(r.values.size() + 1);
  out.header.emplace_back();
  out.header.insert(out.header.end(), r.values.begin(), r.values.end());
  out.rows.reserve(r.values.size());
  for (std::size_t i = 0; i < r.values.size(); ++i) {
    std::vector<std::string> row{r.values[i]};
    row.reserve(r.values.size() + 1);
    for (std::size_t j = 0; j < r.values.size(); ++j) {
      // The engine promises a square matrix; a short one shows empty cells rather than crash.
      const bool has = i < r.matrix.size() && j < r.matrix[i].size();
      // The diagonal always shows "—", whatever the matrix holds there.
      row.push_back(i == j ? "—" : has ? format_fixed(r.matrix[i][j], 4) : "");
    }
    out.rows.push_back(std::move(row));
  }
  // Row-major, values × values; NaN where the engine's matrix is short.
  std::vector<double> matrix;
  // Entry (i, j) sits at i × n + j; for example, with 3 values, (1, 2) is index 5.
  matrix.reserve(r.values.size() * r.values.size());
  for (std::size_t i = 0; i < r.values.size(); ++i) {
    for (std::size_t j = 0; j < r.values.size(); ++j) {
      const bool has = i < r.matrix.size() && j < r.matrix[i].size();
      // Unlike the text, the diagonal here keeps the engine's value whenever the matrix has one.
      matrix.push_back(has ? r.matrix[i][j] : std::numeric_limits<double>::quiet_NaN());
    }
  }
  ResultNumbers& n = out.numbers;
  n.set("variable", s.variable);
  n.set("dimension", s.dimension);
  n.set("metric", s.metric);
  n.set("labels", r.values);
  // The labels give the order of both the rows and the columns of the matrix.
  n.set("matrix", std::move(matrix));
  return out;
}

}  // namespace vorn::sql::detail
