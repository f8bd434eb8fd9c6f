// The databases the storage benchmarks measure, built through the one write path.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "storage/database.h"
#include "storage/write_batch.h"

namespace vorn::bench {

inline void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "bench failed: %s\n", what);
    std::exit(1);
  }
}

inline storage::Database opened(Result<storage::Database> db) {
  if (!db) {
    std::fprintf(stderr, "bench failed: open: %s\n", db.error().full_text().c_str());
    std::exit(1);
  }
  return std::move(*db);
}

// Adds one row to `batch`, filled in place: g++ 12 at -O3 takes a count delta (a variant) moved
// into a braced row for uninitialised when the batch grows.
inline void add_row(storage::WriteBatch& batch, std::string_view variable,
                    const core::DimensionKey& key, core::CountDelta delta) {
  storage::WriteBatch::Counts& row = batch.counts.emplace_back();
  row.variable = variable;
  row.key = &key;
  row.delta = std::move(delta);
}

// kVariables * kRegions * kDays distributions of kBins bins each: variables "var0".., keyed by
// region ("R<first>".., kRegions of them) and day, counts drawn from `seed`.
struct GridShape {
  static constexpr int kVariables = 4, kRegions = 250, kDays = 100, kBins = 20;
  static constexpr int kDistributions = kVariables * kRegions * kDays;
};

// Creates that database at `path` and flushes it.
inline void build_grid_database(const std::string& path, bool raw_log, int first_region,
                                std::uint64_t seed) {
  using S = GridShape;
  storage::Database db = opened(storage::Database::create_with_options(path, raw_log));
  for (int v = 0; v < S::kVariables; ++v) {
    check(db.define_variable(
                {"var" + std::to_string(v), core::Continuous{S::kBins, std::pair{0.0, 100.0}}})
              .has_value(),
          "define");
  }
  check(db.define_dimension({"region", "region", std::nullopt}).has_value(), "dimension");
  check(db.define_dimension({"day", "day", "daily"}).has_value(), "dimension");
  // Names and keys outlive the one batch that adds them all.
  std::deque<std::string> names;
  std::deque<core::DimensionKey> keys;
  for (int r = first_region; r < first_region + S::kRegions; ++r) {
    for (int d = 0; d < S::kDays; ++d) {
      // Appended rather than concatenated: g++ 12 misreports "lit" + to_string (-Wrestrict).
      std::string region = "R", day = "2024-01-";
      region += std::to_string(r);
      day += std::to_string(d);
      keys.push_back({{"region", std::move(region)}, {"day", std::move(day)}});
    }
  }
  storage::WriteBatch batch;
  for (int v = 0; v < S::kVariables; ++v) {
    const std::string& name = names.emplace_back("var" + std::to_string(v));
    for (const core::DimensionKey& key : keys) {
      core::HistogramDelta delta;
      for (std::uint64_t b = 0; b < S::kBins; ++b) {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        delta.bins.emplace_back(b, (seed >> 33) % 1000);
      }
      add_row(batch, name, key, std::move(delta));
    }
  }
  check(db.apply(batch).has_value(), "apply");
  check(db.stats().distributions == S::kDistributions, "count");
  check(db.flush().has_value(), "flush");
}

}  // namespace vorn::bench
