// File ingestion from file to flushed database, CSV and JSON lines, raw log off and on.
//
// Usage: bench_ingest_pipeline FILE.csv FILE.jsonl   (bench/ingest_pipeline.sh makes the files)
//
// Every scenario runs in a child process on a fresh database so its peak resident memory is its
// own. Besides rows/s it prints the time of reading the file's bytes once in the same run (the
// I/O floor) and the ratio of the two, which stays comparable on a shared, noisy machine, and
// the CPU time the child used (the whole child, so it includes creating the database).
// Given several CSV files of one generator (say 1M and 5M rows), it ends with a scaling line per
// larger file: CPU time per row and peak memory beside the file's size, against the first file.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "child_process.h"
#include "ingest/file_input.h"
#include "ingest/pipeline.h"
#include "ingest/pool_start.h"
#include "storage/database.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Outcome {
  double seconds = 0;
  unsigned long long rows = 0;
  bool ok = false;
};

struct Figures {
  std::string file;
  unsigned long long rows = 0;
  double seconds = 0;
  double cpu_seconds = 0;
  double peak_mib = 0;
  double file_mib = 0;
};

// Runs one scenario; the figures of a successful run, or none.
std::optional<Figures> run(const std::string& file, bool raw_log, double io_seconds) {
  const std::string dir =
      (std::filesystem::temp_directory_path() / ("vorn_bench_ingest_" + std::to_string(getpid())))
          .string();
  const auto child = vorn::bench::in_child([&] {
    Outcome out;
    std::filesystem::remove_all(dir);
    // As a writer opened through the public face starts it.
    vorn::ingest::start_pool();
    auto db = vorn::storage::Database::create_with_options(dir, raw_log);
    if (!db) return out;
    vorn::ingest::InferConfig config;
    config.date_granularity = "yearly";  // as the Python entry point passes it
    const auto start = Clock::now();
    auto report = vorn::ingest::ingest_file(*db, file, config, 10000);
    out.seconds = seconds_since(start);
    if (!report) {
      std::fprintf(stderr, "ingest failed: %s\n", report.error().full_text().c_str());
      return out;
    }
    out.rows = report->processed_rows;
    out.ok = true;
    return out;
  });
  std::filesystem::remove_all(dir);
  if (!child.value || !child.value->ok) {
    std::printf("%-28s FAILED\n", file.c_str());
    return std::nullopt;
  }
  const Outcome& o = *child.value;
  const double cpu_seconds = child.cpu_seconds;
  const double peak = static_cast<double>(child.peak_bytes);
  const double file_mib = static_cast<double>(std::filesystem::file_size(file)) / (1 << 20);
  std::printf(
      "%-6s raw log %-3s  rows %llu  %.3f s  %.0f rows/s  (cpu %.3f s, %.0f rows per cpu-s)  "
      "x%.1f of I/O floor (%.3f s)  peak %.0f MiB (budget 2 x file + 64 = %.0f MiB, ratio "
      "%.2f)\n",
      file.ends_with(".csv") ? "csv" : "jsonl", raw_log ? "on" : "off", o.rows, o.seconds,
      static_cast<double>(o.rows) / o.seconds, cpu_seconds,
      static_cast<double>(o.rows) / cpu_seconds, o.seconds / io_seconds, io_seconds,
      peak / (1 << 20), 2 * file_mib + 64, peak / (1 << 20) / (2 * file_mib + 64));
  return Figures{file, o.rows, o.seconds, cpu_seconds, peak / (1 << 20), file_mib};
}

// Time should grow with the rows and memory other than the file's own pages should not.
void print_scaling(const Figures& base, const Figures& big) {
  const double per_row = big.cpu_seconds / static_cast<double>(big.rows);
  const double base_per_row = base.cpu_seconds / static_cast<double>(base.rows);
  const double wall_per_row = big.seconds / static_cast<double>(big.rows);
  const double base_wall_per_row = base.seconds / static_cast<double>(base.rows);
  std::printf(
      "scaling (csv, raw log on)  %llu -> %llu rows (x%.1f): time %.3f -> %.3f s, time per row "
      "x%.2f; cpu %.3f -> %.3f s, cpu per row x%.2f (linear 1.00); peak beyond the file %.0f -> "
      "%.0f MiB\n",
      base.rows, big.rows, static_cast<double>(big.rows) / static_cast<double>(base.rows),
      base.seconds, big.seconds, wall_per_row / base_wall_per_row, base.cpu_seconds,
      big.cpu_seconds, per_row / base_per_row, base.peak_mib - base.file_mib,
      big.peak_mib - big.file_mib);
}

double io_floor(const std::string& file) {
  double best = 1e9;
  for (int i = 0; i < 3; ++i) {
    const auto start = Clock::now();
    auto bytes = vorn::ingest::read_input_file(file, "open", "read");
    if (!bytes) return 1e-9;
    best = std::min(best, seconds_since(start));
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::printf("usage: bench_ingest_pipeline FILE.csv [FILE.jsonl] (see ingest_pipeline.sh)\n");
    return 0;
  }
  std::vector<Figures> csv_logged;
  for (int i = 1; i < argc; ++i) {
    const std::string file = argv[i];
    const double io = io_floor(file);
    run(file, false, io);
    const auto logged = run(file, true, io);
    if (logged && file.ends_with(".csv") && logged->rows > 0) csv_logged.push_back(*logged);
  }
  for (std::size_t i = 1; i < csv_logged.size(); ++i) print_scaling(csv_logged[0], csv_logged[i]);
  return 0;
}
