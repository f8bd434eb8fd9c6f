#include "math/saturating.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

namespace vorn::math {
namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint64_t kTop = std::uint64_t{1} << 63;

TEST(Saturating, AddIntoStopsEachCountAtTheLargestValue) {
  struct Case {
    std::vector<std::uint64_t> into, from, sum;
  };
  for (const Case& c : {
           Case{{1, 2, 3}, {10, 20, 30}, {11, 22, 33}},
           // A top bit set without any sum wrapping.
           Case{{kTop, 5}, {kTop - 1, 7}, {kMax, 12}},
           // One sum wraps; the others next to it are still added.
           Case{{kTop, 4, kMax}, {kTop, 6, 0}, {kMax, 10, kMax}},
           Case{{3, kMax - 1}, {kTop + 9, 1}, {kTop + 12, kMax}},
           // Wrapping with the top bit set on one side only.
           Case{{2, kTop + 1}, {3, kTop - 1}, {5, kMax}},
           // Only the shorter length is added.
           Case{{1, 1, 1}, {5}, {6, 1, 1}},
           Case{{1}, {5, kMax}, {6}},
       }) {
    std::vector<std::uint64_t> into = c.into;
    saturating_add_into(into, c.from);
    EXPECT_EQ(into, c.sum);
  }
}

}  // namespace
}  // namespace vorn::math
