#include "storage/lock.h"

#include <gtest/gtest.h>
#include <poll.h>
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

}  // namespace
}  // namespace vorn::storage
