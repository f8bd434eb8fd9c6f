#include "storage/raw_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <filesystem>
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
  return RawLog(std::move(segment));
}

void RawLog::render_line(std::uint64_t record_id, std::string_view payload_json, std::string& out) {
  out += "{\"payload\":";
  out += payload_json;
  out += ",\"record_id\":";
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, record_id);
  out.append(buf, r.ptr);
  out += "}\n";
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
  const int fd = ::open(segment_path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return fail(Error::from_errno("open raw segment " + segment_path_, errno));
  // A line and its line feed go out in one write: a crash cannot fall between them and leave
  // a line that the next record would be joined to.
  while (!lines.empty()) {
    const ssize_t n = ::write(fd, lines.data(), lines.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return fail(Error::from_errno("append raw line", err));
    }
    lines.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::close(fd) != 0) return fail(Error::from_errno("append raw line", errno));
  return {};
}

}  // namespace vorn::storage
