#include "ingest/pipeline.h"

#include <chrono>
#include <cstdio>

#include "core/utf8.h"
#include "ingest/batch_updater.h"
#include "ingest/csv_reader.h"
#include "ingest/file_pipeline.h"
#include "ingest/json_reader.h"

namespace vorn::ingest {
namespace pipeline_detail {

std::string extension_of(const std::string& path) {
  std::string_view name = path;
  while (name.size() > 1 && name.back() == '/') name.remove_suffix(1);
  if (const auto slash = name.rfind('/'); slash != std::string_view::npos) {
    name.remove_prefix(slash + 1);
  }
  std::string ext;
  const auto dot = name.rfind('.');
  if (name != ".." && dot != std::string_view::npos && dot > 0) {
    const std::string_view raw = name.substr(dot + 1);
    if (core::utf8::is_valid(raw)) ext = raw;
  }
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return ext;
}

Result<Format> format_of(const std::string& path) {
  const std::string ext = extension_of(path);
  if (ext == "csv") return Format::Csv;
  if (ext == "json" || ext == "jsonl") return Format::JsonLines;
  if (ext == "parquet") return fail("parquet ingestion requires enabling the 'parquet' feature");
  return fail("unsupported ingestion format '" + ext + "'; expected csv/json/parquet");
}

Status merge_schema(storage::Database& db, const core::Schema& proposed) {
  for (const auto& v : proposed.variables) {
    if (db.meta().schema.find_variable(v.name) != nullptr) continue;
    VORN_TRY(db.define_variable(v));
  }
  for (const auto& d : proposed.dimensions) {
    if (db.meta().schema.find_dimension(d.name) != nullptr) continue;
    VORN_TRY(db.define_dimension(d));
  }
  return {};
}

namespace {
void report_progress(bool progress, std::uint64_t processed, std::uint64_t total,
                     std::uint64_t updated) {
  if (!progress || total == 0) return;
  const double percent = static_cast<double>(processed) / static_cast<double>(total) * 100.0;
  std::printf("Ingesting: %llu / %llu rows (%.1f%%) \xE2\x80\x94 %llu distributions updated\n",
              static_cast<unsigned long long>(processed), static_cast<unsigned long long>(total),
              percent, static_cast<unsigned long long>(updated));
  std::fflush(stdout);
}
}  // namespace

Result<IngestReport> run_batches(
    storage::Database& db, std::size_t total, std::uint64_t batch_size, bool progress,
    const std::function<Result<BatchStats>(std::size_t, std::size_t)>& apply) {
  const auto start = std::chrono::steady_clock::now();
  IngestReport report;
  report.total_rows = total;
  const std::size_t batch = batch_size == 0 ? 1 : static_cast<std::size_t>(std::min<std::uint64_t>(batch_size, SIZE_MAX));
  for (std::size_t begin = 0; begin < total; begin += std::min(batch, total - begin)) {
    const std::size_t n = std::min(batch, total - begin);
    VORN_ASSIGN_OR_RETURN(const BatchStats stats, apply(begin, begin + n));
    report.processed_rows += stats.processed;
    report.skipped_rows += stats.skipped;
    report.distributions_updated += stats.distributions_updated;
    report_progress(progress, report.processed_rows, report.total_rows,
                    report.distributions_updated);
  }
  VORN_TRY(db.flush());
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - start)
                      .count();
  report.elapsed_ms = static_cast<unsigned __int128>(ms < 0 ? 0 : ms);
  return report;
}

}  // namespace pipeline_detail

namespace {

std::string u128_text(unsigned __int128 v) {
  if (v == 0) return "0";
  std::string s;
  while (v != 0) {
    s.insert(s.begin(), static_cast<char>('0' + static_cast<int>(v % 10)));
    v /= 10;
  }
  return s;
}

}  // namespace

std::string IngestReport::to_string() const {
  return "IngestReport(processed=" + std::to_string(processed_rows) +
         ", skipped=" + std::to_string(skipped_rows) +
         ", distributions_updated=" + std::to_string(distributions_updated) +
         ", elapsed_ms=" + u128_text(elapsed_ms) + ")";
}

Result<std::vector<Row>> read_rows(const std::string& path) {
  VORN_ASSIGN_OR_RETURN(const pipeline_detail::Format format, pipeline_detail::format_of(path));
  return format == pipeline_detail::Format::Csv ? read_csv_rows(path) : read_json_lines_rows(path);
}

Result<IngestReport> ingest_rows_internal(storage::Database& db, const std::vector<Row>& rows,
                                          const IngestMapping& mapping, std::uint64_t batch_size,
                                          bool progress) {
  const core::Schema schema = db.meta().schema;
  std::vector<MappedRow> mapped;
  for (const Row& row : rows) {
    if (auto m = map_row(row, mapping)) mapped.push_back(std::move(*m));
  }
  BatchApplier applier(schema);
  std::vector<ChunkResult> chunks;
  return pipeline_detail::run_batches(
      db, mapped.size(), batch_size, progress, [&](std::size_t begin, std::size_t end) {
        return apply_batch(db, applier, std::span(mapped).subspan(begin, end - begin), chunks);
      });
}

Result<IngestReport> ingest_file_auto(storage::Database& db, const std::string& path,
                                      const InferConfig& config, std::uint64_t batch_size,
                                      bool progress) {
  return ingest_file_compact(db, path, config, batch_size, progress);
}

}  // namespace vorn::ingest
