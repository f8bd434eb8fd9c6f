// Entropy and association measures. Values marked "ref" were computed independently in Python 3
// (math.log2 / math.sqrt, same order of operations, printed with repr), so comparisons are exact.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "core/distribution.h"
#include "math/cramers_v.h"
#include "math/mutual_info.h"

namespace vorn::math {
namespace {

struct Measures {
  double mi, nmi, v;
};

Measures measure(const CountTable& t, std::uint64_t n) {
  return {mutual_information(t, n), normalized_mutual_information(t, n), cramers_v(t, n)};
}

TEST(Entropy, CountsOverTheStoredTotal) {
  // Unknown values are part of N but no term of their own: 2 x (0.25 x 2) = 1 bit.
  EXPECT_EQ(core::entropy_bits({5, 5}, 20), 1.0);
  EXPECT_EQ(core::entropy_bits({5, 5}, 0), 0.0);
  EXPECT_EQ(core::entropy_bits({1, 1}, 3), 1.0566416671474375);  // ref
}

TEST(Association, TableOfCases) {
  struct Case {
    const char* name;
    CountTable table;
    std::uint64_t n;
    Measures expected;
  };
  const std::vector<Case> cases = {
      {"perfect dependence", {{50, 0}, {0, 50}}, 100, {1.0, 1.0, 1.0}},
      {"independence", {{25, 25}, {25, 25}}, 100, {0.0, 0.0, 0.0}},
      {"single row", {{3, 7}}, 10, {0.0, 0.0, 0.0}},
      {"single column", {{3}, {7}}, 10, {0.0, 0.0, 0.0}},
      {"zero total", {{3, 7}, {1, 1}}, 0, {0.0, 0.0, 0.0}},
      {"no rows", {}, 10, {0.0, 0.0, 0.0}},
      {"empty first row", {{}, {1, 2}}, 10, {0.0, 0.0, 0.0}},
      {"2x3 ref",
       {{10, 20, 5}, {3, 7, 30}},
       75,
       {0.28836481409574677, 0.2892929724163848, 0.6074570041255222}},
      // N above the table sum (values outside the categories): probabilities divide by N.
      {"2x3 over larger N ref",
       {{10, 20, 5}, {3, 7, 30}},
       100,
       {0.5275517350309429, 0.4982205691892711, 0.6568896496833808}},
      // N below the table sum: chi^2 / N = 2, so V = sqrt(2) is lowered to 1.
      {"V lowered to 1", {{50, 0}, {0, 50}}, 50, {0.0, 0.0, 1.0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Measures got = measure(c.table, c.n);
    EXPECT_EQ(got.mi, c.expected.mi);
    EXPECT_EQ(got.nmi, c.expected.nmi);
    EXPECT_EQ(got.v, c.expected.v);
  }
}

TEST(Association, RaggedTablesReadMissingCellsAsZero) {
  const Measures padded = measure({{1, 2}, {3, 0}}, 6);
  const Measures ragged = measure({{1, 2}, {3}}, 6);
  EXPECT_EQ(ragged.mi, padded.mi);
  EXPECT_EQ(ragged.nmi, padded.nmi);
  EXPECT_EQ(ragged.v, padded.v);
  // Cells past the first row's width are not part of the table.
  const Measures trimmed = measure({{1, 2}, {3, 4}}, 10);
  const Measures wide = measure({{1, 2}, {3, 4, 99}}, 10);
  EXPECT_EQ(wide.mi, trimmed.mi);
  EXPECT_EQ(wide.nmi, trimmed.nmi);
  EXPECT_EQ(wide.v, trimmed.v);
  EXPECT_GT(trimmed.v, 0.0);
}

}  // namespace
}  // namespace vorn::math
