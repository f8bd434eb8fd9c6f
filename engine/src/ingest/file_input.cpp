#include "ingest/file_input.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>
#include <vector>

#include "core/utf8.h"
#include "ingest/parallel_for.h"

namespace vorn::ingest {

bool is_valid_utf8(std::string_view data) {
  constexpr std::size_t kPiece = std::size_t{1} << 20;
  const std::size_t pieces = (data.size() + kPiece - 1) / kPiece;
  if (pieces <= 1) return core::utf8::is_valid(data);
  // Pieces start at a byte that is no continuation byte, so no well-formed sequence spans two
  // and a sequence cut short at a piece's end is one the whole text has cut short too.
  std::vector<std::size_t> starts(pieces + 1, data.size());
  starts[0] = 0;
  for (std::size_t k = 1; k < pieces; ++k) {
    std::size_t at = std::max(starts[k - 1], k * kPiece);
    while (at < data.size() && (static_cast<unsigned char>(data[at]) & 0xC0) == 0x80) ++at;
    starts[k] = at;
  }
  std::vector<char> valid(pieces, 0);
  pool_parallel_for(std::size_t{0}, pieces, [&](std::size_t k) {
    valid[k] = core::utf8::is_valid(data.substr(starts[k], starts[k + 1] - starts[k])) ? 1 : 0;
  });
  return std::all_of(valid.begin(), valid.end(), [](char v) { return v != 0; });
}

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

InputBytes::InputBytes(InputBytes&& other) noexcept {
  *this = std::move(other);
}

InputBytes& InputBytes::operator=(InputBytes&& other) noexcept {
  if (this == &other) return *this;
  release();
  map_ = std::exchange(other.map_, nullptr);
  map_size_ = std::exchange(other.map_size_, 0);
  read_ = std::move(other.read_);
  view_ = std::exchange(other.view_, {});
  return *this;
}

InputBytes::~InputBytes() {
  release();
}

void InputBytes::release() noexcept {
  if (map_ != nullptr) ::munmap(map_, map_size_);
  map_ = nullptr;
  map_size_ = 0;
  read_.reset();
  view_ = {};
}

Result<InputBytes> InputBytes::open(const std::string& path, const std::string& open_context,
                                    const std::string& read_context) {
  InputBytes out;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(Error::from_errno(open_context, errno));
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    const auto size = static_cast<std::size_t>(st.st_size);
    void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (map != MAP_FAILED) {
      ::close(fd);
      out.map_ = map;
      out.map_size_ = size;
      out.view_ = std::string_view(static_cast<const char*>(map), size);
      return out;
    }
  }
  ::close(fd);
  VORN_ASSIGN_OR_RETURN(std::string bytes, read_input_file(path, open_context, read_context));
  out.read_ = std::make_unique<const std::string>(std::move(bytes));
  out.view_ = *out.read_;
  return out;
}

}  // namespace vorn::ingest
