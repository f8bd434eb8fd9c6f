/*
 * Compares two distributions and runs compare queries through the caches. compare_distributions
 * puts both sides on a common support (rebinned histograms or aligned categories) and fills every
 * measure from those count vectors. execute_compare and compare_planned build a key from the two
 * side states and answer from the compare cache when it holds that key. Otherwise they materialise
 * each side, compute the comparison and store the result. A rolled-up side is summed once and then
 * shared, either through the roll-up cache or on its PlannedSide.
 */
#include "query/compare.h"

#include <algorithm>
#include <cmath>
#include <compare>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include "math/jsd.h"
#include "math/kl_divergence.h"
#include "math/psi.h"
#include "math/rebin.h"
#include "query/planner.h"
#include "query/walk_ahead.h"

namespace vorn::query {
namespace {

constexpr std::uint64_t kMinSufficientSamples = 30;
constexpr double kZ95 = 1.96;
// Floor on jsd and on 1 - jsd in the interval's variance term, so a jsd of exactly 0 or 1 still
// gets a nonzero width.
constexpr double kCiFloor = 1e-12;

// Both sides as count vectors of equal length on a common support.
struct Support {
  std::vector<std::uint64_t> a;
  std::vector<std::uint64_t> b;
  std::uint64_t total_a = 0;
  std::uint64_t total_b = 0;
  // Decides which fields are meaningful: min and max for histograms, categories otherwise.
  bool histogram = false;
  double min = 0.0;  // histograms: the common range
  double max = 0.0;
  std::vector<std::string> categories;  // categorical: the aligned list
};

Result<Support> histogram_support(const core::Histogram& a, const core::Histogram& b) {
  Support s;
  s.histogram = true;
  // Both sides get as many target bins as the finer one, spread over the union of the two ranges.
  const std::size_t bins = std::max(a.bin_counts.size(), b.bin_counts.size());
  // fmin/fmax return the other operand when one is NaN.
  s.min = std::fmin(a.min, b.min);
  s.max = std::fmax(a.max, b.max);
  auto rebinned_a = math::rebin_histogram(a, bins, s.min, s.max);
  // rebin_histogram refuses only zero bins, so this fails only when both histograms have no bins.
  if (!rebinned_a) return fail(ErrorCode::Internal, "failed to rebin A");
  auto rebinned_b = math::rebin_histogram(b, bins, s.min, s.max);
  if (!rebinned_b) return fail(ErrorCode::Internal, "failed to rebin B");
  s.a = std::move(rebinned_a->bin_counts);
  s.total_a = rebinned_a->total_count;
  s.b = std::move(rebinned_b->bin_counts);
  s.total_b = rebinned_b->total_count;
  return s;
}

Support categorical_support(const core::CategoryCounts& a, const core::CategoryCounts& b) {
  math::AlignedCategories aligned =
      math::align_categorical(a.categories, a.counts, b.categories, b.counts);
  Support s;
  s.a = std::move(aligned.counts_a);
  s.b = std::move(aligned.counts_b);
  s.categories = std::move(aligned.categories);
  s.total_a = a.total_count;  // includes values outside the declared categories
  s.total_b = b.total_count;
  return s;
}

Result<Support> common_support(const core::DistributionRepr& a, const core::DistributionRepr& b) {
  if (const auto* ha = std::get_if<core::Histogram>(&a)) {
    if (const auto* hb = std::get_if<core::Histogram>(&b)) return histogram_support(*ha, *hb);
  }
  if (const auto* ca = std::get_if<core::CategoryCounts>(&a)) {
    if (const auto* cb = std::get_if<core::CategoryCounts>(&b)) {
      return categorical_support(*ca, *cb);
    }
  }
  return fail(ErrorCode::InvalidArgument, "type mismatch for compare");
}

double share(std::uint64_t count, std::uint64_t total) {
  return total == 0 ? 0.0 : static_cast<double>(count) / static_cast<double>(total);
}

std::vector<CategoryShift> category_shifts(const Support& s) {
  std::vector<CategoryShift> shifts;
  // With both totals zero every share is 0, so no shift is reported.
  if (s.total_a == 0 && s.total_b == 0) return shifts;
  shifts.reserve(s.categories.size());
  for (std::size_t i = 0; i < s.categories.size(); ++i) {
    const double p_a = share(s.a[i], s.total_a);
    const double p_b = share(s.b[i], s.total_b);
    const double m = (p_a + p_b) * 0.5;
    double contribution = 0.0;
    if (m > 0.0) {
      // This is each category's part of the jsd: summed over all categories, the contributions
      // give the two half-sums that jsd adds before clamping.
      const double left = p_a > 0.0 ? 0.5 * p_a * std::log2(p_a / m) : 0.0;
      const double right = p_b > 0.0 ? 0.5 * p_b * std::log2(p_b / m) : 0.0;
      contribution = left + right;
    }
    // shift is p_b - p_a, so it is positive when a category gained share in B.
    shifts.push_back(CategoryShift{s.categories[i], p_a, p_b, p_b - p_a, contribution});
  }
  std::ranges::stable_sort(shifts, [](const CategoryShift& x, const CategoryShift& y) {
    // Sorts by largest absolute shift first. strong_order gives a total order over doubles so the
    // comparison stays well defined, and stable_sort keeps ties in category byte order.
    return std::strong_order(std::fabs(y.shift), std::fabs(x.shift)) < 0;
  });
  return shifts;
}

double wasserstein(const Support& s) {
  const std::size_t k = s.a.size();
  if (k == 0 || s.total_a == 0 || s.total_b == 0) return 0.0;
  // Wasserstein-1 on equal-width bins: the sum, over the bins, of the width times the gap between
  // the two cumulative shares.
  const double width = (s.max - s.min) / static_cast<double>(k);
  const auto na = static_cast<double>(s.total_a);
  const auto nb = static_cast<double>(s.total_b);
  double ca = 0.0, cb = 0.0, sum = 0.0;
  for (std::size_t i = 0; i < k; ++i) {
    ca += static_cast<double>(s.a[i]) / na;
    cb += static_cast<double>(s.b[i]) / nb;
    // Example: width 1, A = {2, 0} and B = {0, 2}. After bin 0 the cumulative gap is 1 and after
    // bin 1 it is 0, so the distance is 1.
    sum += width * std::fabs(ca - cb);
  }
  return sum;
}

double hellinger(const Support& s) {
  if (s.total_a == 0 && s.total_b == 0) return 0.0;
  // One empty side against a non-empty one is treated as the maximal distance.
  if (s.total_a == 0 || s.total_b == 0) return 1.0;
  const auto na = static_cast<double>(s.total_a);
  const auto nb = static_cast<double>(s.total_b);
  double sum = 0.0;
  for (std::size_t i = 0; i < s.a.size(); ++i) {
    const double d =
        std::sqrt(static_cast<double>(s.a[i]) / na) - std::sqrt(static_cast<double>(s.b[i]) / nb);
    sum += d * d;
  }
  // The 1/2 factor keeps the result within [0, 1] for two proper distributions.
  return std::sqrt(0.5 * sum);
}

// Normal approximation for the jsd, on the effective sample size of the two sides.
void confidence_interval(CompareResult& r) {
  const auto na = static_cast<double>(r.samples_a);
  const auto nb = static_cast<double>(r.samples_b);
  // Example: 100 and 300 samples give n_eff = 30000 / 400 = 75. The max with 1 avoids dividing by
  // zero when both sides are empty.
  const double n_eff = na * nb / std::max(na + nb, 1.0);
  double half = 0.0;
  if (n_eff > 0.0) {
    // With jsd 0.1 and n_eff 75, half = 1.96 * sqrt(0.1 * 0.9 / 75), which is about 0.068.
    half = kZ95 * std::sqrt(std::max(r.jsd, kCiFloor) * std::max(1.0 - r.jsd, kCiFloor) / n_eff);
  }
  r.ci_low = r.jsd - half;
  if (r.ci_low < 0.0) r.ci_low = 0.0;
  r.ci_high = r.jsd + half;
  if (r.ci_high > 1.0) r.ci_high = 1.0;
}

}  // namespace

bool sufficient_samples(std::uint64_t total_a, std::uint64_t total_b) {
  return total_a >= kMinSufficientSamples && total_b >= kMinSufficientSamples;
}

Result<CompareResult> compare_distributions(const core::DistributionObject& a,
                                            const core::DistributionObject& b) {
  VORN_ASSIGN_OR_RETURN(const Support s, common_support(a.repr, b.repr));
  const std::span<const std::uint64_t> va(s.a), vb(s.b);
  CompareResult r;
  VORN_ASSIGN_OR_RETURN(r.jsd, math::jsd(va, vb, s.total_a, s.total_b));
  // Shifts need named categories, so histograms leave top_shifts empty, and only histograms get a
  // wasserstein value.
  if (!s.histogram) r.top_shifts = category_shifts(s);
  // Both KL directions and the psi use the smoothed divergence, so a category absent on one side
  // gives a large but finite value.
  VORN_ASSIGN_OR_RETURN(r.kl_a_to_b, math::kl_divergence(va, vb, s.total_a, s.total_b));
  VORN_ASSIGN_OR_RETURN(r.kl_b_to_a, math::kl_divergence(vb, va, s.total_b, s.total_a));
  r.entropy_a = core::entropy_bits(s.a, s.total_a);
  r.entropy_b = core::entropy_bits(s.b, s.total_b);
  if (s.histogram) r.wasserstein = wasserstein(s);
  r.hellinger = hellinger(s);
  VORN_ASSIGN_OR_RETURN(r.psi, math::psi(va, vb, s.total_a, s.total_b));
  // The sample counts are the support totals. For histograms these are the rebinned sums, which
  // rounding and range can make differ from the stored totals.
  r.samples_a = s.total_a;
  r.samples_b = s.total_b;
  // This must come after the jsd and the sample counts are set, because it reads them.
  confidence_interval(r);
  r.sufficient_samples = sufficient_samples(s.total_a, s.total_b);
  return r;
}

namespace {

// One side ready to compare: the stored object itself (no copy) or a shared roll-up.
struct ReadySide {
  const core::DistributionObject* object = nullptr;
  // Set only for a roll-up; it keeps the summed object alive for as long as the side exists, and
  // object then points into it.
  std::shared_ptr<const core::DistributionObject> owned;
};

ReadySide ready_side(const storage::Database& database, QueryCache& cache, const SlicePlan& plan,
                     const SideState& state) {
  // An exact side is read in place from the database at its first planned position.
  if (!state.rollup) return {&database.data().distributions[plan.positions->front()], nullptr};
  RollUpKey key{state.id, *state.rollup};
  auto merged = cache.rollups().get(key);
  // On a miss the plan is summed once and stored, so later queries on the same slice reuse it.
  if (!merged) {
    merged = std::make_shared<const core::DistributionObject>(materialize(database, plan));
    cache.rollups().put(std::move(key), merged);
  }
  return {merged.get(), merged};
}

}  // namespace

Result<CompareResult> execute_compare(const storage::Database& database, QueryCache& cache,
                                      std::string_view variable, const DimensionPairs& a,
                                      const DimensionPairs& b) {
  const core::DimensionKey slice_a = to_dimension_key(a);
  const core::DimensionKey slice_b = to_dimension_key(b);
  VORN_ASSIGN_OR_RETURN(const SlicePlan plan_a,
                        plan_slice(database, variable, slice_a, &cache.postings()));
  VORN_ASSIGN_OR_RETURN(const SlicePlan plan_b,
                        plan_slice(database, variable, slice_b, &cache.postings()));

  const SideState side_a = side_state(database, plan_a, slice_a);
  const SideState side_b = side_state(database, plan_b, slice_b);
  // Key order matters: comparing B to A is a separate entry from comparing A to B.
  CompareCacheKey key{side_a.id,      side_a.version, side_b.id,
                      side_b.version, side_a.rollup,  side_b.rollup};
  if (auto hit = cache.get_compare(key)) return std::move(*hit);

  const ReadySide ready_a = ready_side(database, cache, plan_a, side_a);
  const ReadySide ready_b = ready_side(database, cache, plan_b, side_b);
  VORN_ASSIGN_OR_RETURN(CompareResult result,
                        compare_distributions(*ready_a.object, *ready_b.object));
  cache.put_compare(std::move(key), result);
  return result;
}

PlannedSide planned_side(const storage::Database& database, SlicePlan plan,
                         const core::DimensionKey& slice) {
  SideState state = side_state(database, plan, slice);
  // No summed object yet; compare_planned materialises one on demand if the side is a roll-up.
  return PlannedSide{std::move(plan), std::move(state), std::nullopt};
}

PlannedSide summed_side(const storage::Database& database, SlicePlan plan,
                        const core::DimensionKey& slice) {
  // An exact plan still gets its object materialised, but its state carries no roll-up, just as in
  // planned_side.
  if (plan.exact) {
    SideState state = side_state(database, plan, slice);
    core::DistributionObject summed = materialize(database, plan);
    return PlannedSide{std::move(plan), std::move(state), std::move(summed)};
  }
  RollUpSum sum;
  // Walks the planned positions and adds each object the walk yields to the running sum, which
  // also counts contributors and versions.
  walk_counts(database.data().distributions, *plan.positions,
              [&](std::size_t, const core::DistributionObject& object) { sum.add(object); });
  return summed_side(std::move(plan), slice, std::move(sum));
}

PlannedSide summed_side(SlicePlan plan, const core::DimensionKey& slice, RollUpSum sum) {
  const std::uint64_t contributors = sum.contributors();
  const std::uint64_t version_sum = sum.version_sum();
  // contributors and version_sum are read before finish consumes the sum.
  core::DistributionObject summed = std::move(sum).finish();
  SideState state{summed.id, summed.version, RollUpState{slice, contributors, version_sum}};
  return PlannedSide{std::move(plan), std::move(state), std::move(summed)};
}

Result<CompareResult> compare_planned(const storage::Database& database, QueryCache& cache,
                                      PlannedSide& a, PlannedSide& b) {
  CompareCacheKey key{a.state.id,      a.state.version, b.state.id,
                      b.state.version, a.state.rollup,  b.state.rollup};
  if (auto hit = cache.get_compare(key)) return std::move(*hit);
  // An exact side reads the stored object. A roll-up is materialised at most once per PlannedSide
  // and kept in summed for later compares against other sides.
  const auto object = [&](PlannedSide& side) -> const core::DistributionObject& {
    if (!side.state.rollup) return database.data().distributions[side.plan.positions->front()];
    if (!side.summed) side.summed = materialize(database, side.plan);
    return *side.summed;
  };
  VORN_ASSIGN_OR_RETURN(CompareResult result, compare_distributions(object(a), object(b)));
  cache.put_compare(std::move(key), result);
  return result;
}

}  // namespace vorn::query
