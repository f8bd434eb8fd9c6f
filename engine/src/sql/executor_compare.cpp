// COMPARE ... BETWEEN, COMPARE ... ACROSS, EXPLAIN and TRACK.
#include <algorithm>
#include <charconv>
#include <compare>
#include <cstddef>

#include "query/reference.h"
#include "sql/executor_internal.h"
#include "sql/number_format.h"

namespace vorn::sql::detail {
namespace {

constexpr std::size_t kTopMovers = 10;
constexpr std::size_t kShiftsPerVariable = 5;
constexpr double kShiftMarkerThreshold = 0.05;

std::string samples_text(const query::CompareResult& r) {
  return concat(format_integer(r.samples_a), " vs ", format_integer(r.samples_b));
}

// A cell read back as a number; text that is not entirely a number counts as 0.0.
double read_back(const std::string& cell) {
  double x = 0.0;
  const auto [end, ec] = std::from_chars(cell.data(), cell.data() + cell.size(), x);
  if (ec != std::errc() || end != cell.data() + cell.size()) return 0.0;
  return x;
}

}  // namespace

QueryResult compare_table(const query::CompareResult& r) {
  QueryResult out{{"Metric", "Value"}, {}};
  out.rows = {
      {"JSD", format_fixed(r.jsd, 6)},
      {"PSI", format_fixed(r.psi, 6)},
      {"Hellinger", format_fixed(r.hellinger, 6)},
      {"KL(A→B)", format_fixed(r.kl_a_to_b, 6)},
      {"KL(B→A)", format_fixed(r.kl_b_to_a, 6)},
      {"Entropy(A)", format_bits(r.entropy_a)},
      {"Entropy(B)", format_bits(r.entropy_b)},
      {"Samples", samples_text(r)},
      {"95% CI", concat("[", format_fixed(r.ci_low, 4), ", ", format_fixed(r.ci_high, 4), "]")},
  };
  if (r.wasserstein) out.rows.push_back({"Wasserstein", format_fixed(*r.wasserstein, 6)});
  if (!r.top_shifts.empty()) {
    out.rows.push_back({"", ""});
    out.rows.push_back({"--- Top Movers ---", ""});
    const std::size_t n = std::min(kTopMovers, r.top_shifts.size());
    for (std::size_t i = 0; i < n; ++i) {
      const auto& m = r.top_shifts[i];
      out.rows.push_back(
          {m.category, concat(format_signed_fixed(m.shift, 4), "  (", format_fixed(m.p_a, 3),
                              " → ", format_fixed(m.p_b, 3),
                              ")  contrib=", format_fixed(m.contribution, 4))});
    }
  }
  return out;
}

Result<QueryResult> exec_compare(const Database& db, const QueryEngine& engine,
                                 const Statement::Compare& s) {
  VORN_ASSIGN_OR_RETURN(const query::QueryReference ref_a, build_reference(s.left, s.filters));
  VORN_ASSIGN_OR_RETURN(const query::QueryReference ref_b, build_reference(s.right, s.filters));
  VORN_ASSIGN_OR_RETURN(const query::CompareResult r, engine.compare(db, ref_a, ref_b, s.variable));
  return compare_table(r);
}

void sort_by_jsd_text(std::vector<std::vector<std::string>>& rows) {
  // Sorting on the shown text keeps the order consistent with what the user reads.
  std::vector<std::pair<double, std::size_t>> keys;
  keys.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    keys.emplace_back(rows[i].size() > 2 ? read_back(rows[i][2]) : 0.0, i);
  }
  std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) {
    return std::strong_order(a.first, b.first) == std::strong_ordering::greater;
  });
  std::vector<std::vector<std::string>> sorted;
  sorted.reserve(keys.size());
  for (const auto& k : keys) sorted.push_back(std::move(rows[k.second]));
  rows = std::move(sorted);
}

Result<QueryResult> exec_compare_across(const Database& db, const QueryEngine& engine,
                                        const Statement::CompareAcross& s) {
  const std::set<std::string> value_set = db.dimension_values(s.dimension);
  const std::vector<std::string> values(value_set.begin(), value_set.end());
  if (values.size() < 2) {
    return fail(ErrorCode::InvalidArgument,
                concat("dimension '", s.dimension,
                       "' has fewer than 2 values for pairwise comparison"));
  }

  QueryResult out{{"Value A", "Value B", "JSD", "Hellinger", "PSI", "Samples"}, {}};
  out.rows.reserve(values.size() * (values.size() - 1) / 2);
  for (std::size_t i = 0; i < values.size(); ++i) {
    const auto ref_a = build_reference(DimRef{s.dimension, values[i]}, s.filters);
    for (std::size_t j = i + 1; j < values.size(); ++j) {
      const auto ref_b = build_reference(DimRef{s.dimension, values[j]}, s.filters);
      // A pair that cannot be compared (a value that does not read as a reference included) is
      // shown, not fatal: the other pairs still mean something.
      const bool compared = ref_a && ref_b;
      auto r = compared ? engine.compare(db, *ref_a, *ref_b, s.variable)
                        : Result<query::CompareResult>(fail(ref_a ? ref_b.error() : ref_a.error()));
      if (r) {
        out.rows.push_back({values[i], values[j], format_fixed(r->jsd, 6),
                            format_fixed(r->hellinger, 6), format_fixed(r->psi, 6),
                            samples_text(*r)});
      } else {
        out.rows.push_back({values[i], values[j], "N/A", "N/A", "N/A", "N/A"});
      }
    }
  }
  sort_by_jsd_text(out.rows);
  return out;
}

QueryResult explain_table(const query::ExplainResult& x) {
  QueryResult out{{"Variable", "JSD", "Fraction", "H(A)", "H(B)"}, {}};
  out.rows.push_back({"TOTAL", format_fixed(x.total_jsd, 6), "100.0%", "", ""});
  for (const auto& c : x.contributions) {
    out.rows.push_back({c.variable, format_fixed(c.jsd, 6), format_percent(c.fraction),
                        format_fixed(c.entropy_a, 4), format_fixed(c.entropy_b, 4)});
    const std::size_t n = std::min(kShiftsPerVariable, c.shifts.size());
    for (std::size_t i = 0; i < n; ++i) {
      const auto& m = c.shifts[i];
      out.rows.push_back({concat("  ", m.category), format_signed_fixed(m.shift, 4),
                          concat("contrib=", format_fixed(m.contribution, 4)), "", ""});
    }
  }
  return out;
}

Result<QueryResult> exec_explain(const Database& db, const QueryEngine& engine,
                                 const Statement::Explain& s) {
  VORN_ASSIGN_OR_RETURN(const query::QueryReference ref_a, build_reference(s.left));
  VORN_ASSIGN_OR_RETURN(const query::QueryReference ref_b, build_reference(s.right));
  VORN_ASSIGN_OR_RETURN(const query::ExplainResult x, engine.explain(db, ref_a, ref_b));
  return explain_table(x);
}

QueryResult track_table(const query::TrackResult& t) {
  QueryResult out{{"Time", "Entropy", "Drift (JSD)"}, {}};
  for (std::size_t i = 0; i < t.labels.size(); ++i) {
    const double entropy = i < t.entropies.size() ? t.entropies[i] : 0.0;
    std::string drift = "0.0000";
    if (i < t.drift.size()) {
      drift = format_fixed(t.drift[i], 4);
      if (t.drift[i] > kShiftMarkerThreshold) drift += " ← shift";
    }
    out.rows.push_back({t.labels[i], format_fixed(entropy, 4), std::move(drift)});
  }
  if (!t.events.empty()) {
    out.rows.push_back({"", "", ""});
    for (const auto& e : t.events) {
      out.rows.push_back(
          {concat(e.from, " → ", e.to), concat("JSD=", format_fixed(e.jsd, 4)), e.message});
    }
  }
  return out;
}

Result<QueryResult> exec_track(const Database& db, const QueryEngine& engine,
                               const Statement::Track& s) {
  query::QueryReference reference;
  VORN_TRY(query::add_reference_segment(reference, "variable", s.variable));
  VORN_TRY(query::add_reference_segment(reference, s.reference.dimension, s.reference.value));
  VORN_ASSIGN_OR_RETURN(const query::TrackResult t,
                        engine.track(db, reference, std::nullopt, std::nullopt, s.granularity));
  return track_table(t);
}

}  // namespace vorn::sql::detail
