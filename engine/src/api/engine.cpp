/*
 * Wraps a storage::Database and a query::QueryEngine behind the public Engine handle, and turns
 * every internal Result or Status failure into an EngineError that carries the full error text and
 * the printed name of its code. create and open build the shared State, and they start the ingest
 * pool only when the engine can write. Every other member first checks state_, because close() and
 * a move leave it empty, and answers "database is closed" when it is gone. Ingestion, queries,
 * stats, distribution listings, byte export and merges all act on the one database held in state_.
 * The infer_schema_json overloads never touch state_, so they work on a closed engine too.
 */
#include "vorn/engine.h"

#include <algorithm>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "api/scale_out.h"
#include "ingest/frame_ingest.h"
#include "ingest/pipeline.h"
#include "ingest/pool_start.h"
#include "ingest/schema_inference.h"
#include "query/query_engine.h"
#include "sql/query.h"
#include "storage/database.h"
#include "storage/json_form.h"
#include "storage/merge.h"
#include "storage/partial.h"

namespace vorn {
namespace {

constexpr const char* kClosed = "database is closed";

// Maps an internal error to the public form: the message with all its context text, and the code
// by its printed name.
std::unexpected<EngineError> failure(const Error& error) {
  return std::unexpected(
      EngineError{error.full_text(), std::string(core::error_code_name(error.code()))});
}

// Calls on a closed or moved-from engine get this error under the InvalidArgument code name.
std::unexpected<EngineError> closed() {
  return std::unexpected(
      EngineError{kClosed, std::string(core::error_code_name(ErrorCode::InvalidArgument))});
}

// The monostate alternative of a record value becomes JSON null. Every other alternative converts
// to core::json::Value through the lambda's declared return type.
core::json::Value to_json(const Value& value) {
  return std::visit(
      [](const auto& v) -> core::json::Value {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          return core::json::Null{};
        } else {
          return v;
        }
      },
      value);
}

// Copies only the inference fields of IngestOptions. batch_size and progress are not part of
// InferConfig, so ingest_file passes them separately.
ingest::InferConfig infer_config(const IngestOptions& options) {
  ingest::InferConfig config;
  config.sample_size = options.infer_sample_rows;
  config.max_categories = options.max_categories;
  config.bins = options.bins;
  config.na_values = options.na_values;
  config.date_columns = options.date_columns;
  config.date_granularity = options.granularity;
  return config;
}

// Each record becomes one row in the same order. Because insert_or_assign is used, a name that
// occurs twice in one record keeps its later value.
std::vector<ingest::Row> to_rows(const std::vector<Record>& records) {
  std::vector<ingest::Row> rows;
  rows.reserve(records.size());
  for (const Record& record : records) {
    ingest::Row& row = rows.emplace_back();
    for (const auto& [name, value] : record) row.insert_or_assign(name, to_json(value));
  }
  return rows;
}

std::string inferred_json(std::span<const ingest::Row> rows, const IngestOptions& options) {
  const ingest::InferConfig config = infer_config(options);
  // Inference sees only the first sample_size rows but is also given the full row count. For
  // example, 10,000 rows with sample_size 1,000 are inferred from rows 0 to 999, with 10,000
  // reported. The min keeps subspan inside the span when there are fewer rows than the sample
  // size.
  const std::size_t sample = std::min<std::size_t>(rows.size(), config.sample_size);
  return storage::schema_to_json(
      ingest::infer_schema(rows.subspan(0, sample), rows.size(), config));
}

// Adapts a Status to the EngineResult<void> form that the merge members return.
EngineResult<void> done(const Status& status) {
  if (!status) return failure(status.error());
  return {};
}

}  // namespace

struct Engine::State {
  storage::Database db;
  query::QueryEngine queries;
};

Engine::Engine(std::unique_ptr<State> state) : state_(std::move(state)) {}
Engine::Engine(Engine&&) noexcept = default;
Engine& Engine::operator=(Engine&&) noexcept = default;
Engine::~Engine() = default;

// Creates the database with the raw_log option and then applies options.schema_json if it is not
// empty. A failure in adopt_schema returns after the database files already exist.
EngineResult<Engine> Engine::create(const std::string& path, const OpenOptions& options) {
  // The schema is checked before anything is created on disk.
  std::optional<core::Schema> schema;
  if (!options.schema_json.empty()) {
    Result<core::Schema> parsed = api::schema_from_json_text(options.schema_json);
    if (!parsed) return failure(parsed.error());
    schema = std::move(*parsed);
  }
  Result<storage::Database> db = storage::Database::create_with_options(path, options.raw_log);
  if (!db) return failure(db.error());
  // A writer ingests: its pool starts now, while memory is plentiful.
  ingest::start_pool();
  // On the fresh database adopt_schema defines the whole schema and flushes it. If the database
  // already holds a different schema, it fails instead.
  if (schema) {
    if (Status adopted = api::adopt_schema(*db, *schema); !adopted) return failure(adopted.error());
  }
  return Engine(std::make_unique<State>(State{std::move(*db), query::QueryEngine()}));
}

// A read_only open asks for no write access and skips the ingest pool, since such an engine does
// not ingest.
EngineResult<Engine> Engine::open(const std::string& path, const OpenOptions& options) {
  Result<storage::Database> db = storage::Database::open(path, !options.read_only);
  if (!db) return failure(db.error());
  if (!options.read_only) ingest::start_pool();
  return Engine(std::make_unique<State>(State{std::move(*db), query::QueryEngine()}));
}

namespace {

// The counts of one stored distribution, appended to `out`.
void append_counts(const core::DistributionObject& d, std::vector<DistributionCount>& out) {
  // Appends one entry tagged with the distribution's variable, a copy of its dimension key and the
  // kind, and returns it so the caller can add bounds or a category. The reference is valid only
  // until the next emplace_back into `out`.
  auto row = [&](const char* kind, std::uint64_t count) -> DistributionCount& {
    DistributionCount& c = out.emplace_back();
    c.variable = d.variable;
    c.key.assign(d.dimension_key.begin(), d.dimension_key.end());
    c.kind = kind;
    c.count = count;
    return c;
  };
  if (const auto* h = std::get_if<core::Histogram>(&d.repr)) {
    const std::size_t n = h->bin_counts.size();
    // Bins are equal-width over [min, max]. With n == 0 the divisor 1 only avoids a division by
    // zero, because the loop then adds nothing. For example, min 0, max 10 and 4 bins give width
    // 2.5 and bounds 0, 2.5, 5, 7.5, 10.
    const double width = (h->max - h->min) / static_cast<double>(n == 0 ? 1 : n);
    for (std::size_t i = 0; i < n; ++i) {
      DistributionCount& c = row("bin", h->bin_counts[i]);
      c.lower = h->min + width * static_cast<double>(i);
      // The last bin ends exactly at max instead of at min + width*n, so floating rounding cannot
      // leave it short of max.
      c.upper = i + 1 == n ? h->max : h->min + width * static_cast<double>(i + 1);
    }
    return;
  }
  // Any non-histogram representation is categorical. The loop stops at the shorter of the two
  // lists, so a length mismatch never reads past either list.
  const auto& counts = std::get<core::CategoryCounts>(d.repr);
  for (std::size_t i = 0; i < counts.categories.size() && i < counts.counts.size(); ++i) {
    row("category", counts.counts[i]).category = counts.categories[i];
  }
  // An "unknown" entry is emitted only when some labels were outside the category list.
  if (counts.unknown_count > 0) row("unknown", counts.unknown_count);
}

}  // namespace

// The file path, inference settings, batch size and progress callback all go to file ingestion in
// one call.
EngineResult<IngestReport> Engine::ingest_file(const std::string& path,
                                               const IngestOptions& options) {
  if (!state_) return closed();
  const ingest::InferConfig config = infer_config(options);
  Result<IngestReport> report =
      ingest::ingest_file(state_->db, path, config, options.batch_size, options.progress);
  if (!report) return failure(report.error());
  return *report;
}

EngineResult<IngestReport> Engine::ingest_records(const std::vector<Record>& records) {
  if (!state_) return closed();
  const std::vector<ingest::Row> rows = to_rows(records);
  Result<IngestReport> report = ingest::ingest_records(state_->db, rows);
  if (!report) return failure(report.error());
  return *report;
}

EngineResult<IngestReport> Engine::ingest_frame(ArrowArrayStream& stream,
                                                const IngestOptions& options) {
  // On a closed engine the stream is still released through its own callback before returning.
  // Under the Arrow C stream interface, a null release marks a stream that has already been
  // released.
  if (!state_) {
    if (stream.release != nullptr) stream.release(&stream);
    return closed();
  }
  Result<IngestReport> report =
      ingest::ingest_arrow_stream(state_->db, stream, infer_config(options), options.batch_size);
  if (!report) return failure(report.error());
  return *report;
}

// Runs the SQL text against the database through the shared QueryEngine held in state_.
EngineResult<QueryResult> Engine::query(const std::string& text) const {
  if (!state_) return closed();
  Result<QueryResult> result = sql::query(state_->db, state_->queries, text);
  if (!result) return failure(result.error());
  return std::move(*result);
}

EngineResult<DatabaseStats> Engine::stats() const {
  if (!state_) return closed();
  return state_->db.stats();
}

EngineResult<std::string> Engine::schema_json() const {
  if (!state_) return closed();
  return storage::schema_to_json(state_->db.meta().schema);
}

// With no variable, every stored distribution contributes; otherwise only those whose name matches
// exactly. Dimension names are always listed in schema order, whatever the filter.
EngineResult<DistributionCounts> Engine::distributions(
    const std::optional<std::string>& variable) const {
  if (!state_) return closed();
  DistributionCounts table;
  for (const core::DistributionObject& d : state_->db.data().distributions) {
    if (!variable || d.variable == *variable) append_counts(d, table.counts);
  }
  for (const auto& dimension : state_->db.meta().schema.dimensions) {
    table.dimensions.push_back(dimension.name);
  }
  return table;
}

// Flushes right after defining the joint, so the definition is written out before returning. A
// flush error is returned as the result.
EngineResult<void> Engine::define_joint(const std::string& a, const std::string& b) {
  if (!state_) return closed();
  if (Status defined = state_->db.define_joint(a, b); !defined) return failure(defined.error());
  return flush();
}

// Reads every row of the file into memory before sampling. No open database is needed.
EngineResult<std::string> Engine::infer_schema_json(const std::string& path,
                                                    const IngestOptions& options) {
  Result<std::vector<ingest::Row>> rows = ingest::read_rows(path);
  if (!rows) return failure(rows.error());
  return inferred_json(*rows, options);
}

EngineResult<std::string> Engine::infer_schema_json(const std::vector<Record>& records,
                                                    const IngestOptions& options) {
  return inferred_json(to_rows(records), options);
}

EngineResult<std::string> Engine::infer_schema_json(ArrowArrayStream& stream,
                                                    const IngestOptions& options) {
  Result<core::Schema> schema = ingest::infer_arrow_schema(stream, infer_config(options));
  if (!schema) return failure(schema.error());
  return storage::schema_to_json(*schema);
}

// Encodes the schema together with the data as one blob, which merge_bytes on another engine can
// decode.
EngineResult<std::string> Engine::to_bytes() const {
  if (!state_) return closed();
  Result<std::string> blob = storage::encode_partial(state_->db.meta().schema, state_->db.data());
  if (!blob) return failure(blob.error());
  return std::move(*blob);
}

EngineResult<void> Engine::merge_bytes(std::string_view blob) {
  if (!state_) return closed();
  Result<storage::Partial> partial = storage::decode_partial(blob);
  if (!partial) return failure(partial.error());
  // An empty payload list is passed, so no raw records are merged from a blob, only counts.
  return done(storage::merge_into(state_->db, partial->schema, partial->data, {}));
}

EngineResult<void> Engine::merge_path(const std::string& path) {
  if (!state_) return closed();
  // The other database is opened without write access and is only read from.
  Result<storage::Database> other = storage::Database::open(path, /*read_write=*/false);
  if (!other) return failure(other.error());
  return done(api::merge_database(state_->db, *other));
}

// Both engines must be open; if either is closed, the call fails with the closed error.
EngineResult<void> Engine::merge(Engine& other) {
  if (!state_ || !other.state_) return closed();
  return done(api::merge_database(state_->db, other.state_->db));
}

EngineResult<void> Engine::flush() {
  if (!state_) return closed();
  if (Status flushed = state_->db.flush(); !flushed) return failure(flushed.error());
  return {};
}

// Closing an already closed engine succeeds and does nothing. state_ is reset even when the flush
// fails, so a failed close still leaves the engine closed.
EngineResult<void> Engine::close() {
  if (!state_) return {};
  Status flushed = state_->db.flush();
  state_.reset();
  if (!flushed) return failure(flushed.error());
  return {};
}

}  // namespace vorn
