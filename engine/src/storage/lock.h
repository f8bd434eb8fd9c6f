// The exclusive advisory lock of a read-write Database, held for its life. Between processes a
// second holder waits; within one process a second acquisition for the same directory fails at
// once, since waiting on our own lock would never end.
//
// Two locks are taken: one on the database directory itself, which cannot be unlinked from
// under its holder (a "stale lock" clean-up that deletes lock.edb cannot let a second writer in),
// and one on lock.edb, which other programs may rely on.
#pragma once

#include <sys/types.h>

#include <string>

#include "core/error.h"

namespace vorn::storage {

class DatabaseLock {
 public:
  // Locks the directory holding `lock_path`, then opens (creating when missing) and locks the
  // file, waiting while another process holds either. A lock file removed or replaced while we
  // waited for it is opened and locked again.
  static Result<DatabaseLock> acquire(const std::string& lock_path);

  // Fails when the lock file at the path is no longer the one locked (removed or replaced):
  // another program may then have taken the new file and written the database.
  Status verify() const;

  DatabaseLock(DatabaseLock&& other) noexcept;
  DatabaseLock& operator=(DatabaseLock&&) = delete;
  DatabaseLock(const DatabaseLock&) = delete;
  ~DatabaseLock();  // unlocks (ignoring errors) and closes

 private:
  DatabaseLock(std::string path, int dir_fd, dev_t dir_dev, ino_t dir_ino, int fd, dev_t dev,
               ino_t ino)
      : path_(std::move(path)),
        dir_fd_(dir_fd),
        dir_dev_(dir_dev),
        dir_ino_(dir_ino),
        fd_(fd),
        dev_(dev),
        ino_(ino) {}
  std::string path_;
  int dir_fd_ = -1;
  dev_t dir_dev_ = 0;
  ino_t dir_ino_ = 0;
  int fd_ = -1;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
};

}  // namespace vorn::storage
