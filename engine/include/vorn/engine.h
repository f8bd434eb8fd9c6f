// The engine as a caller sees it: one open database and the operations on it.
//
// An Engine is used by one thread at a time; two Engines on different databases share nothing
// and may run in parallel. Every call either succeeds or reports an EngineError; a failed
// ingestion changes nothing. Calls other than close() fail with "database is closed" once the
// engine is closed.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vorn/arrow_abi.h"
#include "vorn/options.h"
#include "vorn/record.h"
#include "vorn/results.h"

namespace vorn {

class Engine {
 public:
  // Creates the database directory and any missing file, then opens it read-write (the
  // options' read_only is ignored).
  static EngineResult<Engine> create(const std::string& path, const OpenOptions& options = {});
  static EngineResult<Engine> open(const std::string& path, const OpenOptions& options = {});

  // The schema ingest_file (or ingest of these records) would infer, as JSON in the form
  // schema_json gives, without opening any database.
  static EngineResult<std::string> infer_schema_json(const std::string& path,
                                                     const IngestOptions& options = {});
  static EngineResult<std::string> infer_schema_json(const std::vector<Record>& records,
                                                     const IngestOptions& options = {});
  // The schema ingest_frame would infer from the first rows of an Arrow stream (taken over and
  // released; only the sampled batches are read).
  static EngineResult<std::string> infer_schema_json(ArrowArrayStream& stream,
                                                     const IngestOptions& options = {});

  Engine(Engine&&) noexcept;
  Engine& operator=(Engine&&) noexcept;
  ~Engine();  // no flush; releases the directory lock

  // A CSV (".csv") or JSON-lines (".json", ".jsonl") file: the schema is inferred from its
  // first rows and extended with what the database lacks, then every row is counted and the
  // database flushed.
  EngineResult<IngestReport> ingest_file(const std::string& path,
                                         const IngestOptions& options = {});
  // Records against the existing schema, as one batch, then a flush.
  EngineResult<IngestReport> ingest_records(const std::vector<Record>& records);
  // An Arrow C stream (a DataFrame, an Arrow table or reader, a Parquet file read batch by
  // batch), taken over and released before returning. The schema is inferred and extended as
  // for a file; rows are resolved `options.batch_size` at a time (progress is not reported) and
  // the database changes only once the whole stream has been read, then is flushed.
  EngineResult<IngestReport> ingest_frame(ArrowArrayStream& stream,
                                          const IngestOptions& options = {});

  EngineResult<QueryResult> query(const std::string& text) const;
  EngineResult<DatabaseStats> stats() const;
  // The schema as a JSON document.
  EngineResult<std::string> schema_json() const;
  // The stored counts of the distributions of `variable`, or of all when it is not given.
  EngineResult<DistributionCounts> distributions(
      const std::optional<std::string>& variable = std::nullopt) const;

  // Declares the joint pair (a, b) of two existing variables, then flushes. Its tables fill from
  // rows ingested afterwards.
  EngineResult<void> define_joint(const std::string& a, const std::string& b);

  // Databases built apart (on cluster workers, say) combine by adding their counts. A partial
  // is the schema and counts as one portable blob.
  EngineResult<std::string> to_bytes() const;
  // Each merge needs the identical schema, adds everything or nothing, then flushes. Raw records
  // come along only from another database when both keep a raw log; `other` may be this engine.
  EngineResult<void> merge_bytes(std::string_view blob);
  EngineResult<void> merge_path(const std::string& path);
  EngineResult<void> merge(Engine& other);

  EngineResult<void> flush();
  // Flushes and releases the database whatever the flush gives; later calls fail. Closing a
  // closed engine succeeds.
  EngineResult<void> close();

 private:
  struct State;
  explicit Engine(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace vorn
