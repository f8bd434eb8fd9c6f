// Merge of two databases of 100,000 distributions of 20 bins each (half of the other's keys are
// new) against opening both and flushing one, measured in the same run. The merge is timed with
// both databases open and includes its own flush; a merge by path (`db.merge(path)`) also opens
// the other read-only, and is printed beside it.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "storage/database.h"
#include "storage/merge.h"
#include "storage_databases.h"

namespace {

using Clock = std::chrono::steady_clock;
using vorn::bench::check;
using vorn::bench::opened;
using vorn::storage::Database;
namespace fs = std::filesystem;

// Milliseconds since `start` on the steady clock, kept as a double so fractions of a millisecond
// survive.
double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main() {
  constexpr int kRuns = 3;
  using Shape = vorn::bench::GridShape;
  const fs::path dir =
      fs::temp_directory_path() / ("vorn-bench-merge-" + std::to_string(::getpid()));
  const std::string a = (dir / "a").string(), b = (dir / "b").string(),
                    work = (dir / "work").string();
  vorn::bench::build_grid_database(a, false, 0, 42);
  vorn::bench::build_grid_database(b, false, Shape::kRegions / 2, 7);
  // Every timed run starts from a fresh copy of `a`, because each run writes into `work`. The old
  // copy is removed first, since a recursive copy onto existing files fails without
  // overwrite_existing.
  const auto fresh_copy = [&] {
    fs::remove_all(work);
    fs::copy(a, work, fs::copy_options::recursive);
  };
  // Passes the other database's schema and data to merge_into, with an empty last argument.
  const auto merge = [&](Database& ours, const Database& theirs) {
    check(vorn::storage::merge_into(ours, theirs.meta().schema, theirs.data(), {}).has_value(),
          "merge");
  };

  // Each starts at 1e300, so the first std::min always takes that run's time.
  double open_flush = 1e300, merged = 1e300, merged_by_path = 1e300;
  std::uint64_t merged_distributions = 0;
  for (int i = 0; i < kRuns; ++i) {
    fresh_copy();
    // This timer covers both opens, the flush, and the closing of both databases at the end of the
    // block.
    auto t0 = Clock::now();
    {
      Database ours = opened(Database::open(work, true));
      Database theirs = opened(Database::open(b, false));
      check(ours.flush().has_value(), "flush");
    }
    open_flush = std::min(open_flush, ms_since(t0));

    fresh_copy();
    {
      Database ours = opened(Database::open(work, true));
      Database theirs = opened(Database::open(b, false));
      // Here the opens stay outside the timer, and so does closing both databases after the block.
      t0 = Clock::now();
      merge(ours, theirs);
      merged = std::min(merged, ms_since(t0));
      // This is read before `ours` is closed at the end of the block.
      merged_distributions = ours.stats().distributions;
    }

    fresh_copy();
    Database ours = opened(Database::open(work, true));
    t0 = Clock::now();
    // The temporary read-only database lives until the end of this statement, so its open and
    // close fall inside the timing. `ours` closes at the end of the iteration, outside it.
    merge(ours, opened(Database::open(b, false)));
    merged_by_path = std::min(merged_by_path, ms_since(t0));
  }
  fs::remove_all(dir);
  std::printf("merge of two databases of %d distributions (%llu after the merge)\n",
              Shape::kDistributions, static_cast<unsigned long long>(merged_distributions));
  std::printf("  open both + flush one:            %8.1f ms\n", open_flush);
  std::printf("  merge (with its flush):           %8.1f ms\n", merged);
  std::printf("  merge by path (opens the other): %8.1f ms\n", merged_by_path);
  // A ratio above 1 means the merge took longer than the baseline; for example, 120 ms against 80
  // ms prints 1.50.
  std::printf("  ratio merge / (open both + flush one): %.2f\n", merged / open_flush);
  std::printf("  ratio merge by path / (open both + flush one): %.2f\n",
              merged_by_path / open_flush);
  return 0;
}
