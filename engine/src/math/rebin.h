// Bringing two distributions onto a common support: histograms onto common bins, categorical
// counts onto a common category list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/distribution.h"

namespace vorn::math {

// Spreads every non-empty source bin over the `bins` equal-width target bins of [min, max) in
// proportion to the overlap, rounding each piece on its own (half away from zero). Mass outside
// the target range is dropped, so the new total is the sum of the target bins. Nothing when
// `repr` is not a histogram or `bins` is zero.
std::optional<core::Histogram> rebin_histogram(const core::Histogram& source, std::size_t bins,
                                               double min, double max);
std::optional<core::Histogram> rebin_histogram(const core::DistributionRepr& repr, std::size_t bins,
                                               double min, double max);

struct AlignedCategories {
  std::vector<std::string> categories;  // ascending byte order, no duplicates
  std::vector<std::uint64_t> counts_a;
  std::vector<std::uint64_t> counts_b;
  friend bool operator==(const AlignedCategories&, const AlignedCategories&) = default;
};

// Union of both category lists with each side's count per category (0 where a side lacks it).
// A category without a count position counts 0; a category listed twice takes its later count.
AlignedCategories align_categorical(std::span<const std::string> categories_a,
                                    std::span<const std::uint64_t> counts_a,
                                    std::span<const std::string> categories_b,
                                    std::span<const std::uint64_t> counts_b);

}  // namespace vorn::math
