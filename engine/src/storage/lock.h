// The exclusive advisory lock on a database directory's lock file, held for the life of a
// read-write Database. Between processes a second holder waits; within one process a second
// acquisition of the same file fails at once, since waiting on our own lock would never end.
#pragma once

#include <sys/types.h>

#include <string>

#include "core/error.h"

namespace vorn::storage {

class DatabaseLock {
 public:
  // Opens (creating when missing) and locks the file, waiting while another process holds it.
  static Result<DatabaseLock> acquire(const std::string& lock_path);

  DatabaseLock(DatabaseLock&& other) noexcept;
  DatabaseLock& operator=(DatabaseLock&&) = delete;
  DatabaseLock(const DatabaseLock&) = delete;
  ~DatabaseLock();  // unlocks (ignoring errors) and closes

 private:
  DatabaseLock(int fd, dev_t dev, ino_t ino) : fd_(fd), dev_(dev), ino_(ino) {}
  int fd_ = -1;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
};

}  // namespace vorn::storage
