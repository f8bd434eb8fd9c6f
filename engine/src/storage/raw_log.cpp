#include "storage/raw_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <optional>
#include <system_error>
#include <vector>

#include "storage/file_system.h"

namespace vorn::storage {
namespace {

using core::json::Object;
using core::json::Value;

// Compact JSON with object members in ascending byte order of their names, as an ordered map
// of the members would render them.
void write_sorted(const Value& v, std::string& out) {
  if (const auto* o = std::get_if<Object>(&v.v)) {
    std::vector<const std::pair<std::string, Value>*> members;
    members.reserve(o->size());
    for (const auto& m : *o) members.push_back(&m);
    std::stable_sort(members.begin(), members.end(),
                     [](const auto* a, const auto* b) { return a->first < b->first; });
    out += '{';
    bool first = true;
    for (std::size_t i = 0; i < members.size(); ++i) {
      // Of a repeated name only the last occurrence stays, at its sorted place.
      if (i + 1 < members.size() && members[i + 1]->first == members[i]->first) continue;
      if (!first) out += ',';
      first = false;
      core::json::write_string(members[i]->first, out);
      out += ':';
      write_sorted(members[i]->second, out);
    }
    out += '}';
    return;
  }
  if (const auto* a = std::get_if<core::json::Array>(&v.v)) {
    out += '[';
    for (std::size_t i = 0; i < a->size(); ++i) {
      if (i) out += ',';
      write_sorted((*a)[i], out);
    }
    out += ']';
    return;
  }
  core::json::write(v, out);
}

// The record id at the end of a line, from its last bytes: `"record_id":<digits>}`.
std::optional<std::uint64_t> id_at_line_end(std::string_view line) {
  constexpr std::string_view kMember = "\"record_id\":";
  if (!line.ends_with('}')) return std::nullopt;
  line.remove_suffix(1);
  const std::size_t digits = line.find_last_not_of("0123456789");
  if (digits == std::string_view::npos || digits + 1 == line.size() ||
      !line.substr(0, digits + 1).ends_with(kMember)) {
    return std::nullopt;
  }
  std::uint64_t id = 0;
  const auto r = std::from_chars(line.data() + digits + 1, line.data() + line.size(), id);
  if (r.ec != std::errc()) return std::nullopt;
  return id;
}

constexpr std::size_t kChunk = 1 << 20;

// Reads up to `n` bytes at `offset`; false with errno set on a read error.
bool read_at(int fd, std::uint64_t offset, std::size_t n, std::string& buf) {
  buf.resize(n);
  std::size_t filled = 0;
  while (filled < n) {
    const ssize_t got =
        ::pread(fd, buf.data() + filled, n - filled, static_cast<off_t>(offset + filled));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  buf.resize(filled);
  return true;
}

// The largest record id on the complete lines of [from, to).
Result<std::optional<std::uint64_t>> largest_id(int fd, std::uint64_t from, std::uint64_t to) {
  std::optional<std::uint64_t> largest;
  std::string buf, line_end;  // the last bytes of the line being read, enough for its id
  constexpr std::size_t kKeep = 40;
  auto keep_end = [&](std::string_view bytes) {
    if (bytes.size() >= kKeep) {
      line_end.assign(bytes.substr(bytes.size() - kKeep));
      return;
    }
    line_end.append(bytes);
    if (line_end.size() > kKeep) line_end.erase(0, line_end.size() - kKeep);
  };
  for (std::uint64_t at = from; at < to;) {
    if (!read_at(fd, at, static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, to - at)), buf)) {
      return fail(system_error(errno));
    }
    if (buf.empty()) break;
    at += buf.size();
    std::string_view rest(buf);
    for (std::size_t lf; (lf = rest.find('\n')) != std::string_view::npos;) {
      keep_end(rest.substr(0, lf));
      if (const auto id = id_at_line_end(line_end)) largest = std::max(largest.value_or(0), *id);
      line_end.clear();
      rest.remove_prefix(lf + 1);
    }
    keep_end(rest);
  }
  return largest;
}

// The length of [0, to) up to and including its last line feed. The segment's pages are seldom
// cached (appends drop them), and its last byte is nearly always that line feed: the first read
// is one page, and each later one twice the one before, up to kChunk.
Result<std::uint64_t> last_line_end(int fd, std::uint64_t to) {
  std::string buf;
  for (std::uint64_t window = 4096; to > 0; window = std::min<std::uint64_t>(2 * window, kChunk)) {
    const std::uint64_t from = to > window ? to - window : 0;
    if (!read_at(fd, from, static_cast<std::size_t>(to - from), buf)) {
      return fail(system_error(errno));
    }
    if (const std::size_t lf = buf.rfind('\n'); lf != std::string::npos) return from + lf + 1;
    to = from;
  }
  return 0;
}

// The committed length recorded by the last flush, if any was.
std::optional<std::uint64_t> committed_length(const std::string& path) {
  auto text = read_whole_file(path);
  if (!text) return std::nullopt;
  std::string_view digits(*text);
  if (digits.ends_with('\n')) digits.remove_suffix(1);
  std::uint64_t length = 0;
  const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), length);
  if (r.ec != std::errc() || r.ptr != digits.data() + digits.size()) return std::nullopt;
  return length;
}

Status create_directories(const std::string& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return fail(Error::from_errno("create raw dir " + dir, ec.value()));
  return {};
}

}  // namespace

Result<RawLog> RawLog::open(const std::string& raw_dir) {
  VORN_TRY(create_directories(raw_dir));
  std::string segment = (std::filesystem::path(raw_dir) / "log_000001.raw").string();
  struct stat st;
  if (::stat(segment.c_str(), &st) != 0) {
    const int fd = ::open(segment.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return fail(Error::from_errno("create " + segment, errno));
    ::close(fd);
  }
  std::string committed = (std::filesystem::path(raw_dir) / "log_000001.committed").string();
  return RawLog(std::move(segment), std::move(committed));
}

void RawLog::append_line_end(std::uint64_t record_id, std::string& out) {
  const std::size_t at = out.size();
  out.resize_and_overwrite(at + kMaxLineEnd, [&](char* s, std::size_t) {
    return static_cast<std::size_t>(write_line_end(s + at, record_id) - s);
  });
}

void RawLog::LineEnd::render(std::uint64_t record_id) {
  size_ = static_cast<std::size_t>(write_line_end(bytes_, record_id) - bytes_);
  id_ = record_id;
}

void RawLog::render_line(std::uint64_t record_id, std::string_view payload_json, std::string& out) {
  out += kLineStart;
  out += payload_json;
  append_line_end(record_id, out);
}

std::size_t RawLog::line_bytes(std::uint64_t record_id, std::size_t payload_bytes) {
  std::size_t digits = 1;
  for (std::uint64_t rest = record_id / 10; rest != 0; rest /= 10) ++digits;
  return kLineStart.size() + payload_bytes + kIdMember.size() + digits + kLineEnd.size();
}

std::string_view RawLog::payload_of_line(std::string_view line, std::uint64_t record_id) {
  return line.substr(kLineStart.size(), line.size() - line_bytes(record_id, 0));
}

char* RawLog::write_line(char* at, std::uint64_t record_id, std::string_view payload_json) {
  at = write_line_start(at);
  std::memcpy(at, payload_json.data(), payload_json.size());
  return write_line_end(at + payload_json.size(), record_id);
}

char* RawLog::write_line_start(char* at) {
  std::memcpy(at, kLineStart.data(), kLineStart.size());
  return at + kLineStart.size();
}

char* RawLog::write_line_end(char* at, std::uint64_t record_id) {
  std::memcpy(at, kIdMember.data(), kIdMember.size());
  at = std::to_chars(at + kIdMember.size(), at + kIdMember.size() + 20, record_id).ptr;
  std::memcpy(at, kLineEnd.data(), kLineEnd.size());
  return at + kLineEnd.size();
}

Status RawLog::append(std::uint64_t record_id, const Value& payload) {
  std::string payload_json;
  write_sorted(payload, payload_json);
  std::string line;
  line.reserve(payload_json.size() + 40);
  render_line(record_id, payload_json, line);
  return append_rendered(line);
}

Status RawLog::append_rendered(std::string_view lines) {
  return append_with([lines](const auto& write, int) { return write(lines); });
}

Status RawLog::append_rendered(std::span<const std::string_view> blocks) {
  return append_with(
      [blocks](const auto&, int fd) { return file_system().write_all_blocks(fd, blocks); });
}

Status RawLog::append_lines(std::uint64_t first_id, std::span<const std::string_view> payloads) {
  // Lines are gathered up to this many bytes per write; a payload at least this long is written
  // from where it lies.
  constexpr std::size_t kChunk = std::size_t{1} << 20;
  return append_with([&](const auto& write, int) -> Status {
    std::string buffer;
    std::uint64_t id = first_id;
    for (const std::string_view payload : payloads) {
      if (payload.size() >= kChunk) {
        buffer += kLineStart;
        VORN_TRY(write(buffer));
        VORN_TRY(write(payload));
        buffer.clear();
        append_line_end(id++, buffer);
        continue;
      }
      render_line(id++, payload, buffer);
      if (buffer.size() >= kChunk) {
        VORN_TRY(write(buffer));
        buffer.clear();
      }
    }
    return buffer.empty() ? Status{} : write(buffer);
  });
}

template <class Writes>
Status RawLog::append_with(const Writes& writes) const {
  const int fd = ::open(segment_path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return fail(Error::from_errno("open raw segment " + segment_path_, errno));
  struct stat before;
  const bool sized = ::fstat(fd, &before) == 0;
  // A write that fails partway (a full disk) is cut back, so the log never holds part of a batch
  // whose counts were not applied, nor a torn line that the next record would be joined to. A
  // crash mid-write can still leave one: the next read-write open cuts it (recover).
  auto write = [fd](std::string_view bytes) { return file_system().write_all(fd, bytes); };
  if (auto written = writes(write, fd); !written) {
    if (sized && ::ftruncate(fd, before.st_size) != 0) {
      // Still torn: the next read-write open cuts it.
    }
    ::close(fd);
    return fail(std::move(written).error().context("append raw line"));
  }
  // The lines start on their way to disk now, so the flush that syncs them waits less; a
  // failure here only leaves that work to the sync.
  if (sized) (void)::sync_file_range(fd, before.st_size, 0, SYNC_FILE_RANGE_WRITE);
  if (::close(fd) != 0) return fail(Error::from_errno("append raw line", errno));
  return {};
}

Status RawLog::commit() const {
  VORN_ASSIGN_OR_RETURN(const std::string text, commit_text());
  VORN_TRY(sync());
  return with_context(write_file_atomic(committed_path_, text), "commit raw log " + segment_path_);
}

Result<std::string> RawLog::commit_text() const {
  struct stat st;
  if (::stat(segment_path_.c_str(), &st) == 0) return std::to_string(st.st_size) + "\n";
  if (errno == ENOENT) return std::string("0\n");
  return fail(Error::from_errno("commit raw log " + segment_path_, errno));
}

Status RawLog::sync() const {
  struct stat st;
  if (::stat(segment_path_.c_str(), &st) != 0 && errno == ENOENT) return {};
  return with_context(file_system().sync_file(segment_path_), "commit raw log " + segment_path_);
}

Result<std::uint64_t> RawLog::recover(std::uint64_t next_record_id) const {
  const std::string context = "recover raw log " + segment_path_;
  const int fd = ::open(segment_path_.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return next_record_id;
    return fail(Error::from_errno(context, errno));
  }
  auto run = [&]() -> Result<std::uint64_t> {
    struct stat st;
    if (::fstat(fd, &st) != 0) return fail(system_error(errno));
    const auto size = static_cast<std::uint64_t>(st.st_size);
    const std::optional<std::uint64_t> committed = committed_length(committed_path_);
    const std::uint64_t kept = std::min(committed.value_or(size), size);
    // Ids below the committed length were counted by the flush that stored next_record_id;
    // without a record of it the whole segment is scanned once.
    VORN_ASSIGN_OR_RETURN(const auto largest, largest_id(fd, committed ? kept : 0, size));
    if (largest && *largest >= next_record_id) next_record_id = *largest + 1;
    VORN_ASSIGN_OR_RETURN(const std::uint64_t end, last_line_end(fd, kept));
    if (end < size && ::ftruncate(fd, static_cast<off_t>(end)) != 0) {
      return fail(system_error(errno));
    }
    return next_record_id;
  };
  auto result = run();
  ::close(fd);
  return with_context(std::move(result), context);
}

}  // namespace vorn::storage
