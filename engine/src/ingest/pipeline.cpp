/*
 * Drives ingestion of rows into a storage database: it picks a reader from a path's extension,
 * adds a proposed schema's new definitions, and applies mapped rows through a BatchApplier inside
 * storage::change_and_flush. ingest_rows maps every row, then apply_batches cuts the mapped rows
 * into consecutive ranges, sums each range's stats into an IngestReport and asks the progress
 * callback after each range. ingest_records applies everything in one batch under the identity
 * mapping of the current schema. Both fill the report inside the change lambda, adding the
 * applier's per-variable clamp and unknown counts at the end.
 */
#include "ingest/pipeline.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <exception>
#include <new>
#include <optional>

#include "core/ascii.h"
#include "core/utf8.h"
#include "ingest/batch_runner.h"
#include "ingest/batch_updater.h"
#include "ingest/csv_reader.h"
#include "ingest/json_reader.h"
#include "ingest/parallel_for.h"

namespace vorn::ingest {

Result<Format> format_of(const std::string& path) {
  std::string_view name = path;
  while (name.size() > 1 && name.back() == '/') name.remove_suffix(1);
  if (const auto slash = name.rfind('/'); slash != std::string_view::npos) {
    name.remove_prefix(slash + 1);
  }
  std::string ext;
  const auto dot = name.rfind('.');
  // A leading dot (".csv") or no dot gives no extension. An extension that is not valid UTF-8 also
  // stays empty, so the error below then quotes ''.
  if (name != ".." && dot != std::string_view::npos && dot > 0) {
    const std::string_view raw = name.substr(dot + 1);
    if (core::utf8::is_valid(raw)) ext = raw;
  }
  for (char& c : ext) c = core::ascii_lower(c);
  if (ext == "csv") return Format::Csv;
  if (ext == "json" || ext == "jsonl") return Format::JsonLines;
  if (ext == "parquet") {
    return fail(ErrorCode::Unsupported,
                "parquet ingestion requires enabling the 'parquet' feature");
  }
  return fail(ErrorCode::Unsupported,
              "unsupported ingestion format '" + ext + "'; expected csv/json/parquet");
}

namespace {

bool defines_column(const core::Schema& schema, std::string_view column) {
  if (schema.find_variable(column) != nullptr) return true;
  // A column counts as defined if it is a variable name, a dimension name or a dimension's source
  // column.
  return std::ranges::any_of(schema.dimensions, [&](const core::DimensionDefinition& d) {
    return d.name == column || d.source_column == column;
  });
}

}  // namespace

// Proposals are checked only against `existing`, not against each other. A dimension is kept only
// when neither its name nor its source column is defined yet.
core::Schema new_definitions(const core::Schema& existing, const core::Schema& proposed) {
  core::Schema added;
  for (const auto& v : proposed.variables) {
    if (!defines_column(existing, v.name)) added.variables.push_back(v);
  }
  for (const auto& d : proposed.dimensions) {
    if (!defines_column(existing, d.name) && !defines_column(existing, d.source_column)) {
      added.dimensions.push_back(d);
    }
  }
  return added;
}

Status merge_schema(storage::Database& db, const core::Schema& proposed) {
  // The additions are computed once, from the schema as it was before any of them is defined. The
  // first failing definition returns its error.
  const core::Schema added = new_definitions(db.meta().schema, proposed);
  for (const auto& v : added.variables) VORN_TRY(db.define_variable(v));
  for (const auto& d : added.dimensions) VORN_TRY(db.define_dimension(d));
  return {};
}

namespace {

constexpr const char* kStopped = "ingestion stopped by the progress callback";

}  // namespace

Result<IngestReport> apply_batches(
    std::size_t total, std::uint64_t batch_size, const ProgressCallback& progress,
    const std::function<Result<BatchStats>(std::size_t, std::size_t)>& apply,
    std::chrono::steady_clock::time_point& started) {
  started = std::chrono::steady_clock::now();
  IngestReport report;
  report.total_rows = total;
  // A batch size of 0 counts as 1. The value is clamped to SIZE_MAX before narrowing, so a 64-bit
  // size cannot wrap on a narrower size_t.
  const std::size_t batch =
      batch_size == 0 ? 1 : static_cast<std::size_t>(std::min<std::uint64_t>(batch_size, SIZE_MAX));
  // The step is the clamped batch length, not `batch`, so `begin` never overflows when `batch` is
  // near SIZE_MAX. For total 10 and batch 4, the ranges are [0,4), [4,8) and [8,10). A total of 0
  // runs no batch.
  for (std::size_t begin = 0; begin < total; begin += std::min(batch, total - begin)) {
    const std::size_t n = std::min(batch, total - begin);
    VORN_ASSIGN_OR_RETURN(const BatchStats stats, apply(begin, begin + n));
    report.processed_rows += stats.processed;
    report.skipped_rows += stats.skipped;
    report.distributions_updated += stats.distributions_updated;
    // The callback gets the rows done so far and the total. Returning false ends the run with an
    // error after this batch's rows have been applied.
    if (progress && !progress(begin + n, total)) return fail(kStopped);
  }
  return report;
}

unsigned __int128 elapsed_ms(std::chrono::steady_clock::time_point start) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - start)
                      .count();
  // The tick count is signed, so a negative difference is clamped to 0 before it widens.
  return static_cast<unsigned __int128>(ms < 0 ? 0 : ms);
}

std::vector<VariableFit> variable_fit(const BatchApplier& applier) {
  std::vector<VariableFit> fit;
  const auto& variables = applier.plan().variables;
  for (std::size_t v = 0; v < variables.size(); ++v) {
    // A variable beyond the end of the applier's count vectors reports 0 for that count.
    fit.push_back({variables[v].name, variables[v].continuous,
                   v < applier.clamped().size() ? applier.clamped()[v] : 0,
                   v < applier.unknown().size() ? applier.unknown()[v] : 0});
  }
  return fit;
}

}  // namespace vorn::ingest

namespace vorn {
namespace {

// std::to_string has no 128-bit overload, so digits are prepended from least significant: 305
// builds "5", "05", then "305".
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

}  // namespace vorn

namespace vorn::ingest {

Result<std::vector<Row>> read_rows(const std::string& path) {
  VORN_ASSIGN_OR_RETURN(const Format format, format_of(path));
  return format == Format::Csv ? read_csv_rows(path) : read_json_lines_rows(path);
}

Result<IngestReport> ingest_rows(storage::Database& db, const std::vector<Row>& rows,
                                 const IngestMapping& mapping, std::uint64_t batch_size,
                                 const ProgressCallback& progress) {
  auto started = std::chrono::steady_clock::now();  // reset by the first batch
  IngestReport report;
  // The mapped rows and the applier are the change's own, freed before the flush or the undo.
  auto apply = [&](bool& begun) -> Status {
    std::vector<MappedRow> mapped;
    for (const Row& row : rows) {
      // Rows that map_row rejects are dropped, so total_rows counts only mapped rows.
      if (auto m = map_row(row, mapping)) mapped.push_back(std::move(*m));
    }
    BatchApplier applier(db.meta().schema);
    std::vector<ChunkResult> chunks;
    // Set only after mapping and the applier are built, just before the first batch reaches the
    // database.
    begun = true;
    VORN_ASSIGN_OR_RETURN(report, apply_batches(
                                      mapped.size(), batch_size, progress,
                                      [&](std::size_t begin, std::size_t end) {
                                        return apply_batch(
                                            db, applier,
                                            std::span(mapped).subspan(begin, end - begin), chunks);
                                      },
                                      started));
    report.fit = variable_fit(applier);
    return {};
  };
  PoolSideRunner beside;
  VORN_TRY(storage::change_and_flush(db, "ingest", db.raw_log_bytes(), apply, &beside));
  // Measured after change_and_flush returns, so the time includes the flush.
  report.elapsed_ms = elapsed_ms(started);
  return report;
}

Result<IngestReport> ingest_records(storage::Database& db, const std::vector<Row>& rows) {
  IngestReport report;
  auto apply = [&](bool& begun) -> Status {
    const core::Schema& schema = db.meta().schema;
    const IngestMapping mapping = identity_mapping(schema);
    std::vector<MappedRow> mapped;
    // Unlike ingest_rows, this has no progress callback or timing, so elapsed_ms stays 0.
    mapped.reserve(rows.size());
    for (const Row& row : rows) {
      if (auto m = map_row(row, mapping)) mapped.push_back(std::move(*m));
    }
    BatchApplier applier(schema);
    std::vector<ChunkResult> chunks;
    begun = true;
    VORN_ASSIGN_OR_RETURN(const BatchStats batch, apply_batch(db, applier, mapped, chunks));
    report.processed_rows = batch.processed;
    report.skipped_rows = batch.skipped;
    report.distributions_updated = batch.distributions_updated;
    report.fit = variable_fit(applier);
    return {};
  };
  PoolSideRunner beside;
  VORN_TRY(storage::change_and_flush(db, "ingest", db.raw_log_bytes(), apply, &beside));
  // This counts every input row, including those map_row dropped.
  report.total_rows = rows.size();
  return report;
}

}  // namespace vorn::ingest
