// The machinery behind the batch updater, shared by the record path (rows already mapped) and
// the compact file path (rows still in the file buffer).
//
// Rows are resolved in fixed-size chunks on the worker pool. Each chunk interns the dimension
// combinations it meets and keeps, per resolved row, one code per variable and per joint pair
// and (when logging) the rendered raw-log payload. The calling thread then merges the chunks in
// input order into per-key count arrays and applies them, so nothing depends on how many workers
// ran or how the chunks were scheduled.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "core/dimension_key.h"
#include "core/numeric.h"
#include "core/schema.h"
#include "ingest/cell.h"
#include "ingest/date_normalizer.h"
#include "ingest/text_index.h"
#include "storage/database.h"
#include "storage/raw_log.h"
#include "storage/write_batch.h"

namespace vorn::ingest {

struct BatchStats {
  std::uint64_t processed = 0;
  std::uint64_t skipped = 0;
  std::uint64_t distributions_updated = 0;
  friend bool operator==(const BatchStats&, const BatchStats&) = default;
};

// Codes of one variable for one row.
inline constexpr std::uint64_t kNoDelta = UINT64_MAX;
inline constexpr std::uint64_t kUnknownCategory = UINT64_MAX - 1;

// The schema copy compiled for resolution.
struct ResolvePlan {
  struct Variable {
    std::string name;
    bool continuous = false;
    core::Continuous histogram;  // continuous variables
    // The histogram's range and bin width as core::bin_index computes them, once; `binned` is
    // false when no value has a bin (no bins, or no positive width).
    double lo = 0.0, hi = 1.0, width = 0.0;
    double bin_count = 0.0;  // the bins as a double, converted once
    bool binned = false;
    core::Labels categories;                   // categorical variables (the definition's own list)
    KeyIndex labels;                           // each distinct label once
    std::vector<std::size_t> label_positions;  // per id in `labels`: its first list position
    bool allow_unknown = false;
    // Slots a count array needs: bins, or categories plus one for unknown values.
    std::size_t slots = 0;
  };
  struct Dimension {
    std::string name;
    Granularity granularity = Granularity::None;
  };
  struct Joint {
    // Positions in `variables` of the first definitions of the two names; -1 when either name
    // has no definition (the pair is then never counted).
    std::ptrdiff_t first = -1, second = -1;
    // Names in byte-wise order, as the stored table keeps them, and whether the declared order
    // is the opposite one (coordinates are then swapped to address the stored table).
    std::string x, y;
    bool swap = false;
  };

  explicit ResolvePlan(const core::Schema& schema);

  std::vector<Variable> variables;
  std::vector<Dimension> dimensions;
  std::vector<Joint> joints;
};

// core::bin_index with the plan's width computed once; values inside the range skip the floor
// call (a cast truncates a non-negative value the same way). kNoDelta when the definition has
// no bin to count in.
inline std::uint64_t bin_of(const ResolvePlan::Variable& v, double x) {
  if (!v.binned) return kNoDelta;
  const double t = (x - v.lo) / v.width;
  if (t >= 0.0 && t < v.bin_count) return static_cast<std::uint64_t>(t);
  return core::clamp_to_bin(std::floor(t), v.histogram.bins);
}

// The bin of a continuous variable's value; `clamped` tells whether it fell outside the range
// and was counted in an edge bin.
inline std::uint64_t binned_code(const ResolvePlan::Variable& v, double x, bool& clamped) {
  const std::uint64_t bin = bin_of(v, x);
  // Negated so NaN, which lands in the first bin, counts as clamped too.
  clamped = bin != kNoDelta && !(x >= v.lo && x < v.hi);
  return bin;
}

// The code of a label of a categorical variable: its position in the list, else the unknown
// label's code when the definition allows one.
inline std::uint64_t label_code(const ResolvePlan::Variable& v, std::string_view label) {
  // The key built here keeps the whole lookup inline in a row's resolution.
  const std::uint32_t id = v.labels.find(TextKey(label), label);
  if (id != KeyIndex::kMissing) return v.label_positions[id];
  return v.allow_unknown ? kUnknownCategory : kNoDelta;
}

// single_code for the values it does not take itself.
std::uint64_t any_value_code(const ResolvePlan::Variable& v, const Cell& value, bool& clamped);

// Codes of one value (shared with the record path's reference resolution). `clamped` tells
// whether a continuous value fell outside the range and was counted in an edge bin.
inline std::uint64_t single_code(const ResolvePlan::Variable& v, const Cell& value, bool& clamped) {
  // A text, nearly every value of a CSV file, is a label or most often a short decimal; JSON
  // numbers come converted.
  double x;
  if (value.kind == Cell::Kind::String) {
    if (!v.continuous) {
      clamped = false;
      return label_code(v, value.text);
    }
    const auto parsed = parse_short_decimal(value.text);
    if (!parsed) return any_value_code(v, value, clamped);
    x = *parsed;
  } else if (v.continuous && value.kind == Cell::Kind::Double) {
    x = value.f64;
  } else if (v.continuous && value.kind == Cell::Kind::U64) {
    x = static_cast<double>(value.u64);
  } else {
    return any_value_code(v, value, clamped);
  }
  return binned_code(v, x, clamped);
}
inline std::uint64_t single_code(const ResolvePlan::Variable& v, const Cell& value) {
  bool clamped = false;
  return single_code(v, value, clamped);
}
// Category index of a JSON string in the list, or kNoDelta.
std::uint64_t joint_category(const ResolvePlan::Variable& v, const Cell& value);
// Bin of a numeric value, or kNoDelta.
std::uint64_t joint_bin(const ResolvePlan::Variable& v, const Cell& value);
// The cell of a joint pair for two values, (kNoDelta, kNoDelta) when the pair is left out.
void joint_cell(const ResolvePlan::Variable& first, const Cell& a,
                const ResolvePlan::Variable& second, const Cell& b, bool swap, std::uint64_t& i,
                std::uint64_t& j);

// Appends one normalised dimension value to a combination's encoding (see ComboTable).
inline void append_encoded_dimension(std::string_view normalized, std::string& encoded) {
  const auto size = static_cast<std::uint32_t>(normalized.size());
  char length[4];
  std::memcpy(length, &size, 4);
  encoded.append(length, 4);
  encoded.append(normalized);
}

// Dimension combinations met so far (encoded as length-prefixed normalised values in schema
// dimension order) with their keys. Workers only look up; the merge inserts. Besides its text,
// each combination is held as one small number per dimension (the value's position among that
// dimension's values met so far), so a row whose values are all known finds its combination by
// those numbers without building its text.
class ComboTable {
 public:
  static constexpr std::uint32_t kMissing = KeyIndex::kMissing;
  std::uint32_t insert(const ResolvePlan& plan, std::string_view encoded);
  const core::DimensionKey& key(std::uint32_t id) const { return keys_[id]; }
  std::size_t size() const { return keys_.size(); }

  // The number of normalised value `value` (of key `key`) of dimension `i`, or kMissing when
  // no combination held has it.
  std::uint32_t value_id(std::size_t i, const TextKey& key, std::string_view value) const {
    return i < values_.size() ? values_[i].find(key, value) : kMissing;
  }
  // The combination of the value numbers `ids` (one per dimension), or kMissing.
  std::uint32_t find_ids(const std::uint32_t* ids) const {
    if (id_slots_.empty()) return kMissing;
    const std::size_t mask = id_slots_.size() - 1;
    for (std::size_t i = ids_hash(ids) >> id_shift_;; i = (i + 1) & mask) {
      const std::uint32_t id = id_slots_[i];
      if (id == kMissing) return kMissing;
      if (same_ids(value_ids_.data() + std::size_t{id} * dimensions_, ids)) return id;
    }
  }

 private:
  KeyIndex ids_;
  std::vector<core::DimensionKey> keys_;
  std::size_t dimensions_ = 0;
  std::vector<KeyIndex> values_;          // per dimension
  std::vector<std::uint32_t> value_ids_;  // per combination: its value numbers
  std::vector<std::uint32_t> id_slots_;   // combinations by their value numbers, at most half full
  int id_shift_ = 64;                     // 64 - log2(id_slots_.size())

  std::size_t ids_hash(const std::uint32_t* ids) const {
    std::uint64_t h = 0x165667B19E3779F9u;
    for (std::size_t i = 0; i < dimensions_; ++i) h = (h ^ ids[i]) * 0x9E3779B97F4A7C15u;
    return h;
  }
  bool same_ids(const std::uint32_t* a, const std::uint32_t* b) const {
    for (std::size_t i = 0; i < dimensions_; ++i) {
      if (a[i] != b[i]) return false;
    }
    return true;
  }
  void place_ids(std::uint32_t id);
};

class ChunkResult {
 public:
  void clear();
  // Clears the chunk and gives back buffers grown far beyond a usual batch (a very long value),
  // so they are not kept through the rest of the run and its flush.
  void clear_and_trim();
  // Resolves one row and records the outcome. `dimension_text(i, text)` gives the text of
  // schema dimension i (false when the row lacks it), `variable_cell(i)` the value of schema
  // variable i (null when absent) and `payload(out)` appends the row's values as a compact JSON
  // object (members in byte-wise name order). A `payload` also callable as `payload(out, id)`
  // appends the row's whole raw-log line for record `id` that way, when the chunk holds lines.
  template <class DimensionText, class VariableCell, class Payload>
  void add(const ResolvePlan& plan, bool render_payload, DimensionText&& dimension_text,
           VariableCell&& variable_cell, Payload&& payload);

  static constexpr std::uint32_t kSkipped = UINT32_MAX;
  // Set in a row_combo entry that indexes `combos` rather than the known table.
  static constexpr std::uint32_t kLocal = 0x80000000u;

  const ComboTable* known = nullptr;       // read-only while the chunk is filled
  std::vector<std::string> combos;         // combinations not in `known`, first-seen order
  std::vector<std::uint32_t> row_combo;    // per input row: id in `known`, kLocal | index
                                           // into `combos`, or kSkipped
  std::vector<std::uint64_t> singles;      // per resolved row: one code per plan variable
  std::vector<std::uint64_t> joint_cells;  // per resolved row: (i, j) per plan joint
  std::string payloads;                    // rendered payloads, back to back
  std::vector<std::size_t> payload_ends;   // per resolved row
  // When set before rows are added, `payloads` holds each resolved row's whole raw-log line
  // instead, the i-th with id first_line_id + i: a batch whose ids turn out as expected writes
  // the chunks' bytes as they stand (see BatchApplier::write).
  bool whole_lines = false;
  std::uint64_t first_line_id = 0;
  std::vector<std::uint64_t> clamped;  // per plan variable (empty until a value is clamped)

 private:
  KeyIndex combo_index_;  // `combos` by their text
  std::string key_;
  // Per dimension, the last raw value met, its normalised form and its number in `known`
  // (kMissing when unknown there): values, dates above all, repeat row after row.
  struct LastValue {
    bool valid = false;
    TextKey raw_key;
    std::string raw;  // only when the key does not hold the whole text
    std::string normalized;
    std::uint32_t id = ComboTable::kMissing;
  };
  std::vector<LastValue> last_;
  // The row being added: per dimension its normalised value and its number in `known`.
  std::vector<std::string_view> row_values_;
  std::vector<std::uint32_t> row_ids_;

  // Sets dimension i of the row being added from its raw text; whether `known` has the value.
  bool resolve_dimension(const ResolvePlan& plan, std::size_t i, std::string_view text) {
    const TextKey key(text);
    std::uint32_t id;
    if (plan.dimensions[i].granularity == Granularity::None) {
      // The value as it stands: looked up straight away, as such values rarely repeat in a row.
      row_values_[i] = text;
      id = known != nullptr ? known->value_id(i, key, text) : ComboTable::kMissing;
    } else {
      LastValue& last = last_[i];
      if (!last.valid || !last.raw_key.equals(key, last.raw, text)) {
        look_up_dimension(plan, i, text, key);
      }
      row_values_[i] = last.normalized;
      id = last.id;
    }
    row_ids_[i] = id;
    return id != ComboTable::kMissing;
  }
  // Makes `text`, of key `key`, the last value of dimension i, which has a granularity.
  void look_up_dimension(const ResolvePlan& plan, std::size_t i, std::string_view text,
                         const TextKey& key);
  // Sizes the per-dimension state for `plan`.
  void size_for(const ResolvePlan& plan);
  bool sized_for(const ResolvePlan& plan) const { return last_.size() == plan.dimensions.size(); }
  // The row's combination: by its value numbers when `known` has every value, else by its text.
  // Inline, as nearly every row is of a known combination.
  std::uint32_t intern_combo(bool known_values) {
    if (known_values) {
      const std::uint32_t id = known->find_ids(row_ids_.data());
      if (id != ComboTable::kMissing) return id;
    }
    return intern_by_text();
  }
  // The row's combination by its text, added to `combos` when new.
  std::uint32_t intern_by_text();
};

template <class DimensionText, class VariableCell, class Payload>
void ChunkResult::add(const ResolvePlan& plan, bool render_payload, DimensionText&& dimension_text,
                      VariableCell&& variable_cell, Payload&& payload) {
  if (!sized_for(plan)) size_for(plan);
  // Counts and definitions in locals: as far as the compiler knows, every store below may
  // change the plan's vectors, whose sizes would then be worked out again on every turn.
  const std::size_t dimensions = plan.dimensions.size();
  const std::size_t variables = plan.variables.size();
  const ResolvePlan::Variable* const definitions = plan.variables.data();
  bool known_values = known != nullptr;
  for (std::size_t i = 0; i < dimensions; ++i) {
    std::string_view text;
    if (!dimension_text(i, text)) {
      row_combo.push_back(kSkipped);
      return;
    }
    known_values = resolve_dimension(plan, i, text) && known_values;
  }
  row_combo.push_back(intern_combo(known_values));
  const Cell* values[64];
  // The row's codes go in at once: a push per code would check the room and store the end each
  // time.
  std::uint64_t row_codes[64];
  std::vector<const Cell*> more;
  std::vector<std::uint64_t> more_codes;
  const Cell** cells = values;
  std::uint64_t* codes = row_codes;
  if (variables > 64) {
    more.resize(variables);
    more_codes.resize(variables);
    cells = more.data();
    codes = more_codes.data();
  }
  for (std::size_t i = 0; i < variables; ++i) {
    cells[i] = variable_cell(i);
    bool outside = false;
    codes[i] = cells[i] ? single_code(definitions[i], *cells[i], outside) : kNoDelta;
    if (outside) {
      clamped.resize(variables, 0);
      ++clamped[i];
    }
  }
  singles.insert(singles.end(), codes, codes + variables);
  for (const ResolvePlan::Joint& joint : plan.joints) {
    std::uint64_t i = kNoDelta, j = kNoDelta;
    if (joint.first >= 0) {
      const Cell* a = cells[joint.first];
      const Cell* b = cells[joint.second];
      if (a && b)
        joint_cell(plan.variables[joint.first], *a, plan.variables[joint.second], *b, joint.swap, i,
                   j);
    }
    joint_cells.push_back(i);
    joint_cells.push_back(j);
  }
  if (render_payload) {
    if (whole_lines) {
      const std::uint64_t id = first_line_id + payload_ends.size();
      if constexpr (std::is_invocable_v<Payload&, std::string&, std::uint64_t>) {
        payload(payloads, id);
      } else {
        payloads += storage::RawLog::kLineStart;
        payload(payloads);
        storage::RawLog::append_line_end(id, payloads);
      }
    } else {
      payload(payloads);
    }
    payload_ends.push_back(payloads.size());
  }
}

// Merges resolved chunks into the database. Keeps the dimension keys it has built across
// batches, so a file's many batches build each distinct key once.
class BatchApplier {
 public:
  explicit BatchApplier(const core::Schema& schema) : plan_(schema) {}
  const ResolvePlan& plan() const { return plan_; }
  const ComboTable* known_combos() const { return &combos_; }
  // Adds a combination, encoded as ComboTable keys are, to the known ones; its id.
  std::uint32_t add_combo(std::string_view encoded) { return combos_.insert(plan_, encoded); }

  // Accumulates the chunks' counts into one write batch and applies it.
  Result<BatchStats> apply(storage::Database& db, std::span<const ChunkResult> chunks);
  // The same in two steps: `take` merges the chunks' counts and new combinations, after which
  // the next chunks may be resolved against `known_combos()` while `write` applies the batch
  // (the chunks must stay unchanged until it returns).
  BatchStats take(std::span<const ChunkResult> chunks);
  // `take` in two steps, so the counts are merged while the next chunks resolve:
  // `merge_combos` adds the chunks' new combinations to `known_combos()` and returns the number
  // of rows they resolved; `count` then merges their counts and changes nothing a resolution
  // reads. The chunks must stay unchanged from one to the other.
  std::uint64_t merge_combos(std::span<const ChunkResult> chunks);
  BatchStats count(std::span<const ChunkResult> chunks);
  Result<BatchStats> write(storage::Database& db, std::span<const ChunkResult> chunks,
                           BatchStats stats);
  // `write` with the raw-log lines split off, so they can be written on another thread while
  // the counts are applied: `reserve_lines` takes the ids of the chunks' lines and returns them
  // unwritten (see Database::reserve_raw_lines), then `write_counts` applies the rest. The lines
  // point into the chunks and the applier: both stay unchanged until the lines are written, and
  // the next batch reserves its lines only after that.
  struct PendingLines {
    storage::RawLog* log = nullptr;  // null when there is nothing to write
    std::vector<std::string_view> blocks;
    Status write() const;
  };
  Result<PendingLines> reserve_lines(storage::Database& db, std::span<const ChunkResult> chunks);
  Result<BatchStats> write_counts(storage::Database& db, BatchStats stats);
  // From here on write() adds counts without finalising the distributions, counting the
  // batches that touched each, until finalize() finalises each of them once. For a caller whose
  // batches nothing can observe until the last (one file's, under one change). The counts are
  // then also gathered over the batches and added to the database only when they hold more
  // than `staged_entries` count entries, and at finalize(): a key met by many batches is looked
  // up, turned into a delta and added once rather than once per batch.
  static constexpr std::size_t kStagedEntries = std::size_t{1} << 22;
  void defer_finalize(std::size_t staged_entries = kStagedEntries) {
    defer_finalize_ = true;
    staged_limit_ = staged_entries;
  }
  // Adds the gathered counts, then finalises every distribution the deferred batches touched,
  // its version raised by the number of batches that touched it; the entropy is the one the
  // final counts give.
  Status finalize(storage::Database& db);

  // Adds the chunks' rows to the staged counts and appends their raw-log lines to `db` at once
  // (distributions_updated stays 0); the chunks may be reused afterwards. A caller may stage
  // many batches and commit once, so the counts change all at once; the lines, which would be
  // the bulk of the memory held, go out as they come, and a failure before the commit must
  // undo them with the database's stored state (the caller's change has begun with the first
  // stage). Chunks' whole lines must carry the ids from the database's next record id.
  Result<BatchStats> stage(storage::Database& db, std::span<ChunkResult> chunks);
  // The same in two steps, as take and write split apply: after `take` the next chunks may be
  // resolved while `stage_lines` appends these chunks' lines (they must stay unchanged until it
  // returns).
  Status stage_lines(storage::Database& db, std::span<const ChunkResult> chunks);
  // Applies the staged counts as one write batch. Returns the number of distributions updated.
  Result<std::uint64_t> commit(storage::Database& db);
  // Drops the staged counts.
  void discard();

  // Per plan variable, over every batch applied so far: values of a continuous variable
  // outside its range (counted in an edge bin) and values of a categorical one counted as
  // unknown.
  const std::vector<std::uint64_t>& clamped() const { return clamped_; }
  const std::vector<std::uint64_t>& unknown() const { return unknown_; }

 private:
  ResolvePlan plan_;
  ComboTable combos_;
  std::vector<std::uint64_t> clamped_;
  std::vector<std::uint64_t> unknown_;

  // Per-batch accumulation, reused between batches. A slot counts one (combination, variable)
  // key: densely in `counts_` from `offset` when the variable is small, else in `sparse_`.
  struct Slot {
    std::uint32_t combo = 0;
    std::uint32_t variable = 0;
    std::size_t offset = 0;
    std::size_t sparse = SIZE_MAX;
    // The last batch (by `batch_stamp_`) that counted here, and how many batches did.
    std::uint64_t stamp = 0;
    std::uint64_t batches = 0;
  };
  struct JointAcc {
    std::size_t joint;
    std::uint32_t combo;
    std::map<std::pair<std::uint64_t, std::uint64_t>, std::uint64_t> cells;
  };
  std::vector<Slot> slots_;
  std::vector<std::uint64_t> counts_;
  std::vector<std::unordered_map<std::uint64_t, std::uint64_t>> sparse_;
  std::vector<std::int32_t> slot_of_;  // [combo * variables + variable] -> slot, or -1
  std::vector<JointAcc> joint_accs_;
  std::map<std::pair<std::size_t, std::uint32_t>, std::size_t> joint_index_;
  // [combo * variables + variable] -> position of its distribution once updated (SIZE_MAX
  // before), kept across batches so later ones skip the key lookup.
  std::vector<std::size_t> position_of_;
  // Per chunk merged last, from `to_global_begin_[c]`: the known id of each of its combinations.
  std::vector<std::uint32_t> to_global_;
  std::vector<std::size_t> to_global_begin_;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> sparse_counts_;
  storage::WriteBatch batch_;
  // The raw-log lines of the batch being written, kept for the next batch's.
  std::string lines_;
  // Sets `batch`'s raw-log lines to the chunks' rows, with the ids from the database's next one.
  void set_raw_lines(const storage::Database& db, std::span<const ChunkResult> chunks,
                     storage::WriteBatch& batch);
  // Under defer_finalize: per [combo * variables + variable] the batches that touched its
  // distribution since the last finalize(), and the keys with any, in the order first touched.
  bool defer_finalize_ = false;
  std::vector<std::uint64_t> batches_of_;
  std::vector<std::size_t> unfinalized_;
  // Under defer_finalize: the bound on the counts gathered, in dense count entries, and how many
  // entries the sparse maps and the joint cells hold.
  std::size_t staged_limit_ = kStagedEntries;
  std::size_t staged_nodes_ = 0;
  // Numbers the batches taken, and the keys the current one counted in.
  std::uint64_t batch_stamp_ = 0;
  std::uint64_t touched_ = 0;
  // Adds the gathered counts to `db` without finalising, and starts gathering anew.
  Status apply_staged(storage::Database& db);

  // Applies the accumulated batch, with the raw-log lines of `line_chunks` (none when empty).
  Result<BatchStats> write_batch(storage::Database& db, std::span<const ChunkResult> line_chunks,
                                 BatchStats stats);
  // write_batch under defer_finalize: writes the lines and keeps the counts gathered.
  Result<BatchStats> write_deferred(storage::Database& db, std::span<const ChunkResult> line_chunks,
                                    BatchStats stats);
  void accumulate(const ChunkResult& chunk, const std::uint32_t* to_global, BatchStats& stats);
  // Opens the slot of (combo, variable) for this batch; returns its index in `slots_`.
  std::size_t add_slot(std::uint32_t combo, std::size_t variable);
  // Fills `batch_` from the slots, with `beside` sharing the work of a large batch.
  void fill_batch(storage::SideRunner* beside = nullptr);
  void slot_delta(const Slot& slot, core::CountDelta& delta,
                  std::vector<std::pair<std::uint64_t, std::uint64_t>>& scratch);
  std::size_t slot_key(const storage::WriteBatch::Counts& counts) const;
  void reset_batch();
};

// Renders the raw-log lines of the chunks' payloads, in order with ids from `first_id`, into
// `block` (sized once, written in place on the worker pool). Returns the number of lines.
// Chunks holding whole lines give their payloads for the new ids.
std::uint64_t render_raw_lines(std::span<const ChunkResult> chunks, std::uint64_t first_id,
                               std::string& block);

// Rows per chunk of parallel resolution: small enough to spread a batch over the workers,
// large enough to amortise the per-chunk interning.
inline constexpr std::size_t kChunkRows = 512;

// Resolves `count` rows in chunks on the worker pool: `fill(chunk, begin, end)` adds rows
// [begin, end) to `chunk`, chunk c the rows from c * kChunkRows. Chunks are reused; their number
// depends only on `count`.
void resolve_in_chunks(std::size_t count, std::vector<ChunkResult>& chunks, const ComboTable* known,
                       const std::function<void(ChunkResult&, std::size_t, std::size_t)>& fill);

}  // namespace vorn::ingest
