#include "ingest/frame_ingest.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <span>

#include "ingest/arrow_reader.h"
#include "ingest/batch_engine.h"
#include "ingest/batch_runner.h"
#include "ingest/column_mapper.h"
#include "ingest/frame_resolve.h"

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
  std::vector<std::pair<std::string, std::size_t>> payload;
  // Every column read for a mapped row, once each, in order.
  std::vector<std::size_t> used;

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
    for (const auto& feeding : {of_variable, of_dimension}) {
      for (const std::ptrdiff_t c : feeding) {
        if (c >= 0) used.push_back(static_cast<std::size_t>(c));
      }
    }
    for (const auto& member : payload) used.push_back(member.second);
    std::ranges::sort(used);
    used.erase(std::unique(used.begin(), used.end()), used.end());
  }
};

// The definitions of `proposed` the schema does not have yet, added to a copy of it.
core::Schema merged(core::Schema schema, const core::Schema& proposed) {
  for (const auto& v : proposed.variables) {
    if (schema.find_variable(v.name) == nullptr) schema.variables.push_back(v);
  }
  for (const auto& d : proposed.dimensions) {
    if (schema.find_dimension(d.name) == nullptr) schema.dimensions.push_back(d);
  }
  return schema;
}

// The joint cells and raw-log payloads of `rows`, whose combinations and codes `chunk` already
// holds (skipped rows have neither).
void add_joints_and_payloads(const ResolvePlan& plan, bool render, const Columns& columns,
                             const Batch& batch, std::span<const std::uint32_t> rows,
                             ChunkResult& chunk) {
  const std::size_t ncols = batch.columns.size();
  const std::size_t first = chunk.row_combo.size() - rows.size();
  // The rows' values, one column at a time; columns decode() leaves (dates) load row by row.
  std::vector<Cell> decoded(columns.used.size() * rows.size());
  std::vector<const Cell*> column_cells(ncols, nullptr);
  for (std::size_t u = 0; u < columns.used.size(); ++u) {
    Cell* out = decoded.data() + u * rows.size();
    if (batch.columns[columns.used[u]].decode(rows, out)) column_cells[columns.used[u]] = out;
  }
  std::vector<Cell> cells(ncols);
  std::vector<ArrowColumn::Scratch> scratch(ncols);
  std::vector<char> loaded(ncols);
  for (std::size_t k = 0; k < rows.size(); ++k) {
    if (chunk.row_combo[first + k] == ChunkResult::kSkipped) continue;
    std::fill(loaded.begin(), loaded.end(), 0);
    auto cell_of_column = [&](std::size_t c) -> const Cell& {
      if (column_cells[c] != nullptr) return column_cells[c][k];
      if (!loaded[c]) {
        cells[c] = batch.columns[c].cell(rows[k], scratch[c]);
        loaded[c] = 1;
      }
      return cells[c];
    };
    for (const ResolvePlan::Joint& joint : plan.joints) {
      std::uint64_t i = kNoDelta, j = kNoDelta;
      const std::ptrdiff_t a = joint.first >= 0 ? columns.of_variable[joint.first] : -1;
      const std::ptrdiff_t b = joint.second >= 0 ? columns.of_variable[joint.second] : -1;
      if (a >= 0 && b >= 0) {
        joint_cell(plan.variables[joint.first], cell_of_column(static_cast<std::size_t>(a)),
                   plan.variables[joint.second], cell_of_column(static_cast<std::size_t>(b)),
                   joint.swap, i, j);
      }
      chunk.joint_cells.push_back(i);
      chunk.joint_cells.push_back(j);
    }
    if (render) {
      std::string& out = chunk.payloads;
      out += '{';
      bool first_member = true;
      for (const auto& [prefix, c] : columns.payload) {
        if (!first_member) out += ',';
        first_member = false;
        out += prefix;
        write_cell(cell_of_column(c), out);
      }
      out += '}';
      chunk.payload_ends.push_back(out.size());
    }
  }
}

// Resolves and stages the mapped rows of one batch, `batch_rows` at a time.
Result<BatchStats> stage_batch(storage::Database& db, BatchApplier& applier, const Columns& columns,
                               const Batch& batch, std::size_t batch_rows,
                               std::vector<ChunkResult>& chunks, std::uint64_t& total) {
  // A row maps when every required source column holds a value (NaN reads as null).
  std::vector<std::uint32_t> mapped;
  for (std::size_t r = 0; r < batch.rows; ++r) {
    const bool maps = std::all_of(
        columns.mapped_dimensions.begin(), columns.mapped_dimensions.end(), [&](std::ptrdiff_t c) {
          return c >= 0 && batch.columns[static_cast<std::size_t>(c)].holds_value(r);
        });
    if (maps) mapped.push_back(static_cast<std::uint32_t>(r));
  }
  total += mapped.size();
  const ResolvePlan& plan = applier.plan();
  const bool render = db.logs_raw();
  BatchStats sum;
  for (std::size_t begin = 0; begin < mapped.size(); begin += batch_rows) {
    const std::size_t end = std::min(mapped.size(), begin + batch_rows);
    const std::span<const std::uint32_t> piece(mapped.data() + begin, end - begin);
    const FrameResolver resolver(applier, batch.columns, columns.of_dimension, columns.of_variable,
                                 piece);
    resolve_in_chunks(piece.size(), chunks, applier.known_combos(),
                      [&](ChunkResult& chunk, std::size_t b, std::size_t e) {
                        resolver.fill(chunk, b, e);
                        if (plan.joints.empty() && !render) return;
                        add_joints_and_payloads(plan, render, columns, batch,
                                                piece.subspan(b, e - b), chunk);
                      });
    VORN_ASSIGN_OR_RETURN(const BatchStats stats, applier.stage(db, chunks));
    sum.processed += stats.processed;
    sum.skipped += stats.skipped;
  }
  return sum;
}

}  // namespace

Result<core::Schema> infer_arrow_schema(ArrowArrayStream& stream, const InferConfig& config) {
  StreamOwner owner{stream};
  StreamReader reader(stream);
  VORN_TRY(reader.open());
  VORN_ASSIGN_OR_RETURN(Sampled sampled, sample_stream(reader, config));
  return std::move(sampled.proposed);
}

Result<IngestReport> ingest_arrow_stream(storage::Database& db, ArrowArrayStream& stream,
                                         const InferConfig& config, std::uint64_t batch_rows) {
  StreamOwner owner{stream};
  const auto start = std::chrono::steady_clock::now();
  StreamReader reader(stream);
  VORN_TRY(reader.open());

  VORN_ASSIGN_OR_RETURN(Sampled sampled, sample_stream(reader, config));
  std::deque<Batch>& held = sampled.held;
  const bool ended = sampled.ended;
  const core::Schema& proposed = sampled.proposed;

  // Rows resolve against the schema the database will have once the new definitions are added.
  const core::Schema schema = merged(db.meta().schema, proposed);
  BatchApplier applier(schema);
  const Columns columns(reader.names(), identity_mapping(schema), applier.plan());
  const std::size_t rows_at_once =
      static_cast<std::size_t>(std::clamp<std::uint64_t>(batch_rows, 1, UINT32_MAX));

  IngestReport report;
  std::vector<ChunkResult> chunks;
  auto stage = [&](const Batch& batch) -> Status {
    VORN_ASSIGN_OR_RETURN(
        const BatchStats stats,
        stage_batch(db, applier, columns, batch, rows_at_once, chunks, report.total_rows));
    report.processed_rows += stats.processed;
    report.skipped_rows += stats.skipped;
    return {};
  };
  for (; !held.empty(); held.pop_front()) VORN_TRY(stage(held.front()));
  while (!ended) {
    VORN_ASSIGN_OR_RETURN(std::optional<Batch> batch, reader.next());
    if (!batch) break;
    VORN_TRY(stage(*batch));
  }

  // The whole stream is read: from here on the database changes.
  const std::uint64_t raw_log_bytes = db.raw_log_bytes();
  Status written = undo_on_failure(db, raw_log_bytes, [&]() -> Status {
    VORN_TRY(merge_schema(db, proposed));
    VORN_ASSIGN_OR_RETURN(report.distributions_updated, applier.commit(db));
    return {};
  });
  VORN_TRY(written);
  report.fit = variable_fit(applier);
  VORN_TRY(db.flush());
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - start)
                      .count();
  report.elapsed_ms = static_cast<unsigned __int128>(ms < 0 ? 0 : ms);
  return report;
}

}  // namespace vorn::ingest
