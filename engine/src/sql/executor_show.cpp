// SHOW, RANK and NEAREST: one stored slice at a time.
#include <algorithm>
#include <compare>
#include <limits>
#include <memory>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>

#include "core/ascii.h"
#include "query/planner.h"
#include "query/reference.h"
#include "sql/executor_internal.h"
#include "sql/number_format.h"
#include "sql/upper_case.h"

namespace vorn::sql::detail {
namespace {

// The bar's length argument is p * 40; for example, a share of 0.25 passes 10.0, and a share of 1
// reaches the cap of 40.
constexpr double kShowBarScale = 40.0;
// RANK bars take 8 units per bit; for example, 2.5 bits passes 20.0.
constexpr double kRankBarScale = 8.0;
// A share is at most 1 and an entropy at most 64 bits (2^64 categories), so no sound value
// needs a longer bar.
constexpr std::size_t kShowBarCap = 40;
// 512 is the 64-bit ceiling times the rank scale of 8.
constexpr std::size_t kRankBarCap = 512;

// std::strong_order is the IEEE total order, so NaNs and signed zeros get fixed places and sorts
// stay well defined even when a value is NaN.
bool greater_total(double a, double b) {
  return std::strong_order(a, b) == std::strong_ordering::greater;
}
bool less_total(double a, double b) {
  return std::strong_order(a, b) == std::strong_ordering::less;
}

// A zero total yields share 0 instead of a 0/0 NaN; for example, a count of 3 out of 12 gives
// 0.25.
double share(std::uint64_t count, std::uint64_t total) {
  return total == 0 ? 0.0 : static_cast<double>(count) / static_cast<double>(total);
}

// The count is padded to six characters, then the probability with four decimals, then its bar,
// joined by two spaces.
std::string count_cell(std::uint64_t count, double p) {
  return concat(format_integer_w6(count), "  ", format_fixed(p, 4), "  ",
                hash_bar(p * kShowBarScale, kShowBarCap));
}

// One shown row with the numbers behind it; `lower` and `upper` are NaN for a category.
struct ShareRow {
  double p = 0.0;
  std::uint64_t count = 0;
  double lower = 0.0;
  double upper = 0.0;
  std::vector<std::string> cells;
};
using ShareRows = std::vector<ShareRow>;

// Builds one row per histogram bin or category in stored order, each with a label cell and a count
// cell.
ShareRows detail_rows(const core::DistributionRepr& repr) {
  ShareRows rows;
  if (const auto* h = std::get_if<core::Histogram>(&repr)) {
    const std::size_t n = h->bin_counts.size();
    // Bins have equal width; for example, min 0, max 10 and 4 bins give width 2.5 and the labels
    // [0.00, 2.50) through [7.50, 10.00). No bins yields no rows.
    const double w = n == 0 ? 0.0 : (h->max - h->min) / static_cast<double>(n);
    rows.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
      const double lo = h->min + static_cast<double>(i) * w;
      const double hi = lo + w;
      // The share is taken against total_count, not against the sum of the bins.
      const double p = share(h->bin_counts[i], h->total_count);
      rows.push_back({p,
                      h->bin_counts[i],
                      lo,
                      hi,
                      {concat("[", format_fixed(lo, 2), ", ", format_fixed(hi, 2), ")"),
                       count_cell(h->bin_counts[i], p)}});
    }
  } else {
    const auto& c = std::get<core::CategoryCounts>(repr);
    // Pairs names with counts only up to the shorter list, so any extra entries in the longer one
    // are not shown.
    const std::size_t n = std::min(c.categories.size(), c.counts.size());
    rows.reserve(n);
    constexpr double kNone = std::numeric_limits<double>::quiet_NaN();
    for (std::size_t i = 0; i < n; ++i) {
      const double p = share(c.counts[i], c.total_count);
      rows.push_back({p, c.counts[i], kNone, kNone, {c.categories[i], count_cell(c.counts[i], p)}});
    }
  }
  return rows;
}

}  // namespace

// Shows only the object stored under exactly the key built from the reference plus the filters;
// nothing is summed. A missing index entry and an id that resolves to no object both report
// NotFound.
Result<QueryResult> exec_show(const Database& db, const Statement::Show& s) {
  const core::DimensionKey key = build_dim_key(s.reference, s.filters);
  const auto id = db.index().get(s.variable, key);
  const core::DistributionObject* d = id ? db.distribution_by_id(*id) : nullptr;
  if (d == nullptr) return fail(ErrorCode::NotFound, "distribution not found");

  // Four fixed rows come first (entropy, samples, version and a blank separator), then the detail
  // rows.
  QueryResult out{{"Category/Bin", "Count / Prob"}, {}};
  out.rows = {
      {"Entropy", format_bits(d->entropy)},
      {"Samples", format_integer(d->sample_count)},
      {"Version", format_integer(d->version)},
      {"", ""},
  };

  ShareRows rows = detail_rows(d->repr);
  const auto by_share_desc = [](const auto& a, const auto& b) { return greater_total(a.p, b.p); };
  std::optional<std::uint64_t> keep;
  if (s.top) {
    std::stable_sort(rows.begin(), rows.end(), by_share_desc);
    keep = s.top;
  } else if (s.bottom) {
    // Descending first, then ascending, so equal shares keep their stored order both ways.
    std::stable_sort(rows.begin(), rows.end(), by_share_desc);
    std::stable_sort(rows.begin(), rows.end(),
                     [](const auto& a, const auto& b) { return less_total(a.p, b.p); });
    keep = s.bottom;
  }
  // A limit larger than the row count keeps every row; without TOP or BOTTOM the rows stay in
  // stored order.
  if (keep && *keep < rows.size()) rows.resize(static_cast<std::size_t>(*keep));
  // The number columns are read from the rows after sorting and trimming, so they line up with the
  // shown detail rows and exclude the four summary rows.
  ResultNumbers& n = out.numbers;
  n.set("variable", s.variable);
  n.set("representation",
        std::holds_alternative<core::Histogram>(d->repr) ? "histogram" : "categorical");
  n.set("entropy", d->entropy);
  n.set("samples", static_cast<double>(d->sample_count));
  // The label is the first cell: a bin's range text or a category name.
  set_column(n, "labels", rows,
             [](const ShareRow& r) -> const std::string& { return r.cells.front(); });
  set_column(n, "counts", rows, &ShareRow::count);
  set_column(n, "probabilities", rows, &ShareRow::p);
  set_column(n, "lower", rows, &ShareRow::lower);
  set_column(n, "upper", rows, &ShareRow::upper);
  // The cells are moved out only after set_column has read the labels from them; moving them
  // earlier would empty those labels.
  for (auto& r : rows) out.rows.push_back(std::move(r.cells));
  return out;
}

// Groups the variable's objects that match every filter by their value of the dimension, gives
// each value one entropy, and lists the values by descending entropy.
Result<QueryResult> exec_rank(const Database& db, const Statement::Rank& s) {
  struct Entry {
    const std::string* value;
    double entropy;
    std::uint64_t samples;
  };
  // The objects inside the filters grouped by their value of the dimension, values in the
  // storage order of their first object: one pass, however many values there are.
  std::vector<std::pair<const std::string*, std::vector<std::size_t>>> groups;
  std::unordered_map<std::string_view, std::size_t> group_of;
  const auto& all = db.data().distributions;
  for (std::size_t pos : db.positions_of_variable(s.variable)) {
    // Positions outside the stored list, or pointing at another variable's object, are skipped.
    if (pos >= all.size()) continue;
    const core::DistributionObject& d = all[pos];
    if (d.variable != s.variable) continue;
    const auto& key = d.dimension_key;
    // A filter matches only when the object's key has that dimension with exactly that value; with
    // no filters every object matches.
    const bool matches = std::all_of(s.filters.begin(), s.filters.end(), [&](const DimRef& f) {
      const auto it = key.find(f.dimension);
      return it != key.end() && it->second == f.value;
    });
    const auto it = key.find(s.dimension);
    // Objects whose key lacks the ranked dimension belong to no group.
    if (!matches || it == key.end()) continue;
    // The map's string_view and the stored pointer both refer to the value string inside the
    // database's object, so they stay valid only while the data is unchanged during this call.
    const auto [g, added] = group_of.try_emplace(it->second, groups.size());
    if (added) groups.push_back({&it->second, {}});
    groups[g->second].second.push_back(pos);
  }
  // One row per value, its slice resolved as a comparison resolves it: the object keyed exactly
  // by the value and the filters, or else the sum of the objects inside.
  std::vector<Entry> entries;
  entries.reserve(groups.size());
  for (auto& [value, positions] : groups) {
    const core::DimensionKey slice = build_dim_key(DimRef{s.dimension, *value}, s.filters);
    const auto id = db.index().get(s.variable, slice);
    const core::DistributionObject* exact = id ? db.distribution_by_id(*id) : nullptr;
    // The indexed object is used only when its variable and key equal the slice exactly.
    if (exact != nullptr && exact->variable == s.variable && exact->dimension_key == slice) {
      entries.push_back({value, exact->entropy, exact->sample_count});
      continue;
    }
    // Otherwise the group's positions are moved into the plan and summed, so the group's position
    // list is empty afterwards.
    const core::DistributionObject summed = query::materialize(
        db, query::SlicePlan{
                false, std::make_shared<const std::vector<std::size_t>>(std::move(positions))});
    entries.push_back({value, summed.entropy, summed.sample_count});
  }
  // Higher entropy comes first; equal entropies keep the order in which their values were first
  // met in storage.
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    return greater_total(a.entropy, b.entropy);
  });

  QueryResult out{{s.dimension, "Entropy", "Samples", ""}, {}};
  out.rows.reserve(entries.size());
  std::vector<std::string> labels;
  std::vector<double> entropies, samples;
  for (const auto& e : entries) {
    out.rows.push_back({*e.value, format_bits(e.entropy), format_integer(e.samples),
                        hash_bar(e.entropy * kRankBarScale, kRankBarCap)});
    labels.push_back(*e.value);
    entropies.push_back(e.entropy);
    samples.push_back(static_cast<double>(e.samples));
  }
  out.numbers.set("variable", s.variable);
  out.numbers.set("dimension", s.dimension);
  out.numbers.set("labels", std::move(labels));
  out.numbers.set("entropy", std::move(entropies));
  out.numbers.set("samples", std::move(samples));
  return out;
}

// Ranks the other values of the dimension by their distance from the reference, measured by the
// engine's comparison.
Result<QueryResult> exec_nearest(const Database& db, const QueryEngine& engine,
                                 const Statement::Nearest& s) {
  VORN_ASSIGN_OR_RETURN(const query::QueryReference ref, build_reference(s.reference));
  std::string variable;
  // The variable comes from the statement, else from the reference, else from the schema's first
  // variable; with none of these the statement fails with a Schema error.
  if (s.variable) {
    variable = *s.variable;
  } else if (ref.variable) {
    variable = *ref.variable;
  } else if (!db.meta().schema.variables.empty()) {
    variable = db.meta().schema.variables.front().name;
  } else {
    return fail(ErrorCode::Schema, "no variable in schema");
  }

  // The metric name is matched ignoring ASCII case, and any name other than psi or hellinger
  // selects JSD.
  const bool psi = core::equals_ignoring_ascii_case(s.metric, "psi");
  const bool hellinger = core::equals_ignoring_ascii_case(s.metric, "hellinger");

  std::vector<std::pair<std::string, double>> found;
  for (const std::string& v : db.dimension_values(s.dimension)) {
    // Skips any value whose text equals the reference's value.
    if (v == s.reference.value) continue;
    VORN_ASSIGN_OR_RETURN(const query::QueryReference other,
                          build_reference(DimRef{s.dimension, v}));
    // Any failed comparison aborts the whole statement with that comparison's error.
    VORN_ASSIGN_OR_RETURN(const query::CompareResult r, engine.compare(db, ref, other, variable));
    found.emplace_back(v, psi ? r.psi : hellinger ? r.hellinger : r.jsd);
  }
  // Smallest distance first; equal distances keep the order of dimension_values.
  std::stable_sort(found.begin(), found.end(),
                   [](const auto& a, const auto& b) { return less_total(a.second, b.second); });
  // LIMIT counts rows kept: LIMIT 0 keeps none, and a limit above the count keeps all.
  if (s.limit < found.size()) found.resize(static_cast<std::size_t>(s.limit));

  // The variable measured is shown, as it may come from the schema rather than the statement.
  QueryResult out{{s.dimension, to_upper(s.metric), "Variable"}, {}};
  out.rows.reserve(found.size());
  std::vector<std::string> labels;
  std::vector<double> distances;
  for (auto& [v, distance] : found) {
    // Distances are printed with six decimals.
    out.rows.push_back({v, format_fixed(distance, 6), variable});
    labels.push_back(std::move(v));
    distances.push_back(distance);
  }
  out.numbers.set("variable", variable);
  out.numbers.set("dimension", s.dimension);
  out.numbers.set("metric", to_upper(s.metric));
  out.numbers.set("labels", std::move(labels));
  out.numbers.set("distance", std::move(distances));
  return out;
}

}  // namespace vorn::sql::detail
