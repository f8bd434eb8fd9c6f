#include "storage/dimension_values.h"

#include <algorithm>
#include <vector>

namespace vorn::storage {

const std::set<std::string>& DimensionValues::of(
    std::string_view dimension, std::span<const core::DistributionObject> distributions) {
  const std::lock_guard lock(mutex_);
  auto it = by_dimension_.find(dimension);
  if (it == by_dimension_.end()) it = by_dimension_.try_emplace(std::string(dimension)).first;
  Gathered& gathered = it->second;
  if (gathered.scanned >= distributions.size()) return gathered.values;

  // Views into the keys, which are immutable and outlive this call; the objects of one key lie
  // one after the other and hold one copy of it, so each copy is looked into once.
  const std::string name(dimension);
  std::vector<std::string_view> found;
  const core::DimensionKey* previous = nullptr;
  for (const core::DistributionObject& d : distributions.subspan(gathered.scanned)) {
    const core::DimensionKey& key = d.dimension_key.get();
    if (&key == previous) continue;
    previous = &key;
    if (const auto entry = key.find(name); entry != key.end()) found.push_back(entry->second);
  }
  gathered.scanned = distributions.size();
  // string_view orders bytes as std::string does, so sorted views insert with the end as hint.
  std::sort(found.begin(), found.end());
  found.erase(std::unique(found.begin(), found.end()), found.end());
  for (const std::string_view value : found)
    gathered.values.emplace_hint(gathered.values.end(), value);
  return gathered.values;
}

}  // namespace vorn::storage
