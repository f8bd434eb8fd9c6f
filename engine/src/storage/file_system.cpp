#include "storage/file_system.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <new>
#include <optional>
#include <utility>
#include <vector>

namespace vorn::storage {
namespace {

FileSystem& default_file_system() {
  static FileSystem fs;
  return fs;
}
std::atomic<FileSystem*> g_file_system{nullptr};

// Closes a descriptor on scope exit.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

std::unexpected<Error> last_error() {
  return fail(system_error(errno));
}

std::string parent_directory(const std::string& path) {
  std::string dir = std::filesystem::path(path).parent_path().string();
  return dir.empty() ? "." : dir;
}

// Unique per process and call, so concurrent writers (two processes creating one database)
// never share a temporary file.
std::string temporary_name(const std::string& path) {
  static std::atomic<std::uint64_t> counter{0};
  return path + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(++counter);
}

// The file a write of `path` replaces: the end of the chain of symbolic links at `path`, so that
// a linked container file keeps its link and the file it leads to changes.
std::string write_target(const std::string& path) {
  std::filesystem::path p = path;
  for (int hops = 0; hops < 40; ++hops) {  // a longer chain is a loop; the link is replaced
    std::error_code ec;
    if (!std::filesystem::is_symlink(p, ec)) break;
    std::filesystem::path target = std::filesystem::read_symlink(p, ec);
    if (ec) break;
    p = target.is_absolute() ? target : p.parent_path() / target;
  }
  return p.string();
}

Status write_via_temporary(const std::string& path, std::string_view bytes) {
  FileSystem& fs = file_system();
  const std::string target = write_target(path);
  const std::string tmp = temporary_name(target);
  Status written = fs.write_new_file(tmp, bytes);
  if (written) written = fs.sync_file(tmp);
  if (!written) {
    fs.remove_file(tmp);
    return written;
  }
  if (auto renamed = fs.rename_file(tmp, target, true); !renamed) {
    fs.remove_file(tmp);
    return fail(std::move(renamed).error());
  }
  return fs.sync_directory(parent_directory(target));
}

// Syncs each directory of `paths` once; the index of the path whose directory failed, with the
// error, on failure.
std::optional<std::pair<std::size_t, Error>> sync_directories_of(
    FileSystem& fs, const std::vector<std::string>& paths) {
  std::vector<std::string> synced;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    std::string dir = parent_directory(paths[i]);
    if (std::find(synced.begin(), synced.end(), dir) != synced.end()) continue;
    if (auto st = fs.sync_directory(dir); !st) return std::pair{i, std::move(st).error()};
    synced.push_back(std::move(dir));
  }
  return std::nullopt;
}

// The pid of `<name>.tmp.<pid>.<n>`, or 0 when `entry` is not such a name.
pid_t temporary_owner(std::string_view entry, std::string_view name) {
  constexpr std::string_view kInfix = ".tmp.";
  if (!entry.starts_with(name) || !entry.substr(name.size()).starts_with(kInfix)) return 0;
  std::string_view rest = entry.substr(name.size() + kInfix.size());
  const std::size_t dot = rest.find('.');
  if (dot == std::string_view::npos) return 0;
  auto all_digits = [](std::string_view s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
  };
  if (!all_digits(rest.substr(0, dot)) || !all_digits(rest.substr(dot + 1))) return 0;
  pid_t pid = 0;
  const auto r = std::from_chars(rest.data(), rest.data() + dot, pid);
  return r.ec == std::errc() ? pid : 0;
}

bool process_alive(pid_t pid) {
  return ::kill(pid, 0) == 0 || errno == EPERM;
}

// RWF_DONTCACHE, which the system headers may not name yet.
constexpr int kUncachedWrite = 0x80;

// The raw log is written once and read back only to recover or merge it, so its pages would only
// crowd the page cache, and a long ingestion would fill it: its appends ask the kernel to drop
// them once they are on disk (which also starts writing them back at once). Nothing depends on
// that: where the kernel or the file system cannot, the bytes go through the cache as before.
Status append_blocks(FileSystem& fs, int fd, std::span<const std::string_view> blocks) {
  // A write takes at most IOV_MAX pieces and may write fewer bytes than asked: what is left of
  // the first unfinished block is where the next call starts.
  constexpr std::size_t kMaxPieces = 1024;
  std::vector<iovec> pieces;
  pieces.reserve(std::min(blocks.size(), kMaxPieces));
  bool uncached = true;
  std::size_t next = 0;         // the first block not yet written whole
  std::size_t next_offset = 0;  // bytes of it already written
  while (next < blocks.size()) {
    pieces.clear();
    for (std::size_t b = next; b < blocks.size() && pieces.size() < kMaxPieces; ++b) {
      const std::string_view block = b == next ? blocks[b].substr(next_offset) : blocks[b];
      if (!block.empty()) pieces.push_back({const_cast<char*>(block.data()), block.size()});
    }
    if (pieces.empty()) break;
    const ssize_t n = fs.append_some(fd, pieces, uncached);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (uncached && (errno == EOPNOTSUPP || errno == EINVAL || errno == ENOSYS)) {
        uncached = false;
        continue;
      }
      return last_error();
    }
    auto written = static_cast<std::size_t>(n);
    while (next < blocks.size() && written >= blocks[next].size() - next_offset) {
      written -= blocks[next].size() - next_offset;
      ++next;
      next_offset = 0;
    }
    next_offset += written;
  }
  return {};
}

}  // namespace

Error system_error(int errnum) {
  return *Error::from_errno(std::string(), errnum).cause();
}

Status FileSystem::write_new_file(const std::string& path, std::string_view bytes) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (fd.get() < 0) return last_error();
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd.get(), bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  // Writing back now places the file's blocks in the file system's open transaction, which the
  // first sync of a file written with it commits for all of them. A failure leaves that to the
  // sync.
  (void)::sync_file_range(fd.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
  if (::close(fd.release()) != 0) return last_error();
  return {};
}

Status FileSystem::sync_file(const std::string& path) {
  // A write-back error since the file was written is reported to this descriptor too: nobody
  // has seen it yet.
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return last_error();
  if (::fsync(fd.get()) != 0) return last_error();
  return {};
}

Result<bool> FileSystem::rename_file(const std::string& from, const std::string& to, bool replace) {
  const unsigned flags = replace ? 0 : RENAME_NOREPLACE;
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), flags) == 0) return true;
  if (!replace && errno == EEXIST) return false;
  if (!replace && errno == EINVAL) {
    // The file system cannot rename without replacing; a hard link cannot replace either.
    if (::link(from.c_str(), to.c_str()) == 0) {
      ::unlink(from.c_str());
      return true;
    }
    if (errno == EEXIST) return false;
  }
  return last_error();
}

Status FileSystem::sync_directory(const std::string& dir) {
  Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) return last_error();
  if (::fsync(fd.get()) != 0) return last_error();
  return {};
}

Result<bool> FileSystem::link_file(const std::string& from, const std::string& to) {
  if (::link(from.c_str(), to.c_str()) == 0) return true;
  if (errno == ENOENT) return false;
  return last_error();
}

void FileSystem::remove_file(const std::string& path) {
  ::unlink(path.c_str());
}

Status FileSystem::write_all(int fd, std::string_view bytes) {
  return append_blocks(*this, fd, std::span<const std::string_view>(&bytes, 1));
}

Status FileSystem::write_all_blocks(int fd, std::span<const std::string_view> blocks) {
  return append_blocks(*this, fd, blocks);
}

ssize_t FileSystem::append_some(int fd, std::span<const iovec> pieces, bool uncached) {
  return ::pwritev2(fd, pieces.data(), static_cast<int>(pieces.size()), -1,
                    uncached ? kUncachedWrite : 0);
}

FileSystem& file_system() {
  FileSystem* fs = g_file_system.load();
  return fs != nullptr ? *fs : default_file_system();
}

FileSystem* set_file_system(FileSystem* fs) {
  return g_file_system.exchange(fs);
}

Status write_file_atomic(const std::string& path, std::string_view bytes) {
  return write_via_temporary(path, bytes);
}

Status write_files_atomic(std::span<const FileWrite> files,
                          const std::function<Status()>& sync_with) {
  FileSystem& fs = file_system();
  struct Step {
    std::string target, temporary, kept;  // `kept` is empty when no old file can be put back
    bool had_old = true, renamed = false;
  };
  std::vector<Step> steps(files.size());
  auto failed = [&](std::size_t i, Error error) {
    return fail(std::move(error).context("write file " + files[i].path));
  };
  auto drop_temporaries = [&] {
    for (const Step& step : steps) {
      if (!step.renamed && !step.temporary.empty()) fs.remove_file(step.temporary);
      if (!step.kept.empty()) fs.remove_file(step.kept);
    }
  };
  // Best effort: a failure here leaves the new file, as a single write would have.
  auto put_back = [&] {
    for (std::size_t i = steps.size(); i-- > 0;) {
      Step& step = steps[i];
      if (!step.renamed) continue;
      if (!step.had_old) {
        fs.remove_file(step.target);
      } else if (step.kept.empty() || !fs.rename_file(step.kept, step.target, true)) {
        continue;
      } else {
        step.kept.clear();
      }
      step.renamed = false;
      step.temporary.clear();
      (void)fs.sync_directory(parent_directory(step.target));
    }
  };
  for (std::size_t i = 0; i < files.size(); ++i) {
    Step& step = steps[i];
    step.target = write_target(files[i].path);
    step.temporary = temporary_name(step.target);
    if (auto st = fs.write_new_file(step.temporary, files[i].bytes); !st) {
      drop_temporaries();
      return failed(i, std::move(st).error());
    }
    step.kept = temporary_name(step.target);
    auto linked = fs.link_file(step.target, step.kept);
    if (!linked || !*linked) step.kept.clear();
    if (linked && !*linked) step.had_old = false;
  }
  if (sync_with) {
    if (auto st = sync_with(); !st) {
      drop_temporaries();
      return st;
    }
  }
  for (std::size_t i = 0; i < steps.size(); ++i) {
    if (auto st = fs.sync_file(steps[i].temporary); !st) {
      drop_temporaries();
      return failed(i, std::move(st).error());
    }
  }
  auto undo = [&](std::size_t i, Error error) {
    put_back();
    drop_temporaries();
    return failed(i, std::move(error));
  };
  for (std::size_t i = 0; i < steps.size(); ++i) {
    auto renamed = fs.rename_file(steps[i].temporary, steps[i].target, true);
    if (!renamed) return undo(i, std::move(renamed).error());
    steps[i].renamed = true;
  }
  std::vector<std::string> targets;
  for (const Step& step : steps) targets.push_back(step.target);
  if (auto failure = sync_directories_of(fs, targets)) {
    return undo(failure->first, std::move(failure->second));
  }
  for (Step& step : steps) step.temporary.clear();
  drop_temporaries();
  return {};
}

Status create_files_atomic(std::span<const FileWrite> files) {
  FileSystem& fs = file_system();
  std::optional<std::pair<std::size_t, Error>> failure;
  auto failed = [&](std::size_t i, Error error) {
    if (!failure) failure.emplace(i, std::move(error));
  };
  // The files before `complete` are written and synced; the failed one and those after it are
  // dropped, as if written one after the other.
  std::vector<std::string> targets, temporaries;
  for (const FileWrite& file : files) {
    targets.push_back(write_target(file.path));
    temporaries.push_back(temporary_name(targets.back()));
    if (auto st = fs.write_new_file(temporaries.back(), file.bytes); !st) {
      failed(temporaries.size() - 1, std::move(st).error());
      break;
    }
  }
  std::size_t complete = failure ? failure->first : files.size();
  for (std::size_t i = 0; i < complete; ++i) {
    if (auto st = fs.sync_file(temporaries[i]); !st) {
      failed(i, std::move(st).error());
      complete = i;
    }
  }
  std::vector<std::string> created;
  for (std::size_t i = 0; i < temporaries.size(); ++i) {
    if (i >= complete) {
      fs.remove_file(temporaries[i]);
      continue;
    }
    auto renamed = fs.rename_file(temporaries[i], targets[i], /*replace=*/false);
    if (renamed && *renamed) {
      created.push_back(targets[i]);
      continue;
    }
    // A file that appeared meanwhile is kept.
    fs.remove_file(temporaries[i]);
    if (!renamed) {
      failed(i, std::move(renamed).error());
      complete = i;
    }
  }
  if (auto dir_failure = sync_directories_of(fs, created)) {
    const std::string& path = created[dir_failure->first];
    const auto i =
        static_cast<std::size_t>(std::find(targets.begin(), targets.end(), path) - targets.begin());
    failed(i, std::move(dir_failure->second));
  }
  if (failure)
    return fail(std::move(failure->second).context("write file " + files[failure->first].path));
  return {};
}

void remove_leftover_temporaries(const std::string& dir, std::initializer_list<const char*> names) {
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec);
  if (ec) return;
  for (const auto& entry : it) {
    const std::string file = entry.path().filename().string();
    for (const char* name : names) {
      const pid_t owner = temporary_owner(file, name);
      if (owner > 0 && !process_alive(owner)) file_system().remove_file(entry.path().string());
    }
  }
}

std::optional<FileIdentity> file_identity(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                      static_cast<std::uint64_t>(st.st_size),
                      static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 +
                          static_cast<std::int64_t>(st.st_mtim.tv_nsec)};
}

Result<std::string> read_whole_file(const std::string& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return last_error();
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return last_error();
  std::string out;
  std::size_t filled = 0;
  // A file larger than memory (a sparse one, say) is an error, not an abort.
  try {
    // The size is a hint only: the file may change while it is read.
    out.resize(st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 0);
  } catch (const std::bad_alloc&) {
    return fail(system_error(ENOMEM));
  }
  for (;;) {
    if (filled == out.size()) out.resize(out.size() + 4096);
    const ssize_t n = ::read(fd.get(), out.data() + filled, out.size() - filled);
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  out.resize(filled);
  return out;
}

Result<MappedFile> MappedFile::map(const std::string& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return fail(Error::from_errno("open file " + path, errno));
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return fail(Error::from_errno("mmap " + path, errno));
  if (st.st_size == 0) return MappedFile(nullptr, 0);
  if (static_cast<std::uint64_t>(st.st_size) > std::numeric_limits<std::size_t>::max()) {
    return fail(Error::from_errno("mmap " + path, EFBIG));
  }
  const auto size = static_cast<std::size_t>(st.st_size);
  void* p = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd.get(), 0);
  if (p == MAP_FAILED) return fail(Error::from_errno("mmap " + path, errno));
  return MappedFile(static_cast<const char*>(p), size);
}

MappedFile::MappedFile(MappedFile&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

MappedFile::~MappedFile() {
  if (data_ != nullptr) ::munmap(const_cast<char*>(data_), size_);
}

}  // namespace vorn::storage
