#include "storage/database.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <new>
#include <system_error>
#include <vector>

#include "storage/file_format.h"
#include "storage/file_system.h"
#include "storage/lock.h"
#include "storage/parallel.h"
#include "storage/raw_log.h"

namespace vorn::storage {
namespace {

constexpr const char* kReadOnly = "database opened in read-only mode";

std::string join(const std::string& dir, const char* name) {
  return (std::filesystem::path(dir) / name).string();
}

bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

Status create_directories(const std::string& dir, const std::string& context) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return fail(Error::from_errno(context + dir, ec.value()));
  return {};
}

// An unambiguous text for a joint lookup: every part carries its length, so different
// (pair, key) combinations never share a text even when names contain separators.
std::string joint_lookup_key(std::string_view x, std::string_view y,
                             const core::DimensionKey& key) {
  std::string out;
  auto add = [&out](std::string_view s) {
    const std::uint64_t n = s.size();
    out.append(reinterpret_cast<const char*>(&n), sizeof n);
    out.append(s);
  };
  add(x);
  add(y);
  for (const auto& [name, value] : key) {
    add(name);
    add(value);
  }
  return out;
}

std::pair<std::string_view, std::string_view> ordered(std::string_view a, std::string_view b) {
  return b < a ? std::pair{b, a} : std::pair{a, b};
}

// A crash between the writes of distributions.edb and dist_index.edb leaves an index lacking
// the objects created since the previous flush, the newest of which is the last in the list.
// Trusting such an index would create a second object for an existing key.
bool index_is_current(const DistIndex& index,
                      const std::vector<core::DistributionObject>& distributions) {
  if (index.by_key.size() > distributions.size()) return false;
  if (distributions.empty()) return true;
  const auto& newest = distributions.back();
  return index.get(newest.variable, newest.dimension_key) == newest.id;
}

// Gives every categorical distribution its variable's own label list when the labels are equal,
// so a variable's labels are held once however many distributions it has. Lists are compared
// once per distinct list read from the file, not once per distribution.
void share_schema_labels(const core::Schema& schema,
                         std::vector<core::DistributionObject>& distributions) {
  std::unordered_map<const void*, core::Labels> canonical;  // list read -> list to hold
  for (core::DistributionObject& d : distributions) {
    auto* counts = std::get_if<core::CategoryCounts>(&d.repr);
    if (counts == nullptr || counts->categories.empty()) continue;
    auto [it, added] = canonical.try_emplace(counts->categories.identity(), counts->categories);
    if (added) {
      const core::VariableDefinition* def = schema.find_variable(d.variable);
      const auto* cat = def ? std::get_if<core::Categorical>(&def->var_type) : nullptr;
      if (cat != nullptr && cat->categories == counts->categories) it->second = cat->categories;
    }
    counts->categories = it->second;
  }
}

// Adds another object's counts bin by bin, as applying its nonzero counts as a delta would: a
// bin past the end of `into` still counts in the total, an object of the other kind adds nothing.
void add_repr_counts(core::DistributionRepr& into, const core::DistributionRepr& from) {
  const auto add = [](std::vector<std::uint64_t>& counts, std::uint64_t& total,
                      const std::vector<std::uint64_t>& more) {
    const std::size_t common = std::min(counts.size(), more.size());
    for (std::size_t i = 0; i < common; ++i) counts[i] += more[i];
    for (const std::uint64_t c : more) total += c;
  };
  if (auto* h = std::get_if<core::Histogram>(&into)) {
    if (const auto* more = std::get_if<core::Histogram>(&from)) {
      add(h->bin_counts, h->total_count, more->bin_counts);
    }
    return;
  }
  auto& c = std::get<core::CategoryCounts>(into);
  if (const auto* more = std::get_if<core::CategoryCounts>(&from)) {
    add(c.counts, c.total_count, more->counts);
    c.unknown_count += more->unknown_count;
    c.total_count += more->unknown_count;
  }
}

}  // namespace

Database::Database() : dimension_values_(std::make_unique<DimensionValues>()) {}
Database::Database(Database&&) noexcept = default;
Database& Database::operator=(Database&&) noexcept = default;
Database::~Database() = default;

Result<Database> Database::create_with_options(const std::string& path, bool raw_log_enabled) {
  VORN_TRY(create_directories(path, "create db dir "));
  if (raw_log_enabled) VORN_TRY(create_directories(join(path, "raw"), "create raw dir "));
  MetaFile meta;
  meta.raw_log_enabled = raw_log_enabled;
  // The missing files are created together: one commit of the file system for all of them.
  std::vector<std::pair<std::string, std::string>> missing;  // path, container
  auto add_if_missing = [&](const char* name, const auto& record) -> Status {
    std::string file = join(path, name);
    VORN_ASSIGN_OR_RETURN(std::optional<std::string> bytes, container_if_missing(file, record));
    if (bytes) missing.emplace_back(std::move(file), std::move(*bytes));
    return {};
  };
  VORN_TRY(add_if_missing("meta.edb", meta));
  VORN_TRY(add_if_missing("distributions.edb", DistributionFile{}));
  VORN_TRY(add_if_missing("dist_index.edb", DistIndex{}));
  VORN_TRY(add_if_missing("snapshots.edb", SnapshotStore{}));
  std::vector<FileWrite> writes;
  for (const auto& [file, bytes] : missing) writes.push_back({file, bytes});
  VORN_TRY(create_files_atomic(writes));
  return open(path, true);
}

Result<Database> Database::open(const std::string& path, bool read_write) {
  if (!exists(path)) return fail(ErrorCode::NotFound, "database path does not exist: " + path);
  Database db;
  db.path_ = path;
  db.read_write_ = read_write;
  if (read_write) {
    // Held by `db` from here on, so every failure below releases it.
    VORN_ASSIGN_OR_RETURN(DatabaseLock lock, DatabaseLock::acquire(join(path, "lock.edb")));
    db.lock_ = std::make_unique<DatabaseLock>(std::move(lock));
    // Files of writes whose process died before the rename; the lock makes them ours to remove.
    remove_leftover_temporaries(
        path, {"meta.edb", "distributions.edb", "dist_index.edb", "snapshots.edb"});
    remove_leftover_temporaries(join(path, "raw"), {"log_000001.committed"});
  }
  VORN_ASSIGN_OR_RETURN(db.meta_, read_file<MetaFile>(join(path, "meta.edb")));

  // The index and the snapshots are read beside the distributions. Either one missing or
  // unreadable is repaired below rather than failing the open.
  const std::string index_path = join(path, "dist_index.edb");
  const std::string snapshots_path = join(path, "snapshots.edb");
  std::optional<Result<DistIndex>> stored_index;
  std::optional<Result<SnapshotStore>> stored_snapshots;
  auto read_side_files = [&] {
    if (exists(index_path)) stored_index = read_file<DistIndex>(index_path);
    if (exists(snapshots_path)) stored_snapshots = read_file<SnapshotStore>(snapshots_path);
  };
  const std::string data_path = join(path, "distributions.edb");
  Result<DistributionFile> data = fail("not read");
  run_beside(read_side_files, [&] {
    data = read_write ? read_file<DistributionFile>(data_path)
                      : read_file_mmap<DistributionFile>(data_path);
  });
  if (!data) return fail(std::move(data).error());
  db.data_ = std::move(*data);
  share_schema_labels(db.meta_.schema, db.data_.distributions);

  if (stored_index && *stored_index && index_is_current(**stored_index, db.data_.distributions)) {
    db.index_ = std::move(**stored_index);
  } else {
    db.index_ = rebuild_index(db.data_.distributions);
  }
  if (stored_snapshots && *stored_snapshots) db.snapshots_ = std::move(**stored_snapshots);

  if (db.meta_.raw_log_enabled) {
    VORN_ASSIGN_OR_RETURN(RawLog log, RawLog::open(join(path, "raw")));
    db.raw_log_ = std::make_unique<RawLog>(std::move(log));
    if (read_write) {
      VORN_ASSIGN_OR_RETURN(db.meta_.next_raw_record_id,
                            db.raw_log_->recover(db.meta_.next_raw_record_id));
    }
  }
  db.rebuild_lookups();
  return db;
}

Status Database::flush(SideRunner* beside) {
  if (!read_write_) return {};
  if (undo_pending_) {
    return fail(ErrorCode::Internal,
                "a failed change could not be undone in memory; reopen the database (its files "
                "hold the last flushed state)");
  }
  if (lock_ != nullptr) VORN_TRY(lock_->verify());
  // Closing after a flush, or flushing twice, would otherwise encode, compress and sync the same
  // bytes again.
  if (stored_ && stored_files_intact()) return {};
  // Encoding and compressing the other files overlaps with the largest one.
  Result<std::string> meta = fail("not encoded"), index = meta, snapshots = meta, data = meta;
  auto encode_small_files = [&] {
    meta = serialize_container(meta_);
    index = serialize_container(index_);
    snapshots = serialize_container(snapshots_);
  };
  run_beside(
      encode_small_files, [&] { data = serialize_container(data_); }, beside);
  for (Result<std::string>* bytes : {&meta, &data, &index, &snapshots}) {
    if (!*bytes) return fail(std::move(*bytes).error());
  }
  // The logged rows count as committed exactly when the counts they went into are stored: the
  // committed length is replaced with the container files, all of them or none, so a failed
  // flush leaves the directory as the last one did.
  std::vector<FileWrite> files = {{join(path_, "meta.edb"), *meta},
                                  {join(path_, "distributions.edb"), *data}};
  std::string committed;
  if (raw_log_ != nullptr) {
    VORN_ASSIGN_OR_RETURN(committed, raw_log_->commit_text());
    files.push_back({raw_log_->committed_path(), committed});
  }
  files.push_back({join(path_, "dist_index.edb"), *index});
  files.push_back({join(path_, "snapshots.edb"), *snapshots});
  VORN_TRY(write_files_atomic(
      files, [this]() -> Status { return raw_log_ != nullptr ? raw_log_->sync() : Status{}; }));
  stored_files_.clear();
  for (const FileWrite& file : files) {
    const std::optional<FileIdentity> identity = file_identity(file.path);
    if (!identity) return {};  // not known as written: the next flush writes again
    stored_files_.emplace_back(file.path, *identity);
  }
  stored_ = true;
  return {};
}

bool Database::stored_files_intact() const {
  return std::all_of(stored_files_.begin(), stored_files_.end(),
                     [](const auto& file) { return file_identity(file.first) == file.second; });
}

const std::string* Database::raw_log_segment() const {
  return raw_log_ == nullptr ? nullptr : &raw_log_->segment_path();
}

std::uint64_t Database::raw_log_bytes() const {
  if (raw_log_ == nullptr) return 0;
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(raw_log_->segment_path(), ec);
  return ec ? 0 : static_cast<std::uint64_t>(size);
}

Status Database::revert_to_stored(std::uint64_t raw_log_bytes) {
  if (!read_write_) return {};
  stored_ = false;
  // Until the stored state is back in memory, a flush would write the half-applied change.
  undo_pending_ = true;
  if (raw_log_ != nullptr) {
    std::error_code ec;
    std::filesystem::resize_file(raw_log_->segment_path(), raw_log_bytes, ec);
    if (ec)
      return fail(Error::from_errno("truncate raw log " + raw_log_->segment_path(), ec.value()));
  }
  // The failed change's memory goes first, so that reading the stored state back fits where
  // the change ran out of memory.
  data_ = DistributionFile{};
  index_ = DistIndex{};
  snapshots_ = SnapshotStore{};
  rebuild_lookups();
  try {
    // A read-only open reads the same files without the lock this database already holds.
    VORN_ASSIGN_OR_RETURN(Database stored, open(path_, false));
    meta_ = std::move(stored.meta_);
    data_ = std::move(stored.data_);
    index_ = std::move(stored.index_);
    snapshots_ = std::move(stored.snapshots_);
    rebuild_lookups();
  } catch (const std::bad_alloc&) {
    return fail(Error::from_errno("read the stored state back", ENOMEM));
  }
  undo_pending_ = false;
  return {};
}

DatabaseStats Database::stats() const {
  DatabaseStats s;
  s.distributions = data_.distributions.size();
  for (const auto& d : data_.distributions) s.total_samples += d.sample_count;
  s.variables = meta_.schema.variables.size();
  s.dimensions = meta_.schema.dimensions.size();
  return s;
}

void Database::rebuild_lookups() {
  irregular_position_by_id_.clear();
  positions_by_variable_.clear();
  joint_position_by_key_.clear();
  dimension_values_ = std::make_unique<DimensionValues>();
  for (std::size_t i = 0; i < data_.distributions.size(); ++i) {
    const auto& d = data_.distributions[i];
    note_position(d.id, i);
    auto it = positions_by_variable_.find(std::string_view(d.variable));
    if (it == positions_by_variable_.end())
      it = positions_by_variable_.try_emplace(d.variable).first;
    it->second.push_back(i);
  }
  for (std::size_t i = 0; i < data_.joints.size(); ++i) {
    const auto& j = data_.joints[i];
    joint_position_by_key_.try_emplace(
        joint_lookup_key(j.variables.first, j.variables.second, j.dimension_key), i);
  }
}

// --- registry ---------------------------------------------------------------------------------

Status Database::define_variable(core::VariableDefinition def) {
  if (!read_write_) return fail(ErrorCode::ReadOnly, kReadOnly);
  stored_ = false;
  if (auto r = meta_.schema.define_variable(std::move(def)); !r) {
    return fail(ErrorCode::Schema, r.error().display());
  }
  return {};
}

Status Database::define_dimension(core::DimensionDefinition def) {
  if (!read_write_) return fail(ErrorCode::ReadOnly, kReadOnly);
  stored_ = false;
  if (auto r = meta_.schema.define_dimension(std::move(def)); !r) {
    return fail(ErrorCode::Schema, r.error().display());
  }
  return {};
}

Status Database::define_joint(const std::string& a, const std::string& b) {
  if (!read_write_) return fail(ErrorCode::ReadOnly, kReadOnly);
  stored_ = false;
  if (auto r = meta_.schema.define_joint(a, b); !r) {
    return fail(ErrorCode::Schema, r.error().display());
  }
  return {};
}

Result<std::uint64_t> Database::ensure_distribution(std::string_view variable,
                                                    const core::DimensionKey& key) {
  text_buffer_.clear();
  append_index_text(variable, key, text_buffer_);
  if (const auto it = index_.by_key.find(text_buffer_); it != index_.by_key.end()) {
    return it->second;
  }
  VORN_ASSIGN_OR_RETURN(const core::VariableDefinition* def, definition_of(variable));
  // The variables of one key are created one after the other: they share its copy.
  if (!(last_key_ == key)) last_key_ = core::SharedDimensionKey(key);
  const std::uint64_t id = data_.distributions[append_distribution(variable, *def, last_key_)].id;
  index_.by_key.insert_or_assign(text_buffer_, id);
  return id;
}

Result<const core::VariableDefinition*> Database::definition_of(std::string_view variable) const {
  const core::VariableDefinition* def = meta_.schema.find_variable(variable);
  if (def == nullptr) {
    return fail(ErrorCode::NotFound, "unknown variable '" + std::string(variable) + "'");
  }
  return def;
}

std::size_t Database::append_distribution(std::string_view variable,
                                          const core::VariableDefinition& def,
                                          const core::SharedDimensionKey& key) {
  stored_ = false;
  const std::uint64_t id = meta_.next_distribution_id++;
  const std::size_t position = data_.distributions.size();
  data_.distributions.push_back(core::DistributionObject::make(id, std::string(variable), key,
                                                               core::repr_from_variable(def)));
  note_position(id, position);
  auto it = positions_by_variable_.find(variable);
  if (it == positions_by_variable_.end()) {
    it = positions_by_variable_.try_emplace(std::string(variable)).first;
  }
  it->second.push_back(position);
  return position;
}

Result<std::size_t> Database::distribution_position(std::size_t hint, std::string_view variable,
                                                    const core::DimensionKey& key) {
  // Objects are only ever appended, so a position once found keeps its object.
  if (hint < data_.distributions.size()) {
    const core::DistributionObject& d = data_.distributions[hint];
    if (d.variable == variable && d.dimension_key == key) return hint;
  }
  VORN_ASSIGN_OR_RETURN(const std::uint64_t id, ensure_distribution(variable, key));
  const std::optional<std::size_t> position = position_of_id(id);
  if (!position)
    return fail(ErrorCode::NotFound, "distribution id '" + std::to_string(id) + "' not found");
  return *position;
}

Result<core::JointDistributionObject*> Database::ensure_joint_distribution(
    std::string_view a, std::string_view b, const core::DimensionKey& key) {
  const auto [x, y] = ordered(a, b);
  std::string lookup = joint_lookup_key(x, y, key);
  if (const auto it = joint_position_by_key_.find(lookup); it != joint_position_by_key_.end()) {
    return &data_.joints[it->second];
  }
  const core::VariableDefinition* xdef = meta_.schema.find_variable(x);
  const core::VariableDefinition* ydef = meta_.schema.find_variable(y);
  if (xdef == nullptr || ydef == nullptr) {
    return fail(ErrorCode::NotFound, "joint variables not found in schema");
  }
  stored_ = false;
  core::JointDistributionObject joint;
  joint.id = meta_.next_joint_id++;
  joint.variables = {std::string(x), std::string(y)};
  joint.dimension_key = key;
  joint.repr = core::joint_repr_from_variables(*xdef, *ydef);
  joint.sample_count = 0;
  joint.last_updated = core::now_unix_seconds();
  joint.version = 1;
  joint_position_by_key_.try_emplace(std::move(lookup), data_.joints.size());
  data_.joints.push_back(std::move(joint));
  return &data_.joints.back();
}

Status Database::append_raw_records(std::span<const std::string_view> payloads) {
  if (payloads.empty() || !logs_raw()) return {};
  VORN_TRY(raw_log_->append_lines(meta_.next_raw_record_id, payloads));
  meta_.next_raw_record_id += payloads.size();
  return {};
}

Status Database::check_raw_line_ids(const WriteBatch& batch) const {
  // The ids are in the rendered bytes: lines rendered against another next id would repeat
  // or skip ids.
  if (batch.raw_first_id != meta_.next_raw_record_id) {
    return fail(ErrorCode::Internal, "raw lines rendered from record id " +
                                         std::to_string(batch.raw_first_id) + ", next is " +
                                         std::to_string(meta_.next_raw_record_id));
  }
  return {};
}

Status Database::append_raw_lines(const WriteBatch& batch) {
  if (batch.raw_line_count == 0 || !logs_raw()) return {};
  VORN_TRY(check_raw_line_ids(batch));
  VORN_TRY(raw_log_->append_rendered(batch.raw_line_blocks));
  meta_.next_raw_record_id += batch.raw_line_count;
  return {};
}

Result<RawLog*> Database::reserve_raw_lines(const WriteBatch& lines) {
  if (lines.raw_line_count == 0 || !logs_raw()) return nullptr;
  if (!read_write_) return fail(ErrorCode::ReadOnly, kReadOnly);
  VORN_TRY(check_raw_line_ids(lines));
  stored_ = false;
  meta_.next_raw_record_id += lines.raw_line_count;
  return raw_log_.get();
}

Status Database::apply(WriteBatch& batch, SideRunner* beside) {
  if (batch.empty()) return {};
  if (!read_write_) return fail(ErrorCode::ReadOnly, kReadOnly);
  stored_ = false;
  // Raw records go out before any count changes.
  VORN_TRY(append_raw_lines(batch));
  VORN_TRY(append_raw_records(batch.raw_records));
  // Every object first, as the batch names them (creating is serial: ids and the index follow
  // the batch's order), then the counts, which touch one distribution each.
  std::span<WriteBatch::Counts> counts = batch.counts;
  Status found;
  for (std::size_t i = 0; i < counts.size(); ++i) {
    auto position = distribution_position(counts[i].position, counts[i].variable, *counts[i].key);
    if (!position) {
      // The counts before the failed one are added, as when each was added once found.
      counts = counts.first(i);
      found = fail(std::move(position).error());
      break;
    }
    counts[i].position = *position;
  }
  for (const WriteBatch::Cells& j : batch.joints) {
    if (!found) break;
    auto joint = ensure_joint_distribution(j.a, j.b, *j.key);
    if (!joint) {
      found = fail(std::move(joint).error());
      break;
    }
    (*joint)->apply_cells(j.cells);
  }
  // A failed batch adds what it found but finalises nothing.
  const bool finalize = batch.finalize && found;
  const std::uint64_t now = finalize ? core::now_unix_seconds() : 0;
  auto update = [&](std::span<const WriteBatch::Counts> part) {
    for (const WriteBatch::Counts& c : part) {
      core::DistributionObject& d = data_.distributions[c.position];
      d.apply_delta(c.delta);
      if (finalize) d.finalize(now, c.batches);
    }
  };
  // Half each way only when no two counts share a distribution: its two halves would race.
  constexpr std::size_t kCountsToShare = 1024;
  if (beside != nullptr && counts.size() >= kCountsToShare && distinct_positions(counts)) {
    const std::span<const WriteBatch::Counts> first = counts.first(counts.size() / 2);
    auto side = [&] { update(first); };
    run_beside(
        side, [&] { update(counts.subspan(first.size())); }, beside);
  } else {
    update(counts);
  }
  return found;
}

bool Database::distinct_positions(std::span<const WriteBatch::Counts> counts) const {
  std::vector<bool> seen(data_.distributions.size(), false);
  for (const WriteBatch::Counts& c : counts) {
    if (seen[c.position]) return false;
    seen[c.position] = true;
  }
  return true;
}

Status Database::add_counts(std::span<const core::DistributionObject> objects) {
  if (objects.empty()) return {};
  if (!read_write_) return fail(ErrorCode::ReadOnly, kReadOnly);
  stored_ = false;
  // Positions of the keys already here first, so the list grows by one reservation.
  std::vector<std::size_t> positions(objects.size(), WriteBatch::kUnknownPosition);
  // Index texts of the keys not found, in object order, for the second pass to insert.
  std::vector<std::string> missing;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    text_buffer_.clear();
    append_index_text(objects[i].variable, objects[i].dimension_key, text_buffer_);
    const auto it = index_.by_key.find(text_buffer_);
    if (it == index_.by_key.end()) {
      missing.push_back(text_buffer_);
      continue;
    }
    const std::optional<std::size_t> position = position_of_id(it->second);
    if (!position) {
      return fail(ErrorCode::NotFound,
                  "distribution id '" + std::to_string(it->second) + "' not found");
    }
    positions[i] = *position;
  }
  data_.distributions.reserve(data_.distributions.size() + missing.size());
  std::vector<bool> touched(data_.distributions.size() + missing.size(), false);
  std::size_t next_missing = 0;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    const core::DistributionObject& from = objects[i];
    std::size_t position = positions[i];
    if (position == WriteBatch::kUnknownPosition) {
      VORN_ASSIGN_OR_RETURN(const core::VariableDefinition* def, definition_of(from.variable));
      // An earlier object of the same key may have created it during this call.
      const auto [it, added] =
          index_.by_key.try_emplace(std::move(missing[next_missing++]), meta_.next_distribution_id);
      if (added) {
        // The key is immutable, so the new distribution holds the other's copy of it.
        position = append_distribution(from.variable, *def, from.dimension_key);
      } else {
        VORN_ASSIGN_OR_RETURN(position,
                              distribution_position(position, from.variable, from.dimension_key));
      }
    }
    add_repr_counts(data_.distributions[position].repr, from.repr);
    touched[position] = true;
  }
  const std::uint64_t now = core::now_unix_seconds();
  for (std::size_t p = 0; p < touched.size(); ++p) {
    if (touched[p]) data_.distributions[p].finalize(now);
  }
  return {};
}

const core::JointDistributionObject* Database::get_joint_distribution(
    std::string_view a, std::string_view b, const core::DimensionKey& key) const {
  const auto [x, y] = ordered(a, b);
  const auto it = joint_position_by_key_.find(joint_lookup_key(x, y, key));
  return it == joint_position_by_key_.end() ? nullptr : &data_.joints[it->second];
}

const core::DistributionObject* Database::find_distribution_by_reference(
    std::string_view variable, const std::unordered_map<std::string, std::string>& dims) const {
  for (std::size_t position : positions_of_variable(variable)) {
    const auto& d = data_.distributions[position];
    bool all = true;
    for (const auto& [name, value] : dims) {
      const auto it = d.dimension_key.find(name);
      if (it == d.dimension_key.end() || it->second != value) {
        all = false;
        break;
      }
    }
    if (all) return &d;
  }
  return nullptr;
}

const std::set<std::string>& Database::dimension_values(std::string_view dimension) const {
  return dimension_values_->of(dimension, data_.distributions);
}

const core::DistributionObject* Database::distribution_by_id(std::uint64_t id) const {
  const std::optional<std::size_t> position = position_of_id(id);
  return position ? &data_.distributions[*position] : nullptr;
}

std::optional<std::size_t> Database::position_of_id(std::uint64_t id) const {
  if (const auto it = irregular_position_by_id_.find(id); it != irregular_position_by_id_.end()) {
    return it->second;
  }
  if (id != 0 && id - 1 < data_.distributions.size() && data_.distributions[id - 1].id == id) {
    return static_cast<std::size_t>(id - 1);
  }
  return std::nullopt;
}

void Database::note_position(std::uint64_t id, std::size_t position) {
  if (id != 0 && id - 1 == position) return;
  // An earlier object with this id stays the one found: either already irregular, or on the line.
  if (id != 0 && id - 1 < position && data_.distributions[id - 1].id == id) return;
  irregular_position_by_id_.try_emplace(id, position);
}

std::span<const std::size_t> Database::positions_of_variable(std::string_view variable) const {
  const auto it = positions_by_variable_.find(variable);
  if (it == positions_by_variable_.end()) return {};
  return it->second;
}

}  // namespace vorn::storage
