#include "ingest/frame_ingest.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <new>
#include <numeric>
#include <optional>
#include <span>
#include <utility>

#include "ingest/arrow_reader.h"
#include "ingest/batch_engine.h"
#include "ingest/batch_runner.h"
#include "ingest/column_mapper.h"
#include "ingest/frame_resolve.h"
#include "ingest/line_writer.h"
#include "ingest/parallel_for.h"

namespace vorn::ingest {
namespace {

struct StreamOwner {
  ArrowArrayStream& raw;
  ~StreamOwner() {
    if (raw.release != nullptr) raw.release(&raw);
  }
};

Error producer_error(ArrowArrayStream& stream, int code, std::string_view what) {
  const char* text = stream.get_last_error != nullptr ? stream.get_last_error(&stream) : nullptr;
  std::string message = "arrow stream " + std::string(what) + " failed";
  message += text != nullptr && *text != '\0' ? ": " + std::string(text)
                                              : " with code " + std::to_string(code);
  return Error(std::move(message));
}

// One record batch with its validated columns (in stream column order).
struct Batch {
  std::unique_ptr<ArrowArrayOwner> array;
  std::vector<ArrowColumn> columns;
  std::size_t rows = 0;
};

class StreamReader {
 public:
  explicit StreamReader(ArrowArrayStream& stream) : stream_(stream) {}

  Status open() {
    if (stream_.get_schema == nullptr || stream_.get_next == nullptr) {
      return fail("arrow stream without callbacks");
    }
    if (const int code = stream_.get_schema(&stream_, &schema_.raw); code != 0) {
      return fail(producer_error(stream_, code, "schema"));
    }
    const ArrowSchema& s = schema_.raw;
    if (s.release == nullptr || s.format == nullptr || std::string_view(s.format) != "+s" ||
        s.n_children < 0 || (s.n_children > 0 && s.children == nullptr)) {
      return fail("arrow stream does not hold record batches (expected a struct schema)");
    }
    for (std::int64_t i = 0; i < s.n_children; ++i) {
      const ArrowSchema* child = s.children[i];
      if (child == nullptr || child->name == nullptr) {
        return fail("arrow stream column " + std::to_string(i) + " has no name");
      }
      VORN_TRY(arrow_type_of(*child));
      names_.emplace_back(child->name);
    }
    return {};
  }

  const std::vector<std::string>& names() const { return names_; }

  // The next batch, or none at the end of the stream.
  Result<std::optional<Batch>> next() {
    Batch batch;
    batch.array = std::make_unique<ArrowArrayOwner>();
    ArrowArray& a = batch.array->raw;
    if (const int code = stream_.get_next(&stream_, &a); code != 0) {
      return fail(producer_error(stream_, code, "read"));
    }
    if (a.release == nullptr) return std::optional<Batch>();
    const ArrowSchema& s = schema_.raw;
    if (a.length < 0 || a.offset < 0 || a.n_children != s.n_children ||
        (a.n_children > 0 && a.children == nullptr)) {
      return fail("arrow stream batch does not match its schema");
    }
    for (std::int64_t i = 0; i < s.n_children; ++i) {
      if (a.children[i] == nullptr) return fail("arrow stream batch does not match its schema");
      VORN_ASSIGN_OR_RETURN(ArrowColumn column,
                            ArrowColumn::make(*s.children[i], *a.children[i], a.offset, a.length));
      batch.columns.push_back(std::move(column));
    }
    batch.rows = static_cast<std::size_t>(a.length);
    return std::optional<Batch>(std::move(batch));
  }

 private:
  ArrowArrayStream& stream_;
  ArrowSchemaOwner schema_;
  std::vector<std::string> names_;
};

// The schema inferred from the first rows, which may span several batches: those batches are
// kept for counting.
struct Sampled {
  core::Schema proposed;
  std::deque<Batch> held;
  bool ended = false;  // the stream ended within the sample
};

Result<Sampled> sample_stream(StreamReader& reader, const InferConfig& config) {
  Sampled sampled;
  std::size_t held_rows = 0;
  while (held_rows < config.sample_size) {
    VORN_ASSIGN_OR_RETURN(std::optional<Batch> batch, reader.next());
    if (!batch) {
      sampled.ended = true;
      break;
    }
    held_rows += batch->rows;
    sampled.held.push_back(std::move(*batch));
  }
  std::vector<Row> sample;
  const auto sample_rows =
      static_cast<std::size_t>(std::min<std::uint64_t>(config.sample_size, held_rows));
  sample.reserve(sample_rows);
  for (const Batch& batch : sampled.held) {
    for (std::size_t r = 0; r < batch.rows && sample.size() < sample_rows; ++r) {
      Row row;
      for (std::size_t c = 0; c < batch.columns.size(); ++c) {
        row.insert_or_assign(reader.names()[c], batch.columns[c].value(r));
      }
      sample.push_back(std::move(row));
    }
  }
  sampled.proposed = infer_schema(sample, sample.size(), config);
  return sampled;
}

// Which stream column feeds each variable and dimension of the plan (-1: none). A repeated
// column name resolves to its last column, as a row keeps the later value.
struct Columns {
  std::vector<std::ptrdiff_t> of_variable;
  std::vector<std::ptrdiff_t> of_dimension;
  std::vector<std::ptrdiff_t> mapped_dimensions;  // every source column the mapping requires
  // The raw log's members, by variable name: ("\"name\":", column).
  std::vector<PayloadMember> payload;

  Columns(const std::vector<std::string>& names, const IngestMapping& mapping,
          const ResolvePlan& plan) {
    auto column = [&](const std::string& name) -> std::ptrdiff_t {
      for (std::size_t i = names.size(); i-- > 0;) {
        if (names[i] == name) return static_cast<std::ptrdiff_t>(i);
      }
      return -1;
    };
    std::map<std::string, std::ptrdiff_t> by_variable;
    for (const auto& [source, variable] : mapping.variables) by_variable[variable] = column(source);
    std::map<std::string, std::ptrdiff_t> by_dimension;
    for (const auto& [source, dimension] : mapping.dimensions) {
      mapped_dimensions.push_back(column(source));
      by_dimension[dimension] = column(source);
    }
    for (const auto& v : plan.variables) {
      const auto it = by_variable.find(v.name);
      of_variable.push_back(it == by_variable.end() ? -1 : it->second);
    }
    for (const auto& d : plan.dimensions) {
      const auto it = by_dimension.find(d.name);
      of_dimension.push_back(it == by_dimension.end() ? -1 : it->second);
    }
    for (const auto& [variable, c] : by_variable) {
      if (c < 0) continue;
      std::string prefix;
      core::json::write_string(variable, prefix);
      prefix += ':';
      payload.emplace_back(std::move(prefix), static_cast<std::size_t>(c));
    }
  }
};

// The schema with the new definitions of `proposed` that merge_schema adds.
core::Schema merged(core::Schema schema, const core::Schema& proposed) {
  core::Schema added = new_definitions(schema, proposed);
  for (auto& v : added.variables) schema.variables.push_back(std::move(v));
  for (auto& d : added.dimensions) schema.dimensions.push_back(std::move(d));
  return schema;
}

// The joint cells of `rows`, which resolve (`chunk` holds their combinations and codes).
void add_joints(const ResolvePlan& plan, const Columns& columns, const Batch& batch,
                std::span<const std::uint32_t> rows, ChunkResult& chunk) {
  std::vector<Cell> cells(batch.columns.size());
  std::vector<ArrowColumn::Scratch> scratch(batch.columns.size());
  auto cell_of_variable = [&](std::ptrdiff_t v, std::size_t row) -> const Cell* {
    const std::ptrdiff_t c = v >= 0 ? columns.of_variable[static_cast<std::size_t>(v)] : -1;
    if (c < 0) return nullptr;
    const auto at = static_cast<std::size_t>(c);
    cells[at] = batch.columns[at].cell(row, scratch[at]);
    return &cells[at];
  };
  for (const std::uint32_t row : rows) {
    for (const ResolvePlan::Joint& joint : plan.joints) {
      std::uint64_t i = kNoDelta, j = kNoDelta;
      const Cell* a = cell_of_variable(joint.first, row);
      const Cell* b = cell_of_variable(joint.second, row);
      if (a != nullptr && b != nullptr) {
        joint_cell(plan.variables[static_cast<std::size_t>(joint.first)], *a,
                   plan.variables[static_cast<std::size_t>(joint.second)], *b, joint.swap, i, j);
      }
      chunk.joint_cells.push_back(i);
      chunk.joint_cells.push_back(j);
    }
  }
}

// The rows of `batch` that map into `mapped`: every required source column holds a value (NaN
// reads as null).
void mapped_rows(const Columns& columns, const Batch& batch, std::vector<std::uint32_t>& mapped) {
  mapped.clear();
  // Only the columns that may lack a value are looked at row by row.
  std::vector<const ArrowColumn*> looked_at;
  for (const std::ptrdiff_t c : columns.mapped_dimensions) {
    if (c < 0) return;
    const ArrowColumn& column = batch.columns[static_cast<std::size_t>(c)];
    if (!column.holds_every_value()) looked_at.push_back(&column);
  }
  if (looked_at.empty()) {
    mapped.resize(batch.rows);
    std::iota(mapped.begin(), mapped.end(), std::uint32_t{0});
    return;
  }
  mapped.reserve(batch.rows);
  for (std::size_t r = 0; r < batch.rows; ++r) {
    const bool maps =
        std::all_of(looked_at.begin(), looked_at.end(),
                    [&](const ArrowColumn* column) { return column->holds_value(r); });
    if (maps) mapped.push_back(static_cast<std::uint32_t>(r));
  }
}

// The mapped rows of the stream, `rows_at_once` or fewer at a time: the sampled batches first,
// then the rest of the stream read batch by batch. A piece's batch is kept until the next piece
// is taken.
class Pieces {
 public:
  Pieces(StreamReader& reader, Sampled& sampled, const Columns& columns, std::size_t rows_at_once)
      : reader_(reader), sampled_(sampled), columns_(columns), rows_at_once_(rows_at_once) {}

  // Moves to the next piece; false at the end of the stream.
  Result<bool> next() {
    begin_ += size_;
    size_ = 0;
    while (begin_ == mapped_.size()) {
      batch_.reset();
      if (!sampled_.held.empty()) {
        batch_ = std::move(sampled_.held.front());
        sampled_.held.pop_front();
      } else if (sampled_.ended) {
        return false;
      } else {
        VORN_ASSIGN_OR_RETURN(batch_, reader_.next());
        if (!batch_) return false;
      }
      mapped_rows(columns_, *batch_, mapped_);
      total_ += mapped_.size();
      begin_ = 0;
    }
    size_ = std::min(rows_at_once_, mapped_.size() - begin_);
    return true;
  }
  const Batch& batch() const { return *batch_; }
  std::span<const std::uint32_t> rows() const { return {mapped_.data() + begin_, size_}; }
  // The mapped rows of the batches taken so far.
  std::uint64_t total() const { return total_; }

 private:
  StreamReader& reader_;
  Sampled& sampled_;
  const Columns& columns_;
  const std::size_t rows_at_once_;
  std::optional<Batch> batch_;
  std::vector<std::uint32_t> mapped_;
  std::size_t begin_ = 0, size_ = 0;
  std::uint64_t total_ = 0;
};

// One piece resolved in two steps. `prepare` tells the values apart and renders the raw-log
// pieces (when `render`) without touching the applier, so it may run while the applier stages
// the previous piece; `finish` then finds the rows' combinations and resolves them into chunks.
// Lines are rendered whole with the ids from `first_id`: every row of a piece resolves (a piece
// that skips its rows renders none). Neither step writes to the database, so they may run while
// lines are written.
class PieceResolution {
 public:
  PieceResolution(BatchApplier& applier, const Columns& columns, bool render)
      : applier_(applier),
        columns_(columns),
        render_(render),
        resolver_(applier.plan(), columns.of_dimension, columns.of_variable) {}

  void prepare(const Batch& batch, std::span<const std::uint32_t> rows) {
    batch_ = &batch;
    rows_ = rows;
    resolver_.prepare(batch.columns, rows);
    rendered_ = render_ && !resolver_.skips_every_row();
    if (rendered_) payloads_.render(columns_.payload, batch.columns, rows, &resolver_);
  }

  void finish(std::uint64_t first_id, std::vector<ChunkResult>& chunks) {
    resolver_.combine(applier_);
    const ResolvePlan& plan = applier_.plan();
    resolve_in_chunks(rows_.size(), chunks, applier_.known_combos(),
                      [&](ChunkResult& chunk, std::size_t b, std::size_t e) {
                        chunk.whole_lines = true;
                        chunk.first_line_id = first_id + b;
                        resolver_.fill(chunk, b, e);
                        if (resolver_.skips_every_row()) return;
                        if (!plan.joints.empty()) {
                          add_joints(plan, columns_, *batch_, rows_.subspan(b, e - b), chunk);
                        }
                        if (rendered_) payloads_.add_to(chunk, b, e);
                      });
  }

  // Marks the piece done before its batch goes: neither step runs again until the next piece
  // is prepared (the resolver and the rendered pieces keep their memory for it).
  void clear() { rendered_ = false; }

 private:
  BatchApplier& applier_;
  const Columns& columns_;
  const bool render_;
  const Batch* batch_ = nullptr;
  std::span<const std::uint32_t> rows_;
  FrameResolver resolver_;
  FramePayloads payloads_;
  bool rendered_ = false;  // payloads_ holds the piece's pieces
};

}  // namespace

Result<core::Schema> infer_arrow_schema(ArrowArrayStream& stream, const InferConfig& config) {
  StreamOwner owner{stream};
  StreamReader reader(stream);
  VORN_TRY(reader.open());
  VORN_ASSIGN_OR_RETURN(Sampled sampled, sample_stream(reader, config));
  return std::move(sampled.proposed);
}

namespace {

// The ingestion of the stream up to its flush; sets `begun` before it changes the database. The
// held batches and the staged counts live in this scope, so they are freed when it ends, before
// the flush or the undo of a failure.
Status apply_stream(storage::Database& db, StreamReader& reader, const InferConfig& config,
                    std::uint64_t batch_rows, bool& begun, IngestReport& report) {
  VORN_ASSIGN_OR_RETURN(Sampled sampled, sample_stream(reader, config));
  const core::Schema& proposed = sampled.proposed;

  // Rows resolve against the schema the database will have once the new definitions are added.
  const core::Schema schema = merged(db.meta().schema, proposed);
  BatchApplier applier(schema);
  const Columns columns(reader.names(), identity_mapping(schema), applier.plan());
  const std::size_t rows_at_once =
      static_cast<std::size_t>(std::clamp<std::uint64_t>(batch_rows, 1, UINT32_MAX));

  // Staging appends the raw-log lines: from the first piece on, a failure must take the
  // database back to its stored state.
  if (db.logs_raw()) begun = true;
  Pieces pieces(reader, sampled, columns, rows_at_once);
  PieceResolution resolution(applier, columns, db.logs_raw());
  // The work on one piece overlaps the last steps of the one before: the workers take the next
  // piece from the stream (checking a new batch's columns) and prepare it while this thread
  // stages the current one's counts, then find the next piece's combinations and resolve it into
  // the other buffer, with the ids that follow the current piece's lines. The current piece's lines
  // are written by a pool task meanwhile, which the next piece waits for before that buffer is
  // resolved into again; a failed write fails the ingestion, which is then undone whole.
  std::vector<ChunkResult> buffers[2];
  std::size_t current = 0;
  LineWriter lines_out;
  PoolTask ahead;
  const WaitAtExit wait_ahead{ahead};
  std::uint64_t next_id = db.meta().next_raw_record_id;
  VORN_ASSIGN_OR_RETURN(bool more, pieces.next());
  if (more) {
    resolution.prepare(pieces.batch(), pieces.rows());
    resolution.finish(next_id, buffers[0]);
  }
  while (more) {
    const std::vector<ChunkResult>& chunks = buffers[current];
    for (const ChunkResult& chunk : chunks) next_id += chunk.payload_ends.size();
    resolution.clear();
    // The producer's callbacks are called one at a time, as the stream interface asks, if not
    // always from this thread.
    Result<bool> advanced = false;
    ahead.run([&] {
      advanced = pieces.next();
      if (advanced && *advanced) resolution.prepare(pieces.batch(), pieces.rows());
    });
    const BatchStats stats = applier.take(chunks);
    report.processed_rows += stats.processed;
    report.skipped_rows += stats.skipped;
    ahead.wait();
    VORN_TRY(advanced);
    more = *advanced;
    VORN_TRY(lines_out.finish());
    std::vector<ChunkResult>& next = buffers[1 - current];
    if (more) ahead.run([&, next_id] { resolution.finish(next_id, next); });
    VORN_ASSIGN_OR_RETURN(BatchApplier::PendingLines lines, applier.reserve_lines(db, chunks));
    lines_out.start(std::move(lines));
    ahead.wait();
    current = 1 - current;
  }
  VORN_TRY(lines_out.finish());
  report.total_rows += pieces.total();

  // The whole stream is read: from here on the counts change.
  begun = true;
  VORN_TRY(merge_schema(db, proposed));
  VORN_ASSIGN_OR_RETURN(report.distributions_updated, applier.commit(db));
  report.fit = variable_fit(applier);
  return {};
}

}  // namespace

Result<IngestReport> ingest_arrow_stream(storage::Database& db, ArrowArrayStream& stream,
                                         const InferConfig& config, std::uint64_t batch_rows) {
  StreamOwner owner{stream};
  const auto start = std::chrono::steady_clock::now();
  StreamReader reader(stream);
  VORN_TRY(reader.open());
  IngestReport report;
  PoolSideRunner beside;
  VORN_TRY(storage::change_and_flush(
      db, "ingest", db.raw_log_bytes(),
      [&](bool& begun) { return apply_stream(db, reader, config, batch_rows, begun, report); },
      &beside));
  report.elapsed_ms = elapsed_ms(start);
  return report;
}

}  // namespace vorn::ingest
