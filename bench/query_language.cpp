// Every example statement of the query language against a small database (8 regions x 3
// channels x 24 months), built through the registry in memory. For each statement the time of
// the whole query (tokenize, parse, execute, lay out the table) is printed beside the time of
// the engine call(s) behind it, measured alternately with it, each with a fresh engine (cold
// compare cache); their ratio shows what parsing and formatting add. Statements that only read
// the database have no engine call; their parse time alone is shown as the baseline instead.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "bench_timing.h"
#include "query/query_engine.h"
#include "sql/parser.h"
#include "sql/query.h"
#include "storage/database.h"
#include "storage/write_batch.h"

namespace {

using namespace vorn;

// Eight region values. Each region gets a summary slice and monthly slices for every channel, plus
// one price-by-quantity joint.
const std::vector<std::string> kRegions{"north",  "south",  "east",   "west",
                                        "n-east", "n-west", "s-east", "s-west"};
const std::vector<std::string> kChannels{"web", "store", "phone"};
// Months 0 to 23 span 2023-01 to 2024-12, so a year:2024 filter selects the second twelve.
constexpr int kMonths = 24;

// Month index to a "YYYY-MM" label, for example 13 becomes "2024-02".
std::string month_label(int m) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d", 2023 + m / 12, m % 12 + 1);
  return buffer;
}

// Any failed result prints its error and exits with status 1, so no timing is reported for a
// failed statement.
template <class R>
void check(const R& r, const char* what) {
  if (!r) {
    std::fprintf(stderr, "%s failed: %s\n", what, r.error().full_text().c_str());
    std::exit(1);
  }
}

// Builds the whole database through one write batch: three variables, four dimensions (year and
// time both taken from the date), and a joint of price and quantity.
Result<storage::Database> build(const std::string& path) {
  VORN_ASSIGN_OR_RETURN(storage::Database db, storage::Database::create_with_options(path, false));
  VORN_TRY(db.define_variable({"price", core::Continuous{20, std::pair{0.0, 100.0}}}));
  VORN_TRY(db.define_variable({"quantity", core::Continuous{10, std::pair{0.0, 50.0}}}));
  VORN_TRY(db.define_variable(
      {"basket", core::Categorical{{"small", "medium", "large", "bulk", "gift"}, true}}));
  VORN_TRY(db.define_dimension({"region", "region", std::nullopt}));
  VORN_TRY(db.define_dimension({"channel", "channel", std::nullopt}));
  VORN_TRY(db.define_dimension({"year", "date", "yearly"}));
  VORN_TRY(db.define_dimension({"time", "date", "monthly"}));
  VORN_TRY(db.define_joint("price", "quantity"));

  // The fixed seed makes every run build the same counts.
  std::mt19937_64 rng(7);
  std::uniform_int_distribution<std::uint64_t> count(0, 30);
  // One write batch for the whole database; it borrows names and keys from `owned`.
  std::deque<std::pair<std::string, core::DimensionKey>> owned;
  storage::WriteBatch batch;
  // Basket rows are categorical deltas over `bins` categories, and the other variables are
  // histogram deltas. The `skew` bin or category gets an extra 40 or 20, so distributions differ
  // by region, channel and month.
  const auto add = [&](const std::string& variable, const core::DimensionKey& key, int bins,
                       int skew) -> Status {
    // The row only points at the name and key stored here. Appending to a deque keeps earlier
    // elements in place, so pointers already in the batch stay valid.
    const auto& [name, stored_key] = owned.emplace_back(variable, key);
    if (variable == "basket") {
      core::CategoricalDelta d;
      for (int c = 0; c < bins; ++c) {
        d.categories.emplace_back(c, count(rng) + (c == skew ? 20 : 0));
      }
      d.unknown = count(rng) / 10;
      batch.counts.push_back({name, &stored_key, std::move(d)});
    } else {
      core::HistogramDelta d;
      for (int b = 0; b < bins; ++b) d.bins.emplace_back(b, count(rng) + (b == skew ? 40 : 0));
      batch.counts.push_back({name, &stored_key, std::move(d)});
    }
    return {};
  };
  for (std::size_t r = 0; r < kRegions.size(); ++r) {
    for (std::size_t c = 0; c < kChannels.size(); ++c) {
      // For example, region 2 with channel 1 gives skew 3. The price summary peaks at bin 3, and
      // the monthly price peak moves one bin per month.
      const int skew = static_cast<int>(r + c);
      // One summary slice per region and channel (SHOW reads exact slices) ...
      const core::DimensionKey summary{{"channel", kChannels[c]}, {"region", kRegions[r]}};
      VORN_TRY(add("price", summary, 20, skew % 20));
      // ... and the monthly slices that roll-ups, TRACK and RANK walk.
      for (int m = 0; m < kMonths; ++m) {
        const std::string month = month_label(m);
        // The year value is the label's first four characters, for example "2024-02" gives "2024".
        const core::DimensionKey key{{"channel", kChannels[c]},
                                     {"region", kRegions[r]},
                                     {"time", month},
                                     {"year", month.substr(0, 4)}};
        VORN_TRY(add("price", key, 20, (skew + m) % 20));
        // The quantity peak moves once every 3 months and the basket peak once every 6. For
        // example, with skew 3 at m = 7, quantity peaks at bin (3 + 2) % 10 = 5.
        VORN_TRY(add("quantity", key, 10, (skew + m / 3) % 10));
        VORN_TRY(add("basket", key, 5, (skew + m / 6) % 5));
      }
    }
    // The joint is keyed by region alone. Its entry in `owned` has an empty name because only the
    // key is borrowed.
    const core::DimensionKey& region_key =
        owned.emplace_back("", core::DimensionKey{{"region", kRegions[r]}}).second;
    core::CellDelta cells;
    // The 20 x 10 cells match price's 20 bins and quantity's 10 bins. Cells where i / 2 == j, such
    // as (6,3) and (7,3), get 25 more.
    for (std::uint64_t i = 0; i < 20; ++i) {
      for (std::uint64_t j = 0; j < 10; ++j) {
        cells.push_back({{i, j}, count(rng) + (i / 2 == j ? 25 : 0)});
      }
    }
    batch.joints.push_back({"price", "quantity", &region_key, std::move(cells)});
  }
  // The batch holds 8 x 3 x (1 + 24 x 3) = 1752 count rows and 8 joint rows.
  VORN_TRY(db.apply(batch));
  return db;
}

using vorn::bench::elapsed_us;
using vorn::bench::median;

// One benchmarked statement and its baseline.
struct Case {
  std::string text;
  // The engine work behind the statement, with a fresh engine; empty when the statement only
  // reads the database.
  std::function<void(const query::QueryEngine&)> engine_call;
};

}  // namespace

int main() {
  // A random suffix makes a clash with another run's directory unlikely.
  const auto dir =
      std::filesystem::temp_directory_path() /
      ("vorn_bench_query_language_" + std::to_string(std::random_device{}() % 1000000));
  auto built = build((dir / "db").string());
  check(built, "build");
  const storage::Database& db = *built;
  std::printf("database: %zu distributions, %zu joints\n", db.data().distributions.size(),
              db.data().joints.size());

  const std::optional<std::string> price("price");
  // Compares every unordered pair of the dimension's values once, with the suffix added to both
  // sides. For 8 regions that is 28 compares. The results are discarded, so only the work is
  // timed.
  const auto compare_all = [&](const query::QueryEngine& e, const std::string& dim,
                               const std::string& suffix) {
    const auto set = db.dimension_values(dim);
    const std::vector<std::string> values(set.begin(), set.end());
    for (std::size_t i = 0; i < values.size(); ++i) {
      for (std::size_t j = i + 1; j < values.size(); ++j) {
        (void)e.compare(db, dim + ":" + values[i] + suffix, dim + ":" + values[j] + suffix, price);
      }
    }
  };
  // Each engine call approximates the work behind its statement. NEAREST, for example, becomes the
  // 7 compares of north against every other region.
  const std::vector<Case> cases{
      {"COMPARE price BETWEEN region:north AND region:south WHERE channel:web",
       [&](const query::QueryEngine& e) {
         check(e.compare(db, "region:north/channel:web", "region:south/channel:web", price), "c");
       }},
      {"COMPARE price ACROSS region WHERE year:2024",
       [&](const query::QueryEngine& e) { compare_all(e, "region", "/year:2024"); }},
      {"EXPLAIN region:north VS region:south",
       [&](const query::QueryEngine& e) {
         check(e.explain(db, "region:north", "region:south"), "e");
       }},
      {"TRACK price FROM region:north GRANULARITY month",
       [&](const query::QueryEngine& e) {
         check(e.track(db, "variable:price/region:north", std::nullopt, std::nullopt, "month"),
               "t");
       }},
      {"SHOW price AT region:north WHERE channel:web TOP 5", {}},
      {"RANK price BY ENTROPY OVER region WHERE year:2024", {}},
      {"MI price, quantity AT region:north",
       [&](const query::QueryEngine& e) {
         check(e.mutual_info(db, "price", "quantity", "region:north"), "mi");
       }},
      {"CMI price, quantity GIVEN region",
       [&](const query::QueryEngine& e) {
         check(e.conditional_mutual_info(db, "price", "quantity", "region"), "cmi");
       }},
      {"CORRELATIONS OVER region LIMIT 10",
       [&](const query::QueryEngine& e) {
         check(e.discover_correlations(db, std::string("region"), 10), "corr");
       }},
      {"PAIRWISE region ON price USING wasserstein",
       [&](const query::QueryEngine& e) {
         check(e.pairwise(db, "region", "price", "wasserstein"), "pairwise");
       }},
      {"NEAREST region:north ON region LIMIT 5 USING hellinger",
       [&](const query::QueryEngine& e) {
         // Every region except north itself.
         for (const std::string& v : db.dimension_values("region")) {
           if (v != "north") check(e.compare(db, "region:north", "region:" + v, price), "n");
         }
       }},
      {"EXPORT COMPARE price BETWEEN region:north AND region:south AS JSON",
       [&](const query::QueryEngine& e) {
         check(e.compare(db, "region:north", "region:south", price), "c");
       }},
      {"STATS", {}},
      {"SCHEMA", {}},
      {"DIMENSIONS", {}},
      {"DIMENSIONS region", {}},
  };

  // An odd count, so the median is the single middle value, at index 15.
  constexpr int kReps = 31;
  std::printf("%-70s %12s %12s %9s\n", "statement (median of 31, cold cache)", "query us",
              "baseline us", "ratio");
  // Each repetition runs the whole query and then its baseline, so both see the same machine load.
  for (const Case& c : cases) {
    std::vector<double> whole, base;
    for (int i = 0; i < kReps; ++i) {
      {
        // Scoped so this engine and its cache are gone before the baseline runs on a new engine.
        // Both timings therefore start cold.
        query::QueryEngine engine;
        whole.push_back(elapsed_us([&] { check(sql::query(db, engine, c.text), c.text.c_str()); }));
      }
      query::QueryEngine engine;
      if (c.engine_call) {
        base.push_back(elapsed_us([&] { c.engine_call(engine); }));
      } else {
        // For read-only statements the baseline is the parse alone.
        base.push_back(elapsed_us([&] { check(sql::parse(c.text), "parse"); }));
      }
    }
    // For example, a 120 us query against a 100 us baseline prints 1.20x, the share added by
    // parsing and formatting.
    const double w = median(whole), b = median(base);
    std::printf("%-70s %12.1f %12.1f %8.2fx  %s\n", c.text.c_str(), w, b, w / b,
                c.engine_call ? "vs engine" : "vs parse only");
  }
  // Deletes the temporary directory, which holds the database.
  std::filesystem::remove_all(dir);
  return 0;
}
