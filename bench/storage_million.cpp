// A dimension with very many distinct values: one distribution per value. Creates, flushes and
// opens databases of n/10 and n distributions (default n = 1,000,000) and prints the ratio of
// each figure at n to the one at n/10 (10 is linear). Creating and each open run in separate
// child processes (the opens three times, medians kept); memory is the resident growth of a
// read-write open per distribution, and the peak of each child.
//
// Then a database shaped like a CSV whose high-cardinality columns became dimensions (default
// 1.2M distributions: three numeric and three categorical variables over 200,000 combinations of
// three dimensions) is ingested in batches, flushed and reopened under an address-space limit
// (default 4 GiB, as `ulimit -v 4194304`), each phase in its own child process; it reports
// whether each phase passed, its peak, and the resident bytes per distribution of the open image.
//
// Usage: bench_storage_million [distributions=1000000] [mixed_distributions=1200000]
//        [limit_mib=4096]

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "bench_timing.h"
#include "storage/database.h"
#include "storage/write_batch.h"
#include "storage_databases.h"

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
    vorn::bench::add_row(batch, "x", key,
                         vorn::core::HistogramDelta{{{static_cast<std::uint64_t>(i % 10), 1}}});
  }
  f.apply_ms = vorn::bench::elapsed_us([&] { check(db->apply(batch).has_value(), "apply"); }) / 1e3;
  check(db->stats().distributions == static_cast<std::uint64_t>(n), "count");
  f.flush_ms = vorn::bench::elapsed_us([&] { check(db->flush().has_value(), "flush"); }) / 1e3;
}

// Milliseconds of one open of `path`; the database stays in `db`, closed after the timer.
double timed_open(const std::string& path, bool read_write, std::optional<Database>& db) {
  return vorn::bench::elapsed_us([&] {
           auto opened = Database::open(path, read_write);
           check(opened.has_value(), read_write ? "open read-write" : "open read-only");
           db.emplace(std::move(*opened));
         }) /
         1e3;
}

// Opens the database read-write (the resident growth is what the open image costs), then
// read-only.
void open(long n, const std::string& path, Figures& f) {
  std::optional<Database> db;
  const long before = resident_bytes();
  f.open_rw_ms = timed_open(path, true, db);
  f.bytes_per_distribution =
      static_cast<double>(resident_bytes() - before) / static_cast<double>(n);
  db.reset();
  f.open_ro_ms = timed_open(path, false, db);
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
    try {
      phase(n, path, f);
    } catch (const std::bad_alloc&) {
      std::fprintf(stderr, "bench child: out of memory\n");
      _exit(3);
    }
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

// --- the mixed database ---------------------------------------------------------------------

constexpr long kMixedVariables = 6;
constexpr long kMixedBatchCombos = 20000;
long address_limit_bytes = 4096L << 20;

void limit_address_space() {
  const struct rlimit limit {
    static_cast<rlim_t>(address_limit_bytes), static_cast<rlim_t>(address_limit_bytes)
  };
  check(setrlimit(RLIMIT_AS, &limit) == 0, "setrlimit");
}

std::vector<std::string> labels(const char* stem, int n) {
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.push_back(std::string(stem) + "-" + std::to_string(i));
  return out;
}

// Ingests n distributions: per combination (user, city, month) one distribution per variable,
// in batches as a file ingestion applies them, then flushes.
void create_mixed(long n, const std::string& path, Figures& f) {
  limit_address_space();
  auto db = Database::create_with_options(path, false);
  check(db.has_value(), "create");
  for (const char* name : {"amount", "duration", "score"}) {
    check(
        db->define_variable({name, vorn::core::Continuous{20, std::pair{0.0, 100.0}}}).has_value(),
        "define numeric");
  }
  const std::pair<const char*, int> categorical[] = {
      {"channel", 5}, {"product", 20}, {"segment", 50}};
  for (const auto& [name, count] : categorical) {
    check(
        db->define_variable({name, vorn::core::Categorical{labels(name, count), true}}).has_value(),
        "define categorical");
  }
  for (const char* name : {"city", "month", "user"}) {
    check(db->define_dimension({name, name, std::nullopt}).has_value(), "dimension");
  }
  const long combos = n / kMixedVariables;
  std::vector<vorn::core::DimensionKey> keys;  // borrowed by each batch
  vorn::storage::WriteBatch batch;
  f.apply_ms =
      vorn::bench::elapsed_us([&] {
        for (long begin = 0; begin < combos; begin += kMixedBatchCombos) {
          keys.clear();
          batch.clear();
          const long end = std::min(combos, begin + kMixedBatchCombos);
          for (long c = begin; c < end; ++c) {
            keys.push_back({{"city", "city-" + std::to_string(c % 1000)},
                            {"month", "2024-" + std::to_string(1 + c % 12)},
                            {"user", "user-" + std::to_string(c * 7919 % combos)}});
          }
          for (const auto& key : keys) {
            const auto i = static_cast<std::uint64_t>(&key - keys.data());
            for (const char* name : {"amount", "duration", "score"}) {
              vorn::bench::add_row(batch, name, key, vorn::core::HistogramDelta{{{i % 20, 1}}});
            }
            for (const auto& [name, count] : categorical) {
              vorn::bench::add_row(
                  batch, name, key,
                  vorn::core::CategoricalDelta{{{i % static_cast<std::uint64_t>(count), 1}}, 0});
            }
          }
          check(db->apply(batch).has_value(), "apply");
        }
      }) /
      1e3;
  check(db->stats().distributions == static_cast<std::uint64_t>(combos * kMixedVariables), "count");
  f.flush_ms = vorn::bench::elapsed_us([&] { check(db->flush().has_value(), "flush"); }) / 1e3;
}

void open_mixed(long n, const std::string& path, Figures& f) {
  limit_address_space();
  open(n / kMixedVariables * kMixedVariables, path, f);
}

struct Row {
  Figures created, opened;
  bool ok() const { return created.ok && opened.ok; }
};

// Each open in a fresh child: in one process, an open right after another pays for the
// allocator folding the first image's freed memory back together.
void open_read_write(long, const std::string& path, Figures& f) {
  std::optional<Database> db;
  f.open_rw_ms = timed_open(path, true, db);
}

void open_read_only(long, const std::string& path, Figures& f) {
  std::optional<Database> db;
  f.open_ro_ms = timed_open(path, false, db);
}

// Creates and flushes once, then opens three times each way, alternately, and keeps the medians:
// single opens of a tenth of a second swing widely on a shared machine.
Row measure(long n, const std::string& path) {
  fs::remove_all(path);
  Row r{in_child(n, path, create), in_child(n, path, open)};
  std::vector<double> rw, ro;
  for (int i = 0; i < 3 && r.ok(); ++i) {
    const Figures a = in_child(n, path, open_read_write);
    const Figures b = in_child(n, path, open_read_only);
    r.opened.ok = r.opened.ok && a.ok && b.ok;
    rw.push_back(a.open_rw_ms);
    ro.push_back(b.open_ro_ms);
  }
  if (r.ok()) {
    r.opened.open_rw_ms = vorn::bench::median(rw);
    r.opened.open_ro_ms = vorn::bench::median(ro);
  }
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
  const long mixed = argc > 2 ? std::atol(argv[2]) : 1200000;
  if (argc > 3) address_limit_bytes = std::atol(argv[3]) << 20;
  const Row small = measure(n / 10, path);
  const Row large = measure(n, path);
  fs::remove_all(path);
  const Row limited{in_child(mixed, path, create_mixed), in_child(mixed, path, open_mixed)};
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

  std::printf("\n%ld mixed distributions under an address-space limit of %ld MiB\n", mixed,
              address_limit_bytes >> 20);
  std::printf("  ingest + flush: %s  apply %.0f ms, flush %.0f ms, peak %.1f MiB\n",
              limited.created.ok ? "pass" : "FAIL", limited.created.apply_ms,
              limited.created.flush_ms, limited.created.peak_bytes / 1048576.0);
  std::printf(
      "  reopen:         %s  read-write %.0f ms, read-only %.0f ms, peak %.1f MiB, "
      "%.0f bytes/object\n",
      limited.opened.ok ? "pass" : "FAIL", limited.opened.open_rw_ms, limited.opened.open_ro_ms,
      limited.opened.peak_bytes / 1048576.0, limited.opened.bytes_per_distribution);
  return limited.ok() ? 0 : 1;
}
