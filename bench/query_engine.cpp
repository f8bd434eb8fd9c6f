// Query engine on a large database: 500 stores x 48 months x 7 variables (~170,000
// distributions), built through the registry in memory; `bench_query_engine 3000` builds
// 3000 stores (~1,000,000 distributions). Every figure is printed beside a ratio
// against the floor, measured alternately with it: one pass summing every bin count of one
// variable's distributions, which a cold roll-up over that variable cannot beat.
#include "query/query_engine.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <variant>
#include <vector>

#include "bench_timing.h"
#include "sql/query.h"
#include "storage/database.h"
#include "storage/write_batch.h"

namespace {

using namespace vorn;

int stores = 500;
constexpr int kMonths = 48;
constexpr int kContinuous = 5;
constexpr int kCategorical = 2;
constexpr int kBins = 20;
constexpr int kCategories = 6;

std::string month_label(int m) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d", 2020 + m / 12, m % 12 + 1);
  return buffer;
}

std::string numbered(const char* prefix, int n) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%s%03d", prefix, n);
  return buffer;
}

Result<storage::Database> build(const std::string& path) {
  VORN_ASSIGN_OR_RETURN(storage::Database db, storage::Database::create_with_options(path, false));
  for (int v = 0; v < kContinuous; ++v) {
    VORN_TRY(
        db.define_variable({numbered("v", v), core::Continuous{kBins, std::pair{0.0, 100.0}}}));
  }
  std::vector<std::string> categories;
  for (int c = 0; c < kCategories; ++c) categories.push_back(numbered("c", c));
  for (int v = 0; v < kCategorical; ++v) {
    VORN_TRY(db.define_variable({numbered("k", v), core::Categorical{categories, true}}));
  }
  VORN_TRY(db.define_dimension({"store", "store", std::nullopt}));
  VORN_TRY(db.define_dimension({"time", "time", std::nullopt}));

  std::mt19937_64 rng(42);
  std::uniform_int_distribution<std::uint64_t> count(0, 40);
  // One write batch for the whole database; it borrows names and keys from `owned`.
  std::deque<std::pair<std::string, core::DimensionKey>> owned;
  storage::WriteBatch batch;
  auto add = [&](std::string name, const core::DimensionKey& key, core::CountDelta delta) {
    const auto& [n, k] = owned.emplace_back(std::move(name), key);
    batch.counts.push_back({n, &k, std::move(delta)});
  };
  for (int s = 0; s < stores; ++s) {
    for (int m = 0; m < kMonths; ++m) {
      const core::DimensionKey key{{"store", numbered("S", s)}, {"time", month_label(m)}};
      for (int v = 0; v < kContinuous; ++v) {
        core::HistogramDelta delta;
        for (int b = 0; b < kBins; ++b) {
          delta.bins.emplace_back(b, count(rng) + (b == m % kBins ? 60 : 0));  // a moving peak
        }
        add(numbered("v", v), key, std::move(delta));
      }
      for (int v = 0; v < kCategorical; ++v) {
        core::CategoricalDelta delta;
        for (int c = 0; c < kCategories; ++c) delta.categories.emplace_back(c, count(rng));
        delta.unknown = count(rng) / 8;
        add(numbered("k", v), key, std::move(delta));
      }
    }
  }
  VORN_TRY(db.apply(batch));
  return db;
}

using vorn::bench::elapsed_us;
using vorn::bench::median;

// Runs the floor and `fn` alternately, so both see the same load on a shared machine, and prints
// the median time of each and the median of the per-run ratios.
void measure(const char* what, int reps, const std::function<void()>& floor,
             const std::function<void()>& fn) {
  std::vector<double> floor_us, fn_us, ratios;
  for (int i = 0; i < reps; ++i) {
    floor_us.push_back(elapsed_us(floor));
    fn_us.push_back(elapsed_us(fn));
    ratios.push_back(fn_us.back() / floor_us.back());
  }
  std::printf("%-44s %12.1f us   floor %8.1f us   %8.3fx floor\n", what, median(fn_us),
              median(floor_us), median(ratios));
}

template <class R>
void check(const R& r, const char* what) {
  if (!r) {
    std::fprintf(stderr, "%s failed: %s\n", what, r.error().full_text().c_str());
    std::exit(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) stores = std::max(2, std::atoi(argv[1]));
  const int suffix = static_cast<int>(std::random_device{}() % 1000000);
  const auto dir = std::filesystem::temp_directory_path() / numbered("vorn_bench_query_", suffix);
  auto built = build(dir.string());
  check(built, "build");
  storage::Database& db = *built;
  std::printf("database: %zu distributions (%d stores x %d months x %d variables)\n",
              db.data().distributions.size(), stores, kMonths, kContinuous + kCategorical);

  std::uint64_t sink = 0;
  const auto floor = [&] {
    std::uint64_t sum = 0;
    for (std::size_t position : db.positions_of_variable("v000")) {
      const auto& h = std::get<core::Histogram>(db.data().distributions[position].repr);
      for (std::uint64_t c : h.bin_counts) sum += c;
    }
    sink += sum;
  };

  const std::string a = "time:2021-03", b = "time:2022-03";
  const std::optional<std::string> v0("v000");
  measure("COMPARE rolled-up slices (500 each), cold", 31, floor, [&] {
    query::QueryEngine engine;
    check(engine.compare(db, a, b, v0), "compare");
  });
  query::QueryEngine warm;
  check(warm.compare(db, a, b, v0), "compare");
  measure("COMPARE rolled-up slices, cached (after floor)", 201, floor,
          [&] { check(warm.compare(db, a, b, v0), "compare"); });
  {
    constexpr int kLoops = 10000;
    const double us = elapsed_us([&] {
      for (int i = 0; i < kLoops; ++i) check(warm.compare(db, a, b, v0), "compare");
    });
    std::printf("%-44s %12.2f us per compare (back to back)\n", "COMPARE rolled-up slices, cached",
                us / kLoops);
  }
  measure("EXPLAIN over 7 variables, cold", 9, floor, [&] {
    query::QueryEngine engine;
    check(engine.explain(db, a, b), "explain");
  });
  measure("TRACK over 48 time values, cold", 9, floor, [&] {
    query::QueryEngine engine;
    check(engine.track(db, "variable:v000"), "track");
  });
  check(warm.track(db, "variable:v000"), "track");
  measure("TRACK over 48 time values, cached", 9, floor,
          [&] { check(warm.track(db, "variable:v000"), "track"); });
  // Statements as users type them, through the query language.
  const auto statement = [&](const char* text) {
    return [&db, &warm, text] { check(sql::query(db, warm, text), text); };
  };
  measure("DIMENSIONS", 31, floor, statement("DIMENSIONS"));
  measure("DIMENSIONS store (every value)", 31, floor, statement("DIMENSIONS store"));
  measure("SHOW one distribution", 201, floor,
          statement("SHOW v000 AT store:S001 WHERE time:2021-03"));
  // The matrix grows with the square of the stores: only at the default size.
  if (stores == 500) {
    measure("PAIRWISE over 500 stores (124,750 compares)", 1, floor, [&] {
      query::QueryEngine engine;
      check(engine.pairwise(db, "store", "v000", "jsd"), "pairwise");
    });
    // Far more results than the compare cache holds: a repeat is answered by the kept matrix,
    // after planning every side to see that none changed.
    query::QueryEngine again;
    check(again.pairwise(db, "store", "v000", "jsd"), "pairwise");
    measure("PAIRWISE over 500 stores, repeated", 9, floor,
            [&] { check(again.pairwise(db, "store", "v000", "jsd"), "pairwise"); });
    // New counts in one store's object: only that store's 499 pairs are compared again. The
    // figure includes writing the counts.
    const core::DimensionKey changed{{"store", numbered("S", 0)}, {"time", month_label(0)}};
    measure("PAIRWISE, repeated after one object changed", 9, floor, [&] {
      storage::WriteBatch batch;
      batch.counts.push_back({"v000", &changed, core::HistogramDelta{{{0, 1}}}});
      check(db.apply(batch), "apply");
      check(again.pairwise(db, "store", "v000", "jsd"), "pairwise");
    });
  }
  std::printf("(checksum %llu)\n", static_cast<unsigned long long>(sink % 1000));
  std::filesystem::remove_all(dir);
  return 0;
}
