/*
 * Exercises Database through its public calls. create_with_options and open build it from a
 * directory of .edb files. define_variable, define_dimension and define_joint extend the schema in
 * meta(). apply(WriteBatch) creates or updates distributions and joint objects, appends raw
 * records to raw/log_000001.raw, and writes each entry's position back into the batch. flush
 * writes the files in read-write mode and nothing in read-only mode, and revert_to_stored reloads
 * them and cuts the raw log back. The checks cover what a reopen restores, how damaged or stale
 * index and snapshot files are rebuilt, how unflushed raw rows are dropped, and that ids,
 * positions, shared label and key copies and dimension values stay consistent.
 */
#include "storage/database.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "storage/file_format.h"
#include "storage/raw_log.h"
#include "support/test_support.h"
#include "support/thread_runner.h"

namespace vorn::storage {
namespace {

using vorn::testing::read_file_bytes;
using vorn::testing::TempDir;
using vorn::testing::write_file_bytes;

// A continuous variable with `bins` bins and its optional second field left empty.
core::VariableDefinition continuous(std::string name, std::uint32_t bins) {
  return {std::move(name), core::Continuous{bins, std::nullopt}};
}
// Labels keep the given order. A CategoricalDelta's (index, count) pairs count into this list, and
// its second field counts unknown values.
core::VariableDefinition categorical(std::string name, std::vector<std::string> cats) {
  return {std::move(name), core::Categorical{std::move(cats), true}};
}

// A database with a few distributions and joint objects, flushed and closed.
void populate(const std::string& path) {
  // The second argument turns the raw log on: with true a raw directory and an empty segment
  // exist, with false none is made.
  auto db = Database::create_with_options(path, true);
  ASSERT_TRUE(db) << db.error().full_text();
  ASSERT_TRUE(db->define_variable(continuous("price", 4)));
  ASSERT_TRUE(db->define_variable(categorical("channel", {"web", "store"})));
  ASSERT_TRUE(db->define_dimension({"region", "region", std::nullopt}));
  // Three regions with one batch each, so each batch finalises its own two new distributions once.
  for (const char* region : {"north", "south", "east"}) {
    const core::DimensionKey key{{"region", region}};
    WriteBatch batch;
    // Bin 1 gets 2 and bin 3 gets 1, giving 3 samples per price object. The channel delta below
    // adds 1 to "web" and 1 unknown, giving 2 samples.
    batch.counts.push_back({"price", &key, core::HistogramDelta{{{1, 2}, {3, 1}}}});
    batch.counts.push_back({"channel", &key, core::CategoricalDelta{{{0, 1}}, 1}});
    // One joint object per region, 3 in all, each with an empty cell delta.
    batch.joints.push_back({"price", "channel", &key, {}});
    ASSERT_TRUE(db->apply(batch));
  }
  // After this flush every file is on disk; db is destroyed when the function returns.
  ASSERT_TRUE(db->flush());
}

TEST(DatabaseLifecycle, CreateWritesDefaultsAndLayout) {
  TempDir dir;
  // A nested path whose parent directories do not exist yet must be created.
  const std::string path = dir / "shop/nested";
  {
    auto db = Database::create_with_options(path, true);
    ASSERT_TRUE(db) << db.error().full_text();
    // A fresh database reports all-zero stats.
    EXPECT_EQ(db->stats(), DatabaseStats{});
    EXPECT_TRUE(db->read_write());
    EXPECT_TRUE(db->logs_raw());
  }
  for (const char* f :
       {"meta.edb", "distributions.edb", "dist_index.edb", "snapshots.edb", "lock.edb"}) {
    EXPECT_TRUE(std::filesystem::exists(path + "/" + f)) << f;
  }
  // The first raw segment exists and is empty right after creation.
  EXPECT_EQ(read_file_bytes(path + "/raw/log_000001.raw"), "");
  auto meta = read_file<MetaFile>(path + "/meta.edb");
  ASSERT_TRUE(meta);
  MetaFile expected;
  expected.raw_log_enabled = true;
  // The stored meta is a default MetaFile apart from the raw-log flag.
  EXPECT_EQ(*meta, expected);

  TempDir plain;
  ASSERT_TRUE(Database::create_with_options(plain / "db", false));
  // Without the raw log, no raw directory is made.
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
  // Creating over an existing database loads what is there: all six distributions. Passing false
  // for the raw log rewrites no file.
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
    // Both modes must restore the same state from the same files.
    auto db = Database::open(path, rw);
    ASSERT_TRUE(db) << db.error().full_text();
    // Every batch finalises what it touched; joint objects are not counted.
    EXPECT_EQ(db->stats(), (DatabaseStats{6, 15, 2, 1}));
    // Ids 1 to 6 were used, so the next is 7. The three joints leave the next joint id at 4.
    EXPECT_EQ(db->meta().next_distribution_id, 7u);
    EXPECT_EQ(db->meta().next_joint_id, 4u);
    EXPECT_EQ(db->data().joints.size(), 3u);
    // The loaded index must equal one rebuilt from the distribution list.
    EXPECT_EQ(db->index(), rebuild_index(db->data().distributions));
    const auto* north = db->find_distribution_by_reference("price", {{"region", "north"}});
    ASSERT_NE(north, nullptr);
    // Created at version 1 and finalised once by its batch, so version 2.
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
    // short_text names the failed step and the path. full_text adds the operating system's error.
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
  // A JSON body with empty lists is accepted as distributions.edb.
  EXPECT_TRUE(Database::open(dir / "nodata", true));
}

TEST(DatabaseLifecycle, DamagedIndexAndSnapshotsAreRepaired) {
  TempDir dir;
  const std::string path = dir / "db";
  populate(path);
  const DistIndex before = *read_file<DistIndex>(path + "/dist_index.edb");
  // Three kinds of damage: an empty file, a "VORN" header followed by bytes that do not decode,
  // and text that is not JSON.
  const std::string damaged[] = {"", std::string("VORN\x03\0\0\0garbage", 15), "not json at all"};
  for (const std::string& garbage : damaged) {
    write_file_bytes(path + "/dist_index.edb", garbage);
    // A snapshots file holding only an 8-byte header.
    write_file_bytes(path + "/snapshots.edb", std::string("VORN\x04\0\0\0", 8));
    auto db = Database::open(path, true);
    ASSERT_TRUE(db) << db.error().full_text();
    // The index is rebuilt from the distributions and equals the stored one. The snapshots start
    // empty.
    EXPECT_EQ(db->index(), before);
    EXPECT_TRUE(db->snapshots().entries.empty());
  }
  std::filesystem::remove(path + "/dist_index.edb");
  std::filesystem::remove(path + "/snapshots.edb");
  {
    auto ro = Database::open(path, false);
    ASSERT_TRUE(ro);
    EXPECT_EQ(ro->index(), before);
    // The read-only flush succeeds, so the rebuilt index lives in memory only.
    ASSERT_TRUE(ro->flush());  // read-only: writes nothing
    EXPECT_FALSE(std::filesystem::exists(path + "/dist_index.edb"));
  }
  auto db = Database::open(path, true);
  ASSERT_TRUE(db);
  // A read-write flush writes both rebuilt files back.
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
    // West is created in memory. Meta and distributions are then written by hand, while
    // dist_index.edb keeps the old index without west.
    west = *db->ensure_distribution("price", {{"region", "west"}});
    ASSERT_TRUE(write_file(path + "/meta.edb", db->meta()));
    ASSERT_TRUE(write_file(path + "/distributions.edb", db->data()));
  }
  auto db = Database::open(path, true);
  ASSERT_TRUE(db);
  // The same id comes back, and the count stays at 7: six from populate plus west.
  EXPECT_EQ(db->ensure_distribution("price", {{"region", "west"}}), west);
  EXPECT_EQ(db->stats().distributions, 7u);
  EXPECT_EQ(db->index(), rebuild_index(db->data().distributions));
}

// Ids need not follow the positions in a file that was edited or merged: the first object with
// an id is the one found, wherever it stands.
TEST(DatabaseLifecycle, LookupByIdWithIdsOffTheirPositions) {
  TempDir dir;
  const std::string path = dir / "db";
  populate(path);
  DistributionFile data;
  {
    auto db = Database::open(path, false);
    ASSERT_TRUE(db);
    // Copied from a read-only open that ends before the file is rewritten.
    data = db->data();
  }
  ASSERT_EQ(data.distributions.size(), 6u);
  // 5 first off its position then on it; 2 first on its position then off it.
  const std::uint64_t ids[] = {5, 2, 2, 9, 5, 0};
  for (std::size_t i = 0; i < 6; ++i) data.distributions[i].id = ids[i];
  ASSERT_TRUE(write_file(path + "/distributions.edb", data));
  auto db = Database::open(path, true);
  ASSERT_TRUE(db);
  const struct {
    std::uint64_t id;
    std::optional<std::size_t> position;
  } cases[] = {{5, 0},
               {2, 1},
               {9, 3},
               {0, 5},
               {1, std::nullopt},
               {3, std::nullopt},
               {6, std::nullopt},
               {UINT64_MAX, std::nullopt}};
  for (const auto& c : cases) {
    // Each present id maps to its first position: 5 to 0 although 4 also holds it, and 2 to 1
    // although 2 also holds it. Absent ids give nullptr.
    const core::DistributionObject* found = db->distribution_by_id(c.id);
    if (!c.position) {
      EXPECT_EQ(found, nullptr) << c.id;
    } else {
      EXPECT_EQ(found, &db->data().distributions[*c.position]) << c.id;
    }
  }
  // A new object takes the next id and is found at its own position.
  const auto created = db->ensure_distribution("price", {{"region", "west"}});
  ASSERT_TRUE(created);
  EXPECT_EQ(db->distribution_by_id(*created), &db->data().distributions.back());
}

// Encoding the small files beside distributions.edb changes no byte of any file.
TEST(DatabaseLifecycle, FlushWithARunnerWritesTheSameFiles) {
  TempDir dir;
  const std::string path = dir / "db";
  populate(path);
  auto db = Database::open(path, true);
  ASSERT_TRUE(db) << db.error().full_text();
  const core::DimensionKey key{{"region", "west"}};
  WriteBatch batch;
  // One new distribution for west, so the data differs from what populate stored.
  batch.counts.push_back({"price", &key, core::HistogramDelta{{{0, 5}}}});
  ASSERT_TRUE(db->apply(batch));
  ASSERT_TRUE(db->flush());
  const char* const files[] = {"meta.edb", "distributions.edb", "dist_index.edb", "snapshots.edb"};
  std::vector<std::string> serial;
  for (const char* name : files) {
    serial.push_back(read_file_bytes(path + "/" + name));
    // A flush writes again the files it finds gone.
    std::filesystem::remove(path + "/" + name);
  }
  vorn::testing::ThreadRunner runner;
  // With a runner, flush starts one task on it. The files must still come out byte for byte as the
  // serial flush wrote them.
  ASSERT_TRUE(db->flush(&runner));
  EXPECT_EQ(runner.started, 1);
  for (std::size_t i = 0; i < serial.size(); ++i) {
    EXPECT_EQ(read_file_bytes(path + "/" + files[i]), serial[i]) << files[i];
  }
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
  // The same nanosecond mtime and the same inode mean the file was neither rewritten in place nor
  // replaced by a new file.
  EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
  EXPECT_EQ(before.st_ino, after.st_ino);
  // A fresh open still sees six distributions, so the in-memory west never reached disk.
  EXPECT_EQ(Database::open(path, false)->stats().distributions, 6u);
}

TEST(DatabaseLifecycle, ReadOnlyOpenRecreatesRawLog) {
  TempDir dir;
  const std::string path = dir / "db";
  populate(path);
  std::filesystem::remove_all(path + "/raw");
  auto db = Database::open(path, false);
  ASSERT_TRUE(db);
  // Even a read-only open makes the raw directory and an empty first segment again for this
  // database, which was created with the raw log on.
  EXPECT_EQ(read_file_bytes(path + "/raw/log_000001.raw"), "");
}

// Rows logged and counted through the one write path, as ingestion applies a batch.
void log_rows(Database& db, int rows) {
  // Each entry holds a pointer to its key, so the key is static and outlives every batch.
  static const core::DimensionKey kNoKey;
  WriteBatch batch;
  // `rows` samples go into bin 0 of "v" under the empty key, along with `rows` raw lines, in one
  // apply.
  batch.counts.push_back(
      {"v", &kNoKey, core::HistogramDelta{{{0, static_cast<std::uint64_t>(rows)}}}});
  batch.raw_records.assign(static_cast<std::size_t>(rows), "{\"v\":1}");
  ASSERT_TRUE(db.apply(batch));
}

std::size_t lines_in(const std::string& path) {
  const std::string text = read_file_bytes(path);
  // Each line ends in '\n', so the newline count is the row count.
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
    // Three rows are flushed, with ids 1 to 3.
    log_rows(*db, 3);
    ASSERT_TRUE(db->flush());
    log_rows(*db, 4);  // then dropped without a flush, as by a crash
  }
  // Appends reach the segment at once, so all 7 rows are there although the last 4 were never
  // flushed.
  EXPECT_EQ(lines_in(segment), 7u);
  ASSERT_TRUE(Database::open(path, false));  // a reader changes nothing
  EXPECT_EQ(lines_in(segment), 7u);
  {
    auto db = Database::open(path, true);
    ASSERT_TRUE(db) << db.error().full_text();
    // A read-write open cuts the segment back to the 3 rows whose counts are in the stored files.
    EXPECT_EQ(lines_in(segment), 3u);
    EXPECT_EQ(db->stats().total_samples, 3u);
    // Ids 1 to 7 were handed out, so the next is 8 even though rows 4 to 7 are gone.
    EXPECT_EQ(db->meta().next_raw_record_id, 8u);  // past the dropped rows' ids too
    // These two rows take ids 8 and 9, leaving 3 + 2 = 5 rows and 5 samples.
    log_rows(*db, 2);
    ASSERT_TRUE(db->flush());
  }
  auto db = Database::open(path, true);
  ASSERT_TRUE(db);
  EXPECT_EQ(db->stats().total_samples, 5u);
  EXPECT_EQ(lines_in(segment), 5u);
  // The last row carries record id 9.
  EXPECT_NE(read_file_bytes(segment).find("\"record_id\":9}\n"), std::string::npos);
}

TEST(Registry, EnsureCreatesOncePerKey) {
  TempDir dir;
  auto db = Database::create_with_options(dir / "db", false);
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->define_variable(continuous("price", 3)));
  // Pair order does not matter: both orders name one object, id 1.
  const auto a = db->ensure_distribution(
      "price", core::dimension_key_from_pairs({{"region", "north"}, {"month", "1"}}));
  const auto b = db->ensure_distribution(
      "price", core::dimension_key_from_pairs({{"month", "1"}, {"region", "north"}}));
  // A different month is a different key, so it gets id 2.
  const auto c = db->ensure_distribution("price", {{"month", "2"}, {"region", "north"}});
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(*a, 1u);
  EXPECT_EQ(*b, 1u);
  EXPECT_EQ(*c, 2u);
  EXPECT_EQ(db->index().get("price", {{"region", "north"}, {"month", "1"}}), 1u);

  auto unknown = db->ensure_distribution("nope", {});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().full_text(), "unknown variable 'nope'");
  // The failed call used up no id.
  EXPECT_EQ(db->meta().next_distribution_id, 3u);

  // Separators inside names make index texts collide: the pairs share one object.
  ASSERT_TRUE(db->define_variable(continuous("p|a", 1)));
  const auto x = db->ensure_distribution("price", {{"a", "b/c:d"}});
  // y reuses x's object instead of making a fourth.
  const auto y = db->ensure_distribution("price", {{"a", "b"}, {"c", "d"}});
  EXPECT_EQ(*x, *y);

  // Ids 1 and 2 and the shared x/y object sit at positions 0, 1 and 2, all under price. No
  // distribution was made for "p|a".
  const auto positions = db->positions_of_variable("price");
  EXPECT_EQ(std::vector<std::size_t>(positions.begin(), positions.end()),
            (std::vector<std::size_t>{0, 1, 2}));
  EXPECT_TRUE(db->positions_of_variable("p|a").empty());
  EXPECT_EQ(db->distribution_by_id(2)->dimension_key.at("month"), "2");
  EXPECT_EQ(db->distribution_by_id(99), nullptr);
}

// A categorical variable's labels are held once: its distributions share the definition's
// list when created, after reopening (either mode) and after a revert, and a stored list that
// differs from the definition keeps its own labels.
TEST(Registry, DistributionsShareTheirVariableLabels) {
  TempDir dir;
  const std::string path = dir / "db";
  // True when the object's label list is the very copy held by the schema's channel definition,
  // not merely equal to it.
  auto shares_definition = [](const Database& db, std::size_t position) {
    const auto& def =
        std::get<core::Categorical>(db.meta().schema.find_variable("channel")->var_type);
    const auto& d = db.data().distributions[position];
    return std::get<core::CategoryCounts>(d.repr).categories.shares(def.categories);
  };
  {
    auto db = Database::create_with_options(path, false);
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->define_variable(categorical("channel", {"web", "store"})));
    ASSERT_TRUE(db->define_variable(continuous("price", 2)));
    ASSERT_TRUE(db->define_dimension({"region", "region", std::nullopt}));
    std::vector<core::DimensionKey> keys;
    for (const char* region : {"north", "south"}) keys.push_back({{"region", region}});
    WriteBatch batch;
    for (const auto& key : keys) {
      // Two counts into "store" per region. The batch runs channel north, price north, channel
      // south, price south, so positions 0 and 2 are the channel objects.
      batch.counts.push_back({"channel", &key, core::CategoricalDelta{{{1, 2}}, 0}});
      batch.counts.push_back({"price", &key, core::HistogramDelta{{{0, 1}}}});
    }
    ASSERT_TRUE(db->apply(batch));
    EXPECT_TRUE(shares_definition(*db, 0));
    EXPECT_TRUE(shares_definition(*db, 2));
    ASSERT_TRUE(db->flush());
  }
  for (const bool read_write : {true, false}) {
    auto db = Database::open(path, read_write);
    ASSERT_TRUE(db) << db.error().full_text();
    EXPECT_TRUE(shares_definition(*db, 0)) << read_write;
    EXPECT_TRUE(shares_definition(*db, 2)) << read_write;
    if (read_write) {
      // The raw log is off here, so the raw length passed is 0. The reloaded objects must share
      // the definition's labels again.
      ASSERT_TRUE(db->revert_to_stored(0));
      EXPECT_TRUE(shares_definition(*db, 2));
    }
  }
  // A stored list unlike the definition's stays as stored.
  auto stored = read_file<DistributionFile>(path + "/distributions.edb");
  ASSERT_TRUE(stored);
  // Position 2 is south's channel object. Its stored labels now differ from the definition's.
  std::get<core::CategoryCounts>(stored->distributions[2].repr).categories =
      core::Labels({"web", "shop"});
  ASSERT_TRUE(write_file(path + "/distributions.edb", *stored));
  auto db = Database::open(path, false);
  ASSERT_TRUE(db);
  EXPECT_TRUE(shares_definition(*db, 0));
  EXPECT_FALSE(shares_definition(*db, 2));
  EXPECT_EQ(std::get<core::CategoryCounts>(db->data().distributions[2].repr).categories,
            (std::vector<std::string>{"web", "shop"}));
}

// The objects of one key hold one copy of it, as created and as read back; keys that differ
// are never merged.
TEST(Registry, DistributionsOfOneKeyShareItsCopy) {
  TempDir dir;
  const std::string path = dir / "db";
  auto check = [](const Database& db) {
    const auto& all = db.data().distributions;
    ASSERT_EQ(all.size(), 4u);
    // Each batch puts channel before price, so positions 0 and 1 hold north's key and positions 2
    // and 3 hold south's.
    EXPECT_TRUE(all[0].dimension_key.shares(all[1].dimension_key));
    EXPECT_TRUE(all[2].dimension_key.shares(all[3].dimension_key));
    EXPECT_FALSE(all[0].dimension_key.shares(all[2].dimension_key));
    EXPECT_EQ(all[0].dimension_key, (core::DimensionKey{{"region", "north"}}));
    EXPECT_EQ(all[3].dimension_key, (core::DimensionKey{{"region", "south"}}));
  };
  {
    auto db = Database::create_with_options(path, false);
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->define_variable(categorical("channel", {"web", "store"})));
    ASSERT_TRUE(db->define_variable(continuous("price", 2)));
    ASSERT_TRUE(db->define_dimension({"region", "region", std::nullopt}));
    for (const char* region : {"north", "south"}) {
      const core::DimensionKey key{{"region", region}};
      WriteBatch batch;
      batch.counts.push_back({"channel", &key, core::CategoricalDelta{{{0, 1}}, 0}});
      batch.counts.push_back({"price", &key, core::HistogramDelta{{{1, 1}}}});
      ASSERT_TRUE(db->apply(batch));
    }
    check(*db);
    ASSERT_TRUE(db->flush());
  }
  auto db = Database::open(path, false);
  ASSERT_TRUE(db);
  check(*db);
}

TEST(Registry, SchemaErrors) {
  TempDir dir;
  auto db = Database::create_with_options(dir / "db", false);
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->define_variable(categorical("c", {"a", "b"})));
  // A second definition of an existing name is refused whatever it holds.
  EXPECT_EQ(db->define_variable(categorical("c", {"z"})).error().full_text(),
            "schema validation error: variable 'c' already exists");
  ASSERT_TRUE(db->define_dimension({"d", "col", std::nullopt}));
  EXPECT_EQ(db->define_dimension({"d", "x", std::nullopt}).error().full_text(),
            "schema validation error: dimension 'd' already exists");
  ASSERT_TRUE(db->define_variable(categorical("d2", {"x"})));
  // define_joint keeps the pair in the order given.
  ASSERT_TRUE(db->define_joint("c", "d2"));
  EXPECT_EQ(db->meta().schema.joints,
            (std::vector<std::pair<std::string, std::string>>{{"c", "d2"}}));
}

TEST(Registry, DefineJointChecksThePairAndSurvivesReopening) {
  TempDir dir;
  {
    auto db = Database::create_with_options(dir / "db", false);
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->define_variable(categorical("c", {"a", "b"})));
    ASSERT_TRUE(db->define_variable(continuous("p", 2)));
    ASSERT_TRUE(db->define_joint("p", "c"));
    // The reversed pair counts as a duplicate, and the message names the pair as stored, 'p' then
    // 'c'. Unknown names are refused on either side, and a variable cannot pair with itself.
    const struct {
      const char* a;
      const char* b;
      const char* message;
    } refused[] = {
        {"c", "p", "schema validation error: joint pair 'p' and 'c' already exists"},
        {"p", "c", "schema validation error: joint pair 'p' and 'c' already exists"},
        {"c", "zz", "schema validation error: unknown variable 'zz'"},
        {"zz", "c", "schema validation error: unknown variable 'zz'"},
        {"c", "c",
         "schema validation error: a joint pair needs two different variables, got 'c' twice"},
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
  // In read-only mode define_joint is refused with that error, not the duplicate-pair one.
  EXPECT_EQ(reopened->define_joint("c", "p").error().full_text(),
            "database opened in read-only mode");
}

// Assumes two labels. Returns their counts, then the unknown count and the total, which includes
// unknowns: {3, 2, 0, 5} below.
std::vector<std::uint64_t> category_counts(const core::DistributionObject& d) {
  const auto& c = std::get<core::CategoryCounts>(d.repr);
  return {c.counts[0], c.counts[1], c.unknown_count, c.total_count};
}

// One batch adds every delta and finalises each touched object once; untouched objects keep
// their version. Positions come back for the next batch.
TEST(WriteBatchApply, AddsFinalisesAndReturnsPositions) {
  TempDir dir;
  auto db = Database::create_with_options(dir / "db", false);
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->define_variable(categorical("c", {"a", "b"})));
  // Made by ensure_distribution and never in a batch, so its version stays 1.
  ASSERT_TRUE(db->ensure_distribution("c", {{"d", "0"}}));  // position 0, left untouched
  const core::DimensionKey k1{{"d", "1"}}, k2{{"d", "2"}, {"e", "x"}};
  WriteBatch batch;
  // 2 of "a" and 2 of "b": 4 samples split evenly, so the entropy is 1.0.
  batch.counts.push_back({"c", &k1, core::CategoricalDelta{{{0, 2}, {1, 2}}, 0}});
  // Only 3 unknown values, so 3 samples. This two-pair key differs from k1, giving a third object.
  batch.counts.push_back({"c", &k2, core::CategoricalDelta{{}, 3}});
  ASSERT_TRUE(db->apply(batch));
  // apply writes each entry's position back into the batch.
  EXPECT_EQ(batch.counts[0].position, 1u);
  EXPECT_EQ(batch.counts[1].position, 2u);
  const auto& objects = db->data().distributions;
  ASSERT_EQ(objects.size(), 3u);
  EXPECT_EQ(objects[0].version, 1u);
  EXPECT_EQ(objects[1].version, 2u);
  EXPECT_EQ(objects[1].sample_count, 4u);
  EXPECT_DOUBLE_EQ(objects[1].entropy, 1.0);
  EXPECT_EQ(objects[2].version, 2u);
  EXPECT_EQ(objects[2].sample_count, 3u);
  EXPECT_EQ(db->ensure_distribution("c", k2), objects[2].id);

  // The same keys again, through their positions: the same objects grow.
  batch.counts[0].delta = core::CategoricalDelta{{{0, 1}}, 0};
  batch.counts[1].delta = core::CategoricalDelta{{}, 1};
  ASSERT_TRUE(db->apply(batch));
  EXPECT_EQ(objects.size(), 3u);
  EXPECT_EQ(category_counts(objects[1]), (std::vector<std::uint64_t>{3, 2, 0, 5}));
  EXPECT_EQ(objects[2].version, 3u);

  WriteBatch unknown;
  unknown.counts.push_back({"zz", &k1, core::CategoricalDelta{}});
  // The unknown variable is refused and no object is added.
  EXPECT_EQ(db->apply(unknown).error().full_text(), "unknown variable 'zz'");
  EXPECT_EQ(db->stats().distributions, 3u);
}

// Batches added without finalising, then finalised once with the number of additions, leave
// what finalising every batch leaves: counts, sample counts, entropy and versions.
TEST(WriteBatchApply, FinalisingOnceAfterManyBatchesMatchesFinalisingEach) {
  const core::DimensionKey k1{{"d", "1"}}, k2{{"d", "2"}};
  // k1 in both batches, k2 in the second only.
  const std::vector<std::vector<std::pair<const core::DimensionKey*, core::CountDelta>>> deltas = {
      {{&k1, core::CategoricalDelta{{{0, 2}, {1, 1}}, 1}}},
      {{&k1, core::CategoricalDelta{{{1, 3}}, 0}}, {&k2, core::CategoricalDelta{{{0, 1}}, 2}}}};
  std::vector<core::DistributionObject> results[2];
  for (const bool once : {false, true}) {
    TempDir dir;
    auto db = Database::create_with_options(dir / "db", false);
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->define_variable(categorical("c", {"a", "b"})));
    for (const auto& batch_deltas : deltas) {
      WriteBatch batch;
      // In the single-finalise run, the batches only add.
      batch.finalize = !once;
      for (const auto& [key, delta] : batch_deltas) batch.counts.push_back({"c", key, delta});
      ASSERT_TRUE(db->apply(batch));
    }
    if (once) {
      WriteBatch last;
      // A last batch with empty deltas finalises each key. Its last field is how many additions
      // that key had: 2 for k1, 1 for k2.
      last.counts.push_back({"c", &k1, core::CountDelta{}, WriteBatch::kUnknownPosition, 2});
      last.counts.push_back({"c", &k2, core::CountDelta{}, WriteBatch::kUnknownPosition, 1});
      ASSERT_TRUE(db->apply(last));
    }
    results[once] = db->data().distributions;
    // last_updated differs between runs, so it is zeroed before comparing.
    for (auto& d : results[once]) d.last_updated = 0;
  }
  ASSERT_EQ(results[1].size(), 2u);
  // k1 after two additions: version 1 + 2 = 3, and samples (2 + 1 + 1 unknown) + 3 = 7.
  EXPECT_EQ(results[1][0].version, 3u);
  EXPECT_EQ(results[1][0].sample_count, 7u);
  EXPECT_GT(results[1][0].entropy, 0.0);
  EXPECT_EQ(results[0], results[1]);
}

// A hint that no longer holds the (variable, key) falls back to the lookup, never counting into
// another object.
// A large batch's counts are added and finalised half on a runner: the objects are those the
// caller alone makes. A batch naming one distribution twice is added on the caller alone, or its
// halves would race on that distribution; it too ends as when applied serially.
TEST(WriteBatchApply, LargeBatchesShareTheirCountsWithARunner) {
  std::vector<core::DimensionKey> keys;
  // 1500 keys with two variables each give 3000 entries, a batch large enough to hand half of its
  // work to the runner.
  for (int i = 0; i < 1500; ++i) keys.push_back({{"d", std::to_string(i)}});
  for (const bool repeat : {false, true}) {
    SCOPED_TRACE(repeat ? "a key twice" : "distinct keys");
    std::vector<core::DistributionObject> results[2];
    int started = 0;
    for (const bool with_runner : {false, true}) {
      TempDir dir;
      auto db = Database::create_with_options(dir / "db", false);
      ASSERT_TRUE(db);
      ASSERT_TRUE(db->define_variable(categorical("c", {"a", "b"})));
      ASSERT_TRUE(db->define_variable(continuous("x", 3)));
      WriteBatch batch;
      for (std::size_t i = 0; i < keys.size(); ++i) {
        // Category i % 2 gets i + 1, and the unknown count gets i % 3.
        batch.counts.push_back({"c", &keys[i], core::CategoricalDelta{{{i % 2, i + 1}}, i % 3}});
        // Bin i % 3 gets 2 and bin 2 gets 1, so 3 samples per key.
        batch.counts.push_back({"x", &keys[i], core::HistogramDelta{{{i % 3, 2}, {2, 1}}}});
      }
      // A third entry for key 7's x, so the batch names one distribution twice.
      if (repeat) batch.counts.push_back({"x", &keys[7], core::HistogramDelta{{{0, 5}}}});
      vorn::testing::ThreadRunner runner;
      ASSERT_TRUE(db->apply(batch, with_runner ? &runner : nullptr));
      started = runner.started;
      results[with_runner] = db->data().distributions;
      for (auto& d : results[with_runner]) d.last_updated = 0;
    }
    // The runner is used only when every entry names a distribution of its own.
    EXPECT_EQ(started, repeat ? 0 : 1);
    ASSERT_EQ(results[1].size(), 3000u);
    // Entries alternate c and x per key, so key 7's x sits at 2 × 7 + 1 = 15. It has 3 samples, or
    // 3 + 5 = 8 with the repeat.
    EXPECT_EQ(results[1][15].sample_count, repeat ? 8u : 3u);  // x of key 7
    EXPECT_EQ(results[0], results[1]);
  }
}

TEST(WriteBatchApply, StaleHintsResolveTheirOwnObject) {
  TempDir dir;
  auto db = Database::create_with_options(dir / "db", false);
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->define_variable(categorical("c", {"a", "b"})));
  ASSERT_TRUE(db->define_variable(categorical("o", {"a", "b"})));
  const core::DimensionKey k1{{"d", "1"}}, k2{{"d", "2"}};
  WriteBatch first;
  first.counts.push_back({"c", &k1, core::CategoricalDelta{{{0, 1}}, 0}});
  first.counts.push_back({"o", &k1, core::CategoricalDelta{{{0, 1}}, 0}});
  ASSERT_TRUE(db->apply(first));
  // c/k1 lands at p1 (0) and o/k1 at p2 (1).
  const std::size_t p1 = first.counts[0].position, p2 = first.counts[1].position;
  struct Case {
    std::string_view variable;
    const core::DimensionKey* key;
    std::size_t hint;
    core::CategoricalDelta delta;
  };
  // Right hint; wrong variable; wrong key; out of range.
  for (const Case& c : {Case{"c", &k1, p1, {{{1, 2}}, 0}}, Case{"o", &k1, p1, {{}, 4}},
                        Case{"c", &k2, p1, {{{1, 1}}, 0}}, Case{"c", &k2, 77, {{{0, 5}}, 0}}}) {
    WriteBatch batch;
    batch.counts.push_back({c.variable, c.key, c.delta, c.hint});
    ASSERT_TRUE(db->apply(batch));
  }
  const auto& objects = db->data().distributions;
  ASSERT_EQ(objects.size(), 3u);
  // Right hint: c/k1 gains 2 of "b".
  EXPECT_EQ(category_counts(objects[p1]), (std::vector<std::uint64_t>{1, 2, 0, 3}));
  // Wrong variable: the hint points at c's object, yet the 4 unknowns land in o/k1.
  EXPECT_EQ(category_counts(objects[p2]), (std::vector<std::uint64_t>{1, 0, 4, 5}));
  // The wrong-key hint and the out-of-range hint both resolve to one new c/k2 object, which gets 1
  // "b" then 5 "a".
  EXPECT_EQ(category_counts(objects[2]), (std::vector<std::uint64_t>{5, 1, 0, 6}));
}

TEST(Registry, ReadOnlyRefusesMutations) {
  TempDir dir;
  populate(dir / "db");
  auto db = Database::open(dir / "db", false);
  ASSERT_TRUE(db);
  const std::string msg = "database opened in read-only mode";
  EXPECT_EQ(db->define_variable(continuous("fresh", 2)).error().full_text(), msg);
  EXPECT_EQ(db->define_dimension({"fresh", "x", std::nullopt}).error().full_text(), msg);
  EXPECT_EQ(db->define_joint("price", "channel").error().full_text(), msg);
  const core::DimensionKey key{{"region", "new"}};
  WriteBatch counts, cells, raw;
  counts.counts.push_back({"price", &key, core::HistogramDelta{}});
  cells.joints.push_back({"price", "channel", &key, {}});
  raw.raw_records.push_back("{}");
  // Counts, joint cells and raw records are each refused on their own.
  for (WriteBatch* batch : {&counts, &cells, &raw}) {
    EXPECT_EQ(db->apply(*batch).error().full_text(), msg);
  }
  WriteBatch empty;
  // An empty batch has nothing to refuse and succeeds.
  EXPECT_TRUE(db->apply(empty));
  EXPECT_EQ(db->stats().distributions, 6u);  // nothing created
  EXPECT_EQ(db->data().joints.size(), 3u);
  EXPECT_EQ(db->meta().schema.variables.size(), 2u);
}

TEST(WriteBatchApply, JointTablesInEitherOrder) {
  TempDir dir;
  auto db = Database::create_with_options(dir / "db", false);
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->define_variable(continuous("z_num", 3)));
  ASSERT_TRUE(db->define_variable(categorical("a_cat", {"p", "q"})));
  const core::DimensionKey key{{"r", "1"}}, empty_key;
  WriteBatch batch;
  // The pair given in both orders under one key lands in one joint object.
  batch.joints.push_back({"z_num", "a_cat", &key, {}});
  batch.joints.push_back({"a_cat", "z_num", &key, {{{1, 2}, 5}}});
  ASSERT_TRUE(db->apply(batch));
  ASSERT_EQ(db->data().joints.size(), 1u);
  const auto* j = db->get_joint_distribution("z_num", "a_cat", key);
  ASSERT_NE(j, nullptr);
  EXPECT_EQ(j->variables, (std::pair<std::string, std::string>{"a_cat", "z_num"}));
  const auto* ch = std::get_if<core::ConditionalHistograms>(&j->repr);
  ASSERT_NE(ch, nullptr);
  // The categorical variable's labels become the condition categories.
  EXPECT_EQ(ch->condition_categories, (std::vector<std::string>{"p", "q"}));
  EXPECT_EQ(j->version, 1u);
  EXPECT_EQ(j->sample_count, 5u);
  // Any other key, the empty one included, has no joint.
  EXPECT_EQ(db->get_joint_distribution("a_cat", "z_num", {}), nullptr);
  EXPECT_EQ(db->get_joint_distribution("a_cat", "z_num", {{"r", "2"}}), nullptr);

  WriteBatch missing;
  missing.joints.push_back({"a_cat", "missing", &key, {}});
  EXPECT_EQ(db->apply(missing).error().full_text(), "joint variables not found in schema");
  // The refused batch used up no joint id, so the next joint takes 2.
  EXPECT_EQ(db->meta().next_joint_id, 2u);
  WriteBatch second;
  second.joints.push_back({"a_cat", "z_num", &empty_key, {}});
  ASSERT_TRUE(db->apply(second));
  EXPECT_EQ(db->data().joints.back().id, 2u);
}

// Raw records get consecutive ids from the stored counter, before any count changes.
TEST(WriteBatchApply, RawRecordsTakeTheNextIds) {
  TempDir dir;
  auto db = Database::create_with_options(dir / "db", true);
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->define_variable(categorical("c", {"a", "b"})));
  const core::DimensionKey key;
  WriteBatch batch;
  // These records get ids 1 and 2.
  batch.raw_records = {R"({"c":"a"})", R"({"c":"b"})"};
  batch.counts.push_back({"c", &key, core::CategoricalDelta{{{0, 1}, {1, 1}}, 0}});
  ASSERT_TRUE(db->apply(batch));
  // The same batch again with one record: it gets id 3, and its counts are added a second time.
  batch.raw_records = {R"({"c":"a"})"};
  ASSERT_TRUE(db->apply(batch));
  EXPECT_EQ(db->meta().next_raw_record_id, 4u);
  // Each line wraps the payload as given, together with its record id.
  EXPECT_EQ(read_file_bytes(dir / "db/raw/log_000001.raw"),
            "{\"payload\":{\"c\":\"a\"},\"record_id\":1}\n"
            "{\"payload\":{\"c\":\"b\"},\"record_id\":2}\n"
            "{\"payload\":{\"c\":\"a\"},\"record_id\":3}\n");
}

// Pre-rendered lines carry their ids: they go out only when rendered for the next id, then
// the ids move on past them and plain records follow.
TEST(WriteBatchApply, RenderedRawLinesMustStartAtTheNextId) {
  TempDir dir;
  auto db = Database::create_with_options(dir / "db", true);
  ASSERT_TRUE(db);
  std::string first, second;
  // render_line(id, payload, out) writes the line for that id into out.
  RawLog::render_line(1, "1", first);
  RawLog::render_line(2, "2", second);
  WriteBatch stale;
  stale.raw_line_blocks = {second};
  // Rendered for id 2 while the next id is 1, so it is refused before anything is appended or the
  // counter moves.
  stale.raw_first_id = 2;
  stale.raw_line_count = 1;
  auto refused = db->apply(stale);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().full_text(), "raw lines rendered from record id 2, next is 1");
  EXPECT_EQ(read_file_bytes(dir / "db/raw/log_000001.raw"), "");
  EXPECT_EQ(db->meta().next_raw_record_id, 1u);

  WriteBatch batch;
  // The lines for ids 1 and 2 start at the next id, and the plain record then takes 3.
  batch.raw_line_blocks = {first, second};
  batch.raw_first_id = 1;
  batch.raw_line_count = 2;
  batch.raw_records = {"3"};
  ASSERT_TRUE(db->apply(batch));
  EXPECT_EQ(db->meta().next_raw_record_id, 4u);
  EXPECT_EQ(read_file_bytes(dir / "db/raw/log_000001.raw"),
            "{\"payload\":1,\"record_id\":1}\n"
            "{\"payload\":2,\"record_id\":2}\n"
            "{\"payload\":3,\"record_id\":3}\n");
}

// A failed multi-batch change is undone back to the stored files and the raw log's length.
TEST(WriteBatchApply, RevertToStoredDropsUnflushedChanges) {
  TempDir dir;
  populate(dir / "db");
  auto db = Database::open(dir / "db", true);
  ASSERT_TRUE(db);
  const MetaFile meta = db->meta();
  const DistributionFile data = db->data();
  // The raw log's length before the changes below; it is passed later to revert_to_stored.
  const std::uint64_t raw_bytes = db->raw_log_bytes();
  const std::string raw = read_file_bytes(dir / "db/raw/log_000001.raw");
  // A schema change that is also undone: meta must match the stored one afterwards.
  ASSERT_TRUE(db->define_variable(continuous("later", 2)));
  const core::DimensionKey north{{"region", "north"}}, west{{"region", "west"}};
  WriteBatch batch;
  batch.raw_records = {"{}"};
  batch.counts.push_back({"price", &north, core::HistogramDelta{{{0, 7}}}});
  batch.counts.push_back({"later", &west, core::HistogramDelta{{{1, 1}}}});
  ASSERT_TRUE(db->apply(batch));
  ASSERT_NE(db->raw_log_bytes(), raw_bytes);
  ASSERT_TRUE(db->dimension_values("region").contains("west"));

  // Reloads the stored files and cuts the raw log back to raw_bytes.
  ASSERT_TRUE(db->revert_to_stored(raw_bytes));
  EXPECT_FALSE(db->dimension_values("region").contains("west"));
  EXPECT_TRUE(db->dimension_values("region").contains("north"));
  EXPECT_EQ(db->meta(), meta);
  EXPECT_EQ(db->data(), data);
  EXPECT_EQ(read_file_bytes(dir / "db/raw/log_000001.raw"), raw);
  // The index no longer knows later/west.
  EXPECT_FALSE(db->index().get("later", west).has_value());
  // Still read-write under its lock, and the lookups follow the reloaded lists.
  WriteBatch again;
  again.counts.push_back({"price", &north, core::HistogramDelta{{{0, 1}}}});
  ASSERT_TRUE(db->apply(again));
  // price north is at position 0, where populate stored it.
  EXPECT_EQ(again.counts[0].position, 0u);
  EXPECT_EQ(db->stats().distributions, data.distributions.size());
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

  // Returns the first v object whose key includes the given pairs: id 3 (month 10, north). Id 1 is
  // under w and does not count.
  const auto* first_north = db->find_distribution_by_reference("v", {{"region", "north"}});
  ASSERT_NE(first_north, nullptr);
  EXPECT_EQ(first_north->id, 3u);
  // The empty reference matches any v key, so the first one, id 2, is returned.
  EXPECT_EQ(db->find_distribution_by_reference("v", {})->id, 2u);
  EXPECT_EQ(db->find_distribution_by_reference("v", {{"region", "west"}}), nullptr);
  EXPECT_EQ(db->find_distribution_by_reference("none", {}), nullptr);

  // Values come back as a sorted set of strings, so "10" and "11" come before "9".
  EXPECT_EQ(db->dimension_values("month"), (std::set<std::string>{"10", "11", "9"}));
  EXPECT_EQ(db->dimension_values("region"), (std::set<std::string>{"north", "south"}));
  EXPECT_TRUE(db->dimension_values("nothing").empty());

  // The index follows the list through a write batch and a reopen.
  const core::DimensionKey east{{"region", "east"}, {"shop", "s1"}};
  WriteBatch batch;
  batch.counts.push_back({"w", &east, core::HistogramDelta{{{0, 1}}}});
  ASSERT_TRUE(db->apply(batch));
  // The batch's new key adds east and the new dimension shop at once.
  EXPECT_EQ(db->dimension_values("region"), (std::set<std::string>{"east", "north", "south"}));
  EXPECT_EQ(db->dimension_values("shop"), (std::set<std::string>{"s1"}));
  ASSERT_TRUE(db->flush());
  db = Database::open(dir / "db", false);
  ASSERT_TRUE(db);
  EXPECT_EQ(db->dimension_values("region"), (std::set<std::string>{"east", "north", "south"}));
  EXPECT_EQ(db->dimension_values("month"), (std::set<std::string>{"10", "11", "9"}));
}

// Values are gathered when first asked for and then from the distributions added since: each
// answer must be what the keys hold at that moment, whatever was asked before.
TEST(Registry, DimensionValuesFollowEveryChange) {
  TempDir dir;
  auto db = Database::create_with_options(dir / "db", false);
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->define_variable(continuous("v", 2)));
  ASSERT_TRUE(db->define_variable(continuous("w", 2)));
  // The values that a full scan of every key finds at this moment.
  const auto expected = [&db](const std::string& dimension) {
    std::set<std::string> values;
    for (const auto& d : db->data().distributions) {
      if (const auto it = d.dimension_key.find(dimension); it != d.dimension_key.end())
        values.insert(it->second);
    }
    return values;
  };
  // Values below, between and above those already listed, in keys shared by both variables,
  // keys of one dimension only, and a repeated value.
  const std::vector<std::vector<core::DimensionKey>> steps = {
      {{{"city", "m"}, {"day", "5"}}},
      {{{"city", "a"}, {"day", "5"}}, {{"city", "z"}}, {{"day", "1"}}},
      {},
      {{{"city", "g"}, {"day", "9"}}, {{"city", "m"}, {"day", "2"}}},
  };
  // Each step adds its keys to both variables; the empty step adds nothing.
  for (const auto& keys : steps) {
    WriteBatch batch;
    for (const auto& key : keys) {
      batch.counts.push_back({"v", &key, core::HistogramDelta{{{0, 1}}}});
      batch.counts.push_back({"w", &key, core::HistogramDelta{{{1, 1}}}});
    }
    ASSERT_TRUE(db->apply(batch));
    EXPECT_EQ(db->dimension_values("city"), expected("city"));
    EXPECT_EQ(db->dimension_values("day"), expected("day"));
  }
  EXPECT_EQ(db->dimension_values("city"), (std::set<std::string>{"a", "g", "m", "z"}));
  EXPECT_TRUE(db->dimension_values("region").empty());
  // A distribution created on its own counts as well as one created by a batch.
  ASSERT_TRUE(db->ensure_distribution("v", {{"day", "0"}}));
  // ensure_distribution alone adds "0".
  EXPECT_EQ(db->dimension_values("day"), (std::set<std::string>{"0", "1", "2", "5", "9"}));
}

}  // namespace
}  // namespace vorn::storage
