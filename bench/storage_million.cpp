// A dimension with very many distinct values: one distribution per value. Creates, flushes and
// opens databases of n/10 and n distributions (default n = 1,000,000) and prints the ratio of
// each figure at n to the one at n/10 (10 is linear). Creating and opening run in separate child
// processes; memory is the resident growth of a read-write open per distribution, and the peak
// of each child.
//
// Usage: bench_storage_million [distributions=1000000]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "bench_timing.h"
#include "storage/database.h"
#include "storage/write_batch.h"

namespace {

namespace fs = std::filesystem;
using vorn::storage::Database;

struct Figures {
  double apply_ms = 0, flush_ms = 0, open_rw_ms = 0, open_ro_ms = 0;
  double bytes_per_distribution = 0;
  long peak_bytes = 0;
  bool ok = false;
};

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "bench failed: %s\n", what);
    _exit(1);
  }
}

long resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * sysconf(_SC_PAGESIZE);
}

// Creates and flushes the database of n distributions.
void create(long n, const std::string& path, Figures& f) {
  auto db = Database::create_with_options(path, true);
  check(db.has_value(), "create");
  check(db->define_variable({"x", vorn::core::Continuous{10, std::pair{0.0, 10.0}}}).has_value(),
        "define");
  check(db->define_dimension({"id", "id", std::nullopt}).has_value(), "dimension");
  std::deque<vorn::core::DimensionKey> keys;  // borrowed by the batch
  vorn::storage::WriteBatch batch;
  batch.counts.reserve(static_cast<std::size_t>(n));
  for (long i = 0; i < n; ++i) {
    std::string value = "user-";
    value += std::to_string(i * 7919 % n);
    const auto& key = keys.emplace_back(vorn::core::DimensionKey{{"id", std::move(value)}});
    batch.counts.push_back(
        {"x", &key, vorn::core::HistogramDelta{{{static_cast<std::uint64_t>(i % 10), 1}}}});
  }
  f.apply_ms = vorn::bench::elapsed_us([&] { check(db->apply(batch).has_value(), "apply"); }) / 1e3;
  check(db->stats().distributions == static_cast<std::uint64_t>(n), "count");
  f.flush_ms = vorn::bench::elapsed_us([&] { check(db->flush().has_value(), "flush"); }) / 1e3;
}

// Opens the database read-write (the resident growth is what the open image costs), then
// read-only.
void open(long n, const std::string& path, Figures& f) {
  std::optional<Database> db;
  const long before = resident_bytes();
  f.open_rw_ms = vorn::bench::elapsed_us([&] {
                   auto opened = Database::open(path, true);
                   check(opened.has_value(), "open read-write");
                   db.emplace(std::move(*opened));
                 }) /
                 1e3;
  f.bytes_per_distribution =
      static_cast<double>(resident_bytes() - before) / static_cast<double>(n);
  db.reset();
  f.open_ro_ms = vorn::bench::elapsed_us([&] {
                   auto opened = Database::open(path, false);
                   check(opened.has_value(), "open read-only");
                   db.emplace(std::move(*opened));
                 }) /
                 1e3;
}

// Runs `phase` in a child process, so its memory is its own; returns its figures and peak.
Figures in_child(long n, const std::string& path,
                 void (*phase)(long, const std::string&, Figures&)) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    Figures f;
    phase(n, path, f);
    f.ok = true;
    if (write(fds[1], &f, sizeof f) != static_cast<ssize_t>(sizeof f)) _exit(2);
    _exit(0);
  }
  close(fds[1]);
  Figures f;
  if (read(fds[0], &f, sizeof f) != static_cast<ssize_t>(sizeof f)) f.ok = false;
  close(fds[0]);
  int status = 0;
  struct rusage usage {};
  wait4(pid, &status, 0, &usage);
  f.peak_bytes = usage.ru_maxrss * 1024L;
  return f;
}

struct Row {
  Figures created, opened;
  bool ok() const { return created.ok && opened.ok; }
};

Row measure(long n, const std::string& path) {
  fs::remove_all(path);
  Row r{in_child(n, path, create), in_child(n, path, open)};
  fs::remove_all(path);
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  const long n = argc > 1 ? std::atol(argv[1]) : 1000000;
  const fs::path work =
      fs::temp_directory_path() / ("vorn-bench-million-" + std::to_string(getpid()));
  fs::create_directories(work);
  const std::string path = (work / "db").string();
  const Row small = measure(n / 10, path);
  const Row large = measure(n, path);
  fs::remove_all(work);
  if (!small.ok() || !large.ok()) {
    std::fprintf(stderr, "bench failed\n");
    return 1;
  }
  std::printf("%22s %12ld %12ld %8s\n", "distributions", n / 10, n, "ratio");
  auto row = [](const char* name, double a, double b) {
    std::printf("%22s %12.1f %12.1f %8.2f\n", name, a, b, b / a);
  };
  row("create (apply) ms", small.created.apply_ms, large.created.apply_ms);
  row("flush ms", small.created.flush_ms, large.created.flush_ms);
  row("open read-write ms", small.opened.open_rw_ms, large.opened.open_rw_ms);
  row("open read-only ms", small.opened.open_ro_ms, large.opened.open_ro_ms);
  row("open bytes/object", small.opened.bytes_per_distribution,
      large.opened.bytes_per_distribution);
  row("create peak MiB", small.created.peak_bytes / 1048576.0,
      large.created.peak_bytes / 1048576.0);
  row("open peak MiB", small.opened.peak_bytes / 1048576.0, large.opened.peak_bytes / 1048576.0);
  return 0;
}
