// The values each dimension takes in the distributions' keys, gathered when first asked for and
// brought up to date from the distributions appended since. Opening or ingesting a million
// distributions then pays nothing for a dimension nobody lists, and listing one sorts its values
// once instead of inserting them into an ordered set one by one.
#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "core/distribution.h"

namespace vorn::storage {

class DimensionValues {
 public:
  // The values of `dimension` in the keys of `distributions`, a list that only ever grows
  // between calls (replacing it takes a new DimensionValues). Queries may ask from several
  // threads at once; the set returned stays valid and unchanged until the list grows.
  const std::set<std::string>& of(std::string_view dimension,
                                  std::span<const core::DistributionObject> distributions);

 private:
  struct Gathered {
    std::set<std::string> values;
    std::size_t scanned = 0;  // distributions whose keys are in `values`
  };
  std::mutex mutex_;
  std::map<std::string, Gathered, std::less<>> by_dimension_;
};

}  // namespace vorn::storage
