// Turning a variable and a slice into one distribution: the stored object whose key is exactly
// the slice, or else the sum of every stored object of the variable that lies inside it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/dimension_key.h"
#include "core/distribution.h"
#include "core/error.h"
#include "query/cache.h"
#include "query/result_types.h"
#include "storage/database.h"

namespace vorn::query {

// Which stored objects answer a slice. Positions index database.data().distributions and are
// valid while the database is not changed.
struct SlicePlan {
  bool exact = false;  // one object with exactly the requested key
  std::shared_ptr<const std::vector<std::size_t>> positions;  // never empty
};

// Finds the objects of a slice without copying any of them. With postings, the contributors of a
// roll-up are looked up (one scan per variable and dimension while the database is unchanged)
// instead of scanned for. Fails with the not-found message when nothing lies inside the slice.
Result<SlicePlan> plan_slice(const storage::Database& database, std::string_view variable,
                             const core::DimensionKey& slice, PostingsCache* postings);

// Told of each object the scan for postings meets holding the dimension, in storage order: its
// position, the object, and the number of its value (0, 1, ... in order of first appearance).
using PostingsVisitor = std::function<void(std::size_t position, const core::DistributionObject&,
                                           std::size_t value_number, std::string_view value)>;

// The variable's objects by their value of `dimension` (objects without one left out), each list
// in storage order: from the cache while the variable's objects are unchanged, else scanned for
// and cached. A `visit` given is called from that scan only, so a caller that needs every such
// object when nothing is cached reads each one once.
std::shared_ptr<const DimensionPostings> dimension_postings(const storage::Database& database,
                                                            std::string_view variable,
                                                            const std::string& dimension,
                                                            PostingsCache& cache,
                                                            const PostingsVisitor* visit = nullptr);

// The plan of the one stored object keyed exactly by `slice`, if there is one.
std::optional<SlicePlan> exact_plan(const storage::Database& database, std::string_view variable,
                                    const core::DimensionKey& slice);

// A roll-up summed one contributor at a time, in storage order: the first contributor copied, the
// counts of later ones of its kind added (saturating), entropy recomputed at the end.
class RollUpSum {
 public:
  void add(const core::DistributionObject& object);
  std::uint64_t contributors() const { return contributors_; }
  std::uint64_t version_sum() const { return version_sum_; }
  // The summed distribution, after at least one add.
  core::DistributionObject finish() &&;

 private:
  std::optional<core::DistributionObject> merged_;
  std::uint64_t contributors_ = 0;
  std::uint64_t version_sum_ = 0;
};

// The owned distribution a plan stands for: a copy of the exact object, or the roll-up (counts
// summed position-wise over contributors of the first one's kind, entropy recomputed, every
// identifying field from the first contributor). `version_sum`, when given, receives the sum of
// the contributors' versions, as side_state takes it, from the same walk.
core::DistributionObject materialize(const storage::Database& database, const SlicePlan& plan,
                                     std::uint64_t* version_sum = nullptr);

SideState side_state(const storage::Database& database, const SlicePlan& plan,
                     const core::DimensionKey& slice);

Result<core::DistributionObject> resolve_distribution(const storage::Database& database,
                                                      std::string_view variable,
                                                      const DimensionPairs& dimensions);

// The pairs written as a map: {"region": "north", "month": "2024-01"} in key order, {} when empty.
std::string describe_pairs(const core::DimensionKey& pairs);

// The pairs as an ordered key (a hash map's pairs in byte-wise order of the names).
core::DimensionKey to_dimension_key(const DimensionPairs& dimensions);

}  // namespace vorn::query
