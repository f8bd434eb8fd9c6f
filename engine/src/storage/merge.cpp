/*
 * Merges another database's distribution and joint objects into an open database, but only after
 * proving that the two schemas match. schema_difference walks the variables, then the dimensions,
 * then the joint pairs through list_difference, and variable_difference and dimension_difference
 * word the first mismatch from this database's side. merge_into then runs check_fits, so each
 * object of the other file has the shape the schema would build. Inside change_and_flush it
 * applies one WriteBatch of joints and raw payloads, and only then adds the plain distribution
 * counts. read_raw_payloads supplies those payloads from a raw-log segment, one per non-empty JSON
 * line.
 */
#include "storage/merge.h"

#include <algorithm>
#include <fstream>
#include <variant>

#include "core/distribution.h"
#include "core/json.h"
#include "storage/change_guard.h"
#include "storage/raw_log.h"
#include "storage/write_batch.h"

namespace vorn::storage {

namespace {

// Renders an optional (low, high) pair with the JSON double writer as "[low, high]", or as "none"
// when it is absent.
std::string range_text(const std::optional<std::pair<double, double>>& range) {
  if (!range) return "none";
  std::string out = "[";
  core::json::write_double(range->first, out);
  out += ", ";
  core::json::write_double(range->second, out);
  return out + "]";
}

std::string list_text(const std::vector<std::string>& items) {
  std::string out = "[";
  // Example: {"a", "b"} renders as ['a', 'b'], and an empty list renders as [].
  for (std::size_t i = 0; i < items.size(); ++i) out += (i ? ", '" : "'") + items[i] + "'";
  return out + "]";
}

// Checks the name, then the kind, then the fields of that kind, and returns only the first
// mismatch it finds.
std::optional<std::string> variable_difference(const core::VariableDefinition& a,
                                               const core::VariableDefinition& b) {
  const auto kind = [](const core::VariableDefinition& v) {
    return std::holds_alternative<core::Continuous>(v.var_type) ? "continuous" : "categorical";
  };
  const auto differ = [&](const std::string& what, const std::string& ours,
                          const std::string& theirs) {
    return "variable '" + a.name + "': " + what + " " + ours + " here, " + theirs +
           " in the other database";
  };
  if (a.name != b.name) return differ("name", "'" + a.name + "'", "'" + b.name + "'");
  // Once the variant indices are equal, both sides hold the same alternative, so the std::get
  // calls below cannot throw.
  if (a.var_type.index() != b.var_type.index()) return differ("type", kind(a), kind(b));
  if (const auto* ca = std::get_if<core::Continuous>(&a.var_type)) {
    const auto& cb = std::get<core::Continuous>(b.var_type);
    if (ca->bins != cb.bins)
      return differ("bins", std::to_string(ca->bins), std::to_string(cb.bins));
    // The ranges are compared as optionals, so a range that is absent on one side and present on
    // the other counts as a difference.
    if (ca->range != cb.range) return differ("range", range_text(ca->range), range_text(cb.range));
    return std::nullopt;
  }
  const auto& ka = std::get<core::Categorical>(a.var_type);
  const auto& kb = std::get<core::Categorical>(b.var_type);
  // Categories are compared by position, so the same set listed in a different order is reported
  // as different.
  if (ka.categories != kb.categories) {
    return differ("categories", list_text(ka.categories), list_text(kb.categories));
  }
  if (ka.allow_unknown != kb.allow_unknown) {
    return differ("allow_unknown", ka.allow_unknown ? "true" : "false",
                  kb.allow_unknown ? "true" : "false");
  }
  return std::nullopt;
}

// Checks the name, then the source column, then the granularity, and stops at the first that
// differs.
std::optional<std::string> dimension_difference(const core::DimensionDefinition& a,
                                                const core::DimensionDefinition& b) {
  const auto differ = [&](const std::string& what, const std::string& ours,
                          const std::string& theirs) {
    return "dimension '" + a.name + "': " + what + " " + ours + " here, " + theirs +
           " in the other database";
  };
  const auto granularity = [](const std::optional<std::string>& g) {
    return g ? "'" + *g + "'" : std::string("none");
  };
  if (a.name != b.name) return differ("name", "'" + a.name + "'", "'" + b.name + "'");
  if (a.source_column != b.source_column) {
    return differ("source column", "'" + a.source_column + "'", "'" + b.source_column + "'");
  }
  if (a.granularity != b.granularity) {
    return differ("granularity", granularity(a.granularity), granularity(b.granularity));
  }
  return std::nullopt;
}

// The first position where two lists differ, by `compare`, or where one list ends first.
template <class List, class Compare, class Name>
std::optional<std::string> list_difference(const List& ours, const List& theirs, const char* what,
                                           Compare compare, Name name) {
  // Example: ours lists three variables and theirs lists the first two unchanged. The loop finds
  // no difference, and the third one of ours is reported as being only in this database.
  const std::size_t common = std::min(ours.size(), theirs.size());
  for (std::size_t i = 0; i < common; ++i) {
    if (auto d = compare(ours[i], theirs[i])) return d;
  }
  if (ours.size() > common) {
    return std::string(what) + " " + name(ours[common]) + " only in this database";
  }
  if (theirs.size() > common) {
    return std::string(what) + " " + name(theirs[common]) + " only in the other database";
  }
  return std::nullopt;
}

// Only the layout is compared, never the counts. Histograms must have equally many bins, and
// category counts must have equal category lists and equally long count vectors.
bool same_shape(const core::DistributionRepr& a, const core::DistributionRepr& b) {
  if (a.index() != b.index()) return false;
  if (const auto* h = std::get_if<core::Histogram>(&a)) {
    return h->bin_counts.size() == std::get<core::Histogram>(b).bin_counts.size();
  }
  const auto& c = std::get<core::CategoryCounts>(a);
  const auto& d = std::get<core::CategoryCounts>(b);
  return c.counts.size() == d.counts.size() && c.categories == d.categories;
}

// Two grids match when they have the same number of rows and each pair of rows has the same
// length.
template <class Grid>
bool same_rows(const Grid& a, const Grid& b) {
  if (a.counts.size() != b.counts.size()) return false;
  for (std::size_t i = 0; i < a.counts.size(); ++i) {
    if (a.counts[i].size() != b.counts[i].size()) return false;
  }
  return true;
}

bool same_shape(const core::JointRepr& a, const core::JointRepr& b) {
  if (a.index() != b.index()) return false;
  if (const auto* g = std::get_if<core::HistogramGrid>(&a)) {
    return same_rows(*g, std::get<core::HistogramGrid>(b));
  }
  if (const auto* t = std::get_if<core::ContingencyTable>(&a)) {
    return same_rows(*t, std::get<core::ContingencyTable>(b));
  }
  // Conditional histograms match when both sides hold equally many entries and each pair of
  // entries has the same shape.
  const auto& x = std::get<core::ConditionalHistograms>(a);
  const auto& y = std::get<core::ConditionalHistograms>(b);
  if (x.histograms.size() != y.histograms.size()) return false;
  for (std::size_t i = 0; i < x.histograms.size(); ++i) {
    if (!same_shape(x.histograms[i], y.histograms[i])) return false;
  }
  return true;
}

// Each nonzero count becomes a ((row + offset, column), count) cell. Zero counts are skipped
// because adding them changes nothing.
void add_rows(const std::vector<std::vector<std::uint64_t>>& counts, std::uint64_t offset,
              core::CellDelta& cells) {
  for (std::size_t i = 0; i < counts.size(); ++i) {
    for (std::size_t j = 0; j < counts[i].size(); ++j) {
      if (counts[i][j] != 0) cells.push_back({{offset + i, j}, counts[i][j]});
    }
  }
}

// Flattens a joint table into sparse cells. For conditional histograms, the row is the histogram's
// index and the column is its bin. Example: the grid [[0,2],[1,0]] gives the cells ((0,1),2) and
// ((1,0),1).
core::CellDelta cell_delta(const core::JointRepr& repr) {
  core::CellDelta cells;
  if (const auto* g = std::get_if<core::HistogramGrid>(&repr)) {
    add_rows(g->counts, 0, cells);
  } else if (const auto* t = std::get_if<core::ContingencyTable>(&repr)) {
    add_rows(t->counts, 0, cells);
  } else {
    const auto& ch = std::get<core::ConditionalHistograms>(repr);
    for (std::size_t i = 0; i < ch.histograms.size(); ++i) {
      const auto& h = std::get<core::Histogram>(ch.histograms[i]);
      for (std::size_t j = 0; j < h.bin_counts.size(); ++j) {
        if (h.bin_counts[j] != 0) cells.push_back({{i, j}, h.bin_counts[j]});
      }
    }
  }
  return cells;
}

// Every object of `theirs` must fit the (identical) schema, so that adding it cannot fail or
// silently drop counts half-way.
Status check_fits(const core::Schema& schema, const DistributionFile& theirs) {
  // Each distribution's variable must exist in the schema, and its stored repr must have the shape
  // that repr_from_variable builds for that variable.
  for (const core::DistributionObject& d : theirs.distributions) {
    const core::VariableDefinition* def = schema.find_variable(d.variable);
    if (def == nullptr || !same_shape(d.repr, core::repr_from_variable(*def))) {
      return fail(ErrorCode::Schema, "distribution " + std::to_string(d.id) +
                                         " of the other database does not fit variable '" +
                                         d.variable + "'");
    }
  }
  for (const core::JointDistributionObject& j : theirs.joints) {
    const auto& [x, y] = j.variables;
    const core::VariableDefinition* xdef = schema.find_variable(x);
    const core::VariableDefinition* ydef = schema.find_variable(y);
    // The pair must be strictly ordered with x < y. A reversed pair, or one that names the same
    // variable twice, is refused before its shape is checked.
    if (xdef == nullptr || ydef == nullptr || !(x < y) ||
        !same_shape(j.repr, core::joint_repr_from_variables(*xdef, *ydef))) {
      return fail(ErrorCode::Schema, "joint distribution " + std::to_string(j.id) +
                                         " of the other database does not fit variables '" + x +
                                         "' and '" + y + "'");
    }
  }
  // Success: every object of the other file fits.
  return {};
}

// The joint tables and raw records of `theirs` as one batch; names and keys are borrowed.
// Distributions, far more numerous, are added straight from their stored counts.
WriteBatch joint_batch_of(const DistributionFile& theirs,
                          std::span<const std::string> raw_payloads) {
  // Each joint entry holds a pointer to the source's dimension_key, so the batch must not outlive
  // `theirs`.
  WriteBatch batch;
  batch.joints.reserve(theirs.joints.size());
  for (const core::JointDistributionObject& j : theirs.joints) {
    batch.joints.push_back(
        {j.variables.first, j.variables.second, &j.dimension_key, cell_delta(j.repr)});
  }
  batch.raw_records.assign(raw_payloads.begin(), raw_payloads.end());
  return batch;
}

}  // namespace

// Compares the variables first, then the dimensions, then the joint pairs, each by list position.
// Two schemas with the same members in a different order therefore still differ.
std::optional<std::string> schema_difference(const core::Schema& ours, const core::Schema& theirs) {
  using Joint = std::pair<std::string, std::string>;
  if (auto d = list_difference(ours.variables, theirs.variables, "variable", variable_difference,
                               [](const auto& v) { return "'" + v.name + "'"; })) {
    return d;
  }
  if (auto d =
          list_difference(ours.dimensions, theirs.dimensions, "dimension", dimension_difference,
                          [](const auto& v) { return "'" + v.name + "'"; })) {
    return d;
  }
  const auto joint_name = [](const Joint& j) { return "('" + j.first + "', '" + j.second + "')"; };
  return list_difference(
      ours.joints, theirs.joints, "joint",
      [&](const Joint& a, const Joint& b) -> std::optional<std::string> {
        // Pairs are compared member by member, so ('a', 'b') and ('b', 'a') are reported as
        // different joints.
        if (a == b) return std::nullopt;
        return "joint " + joint_name(a) + " here, " + joint_name(b) + " in the other database";
      },
      joint_name);
}

// Blank lines are skipped but still counted, so the line numbers in error messages match the file.
Result<std::vector<std::string>> read_raw_payloads(const std::string& segment_path) {
  std::ifstream in(segment_path, std::ios::binary);
  if (!in) return fail(Error::from_errno("read raw log " + segment_path, errno));
  std::vector<std::string> payloads;
  std::string line;
  std::size_t number = 0;
  while (std::getline(in, line)) {
    ++number;
    if (line.empty()) continue;
    auto doc = with_context(core::json::parse(line),
                            "raw log " + segment_path + " line " + std::to_string(number));
    if (!doc) return fail(doc.error());
    const auto* object = std::get_if<core::json::Object>(&doc->v);
    const core::json::Value* payload = nullptr;
    if (object != nullptr) {
      // If the object repeats the "payload" member, the last occurrence is the one kept.
      for (const auto& [name, value] : *object) {
        if (name == "payload") payload = &value;
      }
    }
    if (payload == nullptr) {
      return fail(ErrorCode::Corruption, "raw log " + segment_path + " line " +
                                             std::to_string(number) + " has no payload");
    }
    // The payload is rendered again from its parsed value with to_string, not cut out of the
    // original line.
    payloads.push_back(core::json::to_string(*payload));
  }
  return payloads;
}

Status merge_into(Database& db, const core::Schema& their_schema, const DistributionFile& theirs,
                  std::span<const std::string> raw_payloads) {
  // Every check happens before anything changes, in this order: read-only mode, schema equality,
  // then whether each object fits.
  if (!db.read_write()) return fail(ErrorCode::ReadOnly, "database opened in read-only mode");
  if (auto d = schema_difference(db.meta().schema, their_schema)) {
    return fail(ErrorCode::Schema, "cannot merge databases with different schemas: " + *d);
  }
  // Checking against our own schema is enough here, because schema_difference has just shown that
  // it equals theirs.
  VORN_TRY(check_fits(db.meta().schema, theirs));
  // Allocations fail here too (the other database's copy, the batch): under the guard, a merge
  // that fails anywhere, its flush included, leaves the database as its stored files say, so a
  // retry counts the other's data once.
  return change_and_flush(db, "merge", db.raw_log_bytes(), [&](bool& begun) -> Status {
    // Merging a database into itself reads the objects it is about to change.
    const DistributionFile* source = &theirs;
    // On a self-merge, apply and add_counts would change the very objects being read. Working from
    // a copy makes the added counts the ones from before the merge, so each count is added exactly
    // once.
    DistributionFile copy;
    if (source == &db.data()) {
      copy = theirs;
      source = &copy;
    }
    WriteBatch batch = joint_batch_of(*source, raw_payloads);
    // Set only after the copy and the batch are built, since neither of those steps alters db; the
    // calls after this point do.
    begun = true;
    // Joints and raw records go in first. Distributions are then added from `source`, which is the
    // copy on a self-merge.
    VORN_TRY(db.apply(batch));
    return db.add_counts(source->distributions);
  });
}

}  // namespace vorn::storage
