// File ingestion of inputs whose shape, not size, sets the cost: a CSV of 3 rows and very many
// columns, and a CSV whose one data line is very long.
//
// Usage: bench_ingest_extremes [columns=10000] [long_line_mib=50]
//
// The wide file is ingested at `columns`, twice and four times as many columns; the ratio of
// consecutive times shows the growth (2 for cost linear in the cells, 4 for quadratic). The long
// line reports the peak heap of the ingestion (its flush included) over the file's size: the
// file itself is mapped, and its pages are the file's own, so they are left out of that figure
// (the peak resident memory, which holds them, is printed beside it). Each ingestion runs in a
// child process on a fresh database, so its peak memory is its own.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "child_process.h"
#include "heap_peak.h"
#include "ingest/file_input.h"
#include "ingest/pipeline.h"
#include "storage/database.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Outcome {
  double seconds = 0;
  long peak_bytes = 0;  // resident
  long heap_peak_bytes = 0;
  bool ok = false;
};

// Ingests `file` into a fresh database in a child process.
Outcome ingest_in_child(const std::string& file, const std::string& dir) {
  const auto child = vorn::bench::in_child([&] {
    Outcome out;
    fs::remove_all(dir);
    auto db = vorn::storage::Database::create_with_options(dir, true);
    if (!db) return out;
    vorn::ingest::InferConfig config;
    config.date_granularity = "yearly";  // as the Python entry point passes it
    const long heap_before = vorn::bench::heap_in_use.load();
    vorn::bench::reset_heap_peak();
    const auto start = Clock::now();
    auto report = vorn::ingest::ingest_file(*db, file, config, 10000);
    out.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    out.heap_peak_bytes = vorn::bench::heap_peak.load() - heap_before;
    out.ok = report.has_value();
    if (!report) std::fprintf(stderr, "ingest failed: %s\n", report.error().full_text().c_str());
    return out;
  });
  fs::remove_all(dir);
  Outcome o = child.value.value_or(Outcome{});
  o.peak_bytes = child.peak_bytes;
  return o;
}

// Header c0..c{n-1}, then 3 rows of numbers.
void write_wide_csv(const std::string& path, long columns) {
  std::ofstream out(path);
  for (long c = 0; c < columns; ++c) out << (c ? "," : "") << 'c' << c;
  out << '\n';
  for (int r = 0; r < 3; ++r) {
    for (long c = 0; c < columns; ++c) out << (c ? "," : "") << (c + r) % 10;
    out << '\n';
  }
}

// A header of two columns and one row whose text cell is `mib` MiB long.
void write_long_line_csv(const std::string& path, long mib) {
  std::ofstream out(path);
  out << "n,text\n1,";
  const std::string block(1 << 20, 'x');
  for (long i = 0; i < mib; ++i) out << block;
  out << '\n';
}

}  // namespace

int main(int argc, char** argv) {
  const long columns = argc > 1 ? std::atol(argv[1]) : 10000;
  const long long_line_mib = argc > 2 ? std::atol(argv[2]) : 50;
  const fs::path work =
      fs::temp_directory_path() / ("vorn_bench_extremes_" + std::to_string(getpid()));
  fs::create_directories(work);
  const std::string file = (work / "input.csv").string();
  const std::string dir = (work / "db").string();

  std::printf("wide CSV, 3 rows (ratio = time / time at half the columns; 2 is linear)\n");
  double previous = 0;
  for (long n = columns; n <= 4 * columns; n *= 2) {
    write_wide_csv(file, n);
    const Outcome o = ingest_in_child(file, dir);
    std::printf("  %8ld columns  %8.2f s  ratio %5.2f  peak %6.1f MiB%s\n", n, o.seconds,
                previous > 0 ? o.seconds / previous : 0.0, o.peak_bytes / 1048576.0,
                o.ok ? "" : "  FAILED");
    previous = o.seconds;
  }

  write_long_line_csv(file, long_line_mib);
  const auto size = static_cast<double>(fs::file_size(file));
  const Outcome o = ingest_in_child(file, dir);
  std::printf(
      "long line of %ld MiB: %.2f s, peak heap %.1f MiB = %.2f x the file (resident %.1f MiB)%s\n",
      long_line_mib, o.seconds, o.heap_peak_bytes / 1048576.0, o.heap_peak_bytes / size,
      o.peak_bytes / 1048576.0, o.ok ? "" : "  FAILED");
  fs::remove_all(work);
  return 0;
}
