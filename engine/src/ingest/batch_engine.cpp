#include "ingest/batch_engine.h"

#include <tbb/blocked_range.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <map>

#include "core/distribution.h"
#include "core/numeric.h"
#include "ingest/parallel_for.h"
#include "storage/raw_log.h"

namespace vorn::ingest {
namespace {

// Count arrays up to this many slots are dense; larger ones (many bins or categories) fall back
// to a hash map, so a batch never holds much more per key than the key's own distribution.
constexpr std::size_t kDenseSlotLimit = 256;

// Position of `text` in the variable's list (its first one when listed twice), or kNoDelta.
std::uint64_t find_category(const ResolvePlan::Variable& v, std::string_view text) {
  const std::uint32_t id = v.labels.find(text);
  return id == KeyIndex::kMissing ? kNoDelta : v.label_positions[id];
}

std::uint64_t line_count(std::span<const ChunkResult> chunks) {
  std::uint64_t lines = 0;
  for (const ChunkResult& c : chunks) lines += c.payload_ends.size();
  return lines;
}

// Whether every chunk holds whole lines with the ids its rows get, the first row's `first_id`.
bool lines_hold_ids(std::span<const ChunkResult> chunks, std::uint64_t first_id) {
  std::uint64_t id = first_id;
  for (const ChunkResult& c : chunks) {
    if (!c.whole_lines || c.first_line_id != id) return false;
    id += c.payload_ends.size();
  }
  return true;
}

}  // namespace

ResolvePlan::ResolvePlan(const core::Schema& schema) {
  for (const auto& def : schema.variables) {
    Variable v;
    v.name = def.name;
    if (const auto* c = std::get_if<core::Continuous>(&def.var_type)) {
      v.continuous = true;
      v.histogram = *c;
      v.slots = c->bins;
      v.lo = c->range ? c->range->first : 0.0;
      v.hi = c->range ? c->range->second : 1.0;
      v.width = (v.hi - v.lo) / static_cast<double>(c->bins);
      v.bin_count = static_cast<double>(c->bins);
      v.binned = c->bins != 0 && v.width > 0.0;  // false for a NaN width too
    } else {
      const auto& cat = std::get<core::Categorical>(def.var_type);
      v.categories = cat.categories;
      // A label listed twice counts at its first position.
      for (std::size_t i = 0; i < cat.categories.size(); ++i) {
        if (v.labels.find(cat.categories[i]) == KeyIndex::kMissing) {
          v.labels.insert(cat.categories[i]);
          v.label_positions.push_back(i);
        }
      }
      v.allow_unknown = cat.allow_unknown;
      v.slots = cat.categories.size() + 1;
    }
    variables.push_back(std::move(v));
  }
  for (const auto& def : schema.dimensions) {
    dimensions.push_back(Dimension{def.name, parse_granularity(def.granularity)});
  }
  auto first_position = [&](const std::string& name) -> std::ptrdiff_t {
    for (std::size_t i = 0; i < schema.variables.size(); ++i) {
      if (schema.variables[i].name == name) return static_cast<std::ptrdiff_t>(i);
    }
    return -1;
  };
  for (const auto& [first, second] : schema.joints) {
    Joint j;
    j.first = first_position(first);
    j.second = first_position(second);
    if (j.first < 0 || j.second < 0) j.first = j.second = -1;
    j.swap = second < first;
    j.x = j.swap ? second : first;
    j.y = j.swap ? first : second;
    joints.push_back(std::move(j));
  }
}

std::uint64_t any_value_code(const ResolvePlan::Variable& v, const Cell& value, bool& clamped) {
  clamped = false;
  if (v.continuous) {
    const auto x = numeric_value(value);
    return x ? binned_code(v, *x, clamped) : kNoDelta;
  }
  // A null is a missing value, not an unknown label: it counts nowhere.
  if (value.kind == Cell::Kind::Null) return kNoDelta;
  std::string scratch;
  return label_code(v, label_text(value, scratch));
}

std::uint64_t joint_category(const ResolvePlan::Variable& v, const Cell& value) {
  if (value.kind == Cell::Kind::Null) return kNoDelta;
  std::string scratch;
  return find_category(v, label_text(value, scratch));
}

std::uint64_t joint_bin(const ResolvePlan::Variable& v, const Cell& value) {
  const auto x = numeric_value(value);
  return x ? bin_of(v, *x) : kNoDelta;
}

void joint_cell(const ResolvePlan::Variable& first, const Cell& a,
                const ResolvePlan::Variable& second, const Cell& b, bool swap, std::uint64_t& i,
                std::uint64_t& j) {
  std::uint64_t p, q;
  if (!first.continuous && !second.continuous) {
    p = joint_category(first, a);
    q = joint_category(second, b);
  } else if (first.continuous && second.continuous) {
    p = joint_bin(first, a);
    q = joint_bin(second, b);
  } else {
    // Mixed pairs are stored as one histogram per category: category first, bin second,
    // whichever variable was declared first, so no reordering applies.
    swap = false;
    if (first.continuous) {
      p = joint_category(second, b);
      q = joint_bin(first, a);
    } else {
      p = joint_category(first, a);
      q = joint_bin(second, b);
    }
  }
  if (p == kNoDelta || q == kNoDelta) {
    i = j = kNoDelta;
    return;
  }
  // The stored table has the byte-wise smaller name on its first axis.
  i = swap ? q : p;
  j = swap ? p : q;
}

void ChunkResult::clear() {
  whole_lines = false;
  first_line_id = 0;
  combos.clear();
  row_combo.clear();
  singles.clear();
  joint_cells.clear();
  payloads.clear();
  payload_ends.clear();
  clamped.clear();
  combo_index_.clear();
  // What `known` has may have grown since the values were looked up.
  for (LastValue& last : last_) last.valid = false;
}

void ChunkResult::clear_and_trim() {
  clear();
  constexpr std::size_t kKeepBytes = std::size_t{1} << 20;
  auto trim = [](std::string& s) {
    if (s.capacity() > kKeepBytes) std::string().swap(s);
  };
  trim(payloads);
  trim(key_);
  for (LastValue& last : last_) {
    trim(last.raw);
    trim(last.normalized);
  }
}

void ChunkResult::size_for(const ResolvePlan& plan) {
  const std::size_t n = plan.dimensions.size();
  last_.assign(n, LastValue{});
  row_values_.assign(n, {});
  row_ids_.assign(n, ComboTable::kMissing);
}

void ChunkResult::look_up_dimension(const ResolvePlan& plan, std::size_t i, std::string_view text,
                                    const TextKey& key) {
  LastValue& last = last_[i];
  last.valid = true;
  last.raw_key = key;
  if (key.size > TextKey::kExactBytes) last.raw.assign(text);
  last.normalized.clear();
  append_normalized(text, plan.dimensions[i].granularity, last.normalized);
  last.id = known != nullptr ? known->value_id(i, TextKey(last.normalized), last.normalized)
                             : ComboTable::kMissing;
}

std::uint32_t ChunkResult::intern_by_text() {
  // Not a known combination: every one known is held by its value numbers too.
  key_.clear();
  for (const std::string_view value : row_values_) append_encoded_dimension(value, key_);
  std::uint32_t id = combo_index_.find(key_);
  if (id == KeyIndex::kMissing) {
    id = combo_index_.insert(key_);
    combos.push_back(key_);
  }
  return kLocal | id;
}

std::uint32_t ComboTable::insert(const ResolvePlan& plan, std::string_view encoded) {
  if (const std::uint32_t id = ids_.find(encoded); id != kMissing) return id;
  dimensions_ = plan.dimensions.size();
  values_.resize(dimensions_);
  std::vector<std::pair<std::string, std::string>> pairs;
  std::size_t pos = 0;
  for (std::size_t i = 0; i < dimensions_; ++i) {
    std::uint32_t size;
    std::memcpy(&size, encoded.data() + pos, 4);
    pos += 4;
    const std::string_view value = encoded.substr(pos, size);
    pos += size;
    std::uint32_t value_id = values_[i].find(value);
    if (value_id == KeyIndex::kMissing) value_id = values_[i].insert(value);
    value_ids_.push_back(value_id);
    pairs.emplace_back(plan.dimensions[i].name, std::string(value));
  }
  keys_.push_back(core::dimension_key_from_pairs(std::move(pairs)));
  const std::uint32_t id = ids_.insert(encoded);
  place_ids(id);
  return id;
}

void ComboTable::place_ids(std::uint32_t id) {
  auto put = [this](std::uint32_t k) {
    const std::size_t mask = id_slots_.size() - 1;
    std::size_t i = ids_hash(value_ids_.data() + std::size_t{k} * dimensions_) >> id_shift_;
    while (id_slots_[i] != kMissing) i = (i + 1) & mask;
    id_slots_[i] = k;
  };
  // Combinations come one at a time, so doubling once keeps the table at most half full.
  if (2 * (std::size_t{id} + 1) > id_slots_.size()) {
    id_slots_.assign(std::max<std::size_t>(16, 2 * id_slots_.size()), kMissing);
    id_shift_ = 64 - std::countr_zero(id_slots_.size());
    for (std::uint32_t k = 0; k < id; ++k) put(k);
  }
  put(id);
}

Result<BatchStats> BatchApplier::apply(storage::Database& db, std::span<const ChunkResult> chunks) {
  return write(db, chunks, take(chunks));
}

BatchStats BatchApplier::take(std::span<const ChunkResult> chunks) {
  merge_combos(chunks);
  return count(chunks);
}

std::uint64_t BatchApplier::merge_combos(std::span<const ChunkResult> chunks) {
  to_global_.clear();
  to_global_begin_.clear();
  std::uint64_t resolved = 0;
  for (const ChunkResult& c : chunks) {
    to_global_begin_.push_back(to_global_.size());
    for (const std::string& encoded : c.combos) {
      to_global_.push_back(combos_.insert(plan_, encoded));
    }
    resolved +=
        c.row_combo.size() - static_cast<std::size_t>(std::count(
                                 c.row_combo.begin(), c.row_combo.end(), ChunkResult::kSkipped));
  }
  return resolved;
}

BatchStats BatchApplier::count(std::span<const ChunkResult> chunks) {
  ++batch_stamp_;
  touched_ = 0;
  BatchStats stats;
  for (std::size_t c = 0; c < chunks.size(); ++c) {
    accumulate(chunks[c], to_global_.data() + to_global_begin_[c], stats);
  }
  return stats;
}

Result<BatchStats> BatchApplier::write(storage::Database& db, std::span<const ChunkResult> chunks,
                                       BatchStats stats) {
  return write_batch(db, db.logs_raw() ? chunks : std::span<const ChunkResult>(), stats);
}

Result<BatchStats> BatchApplier::write_counts(storage::Database& db, BatchStats stats) {
  return write_batch(db, {}, stats);
}

Result<BatchApplier::PendingLines> BatchApplier::reserve_lines(
    storage::Database& db, std::span<const ChunkResult> chunks) {
  PendingLines pending;
  if (!db.logs_raw()) return pending;
  storage::WriteBatch lines;
  set_raw_lines(db, chunks, lines);
  VORN_ASSIGN_OR_RETURN(pending.log, db.reserve_raw_lines(lines));
  pending.blocks = std::move(lines.raw_line_blocks);
  return pending;
}

Status BatchApplier::PendingLines::write() const {
  return log == nullptr ? Status{} : log->append_rendered(blocks);
}

Result<BatchStats> BatchApplier::write_batch(storage::Database& db,
                                             std::span<const ChunkResult> line_chunks,
                                             BatchStats stats) {
  if (defer_finalize_) return write_deferred(db, line_chunks, stats);
  // Per-batch state is dropped however the batch ends.
  struct Reset {
    BatchApplier& self;
    ~Reset() { self.reset_batch(); }
  } reset{*this};
  fill_batch();
  if (!line_chunks.empty()) set_raw_lines(db, line_chunks, batch_);
  batch_.finalize = true;
  VORN_TRY(db.apply(batch_));
  for (const storage::WriteBatch::Counts& c : batch_.counts) position_of_[slot_key(c)] = c.position;
  stats.distributions_updated = batch_.counts.size();
  return stats;
}

Result<BatchStats> BatchApplier::write_deferred(storage::Database& db,
                                                std::span<const ChunkResult> line_chunks,
                                                BatchStats stats) {
  // The lines go out now, ahead of any count of theirs; the counts wait.
  VORN_TRY(stage_lines(db, line_chunks));
  stats.distributions_updated = touched_;
  // A map entry weighs about as much as this many dense ones.
  constexpr std::size_t kNodeEntries = 8;
  if (counts_.size() + kNodeEntries * staged_nodes_ > staged_limit_) VORN_TRY(apply_staged(db));
  return stats;
}

Status BatchApplier::apply_staged(storage::Database& db) {
  struct Reset {
    BatchApplier& self;
    ~Reset() { self.reset_batch(); }
  } reset{*this};
  PoolSideRunner beside;
  fill_batch(&beside);
  batch_.finalize = false;
  for (std::size_t i = 0; i < slots_.size(); ++i) batch_.counts[i].batches = slots_[i].batches;
  VORN_TRY(db.apply(batch_, &beside));
  if (batches_of_.size() < position_of_.size()) batches_of_.resize(position_of_.size(), 0);
  for (const storage::WriteBatch::Counts& c : batch_.counts) {
    const std::size_t key = slot_key(c);
    position_of_[key] = c.position;
    if (batches_of_[key] == 0) unfinalized_.push_back(key);
    batches_of_[key] += c.batches;
  }
  return {};
}

Status BatchApplier::finalize(storage::Database& db) {
  // The gathered counts and the finalising in one batch: first the staged keys, in the order
  // applying them on their own would create their distributions, each finalised with the
  // batches it gathered earlier too, then the keys only earlier applies touched.
  struct Reset {
    BatchApplier& self;
    ~Reset() {
      for (const std::size_t key : self.unfinalized_) self.batches_of_[key] = 0;
      self.unfinalized_.clear();
      self.reset_batch();
      self.batch_.counts.clear();
    }
  } reset{*this};
  PoolSideRunner beside;
  fill_batch(&beside);
  if (batches_of_.size() < position_of_.size()) batches_of_.resize(position_of_.size(), 0);
  for (std::size_t i = 0; i < slots_.size(); ++i) {
    batch_.counts[i].batches = slots_[i].batches + batches_of_[slot_key(batch_.counts[i])];
  }
  const std::size_t nvars = plan_.variables.size();
  for (const std::size_t key : unfinalized_) {
    if (slot_of_[key] >= 0) continue;  // staged: counted above
    storage::WriteBatch::Counts& c = batch_.counts.emplace_back();
    c.variable = plan_.variables[key % nvars].name;
    c.key = &combos_.key(static_cast<std::uint32_t>(key / nvars));
    c.delta = core::CountDelta{};
    c.position = position_of_[key];
    c.batches = batches_of_[key];
  }
  batch_.finalize = true;
  VORN_TRY(db.apply(batch_, &beside));
  for (std::size_t i = 0; i < slots_.size(); ++i) {
    position_of_[slot_key(batch_.counts[i])] = batch_.counts[i].position;
  }
  return {};
}

void BatchApplier::set_raw_lines(const storage::Database& db, std::span<const ChunkResult> chunks,
                                 storage::WriteBatch& batch) {
  batch.raw_first_id = db.meta().next_raw_record_id;
  // Chunks that rendered whole lines with the ids they get are written as they stand.
  if (lines_hold_ids(chunks, batch.raw_first_id)) {
    for (const ChunkResult& c : chunks) batch.raw_line_blocks.push_back(c.payloads);
    batch.raw_line_count = line_count(chunks);
  } else {
    batch.raw_line_count = render_raw_lines(chunks, batch.raw_first_id, lines_);
    batch.raw_line_blocks.push_back(lines_);
  }
}

Result<BatchStats> BatchApplier::stage(storage::Database& db, std::span<ChunkResult> chunks) {
  const BatchStats stats = take(chunks);
  VORN_TRY(stage_lines(db, chunks));
  return stats;
}

Status BatchApplier::stage_lines(storage::Database& db, std::span<const ChunkResult> chunks) {
  if (!db.logs_raw()) return {};
  storage::WriteBatch lines;
  set_raw_lines(db, chunks, lines);
  return db.apply(lines);
}

Result<std::uint64_t> BatchApplier::commit(storage::Database& db) {
  struct Reset {
    BatchApplier& self;
    ~Reset() { self.discard(); }
  } reset{*this};
  fill_batch();
  VORN_TRY(db.apply(batch_));
  for (const storage::WriteBatch::Counts& c : batch_.counts) {
    position_of_[slot_key(c)] = c.position;
  }
  return static_cast<std::uint64_t>(batch_.counts.size());
}

void BatchApplier::discard() {
  reset_batch();
}

void BatchApplier::reset_batch() {
  for (const Slot& s : slots_) {
    slot_of_[static_cast<std::size_t>(s.combo) * plan_.variables.size() + s.variable] = -1;
  }
  slots_.clear();
  counts_.clear();
  sparse_.clear();
  staged_nodes_ = 0;
  joint_accs_.clear();
  joint_index_.clear();
  // The count entries stay, so their delta vectors keep their capacity for the next batch;
  // fill_batch sizes the list again.
  batch_.joints.clear();
  batch_.raw_records.clear();
  batch_.raw_line_blocks.clear();
  batch_.raw_line_count = 0;
}

std::size_t BatchApplier::slot_key(const storage::WriteBatch::Counts& c) const {
  const Slot& s = slots_[static_cast<std::size_t>(&c - batch_.counts.data())];
  return static_cast<std::size_t>(s.combo) * plan_.variables.size() + s.variable;
}

std::size_t BatchApplier::add_slot(std::uint32_t combo, std::size_t v) {
  const std::size_t at = static_cast<std::size_t>(combo) * plan_.variables.size() + v;
  slot_of_[at] = static_cast<std::int32_t>(slots_.size());
  Slot s;
  s.combo = combo;
  s.variable = static_cast<std::uint32_t>(v);
  const std::size_t width = plan_.variables[v].slots;
  if (width <= kDenseSlotLimit) {
    s.offset = counts_.size();
    counts_.resize(counts_.size() + width, 0);
  } else {
    s.sparse = sparse_.size();
    sparse_.emplace_back();
  }
  slots_.push_back(s);
  return slots_.size() - 1;
}

void BatchApplier::accumulate(const ChunkResult& c, const std::uint32_t* to_global,
                              BatchStats& stats) {
  const std::size_t nvars = plan_.variables.size();
  const std::size_t njoints = plan_.joints.size();
  clamped_.resize(nvars, 0);
  unknown_.resize(nvars, 0);
  for (std::size_t v = 0; v < c.clamped.size(); ++v) clamped_[v] += c.clamped[v];
  // Every combination has its row of slot entries from here on, so rows index it unchecked.
  const std::size_t keys = combos_.size() * nvars;
  if (slot_of_.size() < keys) slot_of_.resize(std::max(keys, slot_of_.size() * 2), -1);
  // Locals, reloaded only when a slot is added: every count stored may change any member as
  // far as the compiler knows, which would otherwise load them again for every value.
  const ResolvePlan::Variable* const vars = plan_.variables.data();
  std::uint64_t* const unknown = unknown_.data();
  Slot* slots = slots_.data();
  std::uint64_t* counts = counts_.data();
  const std::uint64_t stamp = batch_stamp_;
  std::uint64_t touched = 0, skipped = 0;
  std::size_t r = 0;  // resolved row within the chunk
  for (std::uint32_t local : c.row_combo) {
    if (local == ChunkResult::kSkipped) {
      ++skipped;
      continue;
    }
    const std::uint32_t g =
        local & ChunkResult::kLocal ? to_global[local & ~ChunkResult::kLocal] : local;
    const std::uint64_t* codes = c.singles.data() + r * nvars;
    const std::int32_t* slot_of = slot_of_.data() + static_cast<std::size_t>(g) * nvars;
    for (std::size_t v = 0; v < nvars; ++v) {
      std::uint64_t index = codes[v];
      if (index == kNoDelta) continue;
      const ResolvePlan::Variable& var = vars[v];
      if (index == kUnknownCategory) {
        ++unknown[v];
        index = var.categories.size();
      }
      std::size_t at;
      if (slot_of[v] >= 0) {
        at = static_cast<std::size_t>(slot_of[v]);
      } else {
        at = add_slot(g, v);
        slots = slots_.data();
        counts = counts_.data();
      }
      Slot& s = slots[at];
      if (s.stamp != stamp) {
        s.stamp = stamp;
        ++s.batches;
        ++touched;
      }
      if (s.sparse == SIZE_MAX) {
        if (index < var.slots) ++counts[s.offset + index];
      } else if (++sparse_[s.sparse][index] == 1) {
        ++staged_nodes_;
      }
    }
    const std::uint64_t* cells = c.joint_cells.data() + r * 2 * njoints;
    for (std::size_t k = 0; k < njoints; ++k) {
      if (cells[2 * k] == kNoDelta) continue;
      auto [it, inserted] = joint_index_.try_emplace({k, g}, joint_accs_.size());
      if (inserted) joint_accs_.push_back(JointAcc{k, g, {}});
      const auto [cell, added] =
          joint_accs_[it->second].cells.try_emplace({cells[2 * k], cells[2 * k + 1]}, 0);
      ++cell->second;
      staged_nodes_ += added;
    }
    ++r;
  }
  touched_ += touched;
  stats.skipped += skipped;
  stats.processed += r;
}

void BatchApplier::slot_delta(const Slot& s, core::CountDelta& delta,
                              std::vector<std::pair<std::uint64_t, std::uint64_t>>& scratch) {
  const ResolvePlan::Variable& var = plan_.variables[s.variable];
  // Counts in index order; for a categorical variable the last index is the unknown label.
  std::vector<std::pair<std::uint64_t, std::uint64_t>>* out;
  core::CategoricalDelta* cd = nullptr;
  if (var.continuous) {
    auto* hd = std::get_if<core::HistogramDelta>(&delta);
    if (hd == nullptr) hd = &delta.emplace<core::HistogramDelta>();
    hd->bins.clear();
    out = &hd->bins;
  } else {
    cd = std::get_if<core::CategoricalDelta>(&delta);
    if (cd == nullptr) cd = &delta.emplace<core::CategoricalDelta>();
    cd->categories.clear();
    cd->unknown = 0;
    out = &cd->categories;
  }
  auto add = [&](std::uint64_t index, std::uint64_t n) {
    if (cd != nullptr && index == var.categories.size()) {
      cd->unknown += n;
    } else {
      out->emplace_back(index, n);
    }
  };
  if (s.sparse == SIZE_MAX) {
    for (std::size_t i = 0; i < var.slots; ++i) {
      if (counts_[s.offset + i] != 0) add(i, counts_[s.offset + i]);
    }
  } else {
    scratch.assign(sparse_[s.sparse].begin(), sparse_[s.sparse].end());
    std::sort(scratch.begin(), scratch.end());
    for (const auto& [index, n] : scratch) add(index, n);
  }
}

void BatchApplier::fill_batch(storage::SideRunner* beside) {
  // Distributions in the order their keys first occurred, so ids do not depend on hashing.
  // Every slot is a distinct (variable, key): combination texts give keys one to one.
  const std::size_t nvars = plan_.variables.size();
  batch_.counts.resize(slots_.size());
  if (position_of_.size() < slot_of_.size()) position_of_.resize(slot_of_.size(), SIZE_MAX);
  auto fill = [&](std::size_t begin, std::size_t end,
                  std::vector<std::pair<std::uint64_t, std::uint64_t>>& scratch) {
    for (std::size_t i = begin; i < end; ++i) {
      const Slot& s = slots_[i];
      storage::WriteBatch::Counts& c = batch_.counts[i];
      c.variable = plan_.variables[s.variable].name;
      c.key = &combos_.key(s.combo);
      slot_delta(s, c.delta, scratch);
      c.position = position_of_[static_cast<std::size_t>(s.combo) * nvars + s.variable];
      c.batches = 1;
    }
  };
  // Each slot fills its own entry, so a large batch is filled half beside.
  constexpr std::size_t kSlotsToShare = 1024;
  const std::size_t half = slots_.size() / 2;
  if (beside != nullptr && slots_.size() >= kSlotsToShare) {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> side_scratch;
    auto side = [&] { fill(0, half, side_scratch); };
    storage::run_beside(
        side, [&] { fill(half, slots_.size(), sparse_counts_); }, beside);
  } else {
    fill(0, slots_.size(), sparse_counts_);
  }
  for (JointAcc& acc : joint_accs_) {
    const ResolvePlan::Joint& joint = plan_.joints[acc.joint];
    batch_.joints.push_back(
        storage::WriteBatch::Cells{joint.x, joint.y, &combos_.key(acc.combo),
                                   core::CellDelta(acc.cells.begin(), acc.cells.end())});
  }
}

namespace {

// The payload of the chunk's resolved row `i`, whose bytes start at `begin`; `begin` moves to
// the next row's.
std::string_view payload_of(const ChunkResult& chunk, std::size_t i, std::size_t& begin) {
  const std::size_t end = chunk.payload_ends[i];
  const std::string_view bytes = std::string_view(chunk.payloads).substr(begin, end - begin);
  begin = end;
  return chunk.whole_lines ? storage::RawLog::payload_of_line(bytes, chunk.first_line_id + i)
                           : bytes;
}

}  // namespace

std::uint64_t render_raw_lines(std::span<const ChunkResult> chunks, std::uint64_t first_id,
                               std::string& block) {
  // Each chunk's first id and first byte: ids by prefix sum, bytes sized per chunk on the
  // workers (a line's length depends on its id's digits) and then summed.
  const std::size_t n = chunks.size();
  std::vector<std::uint64_t> ids(n + 1, first_id);
  for (std::size_t c = 0; c < n; ++c) ids[c + 1] = ids[c] + chunks[c].payload_ends.size();
  std::vector<std::size_t> at(n + 1, 0);
  pool_parallel_for(
      tbb::blocked_range<std::size_t>(0, n, 1), [&](const tbb::blocked_range<std::size_t>& range) {
        for (std::size_t c = range.begin(); c != range.end(); ++c) {
          std::size_t bytes = 0, begin = 0;
          std::uint64_t id = ids[c];
          for (std::size_t i = 0; i < chunks[c].payload_ends.size(); ++i) {
            bytes += storage::RawLog::line_bytes(id++, payload_of(chunks[c], i, begin).size());
          }
          at[c + 1] = bytes;
        }
      });
  for (std::size_t c = 0; c < n; ++c) at[c + 1] += at[c];
  // Written once, by the workers, without zeroing first. The length returned is the one asked
  // for: g++ 12 passes the grown capacity as the size.
  block.resize_and_overwrite(at[n], [&](char* out, std::size_t) {
    pool_parallel_for(tbb::blocked_range<std::size_t>(0, n, 1),
                      [&](const tbb::blocked_range<std::size_t>& range) {
                        for (std::size_t c = range.begin(); c != range.end(); ++c) {
                          const ChunkResult& chunk = chunks[c];
                          char* line = out + at[c];
                          std::size_t begin = 0;
                          std::uint64_t id = ids[c];
                          for (std::size_t i = 0; i < chunk.payload_ends.size(); ++i) {
                            line = storage::RawLog::write_line(line, id++,
                                                               payload_of(chunk, i, begin));
                          }
                        }
                      });
    return at[n];
  });
  return ids[n] - first_id;
}

void resolve_in_chunks(std::size_t count, std::vector<ChunkResult>& chunks, const ComboTable* known,
                       const std::function<void(ChunkResult&, std::size_t, std::size_t)>& fill) {
  const std::size_t n = (count + kChunkRows - 1) / kChunkRows;
  if (chunks.size() < n) chunks.resize(n);
  chunks.resize(n);
  pool_parallel_for(tbb::blocked_range<std::size_t>(0, n, 1),
                    [&](const tbb::blocked_range<std::size_t>& range) {
                      for (std::size_t c = range.begin(); c != range.end(); ++c) {
                        // A chunk grown far past a usual one by a long value gives its
                        // buffers back here rather than keeping them for every later batch.
                        chunks[c].clear_and_trim();
                        chunks[c].known = known;
                        const std::size_t begin = c * kChunkRows;
                        fill(chunks[c], begin, std::min(count, begin + kChunkRows));
                      }
                    });
}

}  // namespace vorn::ingest
