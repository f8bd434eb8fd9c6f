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

// Lock files this process holds, by identity of the file (so any spelling of the path is
// caught), with the holder's pid: a forked child inherits the table but not the ownership.
struct HeldLocks {
  std::mutex mutex;
  std::map<std::pair<dev_t, ino_t>, pid_t> held;
};
HeldLocks& held_locks() {
  static HeldLocks* locks = new HeldLocks;  // never destroyed: used from destructors at exit
  return *locks;
}

// Claims the file for this process; false when this process already holds it.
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

}  // namespace

Result<DatabaseLock> DatabaseLock::acquire(const std::string& lock_path) {
  const int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return fail(Error::from_errno("open lock file " + lock_path, errno));
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    return fail(Error::from_errno("open lock file " + lock_path, err));
  }
  if (!claim(st.st_dev, st.st_ino)) {
    ::close(fd);
    std::string dir = std::filesystem::path(lock_path).parent_path().string();
    return fail(ErrorCode::Locked, "database " + (dir.empty() ? std::string(".") : dir) +
                " is already open read-write in this process");
  }
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    const int err = errno;
    release_claim(st.st_dev, st.st_ino);
    ::close(fd);
    return fail(Error::from_errno("acquire exclusive lock", err));
  }
  return DatabaseLock(fd, st.st_dev, st.st_ino);
}

DatabaseLock::DatabaseLock(DatabaseLock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), dev_(other.dev_), ino_(other.ino_) {}

DatabaseLock::~DatabaseLock() {
  if (fd_ < 0) return;
  ::flock(fd_, LOCK_UN);
  ::close(fd_);
  release_claim(dev_, ino_);
}

}  // namespace vorn::storage
