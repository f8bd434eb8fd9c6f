// The file operations behind the container files. Writes are atomic: a new file is written
// under a temporary name in the same directory, synced, renamed over the target and the
// directory synced, so a crash or a failed write leaves either the old or the new file whole.
// Files written together are all written before the first is synced, and all synced before the
// first is renamed: the file system then commits them with one journal commit rather than one
// each. The primitive steps sit behind `FileSystem` so tests can inject failures between them.
#pragma once

#include <sys/types.h>
#include <sys/uio.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/error.h"

namespace vorn::storage {

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Creates `path` (which must not exist), writes all of `bytes` and starts writing them back
  // to disk; sync_file waits until they are there.
  virtual Status write_new_file(const std::string& path, std::string_view bytes);
  // Waits until the file at `path`, its bytes and its size, are on disk.
  virtual Status sync_file(const std::string& path);
  // Renames `from` to `to`; true when renamed. With `replace` false an existing `to` is kept
  // and the result is false.
  virtual Result<bool> rename_file(const std::string& from, const std::string& to, bool replace);
  virtual Status sync_directory(const std::string& dir);
  // Gives the file `from` the second name `to` (which must not exist); false when `from` does
  // not exist.
  virtual Result<bool> link_file(const std::string& from, const std::string& to);
  // Best-effort removal (of a temporary file after a failure).
  virtual void remove_file(const std::string& path);
  // Writes all of `bytes` to the open file `fd` (the raw log's appends).
  virtual Status write_all(int fd, std::string_view bytes);
  // Writes `blocks` one after another to `fd`, as write_all of each would, but gathered into as
  // few calls as the system allows: the kernel then caches the bytes in large pages, and copying,
  // writing back and later freeing them costs less than for many short writes.
  virtual Status write_all_blocks(int fd, std::span<const std::string_view> blocks);
  // One gathered write of `pieces` at the end of `fd`, which is open for appending: the bytes
  // written (perhaps fewer than asked), or -1 with errno set. With `uncached` the system starts
  // writing the pages back at once and drops them from its cache when they are on disk; a system
  // that cannot refuses before writing anything, with EOPNOTSUPP (EINVAL or ENOSYS on old
  // kernels). write_all and write_all_blocks ask for `uncached` and write cached when refused.
  virtual ssize_t append_some(int fd, std::span<const iovec> pieces, bool uncached);
};

// The process-wide file system used by the container writes.
FileSystem& file_system();
// Installs `fs` (null restores the default) and returns the one installed before. For tests.
FileSystem* set_file_system(FileSystem* fs);

// An error whose message is the operating system's description of `errnum`.
Error system_error(int errnum);

// Replaces `path` with `bytes` atomically. A symbolic link at `path` stays a link: the file it
// leads to is replaced. The error is the system error of the failed step.
Status write_file_atomic(const std::string& path, std::string_view bytes);
// One file of write_files_atomic.
struct FileWrite {
  std::string path;
  std::string_view bytes;
};
// Replaces every file of `files` as write_file_atomic does, and all of them or none: every new
// file is written and synced before the first is renamed into place, and a failed rename or
// directory sync puts back the files already replaced, which are kept under a temporary name
// until the end (a hard link; a file system without them loses that undo). `sync_with` syncs
// what must be on disk before any new file is in place (a log whose length one of them records);
// it runs once the new files are written, so one commit of the file system covers them all, and
// its failure fails the write as it is. The error of a failed step of the files' own is the
// system error, in the context "write file <path>".
Status write_files_atomic(std::span<const FileWrite> files,
                          const std::function<Status()>& sync_with = {});
// Creates each file of `files` with its bytes atomically unless it exists; an existing file
// (even one created concurrently by another process) is left untouched and counts as success.
// Stops at the first failure, in the context "write file <path>": the files before the failed
// one are in place, the failed one and those after it are not written.
Status create_files_atomic(std::span<const FileWrite> files);

// Removes the `<name>.tmp.<pid>.<n>` files that writes of `names` in `dir` left behind when
// their process died before the rename. Only for a directory whose writer lock is held; files of
// a live process (a concurrent creation) are kept.
void remove_leftover_temporaries(const std::string& dir, std::initializer_list<const char*> names);

// The whole content of a file.
Result<std::string> read_whole_file(const std::string& path);

// What tells one version of a file from another without reading it: the file behind the name
// (a replacing rename gives another one), its size and when it was last written.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};
// The identity of the file at `path` (a symbolic link is followed); none when it is missing or
// cannot be examined.
std::optional<FileIdentity> file_identity(const std::string& path);

// A whole file mapped read-only; unmapped on destruction.
class MappedFile {
 public:
  // Errors carry the contexts "open file {}" and "mmap {}".
  static Result<MappedFile> map(const std::string& path);
  MappedFile(MappedFile&& other) noexcept;
  MappedFile& operator=(MappedFile&&) = delete;
  ~MappedFile();
  std::string_view bytes() const { return {data_, size_}; }

 private:
  MappedFile(const char* data, std::size_t size) : data_(data), size_(size) {}
  const char* data_;
  std::size_t size_;
};

}  // namespace vorn::storage
