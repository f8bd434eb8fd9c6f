#include "storage/lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <mutex>
#include <utility>

namespace vorn::storage {
namespace {

// Database directories this process holds, by identity (so any spelling of the path is
// caught), with the holder's pid: a forked child inherits the table but not the ownership.
struct HeldLocks {
  std::mutex mutex;
  std::map<std::pair<dev_t, ino_t>, pid_t> held;
};
HeldLocks& held_locks() {
  static HeldLocks* locks = new HeldLocks;  // never destroyed: used from destructors at exit
  return *locks;
}

// Claims the directory for this process; false when this process already holds it.
bool claim(dev_t dev, ino_t ino) {
  auto& locks = held_locks();
  std::lock_guard guard(locks.mutex);
  const pid_t self = ::getpid();
  auto [it, inserted] = locks.held.try_emplace({dev, ino}, self);
  if (inserted) return true;
  if (it->second == self) return false;
  it->second = self;
  return true;
}

void release_claim(dev_t dev, ino_t ino) {
  auto& locks = held_locks();
  std::lock_guard guard(locks.mutex);
  auto it = locks.held.find({dev, ino});
  if (it != locks.held.end() && it->second == ::getpid()) locks.held.erase(it);
}

int lock_exclusive(int fd) {
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX);
  } while (rc != 0 && errno == EINTR);
  return rc == 0 ? 0 : errno;
}

// Unlocks and closes `fd` (errors ignored), keeping errno for the caller's report.
void unlock_and_close(int fd) {
  const int saved = errno;
  ::flock(fd, LOCK_UN);
  ::close(fd);
  errno = saved;
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

Result<DatabaseLock> DatabaseLock::acquire(const std::string& lock_path) {
  std::string dir = std::filesystem::path(lock_path).parent_path().string();
  if (dir.empty()) dir = ".";
  const int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0) return fail(Error::from_errno("open lock file " + lock_path, errno));
  struct stat dir_st;
  if (::fstat(dir_fd, &dir_st) != 0) {
    const int err = errno;
    ::close(dir_fd);
    return fail(Error::from_errno("open lock file " + lock_path, err));
  }
  if (!claim(dir_st.st_dev, dir_st.st_ino)) {
    ::close(dir_fd);
    return fail(ErrorCode::Locked,
                "database " + dir + " is already open read-write in this process");
  }
  // Releases the claim and the directory on every failure below.
  auto give_up = [&](Error error) {
    unlock_and_close(dir_fd);
    release_claim(dir_st.st_dev, dir_st.st_ino);
    return fail(std::move(error));
  };
  if (const int err = lock_exclusive(dir_fd); err != 0) {
    return give_up(Error::from_errno("acquire exclusive lock", err));
  }
  for (;;) {
    const int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return give_up(Error::from_errno("open lock file " + lock_path, errno));
    if (const int err = lock_exclusive(fd); err != 0) {
      ::close(fd);
      return give_up(Error::from_errno("acquire exclusive lock", err));
    }
    // The file may have been removed or replaced while we waited for it; a lock on a file no
    // longer at the path excludes nobody.
    struct stat locked, current;
    if (::fstat(fd, &locked) != 0) {
      const int err = errno;
      unlock_and_close(fd);
      return give_up(Error::from_errno("open lock file " + lock_path, err));
    }
    if (::stat(lock_path.c_str(), &current) == 0 && same_file(locked, current)) {
      return DatabaseLock(lock_path, dir_fd, dir_st.st_dev, dir_st.st_ino, fd, locked.st_dev,
                          locked.st_ino);
    }
    unlock_and_close(fd);
  }
}

Status DatabaseLock::verify() const {
  struct stat current;
  if (::stat(path_.c_str(), &current) != 0 || current.st_dev != dev_ || current.st_ino != ino_) {
    return fail(ErrorCode::Locked,
                "lock file " + path_ +
                    " was removed or replaced while the database was open; another writer may have "
                    "changed the database, so it is not overwritten");
  }
  return {};
}

DatabaseLock::DatabaseLock(DatabaseLock&& other) noexcept
    : path_(std::move(other.path_)),
      dir_fd_(std::exchange(other.dir_fd_, -1)),
      dir_dev_(other.dir_dev_),
      dir_ino_(other.dir_ino_),
      fd_(std::exchange(other.fd_, -1)),
      dev_(other.dev_),
      ino_(other.ino_) {}

DatabaseLock::~DatabaseLock() {
  if (fd_ >= 0) unlock_and_close(fd_);
  if (dir_fd_ < 0) return;
  unlock_and_close(dir_fd_);
  release_claim(dir_dev_, dir_ino_);
}

}  // namespace vorn::storage
