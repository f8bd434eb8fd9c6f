/*
 * Implements the counting rules of distributions: empty representations from variable definitions,
 * binning of continuous values, adding deltas, and recomputing the derived fields. A
 * DistributionObject is made from a repr and takes count deltas through apply_delta, which changes
 * only the counts. finalize then refreshes sample_count, entropy, version and the timestamp. Joint
 * objects are built from two definitions and take cell deltas, which raise sample_count directly.
 */
#include "core/distribution.h"

#include <chrono>
#include <cmath>

#include "core/numeric.h"

namespace vorn::core {
namespace {

// Without a range the histogram keeps the struct defaults of min 0 and max 1. It gets c.bins zero
// counts.
Histogram empty_histogram(const Continuous& c) {
  Histogram h;
  if (c.range) {
    h.min = c.range->first;
    h.max = c.range->second;
  }
  h.bin_counts.assign(c.bins, 0);
  return h;
}

}  // namespace

// Any definition that is not Continuous is Categorical. Its counts start at zero, one per
// category, aligned with the copied category list.
DistributionRepr repr_from_variable(const VariableDefinition& def) {
  if (const auto* c = std::get_if<Continuous>(&def.var_type)) return empty_histogram(*c);
  const auto& cat = std::get<Categorical>(def.var_type);
  CategoryCounts out;
  out.categories = cat.categories;
  out.counts.assign(cat.categories.size(), 0);
  return out;
}

std::uint64_t total_count(const DistributionRepr& repr) {
  return std::visit([](const auto& r) { return r.total_count; }, repr);
}

// Without a range, [0, 1) is used. For example, range [0, 10] with 5 bins gives width 2, so x =
// 7.3 floors (3.65) to bin 3. clamp_to_bin fits the floored index to the bin count.
std::optional<std::uint64_t> bin_index(const Continuous& def, double x) {
  if (def.bins == 0) return std::nullopt;
  const double lo = def.range ? def.range->first : 0.0;
  const double hi = def.range ? def.range->second : 1.0;
  const double w = (hi - lo) / static_cast<double>(def.bins);
  // Written as a negated comparison so a NaN width also yields no bin.
  if (!(w > 0.0)) return std::nullopt;
  return clamp_to_bin(std::floor((x - lo) / w), def.bins);
}

std::uint64_t now_unix_seconds() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  // A clock set before the epoch yields 0 instead of wrapping the unsigned result.
  return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
}

// sample_count is taken from the repr's total, so counts already present in the repr carry over.
DistributionObject DistributionObject::make(std::uint64_t id, std::string variable,
                                            SharedDimensionKey key, DistributionRepr repr) {
  DistributionObject d;
  d.id = id;
  d.variable = std::move(variable);
  d.dimension_key = std::move(key);
  d.sample_count = total_count(repr);
  d.repr = std::move(repr);
  d.entropy = 0.0;
  d.last_updated = now_unix_seconds();
  d.version = 1;
  return d;
}

// An entry whose index is past the bins or categories still adds to total_count; only the per-slot
// add is skipped.
void DistributionObject::apply_delta(const CountDelta& delta) {
  if (auto* h = std::get_if<Histogram>(&repr)) {
    const auto* hd = std::get_if<HistogramDelta>(&delta);
    if (hd == nullptr) return;
    for (const auto& [bin, count] : hd->bins) {
      if (bin < h->bin_counts.size()) h->bin_counts[bin] += count;
      h->total_count += count;
    }
    return;
  }
  auto& c = std::get<CategoryCounts>(repr);
  const auto* cd = std::get_if<CategoricalDelta>(&delta);
  if (cd == nullptr) return;
  for (const auto& [index, count] : cd->categories) {
    if (index < c.counts.size()) c.counts[index] += count;
    c.total_count += count;
  }
  // Unknown labels raise both unknown_count and total_count.
  c.unknown_count += cd->unknown;
  c.total_count += cd->unknown;
}

// Zero counts are skipped because log2(0) is minus infinity. For example, counts {2, 2} with total
// 4 give p = 0.5 twice, which is 1 bit. For categorical counts the total also includes unknown
// labels, which have no entry in counts.
double entropy_bits(const std::vector<std::uint64_t>& counts, std::uint64_t total) {
  if (total == 0) return 0.0;
  double h = -0.0;
  const double n = static_cast<double>(total);
  for (std::uint64_t c : counts) {
    if (c == 0) continue;
    const double p = static_cast<double>(c) / n;
    h -= p * std::log2(p);
  }
  return h;
}

double repr_entropy(const DistributionRepr& repr) {
  if (const auto* h = std::get_if<Histogram>(&repr))
    return entropy_bits(h->bin_counts, h->total_count);
  const auto& c = std::get<CategoryCounts>(repr);
  return entropy_bits(c.counts, c.total_count);
}

// Must run after the deltas of an update, since apply_delta leaves sample_count and entropy stale.
void DistributionObject::finalize(std::uint64_t now, std::uint64_t updates) {
  sample_count = total_count(repr);
  entropy = repr_entropy(repr);
  version += updates;
  last_updated = now;
}

// Two continuous variables give a grid and two categorical ones give a contingency table. A mixed
// pair gives one histogram per category of the categorical variable, whichever of x and y it is.
JointRepr joint_repr_from_variables(const VariableDefinition& x, const VariableDefinition& y) {
  const auto* xc = std::get_if<Continuous>(&x.var_type);
  const auto* yc = std::get_if<Continuous>(&y.var_type);
  if (xc && yc) {
    const Histogram hx = empty_histogram(*xc);
    const Histogram hy = empty_histogram(*yc);
    HistogramGrid g;
    g.x_min = hx.min;
    g.x_max = hx.max;
    g.x_bins = xc->bins;
    g.y_min = hy.min;
    g.y_max = hy.max;
    g.y_bins = yc->bins;
    g.counts.assign(xc->bins, std::vector<std::uint64_t>(yc->bins, 0));
    return g;
  }
  if (!xc && !yc) {
    const auto& xa = std::get<Categorical>(x.var_type);
    const auto& ya = std::get<Categorical>(y.var_type);
    ContingencyTable t;
    t.x_categories = xa.categories;
    t.y_categories = ya.categories;
    t.counts.assign(xa.categories.size(), std::vector<std::uint64_t>(ya.categories.size(), 0));
    return t;
  }
  // A non-null xc means x is continuous, so the categories come from y, and the reverse otherwise.
  const auto& cat = std::get<Categorical>(xc ? y.var_type : x.var_type);
  const auto& cont = xc ? *xc : *yc;
  ConditionalHistograms ch;
  ch.condition_categories = cat.categories;
  ch.histograms.assign(cat.categories.size(), DistributionRepr(empty_histogram(cont)));
  return ch;
}

// Cells outside the table are skipped whole, so sample_count rises only for counts actually
// placed. In ConditionalHistograms both the inner histogram's total and the outer total rise, and
// an inner repr that is not a Histogram is skipped.
void JointDistributionObject::apply_cells(const CellDelta& cells) {
  for (const auto& [cell, count] : cells) {
    const auto [i, j] = cell;
    if (auto* g = std::get_if<HistogramGrid>(&repr)) {
      if (i >= g->counts.size() || j >= g->counts[i].size()) continue;
      g->counts[i][j] += count;
      g->total_count += count;
    } else if (auto* t = std::get_if<ContingencyTable>(&repr)) {
      if (i >= t->counts.size() || j >= t->counts[i].size()) continue;
      t->counts[i][j] += count;
      t->total_count += count;
    } else {
      auto& ch = std::get<ConditionalHistograms>(repr);
      if (i >= ch.histograms.size()) continue;
      auto* h = std::get_if<Histogram>(&ch.histograms[i]);
      if (h == nullptr || j >= h->bin_counts.size()) continue;
      h->bin_counts[j] += count;
      h->total_count += count;
      ch.total_count += count;
    }
    sample_count += count;
  }
}

}  // namespace vorn::core
