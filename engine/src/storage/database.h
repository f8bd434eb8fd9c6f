// The in-memory image of one database directory: lifecycle (create, open, flush, stats) and the
// registry operations through which every other subsystem reads and changes the stored model.
#pragma once

#include <cstdint>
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
#include "storage/dist_index.h"
#include "storage/snapshot_store.h"

namespace vorn::storage {

class RawLog;
class DatabaseLock;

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

struct DatabaseStats {
  std::uint64_t distributions = 0;
  std::uint64_t total_samples = 0;
  std::uint64_t variables = 0;
  std::uint64_t dimensions = 0;
  friend bool operator==(const DatabaseStats&, const DatabaseStats&) = default;
};

// Touched (variable, dimension key) pairs of one batch.
using TouchedSet = std::set<std::pair<std::string, core::DimensionKey>>;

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

  // Writes the four container files (no-op success in read-only mode).
  Status flush();
  DatabaseStats stats() const;

  // --- registry ---
  Status define_variable(core::VariableDefinition def);
  Status define_dimension(core::DimensionDefinition def);
  // Declares a joint pair; its tables fill from rows ingested afterwards.
  Status define_joint(const std::string& a, const std::string& b);
  Result<std::uint64_t> ensure_distribution(std::string_view variable,
                                            const core::DimensionKey& key);
  Status increment_distribution(std::string_view variable, const core::DimensionKey& key,
                                const core::CountDelta& delta);
  // As increment_distribution, returning the object's position in data().distributions.
  // Positions stay valid for the life of the Database: objects are only ever appended.
  Result<std::size_t> increment_distribution_position(std::string_view variable,
                                                      const core::DimensionKey& key,
                                                      const core::CountDelta& delta);
  // As increment_distribution_position with a position an earlier call returned for this
  // (variable, key): the object there is updated without building its index text, and the
  // lookup runs as usual when that position no longer holds this (variable, key).
  Result<std::size_t> increment_distribution_at(std::size_t position, std::string_view variable,
                                                const core::DimensionKey& key,
                                                const core::CountDelta& delta);
  void finalize_distributions(const TouchedSet& touched);
  // As finalize_distributions for the objects at `positions` (each listed once), without
  // looking their keys up again; out-of-range positions are skipped.
  void finalize_positions(std::span<const std::size_t> positions);
  Status ensure_joint_distribution(std::string_view a, std::string_view b,
                                   const core::DimensionKey& key);
  const core::JointDistributionObject* get_joint_distribution(std::string_view a,
                                                              std::string_view b,
                                                              const core::DimensionKey& key) const;
  core::JointDistributionObject* get_joint_distribution_mut(std::string_view a, std::string_view b,
                                                            const core::DimensionKey& key);
  // First object of `variable` (creation order) whose key holds every entry of `dims`.
  const core::DistributionObject* find_distribution_by_reference(
      std::string_view variable, const std::unordered_map<std::string, std::string>& dims) const;
  std::set<std::string> dimension_values(std::string_view dimension) const;

  // --- constant-time lookups kept in step with the lists ---
  const core::DistributionObject* distribution_by_id(std::uint64_t id) const;
  core::DistributionObject* distribution_by_id_mut(std::uint64_t id);
  // Positions in data().distributions of the objects of one variable, in creation order.
  std::span<const std::size_t> positions_of_variable(std::string_view variable) const;

  // --- state ---
  const std::string& path() const { return path_; }
  bool read_write() const { return read_write_; }
  const MetaFile& meta() const { return meta_; }
  MetaFile& meta_mut() { return meta_; }
  const DistributionFile& data() const { return data_; }
  const DistIndex& index() const { return index_; }
  const SnapshotStore& snapshots() const { return snapshots_; }
  RawLog* raw_log() { return raw_log_.get(); }

 private:
  Database();
  void rebuild_lookups();
  // ensure_distribution with the index text built once, in `text_buffer_`.
  Result<std::uint64_t> ensure_in_buffer(std::string_view variable, const core::DimensionKey& key);

  std::string path_;
  MetaFile meta_;
  DistributionFile data_;
  DistIndex index_;
  SnapshotStore snapshots_;
  std::unique_ptr<RawLog> raw_log_;
  std::unique_ptr<DatabaseLock> lock_;
  bool read_write_ = false;

  std::unordered_map<std::uint64_t, std::size_t> position_by_id_;
  std::unordered_map<std::string, std::vector<std::size_t>> positions_by_variable_;
  // Exact (ordered pair, dimension key) of a joint object -> position of the first such object.
  std::unordered_map<std::string, std::size_t> joint_position_by_key_;
  // Scratch for index texts, reused so the update paths do not allocate one per call.
  std::string text_buffer_;
};

}  // namespace vorn::storage
