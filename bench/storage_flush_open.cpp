// Flush and open of a database of 100,000 distributions of 20 bins, against a plain zstd round
// trip (level 3 compress + decompress) of the same payload bytes measured in the same run.
#include <unistd.h>
#include <zstd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "storage/binary_codec.h"
#include "storage/database.h"
#include "storage_databases.h"

namespace {

using Clock = std::chrono::steady_clock;
using vorn::bench::check;
using vorn::bench::opened;
using vorn::storage::Database;

// Best of `runs` timings of `f`; `setup` runs untimed before each.
double best_ms(
    int runs, const std::function<void()>& f, const std::function<void()>& setup = [] {}) {
  double best = 1e300;
  for (int i = 0; i < runs; ++i) {
    setup();
    const auto t0 = Clock::now();
    f();
    best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  return best;
}

}  // namespace

int main() {
  constexpr int kRuns = 3;
  const auto dir =
      std::filesystem::temp_directory_path() / ("vorn-bench-" + std::to_string(::getpid()));
  const std::string path = (dir / "db").string();
  vorn::bench::build_grid_database(path, true, 0, 42);

  std::optional<Database> db;
  // Dropping the previous image (freeing every object) is not part of an open.
  const double open_rw = best_ms(
      kRuns, [&] { db.emplace(opened(Database::open(path, true))); }, [&] { db.reset(); });
  const double flush = best_ms(kRuns, [&] { check(db->flush().has_value(), "flush"); });
  db.reset();
  const double open_ro = best_ms(
      kRuns, [&] { db.emplace(opened(Database::open(path, false))); }, [&] { db.reset(); });
  db.reset();

  // The same payload bytes through zstd alone.
  auto ro = Database::open(path, false);
  std::string payload = *vorn::storage::binary::encode(ro->meta());
  payload += *vorn::storage::binary::encode(ro->data());
  payload += *vorn::storage::binary::encode(ro->index());
  payload += *vorn::storage::binary::encode(ro->snapshots());
  std::string compressed(ZSTD_compressBound(payload.size()), '\0');
  std::string restored(payload.size(), '\0');
  const double zstd_rt = best_ms(kRuns, [&] {
    const std::size_t n =
        ZSTD_compress(compressed.data(), compressed.size(), payload.data(), payload.size(), 3);
    check(!ZSTD_isError(n), "compress");
    check(ZSTD_decompress(restored.data(), restored.size(), compressed.data(), n) == payload.size(),
          "decompress");
  });

  std::printf("distributions: %d, payload: %.1f MiB\n", vorn::bench::GridShape::kDistributions,
              static_cast<double>(payload.size()) / (1 << 20));
  std::printf("flush:            %8.1f ms\n", flush);
  std::printf("open read-write:  %8.1f ms\n", open_rw);
  std::printf("open read-only:   %8.1f ms\n", open_ro);
  std::printf("zstd round trip:  %8.1f ms\n", zstd_rt);
  std::printf("ratio (flush + open read-write) / zstd round trip: %.2f\n",
              (flush + open_rw) / zstd_rt);
  std::printf("ratio (open read-only) / zstd round trip:          %.2f\n", open_ro / zstd_rt);
  std::filesystem::remove_all(dir);
  return 0;
}
