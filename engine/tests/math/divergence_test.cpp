// Divergences on count vectors. Expected values marked "ref" were computed independently in
// Python 3 (math.log2, the same order of operations, printed with repr), so the comparisons are
// exact.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "math/jsd.h"
#include "math/kl_divergence.h"
#include "math/psi.h"

namespace vorn::math {
namespace {

using Counts = std::vector<std::uint64_t>;

double value(const Result<double>& r) {
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().full_text());
  return r.value_or(std::nan(""));
}

TEST(KlDivergence, MatchesReferenceValues) {
  EXPECT_EQ(value(kl_divergence(Counts{1, 2, 3}, Counts{3, 2, 1}, 6, 6)), 0.5283208335416588);
  // Unknown values inside the totals are not renormalised away; here they even push KL below 0.
  EXPECT_EQ(value(kl_divergence(Counts{5, 5}, Counts{2, 8}, 20, 10)), -0.3390359525644339);
  // Identical vectors: smoothing leaves a tiny positive residue, not an exact 0.
  const double same = value(kl_divergence(Counts{4, 6}, Counts{4, 6}, 10, 10));
  EXPECT_EQ(same, 6.406851805381836e-17);
}

TEST(KlDivergence, ZeroInPIsSkippedZeroInQIsSmoothed) {
  // A category present only in B adds nothing to KL(A||B) and a large finite term to KL(B||A).
  EXPECT_EQ(value(kl_divergence(Counts{5, 5, 0}, Counts{3, 3, 4}, 10, 10)), 0.7369655941613971);
  const double reverse = value(kl_divergence(Counts{3, 3, 4}, Counts{5, 5, 0}, 10, 10));
  EXPECT_EQ(reverse, 13.645533023075695);
  EXPECT_TRUE(std::isfinite(value(kl_divergence(Counts{0, 4}, Counts{5, 0}, 4, 5))));
}

TEST(Psi, IsTheSumOfBothKlDirections) {
  EXPECT_EQ(value(psi(Counts{1, 2, 3}, Counts{3, 2, 1}, 6, 6)), 1.0566416670833176);
  const Counts a{7, 0, 2, 9};
  const Counts b{1, 4, 4, 0};
  EXPECT_EQ(value(psi(a, b, 20, 10)),
            value(kl_divergence(a, b, 20, 10)) + value(kl_divergence(b, a, 10, 20)));
}

TEST(Jsd, MatchesReferenceValues) {
  EXPECT_EQ(value(jsd(Counts{1, 2, 3}, Counts{3, 2, 1}, 6, 6)), 0.12581458369391144);
  // B's total includes unknown values: probabilities are taken against the full totals.
  EXPECT_EQ(value(jsd(Counts{5, 5}, Counts{5, 5}, 20, 10)), 0.061278124459132804);
  EXPECT_EQ(value(jsd(Counts{1, 2, 3}, Counts{1, 2, 3}, 6, 6)), 0.0);
  EXPECT_EQ(value(jsd(Counts{9, 0}, Counts{0, 4}, 9, 4)), 1.0);
}

TEST(Jsd, OneEmptySideGivesHalfTheOtherMass) {
  EXPECT_EQ(value(jsd(Counts{3, 1}, Counts{0, 0}, 4, 0)), 0.5);
  EXPECT_EQ(value(jsd(Counts{0, 0}, Counts{3, 1}, 0, 4)), 0.5);
  EXPECT_EQ(value(jsd(Counts{3, 1}, Counts{0, 0}, 8, 0)), 0.25);  // half the mass is unknown
}

TEST(Divergences, DegenerateInputsGiveZero) {
  struct Case {
    Counts a, b;
    std::uint64_t ta, tb;
    double jsd;
  };
  const std::vector<Case> cases = {
      {{0, 0}, {0, 0}, 0, 0, 0.0},  // both totals zero
      {{3, 1}, {0, 0}, 4, 0, 0.5},  // one total zero: KL and PSI still 0
      {{0, 0}, {2, 2}, 0, 4, 0.5},
      {{}, {}, 5, 7, 0.0},  // zero-length vectors with non-zero totals
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "totals " << c.ta << ", " << c.tb);
    EXPECT_EQ(value(jsd(c.a, c.b, c.ta, c.tb)), c.jsd);
    EXPECT_EQ(value(psi(c.a, c.b, c.ta, c.tb)), 0.0);
    EXPECT_EQ(value(kl_divergence(c.a, c.b, c.ta, c.tb)), 0.0);
    EXPECT_EQ(value(kl_divergence(c.b, c.a, c.tb, c.ta)), 0.0);
  }
}

TEST(Divergences, UnequalLengthsAreRejected) {
  const Counts a{1, 2};
  const Counts b{1, 2, 3};
  for (const auto& r :
       {jsd(a, b, 3, 6), psi(a, b, 3, 6), kl_divergence(a, b, 3, 6), kl_divergence(a, b, 0, 0)}) {
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().full_text(), "vector lengths must match");
  }
}

}  // namespace
}  // namespace vorn::math
