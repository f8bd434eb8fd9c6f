#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string_view>
#include <vector>

#include "storage/database.h"
#include "storage/file_format.h"
#include "storage/file_system.h"
#include "support/database_fixture.h"
#include "support/test_support.h"

namespace vorn::storage {
namespace {

using vorn::testing::add_counts;
using vorn::testing::read_file_bytes;
using vorn::testing::TempDir;
using vorn::testing::write_file_bytes;

// Fails one step of the write of the file whose name ends in `target`.
class FaultyFileSystem : public FileSystem {
 public:
  enum class Step { kWriteHalf, kSync, kRename, kSyncDirectory };
  FaultyFileSystem(std::string target, Step step) : target_(std::move(target)), step_(step) {
    previous_ = set_file_system(this);
  }
  ~FaultyFileSystem() override { set_file_system(previous_); }

  Status write_new_file(const std::string& path, std::string_view bytes) override {
    if (step_ == Step::kWriteHalf && matches(path)) {
      // A partial write, as when the disk fills up mid-file.
      (void)FileSystem::write_new_file(path, bytes.substr(0, bytes.size() / 2));
      return fail(system_error(ENOSPC));
    }
    return FileSystem::write_new_file(path, bytes);
  }
  Status sync_file(const std::string& path) override {
    if (step_ == Step::kSync && matches(path)) return fail(system_error(EIO));
    return FileSystem::sync_file(path);
  }
  Result<bool> rename_file(const std::string& from, const std::string& to, bool replace) override {
    if (step_ == Step::kRename && matches(to)) return fail(system_error(EIO));
    return FileSystem::rename_file(from, to, replace);
  }
  Status sync_directory(const std::string& dir) override {
    if (step_ == Step::kSyncDirectory) return fail(system_error(EIO));
    return FileSystem::sync_directory(dir);
  }

 private:
  bool matches(const std::string& path) const { return path.find(target_) != std::string::npos; }
  std::string target_;
  Step step_;
  FileSystem* previous_;
};

std::size_t entries_in(const std::string& dir) {
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(dir), {}));
}

Database make_db(const std::string& path, int regions) {
  auto db = Database::create_with_options(path, false);
  EXPECT_TRUE(db);
  if (db->meta().schema.variables.empty()) {
    EXPECT_TRUE(db->define_variable({"v", core::Continuous{2, std::nullopt}}));
  }
  for (int i = 0; i < regions; ++i) {
    EXPECT_TRUE(add_counts(*db, "v", {{"r", std::to_string(i)}}, core::HistogramDelta{{{0, 1}}}));
  }
  return std::move(*db);
}

const char* const kContainerFiles[] = {"meta.edb", "distributions.edb", "dist_index.edb",
                                       "snapshots.edb"};

// A flush replaces the container files all together or not at all: a failure at any step of
// any file leaves every file as the last flush wrote it, and the memory intact for a retry.
TEST(AtomicFlush, FailedFlushLeavesEveryFileAsItWas) {
  struct Case {
    const char* target;
    FaultyFileSystem::Step step;
  };
  const Case cases[] = {{"meta.edb", FaultyFileSystem::Step::kWriteHalf},
                        {"distributions.edb", FaultyFileSystem::Step::kWriteHalf},
                        {"distributions.edb", FaultyFileSystem::Step::kSync},
                        {"distributions.edb", FaultyFileSystem::Step::kRename},
                        {"dist_index.edb", FaultyFileSystem::Step::kSync},
                        {"snapshots.edb", FaultyFileSystem::Step::kWriteHalf},
                        {"snapshots.edb", FaultyFileSystem::Step::kRename},
                        {"", FaultyFileSystem::Step::kSyncDirectory}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.target) + " step " + std::to_string(static_cast<int>(c.step)));
    TempDir dir;
    const std::string path = dir / "db";
    {
      Database db = make_db(path, 2);
      ASSERT_TRUE(db.flush());
    }
    std::vector<std::string> old_files;
    for (const char* name : kContainerFiles)
      old_files.push_back(read_file_bytes(path + "/" + name));
    const std::size_t entries = entries_in(path);
    {
      Database db = make_db(path, 5);
      {
        FaultyFileSystem faulty(c.target, c.step);
        auto flushed = db.flush();
        ASSERT_FALSE(flushed);
        const std::string failed_file = *c.target != 0 ? c.target : "meta.edb";
        EXPECT_EQ(flushed.error().short_text(), "write file " + path + "/" + failed_file);
      }
      for (std::size_t i = 0; i < old_files.size(); ++i) {
        EXPECT_EQ(read_file_bytes(path + "/" + kContainerFiles[i]), old_files[i])
            << kContainerFiles[i];
      }
      EXPECT_EQ(entries_in(path), entries);  // no temporary or kept file left behind
      EXPECT_EQ(db.stats().distributions, 5u);
      auto stored = Database::open(path, false);
      ASSERT_TRUE(stored) << stored.error().full_text();
      EXPECT_EQ(stored->stats().distributions, 2u);
      EXPECT_EQ(stored->meta().next_distribution_id, 3u);
      ASSERT_TRUE(db.flush());  // the retry stores what the memory holds
    }
    EXPECT_EQ(Database::open(path, false)->stats().distributions, 5u);
  }
}

TEST(AtomicFlush, FailedDirectorySyncIsReported) {
  TempDir dir;
  Database db = make_db(dir / "db", 1);
  FaultyFileSystem faulty("", FaultyFileSystem::Step::kSyncDirectory);
  auto flushed = db.flush();
  ASSERT_FALSE(flushed);
  EXPECT_EQ(flushed.error().full_text(),
            "write file " + (dir / "db/meta.edb") + ": Input/output error (os error 5)");
}

// The raw log must be on disk before a flush records its length as committed: when syncing it
// fails, so does the flush, and every file stays as the last flush left it.
TEST(AtomicFlush, FailedLogSyncFailsTheFlush) {
  TempDir dir;
  const std::string path = dir / "db";
  auto db = Database::create_with_options(path, true);
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->define_variable({"v", core::Continuous{2, std::nullopt}}));
  ASSERT_TRUE(db->flush());
  const std::string log = path + "/raw/log_000001.raw";
  std::vector<std::string> old_files;
  for (const char* name : kContainerFiles) old_files.push_back(read_file_bytes(path + "/" + name));
  const std::string old_committed = read_file_bytes(path + "/raw/log_000001.committed");
  const std::size_t entries = entries_in(path), raw_entries = entries_in(path + "/raw");
  write_file_bytes(log, "{\"payload\":{\"v\":1},\"record_id\":1}\n");
  ASSERT_TRUE(add_counts(*db, "v", {{"r", "0"}}, core::HistogramDelta{{{0, 1}}}));
  {
    FaultyFileSystem faulty("log_000001.raw", FaultyFileSystem::Step::kSync);
    auto flushed = db->flush();
    ASSERT_FALSE(flushed);
    EXPECT_EQ(flushed.error().full_text(),
              "commit raw log " + log + ": Input/output error (os error 5)");
  }
  for (std::size_t i = 0; i < old_files.size(); ++i) {
    EXPECT_EQ(read_file_bytes(path + "/" + kContainerFiles[i]), old_files[i]) << kContainerFiles[i];
  }
  EXPECT_EQ(read_file_bytes(path + "/raw/log_000001.committed"), old_committed);
  EXPECT_EQ(entries_in(path), entries);
  EXPECT_EQ(entries_in(path + "/raw"), raw_entries);
  ASSERT_TRUE(db->flush());
  EXPECT_EQ(read_file_bytes(path + "/raw/log_000001.committed"),
            std::to_string(read_file_bytes(log).size()) + "\n");
}

// Creation writes the missing container files together, yet fails as writing them one after
// the other would: the files before the failed one are in place and whole, the failed one and
// those after it are missing, and no temporary file is left; a second creation completes them.
TEST(AtomicFlush, FailedCreationKeepsTheFilesBeforeTheFailedOne) {
  const FaultyFileSystem::Step steps[] = {
      FaultyFileSystem::Step::kWriteHalf, FaultyFileSystem::Step::kSync,
      FaultyFileSystem::Step::kRename, FaultyFileSystem::Step::kSyncDirectory};
  for (const FaultyFileSystem::Step step : steps) {
    for (std::size_t failed = 0; failed < std::size(kContainerFiles); ++failed) {
      SCOPED_TRACE(std::string(kContainerFiles[failed]) + " step " +
                   std::to_string(static_cast<int>(step)));
      TempDir dir;
      const std::string path = dir / "db";
      {
        FaultyFileSystem faulty(kContainerFiles[failed], step);
        auto created = Database::create_with_options(path, true);
        ASSERT_FALSE(created);
        // A failed directory sync follows every rename: it is the first file's.
        const char* reported =
            step == FaultyFileSystem::Step::kSyncDirectory ? "meta.edb" : kContainerFiles[failed];
        EXPECT_EQ(created.error().short_text(), "write file " + path + "/" + reported);
      }
      const std::size_t kept = step == FaultyFileSystem::Step::kSyncDirectory ? 4 : failed;
      for (std::size_t i = 0; i < std::size(kContainerFiles); ++i) {
        EXPECT_EQ(std::filesystem::exists(path + "/" + kContainerFiles[i]), i < kept)
            << kContainerFiles[i];
      }
      EXPECT_EQ(entries_in(path), kept + 1);  // and raw/
      auto created = Database::create_with_options(path, true);
      ASSERT_TRUE(created) << created.error().full_text();
      EXPECT_EQ(created->meta().next_raw_record_id, 1u);
      EXPECT_TRUE(created->meta().raw_log_enabled);
    }
  }
}

// The pid of a process that has ended.
pid_t ended_process() {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return pid;
}

TEST(AtomicFlush, ReadWriteOpenRemovesLeftoverTemporaryFiles) {
  TempDir dir;
  const std::string path = dir / "db";
  ASSERT_TRUE(Database::create_with_options(path, true));
  {
    Database db = make_db(path, 3);
    ASSERT_TRUE(db.flush());
  }
  // What a crash between writing and renaming leaves behind, and names that only look alike.
  const std::string dead = std::to_string(ended_process());
  const std::string live = std::to_string(::getppid());  // a concurrent creation's file
  const std::vector<std::string> leftovers = {
      "distributions.edb.tmp." + dead + ".1", "meta.edb.tmp." + dead + ".2",
      "dist_index.edb.tmp." + dead + ".7", "snapshots.edb.tmp." + dead + ".3",
      "raw/log_000001.committed.tmp." + dead + ".4"};
  const std::vector<std::string> kept = {"meta.edb.tmp." + live + ".1", "notes.tmp." + dead + ".1",
                                         "meta.edb.tmp.x.1", "meta.edb.tmp." + dead,
                                         "meta.edbx.tmp." + dead + ".1"};
  for (const auto& name : leftovers) write_file_bytes(path + "/" + name, "VORN\x03\0\0\0half");
  for (const auto& name : kept) write_file_bytes(path + "/" + name, "");

  ASSERT_TRUE(Database::open(path, false));  // takes no lock, so removes nothing
  for (const auto& name : leftovers) EXPECT_TRUE(std::filesystem::exists(path + "/" + name));

  auto db = Database::open(path, true);
  ASSERT_TRUE(db) << db.error().full_text();
  EXPECT_EQ(db->stats().distributions, 3u);
  for (const auto& name : leftovers)
    EXPECT_FALSE(std::filesystem::exists(path + "/" + name)) << name;
  for (const auto& name : kept) EXPECT_TRUE(std::filesystem::exists(path + "/" + name)) << name;
  ASSERT_TRUE(db->flush());
  EXPECT_EQ(Database::open(path, false)->stats().distributions, 3u);
}

// A container file that is a symbolic link keeps being one: the file it leads to is replaced,
// by a temporary file beside that file.
TEST(AtomicFlush, WritesThroughASymlinkedContainerFile) {
  TempDir dir;
  const std::string path = dir / "db";
  {
    Database db = make_db(path, 1);
    ASSERT_TRUE(db.flush());
  }
  std::filesystem::create_directory(dir / "store");
  std::filesystem::rename(path + "/distributions.edb", dir / "store/data.edb");
  std::filesystem::create_symlink("../store/data.edb", path + "/distributions.edb");
  std::filesystem::rename(path + "/meta.edb", dir / "meta.real");
  std::filesystem::create_symlink("meta.real", dir / "meta.link");  // a chain of two links
  std::filesystem::create_symlink(dir / "meta.link", path + "/meta.edb");
  {
    Database db = make_db(path, 4);
    ASSERT_TRUE(db.flush());
  }
  EXPECT_TRUE(std::filesystem::is_symlink(path + "/distributions.edb"));
  EXPECT_TRUE(std::filesystem::is_symlink(path + "/meta.edb"));
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "meta.link"));
  EXPECT_EQ(read_file<DistributionFile>(dir / "store/data.edb")->distributions.size(), 4u);
  EXPECT_EQ(read_file<MetaFile>(dir / "meta.real")->next_distribution_id, 5u);
  EXPECT_EQ(entries_in(dir / "store"), 1u);  // no temporary file left beside the target
  EXPECT_EQ(Database::open(path, false)->stats().distributions, 4u);
}

// Counts the container files written.
class CountingFileSystem : public FileSystem {
 public:
  CountingFileSystem() { previous_ = set_file_system(this); }
  ~CountingFileSystem() override { set_file_system(previous_); }
  Status write_new_file(const std::string& path, std::string_view bytes) override {
    ++writes;
    return FileSystem::write_new_file(path, bytes);
  }
  int writes = 0;

 private:
  FileSystem* previous_;
};

// A flush with nothing changed since the last one, and its files as it left them, writes
// nothing; after any change, even one that only creates an empty distribution, or with a file
// gone or replaced, the next flush stores the whole state again.
TEST(AtomicFlush, FlushWritesOnlyAfterAChange) {
  struct Case {
    const char* what;
    std::function<Status(Database&, const std::string&)> change;
    bool changes_state;
  };
  const Case cases[] = {
      {"nothing", [](Database&, const std::string&) { return Status{}; }, false},
      {"a variable",
       [](Database& db, const std::string&) {
         return db.define_variable({"x", core::Continuous{4, std::nullopt}});
       },
       true},
      {"a dimension",
       [](Database& db, const std::string&) {
         return db.define_dimension({"s", "s", std::nullopt});
       },
       true},
      {"a joint", [](Database& db, const std::string&) { return db.define_joint("v", "w"); }, true},
      {"counts of a stored distribution",
       [](Database& db, const std::string&) {
         return add_counts(db, "v", {{"r", "0"}}, core::HistogramDelta{{{1, 2}}});
       },
       true},
      {"counts of a new distribution",
       [](Database& db, const std::string&) {
         return add_counts(db, "w", {{"r", "9"}}, core::HistogramDelta{{{0, 1}}});
       },
       true},
      {"an empty distribution",
       [](Database& db, const std::string&) -> Status {
         VORN_TRY(db.ensure_distribution("w", {{"r", "8"}}));
         return {};
       },
       true},
      {"merged distributions",
       [](Database& db, const std::string&) {
         const std::vector<core::DistributionObject> objects = db.data().distributions;
         return db.add_counts(objects);
       },
       true},
      {"a stored file gone",
       [](Database&, const std::string& path) {
         std::filesystem::remove(path + "/dist_index.edb");
         return Status{};
       },
       false},
      {"a stored file replaced",
       [](Database&, const std::string& path) {
         const std::string bytes = read_file_bytes(path + "/snapshots.edb");
         std::filesystem::remove(path + "/snapshots.edb");
         write_file_bytes(path + "/snapshots.edb", bytes);
         return Status{};
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string path = dir / "db";
    Database db = make_db(path, 2);
    ASSERT_TRUE(db.define_variable({"w", core::Continuous{4, std::nullopt}}));
    ASSERT_TRUE(db.flush());
    const MetaFile meta = db.meta();
    const DistributionFile data = db.data();
    CountingFileSystem counted;
    const Status done = c.change(db, path);
    ASSERT_TRUE(done) << done.error().full_text();
    EXPECT_EQ(!(db.meta() == meta) || !(db.data() == data), c.changes_state);
    const bool rewrites = std::string_view(c.what) != "nothing";
    ASSERT_TRUE(db.flush());
    EXPECT_EQ(counted.writes, rewrites ? 4 : 0);
    ASSERT_TRUE(db.flush());  // nothing changed since
    EXPECT_EQ(counted.writes, rewrites ? 4 : 0);
    auto stored = Database::open(path, false);
    ASSERT_TRUE(stored) << stored.error().full_text();
    EXPECT_TRUE(stored->meta() == db.meta());
    EXPECT_TRUE(stored->data() == db.data());
    EXPECT_TRUE(stored->index().by_key == db.index().by_key);
  }
}

}  // namespace
}  // namespace vorn::storage
