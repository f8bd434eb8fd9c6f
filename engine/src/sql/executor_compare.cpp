// COMPARE ... BETWEEN, COMPARE ... ACROSS, EXPLAIN and TRACK.
#include <algorithm>
#include <array>
#include <charconv>
#include <compare>
#include <cstddef>
#include <limits>
#include <map>
#include <memory>
#include <variant>

#include "query/planner.h"
#include "query/reference.h"
#include "query/track.h"
#include "sql/executor_internal.h"
#include "sql/number_format.h"

namespace vorn::sql::detail {
namespace {

// At most this many category shifts become Top Movers rows in compare_table, taken from the front
// of the engine's list; the numbers still carry every shift.
constexpr std::size_t kTopMovers = 10;
// At most this many shifts are shown under each variable in explain_table, taken from the front of
// that variable's list.
constexpr std::size_t kShiftsPerVariable = 5;
// A drift strictly above this gets the " ← shift" marker in track_table: 0.0712 is marked, while
// 0.05 itself is not.
constexpr double kShiftMarkerThreshold = 0.05;

// The two sample counts of a comparison, side A first, joined by " vs ".
std::string samples_text(const query::CompareResult& r) {
  return concat(format_integer(r.samples_a), " vs ", format_integer(r.samples_b));
}

// A cell read back as a number; text that is not entirely a number counts as 0.0.
double read_back(const std::string& cell) {
  double x = 0.0;
  // from_chars neither skips whitespace nor stops the caller at trailing text, so the end check
  // below does that job: "0.120000" reads as 0.12, while "N/A" and "0.0712 ← shift" both give 0.0.
  const auto [end, ec] = std::from_chars(cell.data(), cell.data() + cell.size(), x);
  if (ec != std::errc() || end != cell.data() + cell.size()) return 0.0;
  return x;
}

// Every category shift, not only the ones shown.
void set_shifts(ResultNumbers& n, const std::vector<query::CategoryShift>& shifts) {
  using Shift = query::CategoryShift;
  // Parallel lists: index k of each column describes the same shift, in the engine's order.
  set_column(n, "shift_categories", shifts, &Shift::category);
  set_column(n, "shift", shifts, &Shift::shift);
  set_column(n, "shift_p_a", shifts, &Shift::p_a);
  set_column(n, "shift_p_b", shifts, &Shift::p_b);
  set_column(n, "shift_contribution", shifts, &Shift::contribution);
}

// The counts of one side under `prefix` ("a" or "b"): bin edges for a histogram, category names
// for category counts (unknown labels counted last, as "(unknown)", when there are any).
void set_side(ResultNumbers& n, std::string_view prefix, const core::DistributionRepr& repr) {
  std::vector<double> counts;
  if (const auto* h = std::get_if<core::Histogram>(&repr)) {
    const std::size_t bins = h->bin_counts.size();
    // The bins are taken as equal-width between min and max, giving bins + 1 edges. For example,
    // min 0, max 10 and 4 bins give a width of 2.5 and edges 0, 2.5, 5, 7.5, 10. With no bins the
    // width is 0 and the only edge is min.
    const double w = bins == 0 ? 0.0 : (h->max - h->min) / static_cast<double>(bins);
    std::vector<double> edges;
    for (std::size_t i = 0; i <= bins; ++i) edges.push_back(h->min + static_cast<double>(i) * w);
    for (std::uint64_t c : h->bin_counts) counts.push_back(static_cast<double>(c));
    n.set(concat("edges_", prefix), std::move(edges));
  } else {
    const auto& c = std::get<core::CategoryCounts>(repr);
    // Names are cut to the shorter of the two lists, so each name is paired with its count by
    // index and counts[i] is never read past its end.
    std::vector<std::string> names(
        c.categories.begin(), c.categories.begin() + static_cast<std::ptrdiff_t>(std::min(
                                                         c.categories.size(), c.counts.size())));
    for (std::size_t i = 0; i < names.size(); ++i)
      counts.push_back(static_cast<double>(c.counts[i]));
    // Appending the name and the count together keeps both lists the same length; a zero unknown
    // count adds no row.
    if (c.unknown_count > 0) {
      names.emplace_back("(unknown)");
      counts.push_back(static_cast<double>(c.unknown_count));
    }
    n.set(concat("categories_", prefix), std::move(names));
  }
  // Set for both kinds, so a reader can always find counts_a and counts_b, with either edges_ or
  // categories_ beside them.
  n.set(concat("counts_", prefix), std::move(counts));
}

// One side of a comparison: the stored object itself, or the roll-up the comparison has just
// summed and cached (summed again only when the cache has already let it go).
Result<std::shared_ptr<const core::DistributionObject>> compared_side(
    const Database& db, const QueryEngine& engine, const std::string& variable,
    const core::DimensionKey& slice) {
  // Planning reads the cache's postings, so it finds the same positions the comparison just used.
  query::QueryCache& cache = engine.cache();
  VORN_ASSIGN_OR_RETURN(const query::SlicePlan plan,
                        query::plan_slice(db, variable, slice, &cache.postings()));
  const query::SideState state = query::side_state(db, plan, slice);
  // No roll-up means the side is the stored object at the plan's first position. The aliasing
  // constructor with an empty owner gives a pointer that never deletes it.
  if (!state.rollup) {
    // Not owned: the stored object outlives the table being built.
    return std::shared_ptr<const core::DistributionObject>(
        std::shared_ptr<const core::DistributionObject>(),
        &db.data().distributions[plan.positions->front()]);
  }
  // A hit returns the sum the comparison cached. On a miss (the entry was evicted), the side is
  // summed again and put back, so the next lookup hits.
  query::RollUpKey key{state.id, *state.rollup};
  if (auto merged = cache.rollups().get(key)) return merged;
  auto merged = std::make_shared<const core::DistributionObject>(query::materialize(db, plan));
  cache.rollups().put(std::move(key), merged);
  return merged;
}

}  // namespace

// Each metric appears twice: as rounded text in a row, and unrounded in numbers under a snake_case
// name. Wasserstein appears in both places only when the engine supplied it.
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
  ResultNumbers& numbers = out.numbers;
  numbers.set("jsd", r.jsd);
  numbers.set("psi", r.psi);
  numbers.set("hellinger", r.hellinger);
  numbers.set("kl_a_to_b", r.kl_a_to_b);
  numbers.set("kl_b_to_a", r.kl_b_to_a);
  numbers.set("entropy_a", r.entropy_a);
  numbers.set("entropy_b", r.entropy_b);
  // Numbers hold doubles, so the integer counts are converted; the boolean below is stored as 1.0
  // or 0.0 for the same reason.
  numbers.set("samples_a", static_cast<double>(r.samples_a));
  numbers.set("samples_b", static_cast<double>(r.samples_b));
  numbers.set("ci_low", r.ci_low);
  numbers.set("ci_high", r.ci_high);
  numbers.set("sufficient_samples", r.sufficient_samples ? 1.0 : 0.0);
  if (r.wasserstein) numbers.set("wasserstein", *r.wasserstein);
  // Called before any rows are cut, so numbers keep all shifts even when only 10 are shown.
  set_shifts(numbers, r.top_shifts);
  if (!r.top_shifts.empty()) {
    // The blank row and heading are added only when there are shifts, keeping the metric rows
    // alone otherwise.
    out.rows.push_back({"", ""});
    out.rows.push_back({"--- Top Movers ---", ""});
    // For example, 25 shifts show 10 rows and 3 shifts show 3.
    const std::size_t n = std::min(kTopMovers, r.top_shifts.size());
    for (std::size_t i = 0; i < n; ++i) {
      const auto& m = r.top_shifts[i];
      // The category, its signed shift, the move from p_a to p_b, and its contribution, all in one
      // Value cell.
      out.rows.push_back({m.category, concat(format_signed_fixed(m.shift, 4), "  (",
                                             format_fixed(m.p_a, 3), " → ", format_fixed(m.p_b, 3),
                                             ")  contrib=", format_fixed(m.contribution, 4))});
    }
  }
  return out;
}

Result<QueryResult> exec_compare(const Database& db, const QueryEngine& engine,
                                 const Statement::Compare& s) {
  // Both sides carry the same filters and differ only in the primary; a reference that fails to
  // build ends the statement with that error before the engine is called.
  VORN_ASSIGN_OR_RETURN(const query::QueryReference ref_a, build_reference(s.left, s.filters));
  VORN_ASSIGN_OR_RETURN(const query::QueryReference ref_b, build_reference(s.right, s.filters));
  VORN_ASSIGN_OR_RETURN(const query::CompareResult r, engine.compare(db, ref_a, ref_b, s.variable));
  QueryResult out = compare_table(r);
  // The two sides as compared, for a picture of both; the comparison above found them, so a
  // failure here only leaves the counts out.
  auto a = compared_side(db, engine, s.variable, build_dim_key(s.left, s.filters));
  auto b = compared_side(db, engine, s.variable, build_dim_key(s.right, s.filters));
  ResultNumbers& n = out.numbers;
  n.set("variable", s.variable);
  // The references in their text form, so a reader can tell which side is which.
  n.set("a", build_ref_string(s.left, s.filters));
  n.set("b", build_ref_string(s.right, s.filters));
  // Counts are set only when both sides were found, so a picture never gets one side alone. The
  // representation is judged from side A.
  if (a && b) {
    n.set("representation",
          std::holds_alternative<core::Histogram>((*a)->repr) ? "histogram" : "categorical");
    set_side(n, "a", (*a)->repr);
    set_side(n, "b", (*b)->repr);
  }
  return out;
}

// Each key pairs the cell's value with the row's original index, so rows are moved only once,
// after sorting. strong_order gives doubles a total order, NaN included. Ties, such as every "N/A"
// row at 0.0, keep their original order through stable_sort. For example, cells "0.120000", "N/A"
// and "0.300000" sort to 0.3, 0.12, then N/A. A row with fewer than three cells counts as 0.0.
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
  // Each index appears exactly once in keys, so every row is moved out once and none twice.
  for (const auto& k : keys) sorted.push_back(std::move(rows[k.second]));
  rows = std::move(sorted);
}

Result<QueryResult> exec_compare_across(const Database& db, const QueryEngine& engine,
                                        const Statement::CompareAcross& s) {
  // A set gives sorted, unique values, so each unordered pair is formed once, with Value A the
  // earlier value: 4 values give 6 pairs, matching the reserve below.
  const std::set<std::string> value_set = db.dimension_values(s.dimension);
  const std::vector<std::string> values(value_set.begin(), value_set.end());
  // Fewer than two values leave no pair, so this is an error rather than an empty table.
  if (values.size() < 2) {
    return fail(
        ErrorCode::InvalidArgument,
        concat("dimension '", s.dimension, "' has fewer than 2 values for pairwise comparison"));
  }

  QueryResult out{{"Value A", "Value B", "JSD", "Hellinger", "PSI", "Samples"}, {}};
  // The measures behind each pair's row; the rows are sorted on their text below.
  constexpr double kNone = std::numeric_limits<double>::quiet_NaN();
  std::map<std::pair<std::string, std::string>, std::array<double, 3>> computed;
  out.rows.reserve(values.size() * (values.size() - 1) / 2);
  for (std::size_t i = 0; i < values.size(); ++i) {
    // Built once per outer value and reused for every partner; a failure is kept and only shows up
    // in that value's rows.
    const auto ref_a = build_reference(DimRef{s.dimension, values[i]}, s.filters);
    for (std::size_t j = i + 1; j < values.size(); ++j) {
      const auto ref_b = build_reference(DimRef{s.dimension, values[j]}, s.filters);
      // A pair that cannot be compared (a value that does not read as a reference included) is
      // shown, not fatal: the other pairs still mean something.
      const bool compared = ref_a && ref_b;
      // A reference error is turned into a failed compare result, so one branch below handles both
      // kinds of failure. The error text itself is dropped and the row shows N/A.
      auto r = compared ? engine.compare(db, *ref_a, *ref_b, s.variable)
                        : Result<query::CompareResult>(fail(ref_a ? ref_b.error() : ref_a.error()));
      if (r) {
        out.rows.push_back({values[i], values[j], format_fixed(r->jsd, 6),
                            format_fixed(r->hellinger, 6), format_fixed(r->psi, 6),
                            samples_text(*r)});
        // The values are unique, so every (A, B) key is written once.
        computed[{values[i], values[j]}] = {r->jsd, r->hellinger, r->psi};
      } else {
        out.rows.push_back({values[i], values[j], "N/A", "N/A", "N/A", "N/A"});
        // NaN stands for a failed pair's measures, keeping the number columns as long as the rows.
        computed[{values[i], values[j]}] = {kNone, kNone, kNone};
      }
    }
  }
  // Sorting moves rows away from the order of computed; the measures are found again below through
  // each row's first two cells.
  sort_by_jsd_text(out.rows);
  std::vector<const std::array<double, 3>*> measures;  // in the sorted rows' order
  measures.reserve(out.rows.size());
  // at() cannot miss: every row was inserted into computed under exactly these two cells.
  for (const auto& row : out.rows) measures.push_back(&computed.at({row[0], row[1]}));
  // Column readers for set_column: one reads a cell of a row, the other reads a measure through a
  // pointer.
  const auto cell = [](std::size_t i) {
    return [i](const std::vector<std::string>& row) -> const std::string& { return row[i]; };
  };
  const auto measure = [](std::size_t i) {
    return [i](const std::array<double, 3>* m) { return (*m)[i]; };
  };
  ResultNumbers& n = out.numbers;
  n.set("variable", s.variable);
  n.set("dimension", s.dimension);
  // Every column is read in the sorted order, so index k means the same pair in all five lists.
  set_column(n, "value_a", out.rows, cell(0));
  set_column(n, "value_b", out.rows, cell(1));
  set_column(n, "jsd", measures, measure(0));
  set_column(n, "hellinger", measures, measure(1));
  set_column(n, "psi", measures, measure(2));
  return out;
}

// A TOTAL row comes first, with its fraction fixed at "100.0%". Each variable row is then followed
// by up to 5 shift rows indented by two spaces.
QueryResult explain_table(const query::ExplainResult& x) {
  QueryResult out{{"Variable", "JSD", "Fraction", "H(A)", "H(B)"}, {}};
  out.rows.push_back({"TOTAL", format_fixed(x.total_jsd, 6), "100.0%", "", ""});
  for (const auto& c : x.contributions) {
    out.rows.push_back({c.variable, format_fixed(c.jsd, 6), format_percent(c.fraction),
                        format_fixed(c.entropy_a, 4), format_fixed(c.entropy_b, 4)});
    const std::size_t n = std::min(kShiftsPerVariable, c.shifts.size());
    for (std::size_t i = 0; i < n; ++i) {
      const auto& m = c.shifts[i];
      // Shift rows reuse the columns: the JSD column holds the signed shift, and the Fraction
      // column holds "contrib=…".
      out.rows.push_back({concat("  ", m.category), format_signed_fixed(m.shift, 4),
                          concat("contrib=", format_fixed(m.contribution, 4)), "", ""});
    }
  }
  // Every shift of every variable, not only the ones shown, each beside its variable.
  std::vector<std::pair<const std::string*, const query::CategoryShift*>> shifts;
  // The pointers point into x, which outlives every use of them here, because the columns are
  // copied out before returning.
  for (const auto& c : x.contributions) {
    for (const auto& m : c.shifts) shifts.emplace_back(&c.variable, &m);
  }
  using Part = query::VariableContribution;
  ResultNumbers& n = out.numbers;
  n.set("total_jsd", x.total_jsd);
  set_column(n, "variables", x.contributions, &Part::variable);
  set_column(n, "jsd", x.contributions, &Part::jsd);
  set_column(n, "fraction", x.contributions, &Part::fraction);
  set_column(n, "entropy_a", x.contributions, &Part::entropy_a);
  set_column(n, "entropy_b", x.contributions, &Part::entropy_b);
  // The four shift columns are parallel: index k in each refers to the same variable and shift.
  set_column(n, "shift_variables", shifts,
             [](const auto& vm) -> const std::string& { return *vm.first; });
  set_column(n, "shift_categories", shifts,
             [](const auto& vm) -> const std::string& { return vm.second->category; });
  set_column(n, "shift", shifts, [](const auto& vm) { return vm.second->shift; });
  set_column(n, "shift_contribution", shifts,
             [](const auto& vm) { return vm.second->contribution; });
  return out;
}

Result<QueryResult> exec_explain(const Database& db, const QueryEngine& engine,
                                 const Statement::Explain& s) {
  // Unlike COMPARE, these references carry no filters, only the primary of each side.
  VORN_ASSIGN_OR_RETURN(const query::QueryReference ref_a, build_reference(s.left));
  VORN_ASSIGN_OR_RETURN(const query::QueryReference ref_b, build_reference(s.right));
  VORN_ASSIGN_OR_RETURN(const query::ExplainResult x, engine.explain(db, ref_a, ref_b));
  return explain_table(x);
}

// Rows follow the labels. A label without an entropy shows 0.0000, and one without a drift shows
// "0.0000" with no marker.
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
  // Drift events follow after a blank row, one row per event.
  if (!t.events.empty()) {
    out.rows.push_back({"", "", ""});
    for (const auto& e : t.events) {
      out.rows.push_back(
          {concat(e.from, " → ", e.to), concat("JSD=", format_fixed(e.jsd, 4)), e.message});
    }
  }
  ResultNumbers& n = out.numbers;
  n.set("labels", t.labels);
  n.set("entropy", t.entropies);
  n.set("drift", t.drift);
  set_column(n, "samples", t.points, &query::TrackPoint::sample_count);
  // Set only when there is drift to derive a threshold from.
  if (!t.drift.empty()) n.set("threshold", query::drift_threshold(t.drift));
  set_column(n, "event_from", t.events, &query::DriftEvent::from);
  set_column(n, "event_to", t.events, &query::DriftEvent::to);
  set_column(n, "event_jsd", t.events, &query::DriftEvent::jsd);
  return out;
}

Result<QueryResult> exec_track(const Database& db, const QueryEngine& engine,
                               const Statement::Track& s) {
  // The reference is built segment by segment: a "variable" segment first, then the statement's
  // dimension. A segment that is rejected ends the statement with its error.
  query::QueryReference reference;
  VORN_TRY(query::add_reference_segment(reference, "variable", s.variable));
  VORN_TRY(query::add_reference_segment(reference, s.reference.dimension, s.reference.value));
  VORN_ASSIGN_OR_RETURN(const query::TrackResult t,
                        engine.track(db, reference, std::nullopt, std::nullopt, s.granularity));
  QueryResult out = track_table(t);
  // track_table sees only the engine result, so the variable name is added here.
  out.numbers.set("variable", s.variable);
  return out;
}

}  // namespace vorn::sql::detail
