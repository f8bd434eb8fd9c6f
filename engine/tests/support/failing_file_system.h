// File systems that fail a chosen write, installed for their lifetime.
#pragma once

#include <cerrno>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "storage/file_system.h"

namespace vorn::testing {

// Fails the write (a full disk) or the rename (an I/O error) of the file named `target`.
class FailingFileSystem : public storage::FileSystem {
 public:
  FailingFileSystem(std::string target, bool at_rename)
      : target_(std::move(target)), at_rename_(at_rename) {
    previous_ = storage::set_file_system(this);
  }
  ~FailingFileSystem() override { storage::set_file_system(previous_); }
  Status write_new_file(const std::string& path, std::string_view bytes) override {
    if (!at_rename_ && path.find(target_) != std::string::npos) {
      return fail(storage::system_error(ENOSPC));
    }
    return storage::FileSystem::write_new_file(path, bytes);
  }
  Result<bool> rename_file(const std::string& from, const std::string& to, bool replace) override {
    if (at_rename_ && to.ends_with(target_)) return fail(storage::system_error(EIO));
    return storage::FileSystem::rename_file(from, to, replace);
  }

 private:
  std::string target_;
  bool at_rename_;
  storage::FileSystem* previous_;
};

// Lets `good` raw-log appends of rendered lines through, then writes half of the next and fails
// as a full disk does.
class FullDiskAfter : public storage::FileSystem {
 public:
  explicit FullDiskAfter(int good) : good_(good) { previous_ = storage::set_file_system(this); }
  ~FullDiskAfter() override { storage::set_file_system(previous_); }
  Status write_all_blocks(int fd, std::span<const std::string_view> blocks) override {
    if (good_-- > 0) return FileSystem::write_all_blocks(fd, blocks);
    (void)FileSystem::write_all(fd, blocks.front().substr(0, blocks.front().size() / 2));
    return fail(storage::system_error(ENOSPC));
  }

 private:
  int good_;
  storage::FileSystem* previous_;
};

// Answers the raw log's uncached appends with `error` before writing anything: a system or file
// system that cannot drop written pages from its cache refuses so, and an I/O error fails so.
// Counts the appends asked uncached and the ones written cached.
class UncachedAppendsFail : public storage::FileSystem {
 public:
  explicit UncachedAppendsFail(int error) : error_(error) {
    previous_ = storage::set_file_system(this);
  }
  ~UncachedAppendsFail() override { storage::set_file_system(previous_); }
  ssize_t append_some(int fd, std::span<const iovec> pieces, bool uncached) override {
    if (uncached) {
      ++uncached_asked;
      errno = error_;
      return -1;
    }
    ++cached_written;
    return FileSystem::append_some(fd, pieces, false);
  }
  int uncached_asked = 0;
  int cached_written = 0;

 private:
  int error_;
  storage::FileSystem* previous_;
};

}  // namespace vorn::testing
