/*
 * Brings distributions onto a common support. A histogram is rebinned by spreading each source
 * bin's count over the target bins it overlaps, in proportion to the overlap, and the pieces are
 * added with saturation. Categorical lists are merged through an ordered map of views into the
 * inputs, which yields a sorted union holding each side's count.
 */
#include "math/rebin.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <string_view>
#include <utility>

#include "core/numeric.h"
#include "math/saturating.h"

namespace vorn::math {
namespace {

// round() half away from zero, converted with saturation: 2^64 and above give the largest count.
std::uint64_t rounded_count(double x) {
  const double r = std::round(x);
  // The negated test also sends NaN to 0.
  if (!(r > 0.0)) return 0;
  // That constant is exactly 2^64, the smallest double too large for uint64_t; converting it or
  // anything larger would be undefined.
  if (r >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(r);
}

}  // namespace

std::optional<core::Histogram> rebin_histogram(const core::Histogram& source, std::size_t bins,
                                               double min, double max) {
  if (bins == 0) return std::nullopt;
  core::Histogram out;
  out.min = min;
  out.max = max;
  out.bin_counts.assign(bins, 0);
  const double tw = (max - min) / static_cast<double>(bins);
  const double w = (source.max - source.min) / static_cast<double>(source.bin_counts.size());
  for (std::size_t h = 0; h < source.bin_counts.size(); ++h) {
    const std::uint64_t c = source.bin_counts[h];
    if (c == 0) continue;
    const double lo = static_cast<double>(h) * w + source.min;
    const double hi = w + lo;
    // s and e are the target bins that hold the source bin's two ends. Example: target [0, 10)
    // with 5 bins (tw = 2) and source bin [3, 5) give floor(1.5) = 1 and floor(2.5) = 2.
    const std::size_t s = core::clamp_to_bin(std::floor((lo - min) / tw), bins);
    const std::size_t e = core::clamp_to_bin(std::floor((hi - min) / tw), bins);
    if (s > e) continue;
    for (std::size_t j = s; j <= e; ++j) {
      const double tlo = static_cast<double>(j) * tw + min;
      // fmin/fmax return the other operand for a NaN one, as the overlap rule needs.
      const double overlap = std::fmin(tlo + tw, hi) - std::fmax(tlo, lo);
      // In that example, bin 1 [2, 4) and bin 2 [4, 6) each overlap by 1 of the source width 2, so
      // each receives fraction 0.5.
      const double fraction = std::fmax(overlap, 0.0) / w;
      if (fraction > 0.0) {
        // Each piece rounds on its own, so a count of 3 split 0.5 and 0.5 gives 2 + 2, and the new
        // total can differ from the source total.
        out.bin_counts[j] =
            saturating_add(out.bin_counts[j], rounded_count(fraction * static_cast<double>(c)));
      }
    }
  }
  // The total is rebuilt from the target bins, so it reflects both dropped mass and rounding.
  for (std::uint64_t c : out.bin_counts) out.total_count = saturating_add(out.total_count, c);
  return out;
}

std::optional<core::Histogram> rebin_histogram(const core::DistributionRepr& repr, std::size_t bins,
                                               double min, double max) {
  const auto* h = std::get_if<core::Histogram>(&repr);
  if (h == nullptr) return std::nullopt;
  return rebin_histogram(*h, bins, min, max);
}

AlignedCategories align_categorical(std::span<const std::string> categories_a,
                                    std::span<const std::uint64_t> counts_a,
                                    std::span<const std::string> categories_b,
                                    std::span<const std::uint64_t> counts_b) {
  // std::string_view orders through char_traits<char>, i.e. by unsigned byte values.
  std::map<std::string_view, std::pair<std::uint64_t, std::uint64_t>> merged;
  for (std::size_t i = 0; i < categories_a.size(); ++i) {
    // The map keys are views into the caller's strings, which must outlive this call; owned copies
    // are made only when the output is filled.
    merged[categories_a[i]].first = i < counts_a.size() ? counts_a[i] : 0;
  }
  for (std::size_t i = 0; i < categories_b.size(); ++i) {
    merged[categories_b[i]].second = i < counts_b.size() ? counts_b[i] : 0;
  }
  AlignedCategories out;
  out.categories.reserve(merged.size());
  out.counts_a.reserve(merged.size());
  out.counts_b.reserve(merged.size());
  for (const auto& [category, counts] : merged) {
    out.categories.emplace_back(category);
    out.counts_a.push_back(counts.first);
    out.counts_b.push_back(counts.second);
  }
  return out;
}

}  // namespace vorn::math
