#include "storage/lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "storage/database.h"
#include "support/test_support.h"

namespace vorn::storage {
namespace {

using vorn::testing::TempDir;

TEST(DatabaseLock, SecondReadWriteOpenInProcessFailsAtOnce) {
  TempDir dir;
  const std::string path = dir / "db";
  auto first = Database::create_with_options(path, false);
  ASSERT_TRUE(first);
  std::filesystem::create_directory_symlink(path, dir / "alias");
  for (const std::string& spelling : {path, path + "/", dir / "./db", dir / "alias"}) {
    auto second = Database::open(spelling, true);
    ASSERT_FALSE(second) << spelling;
    EXPECT_EQ(second.error().full_text(),
              "database " + std::filesystem::path(spelling + "/lock.edb").parent_path().string() +
                  " is already open read-write in this process");
  }
  EXPECT_FALSE(Database::create_with_options(path, false));
  EXPECT_TRUE(Database::open(path, false));  // read-only takes no lock

  // Moving the database moves the lock with it; dropping releases it.
  Database moved = std::move(*first);
  EXPECT_FALSE(Database::open(path, true));
  { Database gone = std::move(moved); }
  EXPECT_TRUE(Database::open(path, true));
}

TEST(DatabaseLock, OpenLockFileError) {
  TempDir dir;
  auto lock = DatabaseLock::acquire(dir / "missing/lock.edb");
  ASSERT_FALSE(lock);
  EXPECT_EQ(lock.error().full_text(), "open lock file " + (dir / "missing/lock.edb") +
                                          ": No such file or directory (os error 2)");
}

// Runs `open` in a child process, which reports through a pipe once its open returned.
struct Child {
  pid_t pid;
  int fd;
};
Child open_in_child(const std::string& path, bool read_write) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    auto db = Database::open(path, read_write);
    const char byte = db ? 'y' : 'n';
    [[maybe_unused]] auto n = ::write(fds[1], &byte, 1);
    ::_exit(0);
  }
  ::close(fds[1]);
  return {pid, fds[0]};
}
// The child's report, or 0 when none arrived within `ms`.
char report(const Child& c, int ms) {
  pollfd p{c.fd, POLLIN, 0};
  if (::poll(&p, 1, ms) != 1) return 0;
  char byte = 0;
  return ::read(c.fd, &byte, 1) == 1 ? byte : 0;
}
void reap(const Child& c) {
  ::close(c.fd);
  int status = 0;
  ::waitpid(c.pid, &status, 0);
}

TEST(DatabaseLock, OtherProcessWaitsForReadWriteButNotReadOnly) {
  TempDir dir;
  const std::string path = dir / "db";
  auto holder = std::make_optional(Database::create_with_options(path, true));
  ASSERT_TRUE(*holder);

  const Child reader = open_in_child(path, false);
  EXPECT_EQ(report(reader, 10000), 'y');
  reap(reader);

  const Child writer = open_in_child(path, true);
  EXPECT_EQ(report(writer, 300), 0) << "read-write open did not wait for the lock";
  holder.reset();  // drop: releases the lock
  EXPECT_EQ(report(writer, 10000), 'y');
  reap(writer);
}

// Removing lock.edb (a "stale lock" clean-up) must not let a second writer in, and the first
// writer, whose lock file is gone, must not write its older view over the database.
TEST(DatabaseLock, RemovedLockFileNeitherAdmitsASecondWriterNorLetsTheFirstFlush) {
  for (const bool replaced : {false, true}) {
    TempDir dir;
    const std::string path = dir / "db";
    auto holder = std::make_optional(Database::create_with_options(path, false));
    ASSERT_TRUE(*holder);
    ASSERT_TRUE((*holder)->flush());
    const std::string meta = vorn::testing::read_file_bytes(path + "/meta.edb");
    std::filesystem::remove(path + "/lock.edb");
    if (replaced) vorn::testing::write_file_bytes(path + "/lock.edb", "");

    const Child writer = open_in_child(path, true);
    EXPECT_EQ(report(writer, 300), 0) << "a second writer got in after lock.edb was removed";
    ASSERT_TRUE((*holder)->define_variable({"v", core::Continuous{2, std::nullopt}}));
    auto flushed = (*holder)->flush();
    ASSERT_FALSE(flushed);
    EXPECT_EQ(flushed.error().full_text(),
              "lock file " + path +
                  "/lock.edb was removed or replaced while the database was "
                  "open; another writer may have changed the database, so it is not overwritten");
    EXPECT_EQ(vorn::testing::read_file_bytes(path + "/meta.edb"), meta);
    holder.reset();
    EXPECT_EQ(report(writer, 10000), 'y');
    reap(writer);
    EXPECT_TRUE(std::filesystem::exists(path + "/lock.edb"));  // stays for other programs
  }
}

// Another program that locks only lock.edb, and removes it while a writer waits for it: the
// writer must lock the file now at the path, not the removed one.
TEST(DatabaseLock, LockFileRemovedWhileWaitingIsLockedAfresh) {
  TempDir dir;
  const std::string lock_path = dir / "lock.edb";
  const int other = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  ASSERT_GE(other, 0);
  ASSERT_EQ(::flock(other, LOCK_EX), 0);

  int report_fds[2], release_fds[2];
  ASSERT_EQ(::pipe(report_fds), 0);
  ASSERT_EQ(::pipe(release_fds), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(report_fds[0]);
    ::close(release_fds[1]);
    auto lock = DatabaseLock::acquire(lock_path);
    const char byte = lock ? 'y' : 'n';
    [[maybe_unused]] auto n = ::write(report_fds[1], &byte, 1);
    char ignored;
    n = ::read(release_fds[0], &ignored, 1);  // holds the lock until told to go
    ::_exit(0);
  }
  ::close(report_fds[1]);
  ::close(release_fds[0]);
  const Child child{pid, report_fds[0]};
  EXPECT_EQ(report(child, 300), 0);
  std::filesystem::remove(lock_path);
  ::flock(other, LOCK_UN);  // (the child shares this descriptor: closing would not unlock)
  ::close(other);
  EXPECT_EQ(report(child, 10000), 'y');

  const int now = ::open(lock_path.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(now, 0) << "the writer did not recreate lock.edb";
  EXPECT_NE(::flock(now, LOCK_EX | LOCK_NB), 0) << "the writer does not hold lock.edb";
  ::close(now);
  ::close(release_fds[1]);
  reap(child);
}

}  // namespace
}  // namespace vorn::storage
