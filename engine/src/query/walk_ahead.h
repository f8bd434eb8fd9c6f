// Walks over stored objects that ask for the memory each one needs a few objects ahead. Reading an
// object's key or counts is a chain of dependent loads (the object, then its key's tree or its
// count vector) that miss the cache once a database holds a million objects; a plain walk waits
// for each miss in turn, while these let the misses of several objects overlap.
#pragma once

#include <cstddef>
#include <span>
#include <variant>
#include <vector>

#include "core/distribution.h"

namespace vorn::query {

namespace walk_detail {

// Objects between the request of one link of a chain and the request of the next.
inline constexpr std::size_t kAhead = 8;
inline constexpr std::size_t kLine = 64;
// Lines of a count vector asked for ahead; the rest follow in order and the hardware sees them.
inline constexpr std::size_t kCountLines = 4;

inline void want(const void* address) {
  __builtin_prefetch(address);
}

inline void want_key_header(const core::DistributionObject& object) {
  want(&object.dimension_key.get());
}

// The first and last nodes are reachable from the header alone; with the root they hold every
// entry of a key of up to three dimensions.
inline void want_key_nodes(const core::DistributionObject& object) {
  const core::DimensionKey& key = object.dimension_key.get();
  if (key.empty()) return;
  const auto& first = *key.begin();
  const auto& last = *key.rbegin();
  want(&first.first);
  want(&first.second);
  want(&last.first);
  want(&last.second);
}

inline void want_counts(const core::DistributionObject& object) {
  const std::vector<std::uint64_t>* counts = nullptr;
  if (const auto* h = std::get_if<core::Histogram>(&object.repr)) {
    counts = &h->bin_counts;
  } else if (const auto* c = std::get_if<core::CategoryCounts>(&object.repr)) {
    counts = &c->counts;
  }
  if (!counts || counts->empty()) return;
  const auto* bytes = reinterpret_cast<const char*>(counts->data());
  const std::size_t size = counts->size() * sizeof(std::uint64_t);
  for (std::size_t offset = 0; offset < size && offset < kCountLines * kLine; offset += kLine) {
    want(bytes + offset);
  }
}

}  // namespace walk_detail

// Calls fn(position, object) for each position in order, the objects' keys (and with `counts`,
// their counts) asked for ahead.
template <bool counts, class Fn>
void walk_keys(std::span<const core::DistributionObject> all,
               std::span<const std::size_t> positions, Fn&& fn) {
  using namespace walk_detail;
  const std::size_t n = positions.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (i + 3 * kAhead < n) want(&all[positions[i + 3 * kAhead]].dimension_key);
    if (i + 2 * kAhead < n) {
      want_key_header(all[positions[i + 2 * kAhead]]);
      if constexpr (counts) want(&all[positions[i + 2 * kAhead]].repr);
    }
    if (i + kAhead < n) {
      want_key_nodes(all[positions[i + kAhead]]);
      if constexpr (counts) want_counts(all[positions[i + kAhead]]);
    }
    fn(positions[i], all[positions[i]]);
  }
}

// Calls fn(position, object) for each position in order, the objects' counts and versions asked
// for ahead.
template <class Fn>
void walk_counts(std::span<const core::DistributionObject> all,
                 std::span<const std::size_t> positions, Fn&& fn) {
  using namespace walk_detail;
  const std::size_t n = positions.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (i + 2 * kAhead < n) {
      const core::DistributionObject& ahead = all[positions[i + 2 * kAhead]];
      want(&ahead.repr);
      want(&ahead.version);
    }
    if (i + kAhead < n) want_counts(all[positions[i + kAhead]]);
    fn(positions[i], all[positions[i]]);
  }
}

// Calls fn(position, object) for each position in order, the objects' versions asked for ahead.
template <class Fn>
void walk_versions(std::span<const core::DistributionObject> all,
                   std::span<const std::size_t> positions, Fn&& fn) {
  const std::size_t n = positions.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (i + walk_detail::kAhead < n)
      walk_detail::want(&all[positions[i + walk_detail::kAhead]].version);
    fn(positions[i], all[positions[i]]);
  }
}

}  // namespace vorn::query
