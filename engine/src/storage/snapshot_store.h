// Earlier copies of distribution objects. Carried unchanged from open to flush: nothing in the
// system records or reads snapshots, but the store and its encoding are kept intact.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/distribution.h"

namespace vorn::storage {

struct SnapshotEntry {
  std::uint64_t version = 0;
  std::uint64_t timestamp = 0;
  core::DistributionObject distribution;
  friend bool operator==(const SnapshotEntry&, const SnapshotEntry&) = default;
};

struct SnapshotStore {
  std::unordered_map<std::string, std::vector<SnapshotEntry>> entries;
  friend bool operator==(const SnapshotStore&, const SnapshotStore&) = default;
};

}  // namespace vorn::storage
