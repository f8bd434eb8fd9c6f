#include "ingestion.h"

#include <utility>

#include "errors.h"
#include "ingest/batch_updater.h"
#include "ingest/column_mapper.h"
#include "ingest/pipeline.h"
#include "ingest/schema_inference.h"
#include "records.h"
#include "results.h"

namespace vorn::python {

namespace {

constexpr std::size_t kBatchSize = 10000;
constexpr std::size_t kInferSampleSize = 1000;
constexpr std::size_t kDefaultMaxCategories = 50;
// Python callers get yearly dimensions unless they ask otherwise.
constexpr const char* kDefaultGranularity = "yearly";

}  // namespace

ingest::InferConfig file_infer_config(FileIngestOptions options) {
  ingest::InferConfig config;
  config.sample_size = kInferSampleSize;
  config.max_categories = options.max_categories.value_or(kDefaultMaxCategories);
  config.date_columns = std::move(options.date_columns).value_or(std::vector<std::string>{});
  config.date_granularity = std::move(options.date_granularity).value_or(kDefaultGranularity);
  return config;
}

PyObject* ingest_file(storage::Database& db, const std::string& path, FileIngestOptions options) {
  const ingest::InferConfig config = file_infer_config(std::move(options));
  Result<ingest::IngestReport> report =
      ingest::ingest_file_auto(db, path, config, kBatchSize, /*progress=*/false);
  if (!report) return raise_engine_error(report.error());
  return new_ingest_report(*report);
}

PyObject* ingest_records(storage::Database& db, PyObject* records) {
  const core::Schema schema = db.meta().schema;
  const ingest::IngestMapping mapping = ingest::identity_mapping(schema);
  std::vector<ingest::Row> rows;
  if (!records_to_rows(records, rows)) return nullptr;
  std::vector<ingest::MappedRow> mapped;
  mapped.reserve(rows.size());
  for (const ingest::Row& row : rows) {
    if (auto m = ingest::map_row(row, mapping)) mapped.push_back(std::move(*m));
  }
  // All records form one batch.
  Result<ingest::BatchStats> batch = ingest::apply_batch(db, schema, mapped);
  if (!batch) return raise_engine_error(batch.error());
  if (Status flushed = db.flush(); !flushed) return raise_engine_error(flushed.error());
  ingest::IngestReport report;
  report.total_rows = rows.size();
  report.processed_rows = batch->processed;
  report.skipped_rows = batch->skipped;
  report.distributions_updated = batch->distributions_updated;
  report.elapsed_ms = 0;  // no timing for in-memory records
  return new_ingest_report(report);
}


}  // namespace vorn::python
