// Merge of two databases of 100,000 distributions of 20 bins each (half of the other's keys are
// new) against opening both and flushing one, measured in the same run. The merge is timed with
// both databases open and includes its own flush.
// g++ 12 at -O3 takes a moved count delta (a variant) for uninitialised when the batch grows.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "storage/database.h"
#include "storage/merge.h"
#include "storage/write_batch.h"

namespace {

using Clock = std::chrono::steady_clock;
using vorn::storage::Database;
namespace fs = std::filesystem;

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "bench failed: %s\n", what);
    std::exit(1);
  }
}

Database opened(vorn::Result<Database> db) {
  if (!db) {
    std::fprintf(stderr, "bench failed: open: %s\n", db.error().full_text().c_str());
    std::exit(1);
  }
  return std::move(*db);
}

constexpr int kVariables = 4, kRegions = 250, kDays = 100, kBins = 20;

// A database of kVariables * kRegions * kDays distributions, its regions starting at `first`.
void build(const std::string& path, int first, std::uint64_t seed) {
  Database db = opened(Database::create_with_options(path, false));
  for (int v = 0; v < kVariables; ++v) {
    check(db.define_variable(
                {"var" + std::to_string(v), vorn::core::Continuous{kBins, std::pair{0.0, 100.0}}})
              .has_value(),
          "define");
  }
  check(db.define_dimension({"region", "region", std::nullopt}).has_value(), "dimension");
  check(db.define_dimension({"day", "day", "daily"}).has_value(), "dimension");
  // Keys and variable names outlive the one batch that adds them all.
  std::vector<vorn::core::DimensionKey> keys;
  std::vector<std::string> names;
  for (int v = 0; v < kVariables; ++v) names.push_back("var" + std::to_string(v));
  for (int r = first; r < first + kRegions; ++r) {
    for (int d = 0; d < kDays; ++d) {
      keys.push_back(
          {{"region", "R" + std::to_string(r)}, {"day", "2024-01-" + std::to_string(d)}});
    }
  }
  vorn::storage::WriteBatch batch;
  for (const std::string& name : names) {
    for (const vorn::core::DimensionKey& key : keys) {
      vorn::core::HistogramDelta delta;
      for (std::uint64_t b = 0; b < kBins; ++b) {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        delta.bins.emplace_back(b, (seed >> 33) % 1000);
      }
      batch.counts.push_back({name, &key, std::move(delta)});
    }
  }
  check(db.apply(batch).has_value(), "apply");
  check(db.flush().has_value(), "flush");
}

}  // namespace

int main() {
  constexpr int kRuns = 3;
  const fs::path dir =
      fs::temp_directory_path() / ("vorn-bench-merge-" + std::to_string(::getpid()));
  const std::string a = (dir / "a").string(), b = (dir / "b").string(),
                    work = (dir / "work").string();
  build(a, 0, 42);
  build(b, kRegions / 2, 7);
  const auto fresh_copy = [&] {
    fs::remove_all(work);
    fs::copy(a, work, fs::copy_options::recursive);
  };

  double open_flush = 1e300, merge = 1e300;
  std::uint64_t merged_distributions = 0;
  for (int i = 0; i < kRuns; ++i) {
    fresh_copy();
    auto t0 = Clock::now();
    {
      Database ours = opened(Database::open(work, true));
      Database theirs = opened(Database::open(b, false));
      check(ours.flush().has_value(), "flush");
    }
    open_flush =
        std::min(open_flush, std::chrono::duration<double, std::milli>(Clock::now() - t0).count());

    fresh_copy();
    Database ours = opened(Database::open(work, true));
    Database theirs = opened(Database::open(b, false));
    t0 = Clock::now();
    check(vorn::storage::merge_into(ours, theirs.meta().schema, theirs.data(), {}).has_value(),
          "merge");
    merge = std::min(merge, std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    merged_distributions = ours.stats().distributions;
  }
  fs::remove_all(dir);
  std::printf("merge of two databases of %d distributions (%llu after the merge)\n",
              kVariables * kRegions * kDays, static_cast<unsigned long long>(merged_distributions));
  std::printf("  open both + flush one: %9.1f ms\n", open_flush);
  std::printf("  merge (with its flush): %8.1f ms\n", merge);
  std::printf("  ratio merge / (open both + flush one): %.2f\n", merge / open_flush);
  return 0;
}
