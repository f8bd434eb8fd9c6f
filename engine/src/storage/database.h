// The in-memory image of one database directory: lifecycle (create, open, flush, stats) and the
// registry operations through which every other subsystem reads and changes the stored model.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/dimension_key.h"
#include "core/distribution.h"
#include "core/error.h"
#include "core/schema.h"
#include "storage/dimension_values.h"
#include "storage/dist_index.h"
#include "storage/file_system.h"
#include "storage/snapshot_store.h"
#include "storage/write_batch.h"
#include "vorn/results.h"

namespace vorn::storage {

class RawLog;
class DatabaseLock;
class SideRunner;

struct MetaFile {
  core::Schema schema;
  std::uint64_t next_distribution_id = 1;
  std::uint64_t next_joint_id = 1;
  std::uint64_t next_raw_record_id = 1;
  std::uint32_t format_version = 3;
  bool raw_log_enabled = false;
  std::uint64_t high_water_mark = 0;
  friend bool operator==(const MetaFile&, const MetaFile&) = default;
};

struct DistributionFile {
  std::vector<core::DistributionObject> distributions;
  std::vector<core::JointDistributionObject> joints;
  friend bool operator==(const DistributionFile&, const DistributionFile&) = default;
};

using vorn::DatabaseStats;

class Database {
 public:
  // Creates the directory and any missing container file, then opens it read-write.
  static Result<Database> create_with_options(const std::string& path, bool raw_log_enabled);
  // Opens an existing directory; read-write takes the directory lock (waiting for another
  // process, refusing at once when this process already holds it).
  static Result<Database> open(const std::string& path, bool read_write);

  Database(Database&&) noexcept;
  Database& operator=(Database&&) noexcept;
  ~Database();  // no flush; releases the lock

  // Writes the four container files (no-op success in read-only mode). A flush that finds
  // nothing changed since the last successful one, and its files as it left them, writes
  // nothing: they hold this state. With `beside`, the small files are encoded on it while the
  // caller encodes distributions.edb.
  Status flush(SideRunner* beside = nullptr);
  DatabaseStats stats() const;

  // Undoing a failed multi-batch change: the raw log's length before it, and the return to the
  // state of the files (read again, the lock kept) with the raw log cut back to that length.
  std::uint64_t raw_log_bytes() const;
  Status revert_to_stored(std::uint64_t raw_log_bytes);

  // --- registry ---
  Status define_variable(core::VariableDefinition def);
  Status define_dimension(core::DimensionDefinition def);
  // Declares a joint pair; its tables fill from rows ingested afterwards.
  Status define_joint(const std::string& a, const std::string& b);
  // The id of the distribution of (variable, key), created empty when missing.
  Result<std::uint64_t> ensure_distribution(std::string_view variable,
                                            const core::DimensionKey& key);

  // The one way counts change: appends the raw records (assigning their ids), creates the
  // distributions and tables the batch names for the first time, adds every delta, then
  // finalises each touched distribution once (unless the batch says not to). Fails on a read-only
  // database unless the batch is empty. Rows with hints get their positions written back (see
  // WriteBatch::Counts). With `beside`, a large batch's counts are added and finalised half on
  // it, half on the caller, once every distribution exists.
  Status apply(WriteBatch& batch, SideRunner* beside = nullptr);
  // Adds the counts of whole objects (another database's, each fitting this schema) as apply()
  // adds deltas, straight from their stored bins: keys new here get new distributions in the
  // objects' order, and each touched distribution is finalised once.
  Status add_counts(std::span<const core::DistributionObject> objects);
  // Takes the ids of the rendered lines of `lines` (a batch of raw lines only) as apply() would,
  // but leaves writing them to the caller, who can then do it while the counts they go with are
  // applied: the returned log (null when there are no lines to write), to which the caller
  // appends `lines.raw_line_blocks` before the next lines and before the change is flushed. Only
  // for a change that is undone whole when any step fails, the write included: the ids are
  // taken even if the write later fails.
  Result<RawLog*> reserve_raw_lines(const WriteBatch& lines);
  // Whether apply() writes raw records, so callers can skip rendering them.
  bool logs_raw() const { return meta_.raw_log_enabled && raw_log_ != nullptr; }
  // The file the raw log appends to, or null without a raw log.
  const std::string* raw_log_segment() const;

  const core::JointDistributionObject* get_joint_distribution(std::string_view a,
                                                              std::string_view b,
                                                              const core::DimensionKey& key) const;
  // First object of `variable` (creation order) whose key holds every entry of `dims`.
  const core::DistributionObject* find_distribution_by_reference(
      std::string_view variable, const std::unordered_map<std::string, std::string>& dims) const;
  // The values `dimension` takes in the distributions' keys, gathered on the first call and kept
  // up to date by later ones; valid until the distributions change.
  const std::set<std::string>& dimension_values(std::string_view dimension) const;

  // --- constant-time lookups kept in step with the lists ---
  const core::DistributionObject* distribution_by_id(std::uint64_t id) const;
  // Positions in data().distributions of the objects of one variable, in creation order.
  std::span<const std::size_t> positions_of_variable(std::string_view variable) const;

  // --- state ---
  const std::string& path() const { return path_; }
  bool read_write() const { return read_write_; }
  const MetaFile& meta() const { return meta_; }
  const DistributionFile& data() const { return data_; }
  const DistIndex& index() const { return index_; }
  const SnapshotStore& snapshots() const { return snapshots_; }

 private:
  Database();
  void rebuild_lookups();
  // The position of that distribution, trying `hint` first.
  Result<std::size_t> distribution_position(std::size_t hint, std::string_view variable,
                                            const core::DimensionKey& key);
  Result<const core::VariableDefinition*> definition_of(std::string_view variable) const;
  // Whether the counts' positions (all found) name each distribution at most once.
  bool distinct_positions(std::span<const WriteBatch::Counts> counts) const;
  // Appends an empty distribution of (variable, key) under the next id and keeps the lookups
  // other than the index in step; returns its position.
  std::size_t append_distribution(std::string_view variable, const core::VariableDefinition& def,
                                  const core::SharedDimensionKey& key);
  Result<core::JointDistributionObject*> ensure_joint_distribution(std::string_view a,
                                                                   std::string_view b,
                                                                   const core::DimensionKey& key);
  Status append_raw_records(std::span<const std::string_view> payloads);
  Status append_raw_lines(const WriteBatch& batch);
  // Whether `batch`'s rendered lines carry the ids the log hands out next.
  Status check_raw_line_ids(const WriteBatch& batch) const;

  std::string path_;
  MetaFile meta_;
  DistributionFile data_;
  DistIndex index_;
  SnapshotStore snapshots_;
  std::unique_ptr<RawLog> raw_log_;
  std::unique_ptr<DatabaseLock> lock_;
  bool read_write_ = false;
  // Set while a failed change is being undone and left set when the undo fails: the memory then
  // holds neither the stored state nor the change, and flushing it is refused.
  bool undo_pending_ = false;
  // The files hold exactly this state: the last flush stored it and nothing changed since. Every
  // change clears it before it starts, so a change that fails partway clears it too.
  bool stored_ = false;
  // The files that flush wrote, as it left them: one found replaced or gone is written again.
  std::vector<std::pair<std::string, FileIdentity>> stored_files_;
  bool stored_files_intact() const;

  struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  // Position of the first object with `id`, and its upkeep as objects are appended.
  std::optional<std::size_t> position_of_id(std::uint64_t id) const;
  void note_position(std::uint64_t id, std::size_t position);

  // Ids are handed out in creation order, so an object's id is normally its position plus one;
  // only the first object of an id off that line needs an entry here.
  std::unordered_map<std::uint64_t, std::size_t> irregular_position_by_id_;
  std::unordered_map<std::string, std::vector<std::size_t>, NameHash, std::equal_to<>>
      positions_by_variable_;
  // Exact (ordered pair, dimension key) of a joint object -> position of the first such object.
  std::unordered_map<std::string, std::size_t> joint_position_by_key_;
  // Gathered when asked for, so an open builds nothing per value.
  std::unique_ptr<DimensionValues> dimension_values_;
  // The key of the distribution created last, handed on to the next one when equal.
  core::SharedDimensionKey last_key_;
  // Scratch for index texts, reused so the update path does not allocate one per call.
  std::string text_buffer_;
};

}  // namespace vorn::storage
