// Runs arbitrary bytes as a query against a small fixed database built once at start-up.
// Beyond not crashing, every query must end in a table whose rows all have the header's width
// (EXPORT wraps exactly one cell) or in an error with a message; renderings never fail.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "query/query_engine.h"
#include "sql/query.h"
#include "storage/database.h"
#include "storage/write_batch.h"

namespace {

using namespace vorn;

// Any failed check aborts, so the fuzzer records the current input as a crash; the fixture's setup
// uses it too, so a broken fixture fails on the first input.
void check(bool ok) {
  if (!ok) std::abort();
}

// Database built once and shared by every input: three variables, a region and a time dimension,
// and the channel/device joint pair, filled with counts derived from a running counter.
struct Fixture {
  std::filesystem::path dir;
  // Held in an optional so the destructor can close it with reset() before deleting its directory.
  std::optional<storage::Database> db;
  query::QueryEngine engine;

  Fixture() {
    // mkdtemp needs a writable char array ending in XXXXXX, which it replaces with a unique
    // suffix.
    char tmpl[] = "/tmp/vorn_fuzz_query_XXXXXX";
    check(mkdtemp(tmpl) != nullptr);
    dir = tmpl;
    auto created = storage::Database::create_with_options((dir / "db").string(), false);
    check(created.has_value());
    db.emplace(std::move(*created));
    storage::Database& d = *db;
    check(d.define_variable({"channel", core::Categorical{{"web", "store", "phone"}, true}})
              .has_value());
    check(d.define_variable({"price", core::Continuous{4, std::pair{0.0, 100.0}}}).has_value());
    check(
        d.define_variable({"device", core::Categorical{{"mobile", "desktop"}, false}}).has_value());
    check(d.define_dimension({"region", "region", std::nullopt}).has_value());
    check(d.define_dimension({"time", "date", "monthly"}).has_value());
    check(d.define_joint("channel", "device").has_value());

    const char* regions[] = {"north", "south", "east"};
    const char* months[] = {"2024-01", "2024-02", "2024-03", "2024-04"};
    // n rises by one per region-month key, so each key gets different counts from the modulo
    // expressions; for n = 1 the channel delta is {0:1, 1:2, 2:1} with a trailing 1.
    std::uint64_t n = 1;
    for (const char* r : regions) {
      for (const char* m : months) {
        const core::DimensionKey key{{"region", r}, {"time", m}};
        add(d, "channel", key,
            core::CategoricalDelta{{{0, n % 7}, {1, n % 3 + 1}, {2, n % 5}}, n % 2});
        // Bin indices stay within 0..3, the four bins price is defined with; for n = 1, bin 1 gets
        // 3 and bin 2 gets 1.
        add(d, "price", key, core::HistogramDelta{{{n % 4, 3}, {(n + 1) % 4, n % 6}}});
        add(d, "device", key, core::CategoricalDelta{{{0, n % 4 + 1}, {1, n % 3}}, 0});
        // Joint cells index channel by n % 3 (three categories) and device by n % 2 (two); for n =
        // 1, cell (1,1) gets 2 and cell (2,1) gets 2.
        add_cells(d, key, {{{n % 3, n % 2}, n % 5 + 1}, {{(n + 1) % 3, 1}, 2}});
        ++n;
      }
      // After a region's months, a key holding only the region also gets counts, using n as it
      // stands after that region's last month, so region-only slices exist beside the region-time
      // ones.
      const core::DimensionKey key{{"region", r}};
      add(d, "price", key, core::HistogramDelta{{{n % 4, n}}});
      add_cells(d, key, {{{0, 0}, n}});
    }
    // A value whose dimension has nothing else, for the one-value paths.
    add(d, "price", {{"shop", "s1"}}, core::HistogramDelta{{{0, 1}}});
  }

  ~Fixture() {
    // The database is reset first so that it is closed before its files are deleted.
    db.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }

  // Each delta is applied in its own WriteBatch, and any failed apply aborts the setup.
  static void add(storage::Database& d, const std::string& variable, const core::DimensionKey& key,
                  const core::CountDelta& delta) {
    storage::WriteBatch batch;
    // The batch stores the address of the caller's key, which stays alive until apply returns.
    batch.counts.push_back({variable, &key, delta});
    check(d.apply(batch).has_value());
  }

  static void add_cells(storage::Database& d, const core::DimensionKey& key,
                        core::CellDelta cells) {
    storage::WriteBatch batch;
    batch.joints.push_back({"channel", "device", &key, std::move(cells)});
    check(d.apply(batch).has_value());
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A function-local static, so the fixture is built on the first input and reused by every later
  // one.
  static Fixture fixture;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto result = sql::query(*fixture.db, fixture.engine, text);
  if (!result) {
    // A failed query must still carry a non-empty message.
    check(!result.error().full_text().empty());
    return 0;
  }
  for (const auto& row : result->rows) check(row.size() == result->header.size());
  const std::string shown = result->to_text();
  // The text rendering is empty exactly when the header is empty.
  check(result->header.empty() == shown.empty());
  // The precomputed sizes must equal the lengths of the actual CSV and JSON renderings.
  check(result->to_csv().size() == result->csv_size());
  check(result->to_json().size() == result->json_size());
  return 0;
}
