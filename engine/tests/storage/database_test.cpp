#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "storage/database.h"
#include "storage/file_format.h"
#include "storage/raw_log.h"
#include "support/test_support.h"

namespace vorn::storage {
namespace {

using vorn::testing::read_file_bytes;
using vorn::testing::TempDir;
using vorn::testing::write_file_bytes;

core::VariableDefinition continuous(std::string name, std::uint32_t bins) {
  return {std::move(name), core::Continuous{bins, std::nullopt}};
}
core::VariableDefinition categorical(std::string name, std::vector<std::string> cats) {
  return {std::move(name), core::Categorical{std::move(cats), true}};
}

// A database with a few distributions and joint objects, flushed and closed.
void populate(const std::string& path) {
  auto db = Database::create_with_options(path, true);
  ASSERT_TRUE(db) << db.error().full_text();
  ASSERT_TRUE(db->define_variable(continuous("price", 4)));
  ASSERT_TRUE(db->define_variable(categorical("channel", {"web", "store"})));
  ASSERT_TRUE(db->define_dimension({"region", "region", std::nullopt}));
  for (const char* region : {"north", "south", "east"}) {
    const core::DimensionKey key{{"region", region}};
    ASSERT_TRUE(db->increment_distribution("price", key, core::HistogramDelta{{{1, 2}, {3, 1}}}));
    ASSERT_TRUE(db->increment_distribution("channel", key, core::CategoricalDelta{{{0, 1}}, 1}));
    ASSERT_TRUE(db->ensure_joint_distribution("price", "channel", key));
  }
  db->finalize_distributions({{"price", {{"region", "north"}}}});
  ASSERT_TRUE(db->flush());
}

TEST(DatabaseLifecycle, CreateWritesDefaultsAndLayout) {
  TempDir dir;
  const std::string path = dir / "shop/nested";
  {
    auto db = Database::create_with_options(path, true);
    ASSERT_TRUE(db) << db.error().full_text();
    EXPECT_EQ(db->stats(), DatabaseStats{});
    EXPECT_TRUE(db->read_write());
    EXPECT_NE(db->raw_log(), nullptr);
  }
  for (const char* f :
       {"meta.edb", "distributions.edb", "dist_index.edb", "snapshots.edb", "lock.edb"}) {
    EXPECT_TRUE(std::filesystem::exists(path + "/" + f)) << f;
  }
  EXPECT_EQ(read_file_bytes(path + "/raw/log_000001.raw"), "");
  auto meta = read_file<MetaFile>(path + "/meta.edb");
  ASSERT_TRUE(meta);
  MetaFile expected;
  expected.raw_log_enabled = true;
  EXPECT_EQ(*meta, expected);

  TempDir plain;
  ASSERT_TRUE(Database::create_with_options(plain / "db", false));
  EXPECT_FALSE(std::filesystem::exists(plain / "db/raw"));
}

TEST(DatabaseLifecycle, CreateOverExistingKeepsEveryFile) {
  TempDir dir;
  const std::string path = dir / "db";
  populate(path);
  std::vector<std::string> before;
  for (const char* f : {"meta.edb", "distributions.edb", "dist_index.edb", "snapshots.edb"}) {
    before.push_back(read_file_bytes(path + "/" + f));
  }
  auto db = Database::create_with_options(path, false);
  ASSERT_TRUE(db);
  EXPECT_EQ(db->stats().distributions, 6u);
  std::size_t i = 0;
  for (const char* f : {"meta.edb", "distributions.edb", "dist_index.edb", "snapshots.edb"}) {
    EXPECT_EQ(read_file_bytes(path + "/" + f), before[i++]) << f;
  }
}

TEST(DatabaseLifecycle, ReopenRestoresEverything) {
  TempDir dir;
  const std::string path = dir / "db";
  populate(path);
  for (bool rw : {true, false}) {
    auto db = Database::open(path, rw);
    ASSERT_TRUE(db) << db.error().full_text();
    // Only finalised objects carry a sample count; joint objects are not counted.
    EXPECT_EQ(db->stats(), (DatabaseStats{6, 3, 2, 1}));
    EXPECT_EQ(db->meta().next_distribution_id, 7u);
    EXPECT_EQ(db->meta().next_joint_id, 4u);
    EXPECT_EQ(db->data().joints.size(), 3u);
    EXPECT_EQ(db->index(), rebuild_index(db->data().distributions));
    const auto* north = db->find_distribution_by_reference("price", {{"region", "north"}});
    ASSERT_NE(north, nullptr);
    EXPECT_EQ(north->version, 2u);
    EXPECT_EQ(north->sample_count, 3u);
  }
}

TEST(DatabaseLifecycle, OpenErrors) {
  TempDir dir;
  auto missing = Database::open(dir / "nope", false);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().full_text(), "database path does not exist: " + (dir / "nope"));

  std::filesystem::create_directory(dir / "empty");
  for (bool rw : {true, false}) {
    auto no_meta = Database::open(dir / "empty", rw);
    ASSERT_FALSE(no_meta);
    EXPECT_EQ(no_meta.error().short_text(), "read file " + (dir / "empty/meta.edb"));
    EXPECT_EQ(no_meta.error().full_text(),
              "read file " + (dir / "empty/meta.edb") + ": No such file or directory (os error 2)");
  }

  // Without distributions.edb: the plain read fails read-write, the mapped read read-only.
  ASSERT_TRUE(Database::create_with_options(dir / "nodata", false));
  std::filesystem::remove(dir / "nodata/distributions.edb");
  EXPECT_EQ(Database::open(dir / "nodata", true).error().short_text(),
            "read file " + (dir / "nodata/distributions.edb"));
  EXPECT_EQ(Database::open(dir / "nodata", false).error().short_text(),
            "open file " + (dir / "nodata/distributions.edb"));
  // A failed open released the lock: a new read-write open does not report it held.
  write_file_bytes(dir / "nodata/distributions.edb", "{\"distributions\":[],\"joints\":[]}");
  EXPECT_TRUE(Database::open(dir / "nodata", true));
}

TEST(DatabaseLifecycle, DamagedIndexAndSnapshotsAreRepaired) {
  TempDir dir;
  const std::string path = dir / "db";
  populate(path);
  const DistIndex before = *read_file<DistIndex>(path + "/dist_index.edb");
  const std::string damaged[] = {"", std::string("VORN\x03\0\0\0garbage", 15), "not json at all"};
  for (const std::string& garbage : damaged) {
    write_file_bytes(path + "/dist_index.edb", garbage);
    write_file_bytes(path + "/snapshots.edb", std::string("VORN\x04\0\0\0", 8));
    auto db = Database::open(path, true);
    ASSERT_TRUE(db) << db.error().full_text();
    EXPECT_EQ(db->index(), before);
    EXPECT_TRUE(db->snapshots().entries.empty());
  }
  std::filesystem::remove(path + "/dist_index.edb");
  std::filesystem::remove(path + "/snapshots.edb");
  {
    auto ro = Database::open(path, false);
    ASSERT_TRUE(ro);
    EXPECT_EQ(ro->index(), before);
    ASSERT_TRUE(ro->flush());  // read-only: writes nothing
    EXPECT_FALSE(std::filesystem::exists(path + "/dist_index.edb"));
  }
  auto db = Database::open(path, true);
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->flush());
  EXPECT_EQ(*read_file<DistIndex>(path + "/dist_index.edb"), before);
  EXPECT_EQ(*read_file<SnapshotStore>(path + "/snapshots.edb"), SnapshotStore{});
}

TEST(DatabaseLifecycle, StaleIndexIsRebuilt) {
  // A crash after distributions.edb but before dist_index.edb leaves an index lacking the
  // newest objects; trusting it would create a second object for an existing key.
  TempDir dir;
  const std::string path = dir / "db";
  populate(path);
  std::uint64_t west = 0;
  {
    auto db = Database::open(path, true);
    ASSERT_TRUE(db);
    west = *db->ensure_distribution("price", {{"region", "west"}});
    ASSERT_TRUE(write_file(path + "/meta.edb", db->meta()));
    ASSERT_TRUE(write_file(path + "/distributions.edb", db->data()));
  }
  auto db = Database::open(path, true);
  ASSERT_TRUE(db);
  EXPECT_EQ(db->ensure_distribution("price", {{"region", "west"}}), west);
  EXPECT_EQ(db->stats().distributions, 7u);
  EXPECT_EQ(db->index(), rebuild_index(db->data().distributions));
}

TEST(DatabaseLifecycle, ReadOnlyFlushTouchesNothing) {
  TempDir dir;
  const std::string path = dir / "db";
  populate(path);
  struct stat before;
  ASSERT_EQ(::stat((path + "/meta.edb").c_str(), &before), 0);
  auto db = Database::open(path, false);
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->ensure_distribution("price", {{"region", "west"}}));  // memory only
  ASSERT_TRUE(db->flush());
  struct stat after;
  ASSERT_EQ(::stat((path + "/meta.edb").c_str(), &after), 0);
  EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(Database::open(path, false)->stats().distributions, 6u);
}

TEST(DatabaseLifecycle, ReadOnlyOpenRecreatesRawLog) {
  TempDir dir;
  const std::string path = dir / "db";
  populate(path);
  std::filesystem::remove_all(path + "/raw");
  auto db = Database::open(path, false);
  ASSERT_TRUE(db);
  EXPECT_EQ(read_file_bytes(path + "/raw/log_000001.raw"), "");
}

// Rows go to the raw log before their counts are applied, as ingestion appends them.
void log_rows(Database& db, int rows) {
  std::string lines;
  for (int i = 0; i < rows; ++i) {
    storage::RawLog::render_line(db.meta_mut().next_raw_record_id++, "{\"v\":1}", lines);
  }
  ASSERT_TRUE(db.raw_log()->append_rendered(lines));
  for (int i = 0; i < rows; ++i) {
    ASSERT_TRUE(db.increment_distribution("v", {}, core::HistogramDelta{{{0, 1}}}));
  }
  db.finalize_distributions({{"v", {}}});
}

std::size_t lines_in(const std::string& path) {
  const std::string text = read_file_bytes(path);
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// A process that dies between the appends of an ingestion and its flush leaves rows in the log
// whose counts never reached disk; the next writer drops them and hands out no id twice.
TEST(DatabaseLifecycle, RawLogHoldsExactlyTheCommittedRowsAfterACrash) {
  TempDir dir;
  const std::string path = dir / "db";
  const std::string segment = path + "/raw/log_000001.raw";
  {
    auto db = Database::create_with_options(path, true);
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->define_variable({"v", core::Continuous{2, std::nullopt}}));
    log_rows(*db, 3);
    ASSERT_TRUE(db->flush());
    log_rows(*db, 4);  // then dropped without a flush, as by a crash
  }
  EXPECT_EQ(lines_in(segment), 7u);
  ASSERT_TRUE(Database::open(path, false));  // a reader changes nothing
  EXPECT_EQ(lines_in(segment), 7u);
  {
    auto db = Database::open(path, true);
    ASSERT_TRUE(db) << db.error().full_text();
    EXPECT_EQ(lines_in(segment), 3u);
    EXPECT_EQ(db->stats().total_samples, 3u);
    EXPECT_EQ(db->meta().next_raw_record_id, 8u);  // past the dropped rows' ids too
    log_rows(*db, 2);
    ASSERT_TRUE(db->flush());
  }
  auto db = Database::open(path, true);
  ASSERT_TRUE(db);
  EXPECT_EQ(db->stats().total_samples, 5u);
  EXPECT_EQ(lines_in(segment), 5u);
  EXPECT_NE(read_file_bytes(segment).find("\"record_id\":9}\n"), std::string::npos);
}

TEST(Registry, EnsureCreatesOncePerKey) {
  TempDir dir;
  auto db = Database::create_with_options(dir / "db", false);
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->define_variable(continuous("price", 3)));
  const auto a = db->ensure_distribution(
      "price", core::dimension_key_from_pairs({{"region", "north"}, {"month", "1"}}));
  const auto b = db->ensure_distribution(
      "price", core::dimension_key_from_pairs({{"month", "1"}, {"region", "north"}}));
  const auto c = db->ensure_distribution("price", {{"month", "2"}, {"region", "north"}});
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(*a, 1u);
  EXPECT_EQ(*b, 1u);
  EXPECT_EQ(*c, 2u);
  EXPECT_EQ(db->index().get("price", {{"region", "north"}, {"month", "1"}}), 1u);

  auto unknown = db->ensure_distribution("nope", {});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().full_text(), "unknown variable 'nope'");
  EXPECT_EQ(db->meta().next_distribution_id, 3u);

  // Separators inside names make index texts collide: the pairs share one object.
  ASSERT_TRUE(db->define_variable(continuous("p|a", 1)));
  const auto x = db->ensure_distribution("price", {{"a", "b/c:d"}});
  const auto y = db->ensure_distribution("price", {{"a", "b"}, {"c", "d"}});
  EXPECT_EQ(*x, *y);

  const auto positions = db->positions_of_variable("price");
  EXPECT_EQ(std::vector<std::size_t>(positions.begin(), positions.end()),
            (std::vector<std::size_t>{0, 1, 2}));
  EXPECT_TRUE(db->positions_of_variable("p|a").empty());
  EXPECT_EQ(db->distribution_by_id(2)->dimension_key.at("month"), "2");
  EXPECT_EQ(db->distribution_by_id(99), nullptr);
}

TEST(Registry, IncrementFinalizeAndSchemaErrors) {
  TempDir dir;
  auto db = Database::create_with_options(dir / "db", false);
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->define_variable(categorical("c", {"a", "b"})));
  EXPECT_EQ(db->define_variable(categorical("c", {"z"})).error().full_text(),
            "schema validation error: variable 'c' already exists");
  ASSERT_TRUE(db->define_dimension({"d", "col", std::nullopt}));
  EXPECT_EQ(db->define_dimension({"d", "x", std::nullopt}).error().full_text(),
            "schema validation error: dimension 'd' already exists");

  const core::DimensionKey key{{"d", "1"}};
  ASSERT_TRUE(db->increment_distribution("c", key, core::CategoricalDelta{{{0, 1}, {1, 1}}, 0}));
  EXPECT_EQ(db->increment_distribution("zz", key, core::CategoricalDelta{}).error().full_text(),
            "unknown variable 'zz'");
  db->finalize_distributions({});
  EXPECT_EQ(db->distribution_by_id(1)->version, 1u);
  db->finalize_distributions({{"c", key}, {"c", {{"d", "never"}}}});
  const auto* d = db->distribution_by_id(1);
  EXPECT_EQ(d->version, 2u);
  EXPECT_EQ(d->sample_count, 2u);
  EXPECT_DOUBLE_EQ(d->entropy, 1.0);
  EXPECT_EQ(db->stats().distributions, 1u);
}

TEST(Registry, DefineJointChecksThePairAndSurvivesReopening) {
  TempDir dir;
  {
    auto db = Database::create_with_options(dir / "db", false);
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->define_variable(categorical("c", {"a", "b"})));
    ASSERT_TRUE(db->define_variable(continuous("p", 2)));
    ASSERT_TRUE(db->define_joint("p", "c"));
    const struct {
      const char* a;
      const char* b;
      const char* message;
    } refused[] = {
        {"c", "p", "schema validation error: joint pair 'p' and 'c' already exists"},
        {"p", "c", "schema validation error: joint pair 'p' and 'c' already exists"},
        {"c", "zz", "schema validation error: unknown variable 'zz'"},
        {"zz", "c", "schema validation error: unknown variable 'zz'"},
        {"c", "c", "schema validation error: a joint pair needs two different variables, got 'c' twice"},
    };
    for (const auto& r : refused) {
      EXPECT_EQ(db->define_joint(r.a, r.b).error().full_text(), r.message) << r.a << r.b;
    }
    ASSERT_TRUE(db->flush());
  }
  auto reopened = Database::open(dir / "db", false);
  ASSERT_TRUE(reopened);
  EXPECT_EQ(reopened->meta().schema.joints,
            (std::vector<std::pair<std::string, std::string>>{{"p", "c"}}));
  EXPECT_EQ(reopened->define_joint("c", "p").error().full_text(),
            "database opened in read-only mode");
}

// The batch path: positions returned by the increments finalize the same objects that a
// finalize by keys would, and a repeated key reuses its object.
TEST(Registry, IncrementByPositionThenFinalizePositions) {
  TempDir dir;
  auto db = Database::create_with_options(dir / "db", false);
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->define_variable(categorical("c", {"a", "b"})));
  ASSERT_TRUE(db->ensure_distribution("c", {{"d", "0"}}));  // position 0, left untouched
  const core::DimensionKey k1{{"d", "1"}}, k2{{"d", "2"}, {"e", "x"}};
  const auto p1 =
      db->increment_distribution_position("c", k1, core::CategoricalDelta{{{0, 2}}, 0});
  const auto p2 = db->increment_distribution_position("c", k2, core::CategoricalDelta{{}, 3});
  const auto again =
      db->increment_distribution_position("c", k1, core::CategoricalDelta{{{1, 2}}, 0});
  ASSERT_TRUE(p1 && p2 && again);
  EXPECT_EQ(*p1, 1u);
  EXPECT_EQ(*p2, 2u);
  EXPECT_EQ(*again, *p1);
  EXPECT_EQ(
      db->increment_distribution_position("zz", k1, core::CategoricalDelta{}).error().full_text(),
      "unknown variable 'zz'");
  EXPECT_EQ(db->stats().distributions, 3u);

  const std::size_t positions[] = {*p1, *p2, 99};  // out of range: skipped
  db->finalize_positions(positions);
  const auto& objects = db->data().distributions;
  EXPECT_EQ(objects[0].version, 1u);
  EXPECT_EQ(objects[1].version, 2u);
  EXPECT_EQ(objects[1].sample_count, 4u);
  EXPECT_DOUBLE_EQ(objects[1].entropy, 1.0);
  EXPECT_EQ(objects[2].version, 2u);
  EXPECT_EQ(objects[2].sample_count, 3u);
  EXPECT_EQ(db->ensure_distribution("c", k2), objects[2].id);
}

// A remembered position updates its object directly; one that no longer holds the (variable,
// key) falls back to the lookup, never counting into another object.
TEST(Registry, IncrementAtRememberedPosition) {
  TempDir dir;
  auto db = Database::create_with_options(dir / "db", false);
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->define_variable(categorical("c", {"a", "b"})));
  ASSERT_TRUE(db->define_variable(categorical("o", {"a", "b"})));
  const core::DimensionKey k1{{"d", "1"}}, k2{{"d", "2"}};
  const auto p1 = db->increment_distribution_position("c", k1, core::CategoricalDelta{{{0, 1}}, 0});
  const auto p2 = db->increment_distribution_position("o", k1, core::CategoricalDelta{{{0, 1}}, 0});
  ASSERT_TRUE(p1 && p2);
  EXPECT_EQ(db->increment_distribution_at(*p1, "c", k1, core::CategoricalDelta{{{1, 2}}, 0}), *p1);
  // Wrong variable, wrong key, out of range: each resolves its own object.
  EXPECT_EQ(db->increment_distribution_at(*p1, "o", k1, core::CategoricalDelta{{}, 4}), *p2);
  const auto p3 = db->increment_distribution_at(*p1, "c", k2, core::CategoricalDelta{{{1, 1}}, 0});
  ASSERT_TRUE(p3);
  EXPECT_EQ(*p3, 2u);
  EXPECT_EQ(db->increment_distribution_at(77, "c", k2, core::CategoricalDelta{{{0, 5}}, 0}), *p3);
  EXPECT_EQ(db->increment_distribution_at(*p1, "zz", k1, core::CategoricalDelta{})
                .error()
                .full_text(),
            "unknown variable 'zz'");
  const auto& objects = db->data().distributions;
  ASSERT_EQ(objects.size(), 3u);
  const auto counts = [&](std::size_t p) {
    const auto& c = std::get<core::CategoryCounts>(objects[p].repr);
    return std::vector<std::uint64_t>{c.counts[0], c.counts[1], c.unknown_count, c.total_count};
  };
  EXPECT_EQ(counts(*p1), (std::vector<std::uint64_t>{1, 2, 0, 3}));
  EXPECT_EQ(counts(*p2), (std::vector<std::uint64_t>{1, 0, 4, 5}));
  EXPECT_EQ(counts(*p3), (std::vector<std::uint64_t>{5, 1, 0, 6}));
  ASSERT_TRUE(db->flush());

  auto ro = Database::open(dir / "db", false);
  ASSERT_TRUE(ro);
  EXPECT_EQ(ro->increment_distribution_at(*p1, "c", k1, core::CategoricalDelta{{{0, 1}}, 0})
                .error()
                .full_text(),
            "database opened in read-only mode");
  EXPECT_EQ(std::get<core::CategoryCounts>(ro->data().distributions[*p1].repr).total_count, 3u);
}

TEST(Registry, ReadOnlyRefusesMutations) {
  TempDir dir;
  populate(dir / "db");
  auto db = Database::open(dir / "db", false);
  ASSERT_TRUE(db);
  const std::string msg = "database opened in read-only mode";
  EXPECT_EQ(db->define_variable(continuous("fresh", 2)).error().full_text(), msg);
  EXPECT_EQ(db->define_dimension({"fresh", "x", std::nullopt}).error().full_text(), msg);
  EXPECT_EQ(db->increment_distribution("price", {{"region", "new"}}, core::HistogramDelta{})
                .error()
                .full_text(),
            msg);
  EXPECT_EQ(db->increment_distribution_position("price", {{"region", "new"}},
                                               core::HistogramDelta{})
                .error()
                .full_text(),
            msg);
  EXPECT_EQ(db->stats().distributions, 6u);  // nothing created
  EXPECT_EQ(db->meta().schema.variables.size(), 2u);
}

TEST(Registry, JointDistributions) {
  TempDir dir;
  auto db = Database::create_with_options(dir / "db", false);
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->define_variable(continuous("z_num", 3)));
  ASSERT_TRUE(db->define_variable(categorical("a_cat", {"p", "q"})));
  const core::DimensionKey key{{"r", "1"}};
  ASSERT_TRUE(db->ensure_joint_distribution("z_num", "a_cat", key));
  ASSERT_TRUE(db->ensure_joint_distribution("a_cat", "z_num", key));
  ASSERT_EQ(db->data().joints.size(), 1u);
  const auto* j = db->get_joint_distribution("z_num", "a_cat", key);
  ASSERT_NE(j, nullptr);
  EXPECT_EQ(j->variables, (std::pair<std::string, std::string>{"a_cat", "z_num"}));
  const auto* ch = std::get_if<core::ConditionalHistograms>(&j->repr);
  ASSERT_NE(ch, nullptr);
  EXPECT_EQ(ch->condition_categories, (std::vector<std::string>{"p", "q"}));
  EXPECT_EQ(j->version, 1u);
  EXPECT_EQ(db->get_joint_distribution("a_cat", "z_num", {}), nullptr);
  EXPECT_EQ(db->get_joint_distribution("a_cat", "z_num", {{"r", "2"}}), nullptr);

  auto* m = db->get_joint_distribution_mut("a_cat", "z_num", key);
  ASSERT_NE(m, nullptr);
  m->apply_cells({{{1, 2}, 5}});
  EXPECT_EQ(db->get_joint_distribution("z_num", "a_cat", key)->sample_count, 5u);

  EXPECT_EQ(db->ensure_joint_distribution("a_cat", "missing", key).error().full_text(),
            "joint variables not found in schema");
  EXPECT_EQ(db->meta().next_joint_id, 2u);
  ASSERT_TRUE(db->ensure_joint_distribution("a_cat", "z_num", {}));
  EXPECT_EQ(db->data().joints.back().id, 2u);
}

TEST(Registry, LookupsByReferenceAndDimensionValues) {
  TempDir dir;
  auto db = Database::create_with_options(dir / "db", false);
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->define_variable(continuous("v", 2)));
  ASSERT_TRUE(db->define_variable(continuous("w", 2)));
  ASSERT_TRUE(db->ensure_distribution("w", {{"region", "north"}}));
  ASSERT_TRUE(db->ensure_distribution("v", {{"month", "9"}, {"region", "south"}}));
  ASSERT_TRUE(db->ensure_distribution("v", {{"month", "10"}, {"region", "north"}}));
  ASSERT_TRUE(db->ensure_distribution("v", {{"month", "11"}, {"region", "north"}}));

  const auto* first_north = db->find_distribution_by_reference("v", {{"region", "north"}});
  ASSERT_NE(first_north, nullptr);
  EXPECT_EQ(first_north->id, 3u);
  EXPECT_EQ(db->find_distribution_by_reference("v", {})->id, 2u);
  EXPECT_EQ(db->find_distribution_by_reference("v", {{"region", "west"}}), nullptr);
  EXPECT_EQ(db->find_distribution_by_reference("none", {}), nullptr);

  EXPECT_EQ(db->dimension_values("month"), (std::set<std::string>{"10", "11", "9"}));
  EXPECT_EQ(db->dimension_values("region"), (std::set<std::string>{"north", "south"}));
  EXPECT_TRUE(db->dimension_values("nothing").empty());
}

}  // namespace
}  // namespace vorn::storage
