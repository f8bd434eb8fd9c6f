#include "ingest/file_input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace vorn::ingest {

Result<std::string> read_input_file(const std::string& path, const std::string& open_context,
                                    const std::string& read_context) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(Error::from_errno(open_context, errno));
  std::string bytes;
  struct stat st {};
  std::size_t expected = 0;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    expected = static_cast<std::size_t>(st.st_size);
  }
  // One byte beyond the expected size so the end is seen without growing; files that grow
  // meanwhile, and pipes, are still read whole.
  // The buffer is not zeroed first: every byte kept is one read() wrote, and zeroing a large
  // file costs as much as a pass over it.
  const auto grow = [&bytes](std::size_t size) {
    bytes.resize_and_overwrite(size, [](char*, std::size_t n) { return n; });
  };
  grow(expected + 1);
  std::size_t used = 0;
  while (true) {
    if (used == bytes.size()) grow(bytes.size() + bytes.size() / 2 + 65536);
    const ssize_t n = ::read(fd, bytes.data() + used, bytes.size() - used);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return fail(Error::from_errno(read_context, err));
    }
    used += static_cast<std::size_t>(n);
  }
  ::close(fd);
  bytes.resize(used);
  return bytes;
}

}  // namespace vorn::ingest
