// Flush and open of a database of 100,000 distributions of 20 bins, against a plain zstd round
// trip (level 3 compress + decompress) of the same payload bytes measured in the same run.
#include <unistd.h>
#include <zstd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "storage/binary_codec.h"
#include "storage/database.h"
#include "storage/write_batch.h"

namespace {

using Clock = std::chrono::steady_clock;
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

}  // namespace

int main() {
  constexpr int kVariables = 4, kRegions = 250, kDays = 100, kBins = 20, kRuns = 3;
  const auto dir =
      std::filesystem::temp_directory_path() / ("vorn-bench-" + std::to_string(::getpid()));
  const std::string path = (dir / "db").string();
  {
    auto db = Database::create_with_options(path, true);
    check(db.has_value(), "create");
    for (int v = 0; v < kVariables; ++v) {
      check(db->define_variable(
                  {"var" + std::to_string(v), vorn::core::Continuous{kBins, std::pair{0.0, 100.0}}})
                .has_value(),
            "define");
    }
    check(db->define_dimension({"region", "region", std::nullopt}).has_value(), "dimension");
    check(db->define_dimension({"day", "day", "daily"}).has_value(), "dimension");
    std::uint64_t seed = 42;
    std::deque<std::pair<std::string, vorn::core::DimensionKey>> owned;  // borrowed by the batch
    vorn::storage::WriteBatch batch;
    for (int v = 0; v < kVariables; ++v) {
      for (int r = 0; r < kRegions; ++r) {
        for (int d = 0; d < kDays; ++d) {
          const std::string var = "var" + std::to_string(v);
          // Appended rather than concatenated: g++ 12 misreports "lit" + to_string (-Wrestrict).
          std::string region = "R", day = "2024-01-";
          region += std::to_string(r);
          day += std::to_string(d);
          vorn::core::DimensionKey key{{"region", std::move(region)}, {"day", std::move(day)}};
          vorn::core::HistogramDelta delta;
          for (std::uint64_t b = 0; b < kBins; ++b) {
            seed = seed * 6364136223846793005ull + 1442695040888963407ull;
            delta.bins.emplace_back(b, (seed >> 33) % 1000);
          }
          const auto& [name, stored_key] = owned.emplace_back(var, std::move(key));
          auto& counts = batch.counts.emplace_back();
          counts.variable = name;
          counts.key = &stored_key;
          counts.delta = std::move(delta);
        }
      }
    }
    check(db->apply(batch).has_value(), "apply");
    check(db->stats().distributions == kVariables * kRegions * kDays, "count");
    check(db->flush().has_value(), "first flush");
  }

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

  std::printf("distributions: %d, payload: %.1f MiB\n", kVariables * kRegions * kDays,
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
