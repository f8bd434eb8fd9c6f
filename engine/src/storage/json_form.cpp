#include "storage/json_form.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace vorn::storage {
namespace {

using core::json::Array;
using core::json::Null;
using core::json::Object;
using core::json::Value;

// ---------------------------------------------------------------------------------------------
// Reading.

const char* kind_name(const Value& v) {
  static constexpr const char* kNames[] = {"null",  "boolean", "integer", "integer",
                                           "float", "string",  "array",   "object"};
  return kNames[v.v.index()];
}

std::unexpected<Error> type_error(const Value& v, std::string_view expected) {
  return fail(std::string("invalid type: ") + kind_name(v) + ", expected " + std::string(expected));
}

Status read(const Value& v, std::string& out) {
  const auto* s = std::get_if<std::string>(&v.v);
  if (s == nullptr) return type_error(v, "a string");
  out = *s;
  return {};
}
Status read(const Value& v, bool& out) {
  const auto* b = std::get_if<bool>(&v.v);
  if (b == nullptr) return type_error(v, "a boolean");
  out = *b;
  return {};
}
Status read_unsigned(const Value& v, std::uint64_t max, const char* type, std::uint64_t& out) {
  std::optional<std::uint64_t> u;
  if (const auto* p = std::get_if<std::uint64_t>(&v.v)) u = *p;
  if (const auto* p = std::get_if<std::int64_t>(&v.v); p && *p >= 0)
    u = static_cast<std::uint64_t>(*p);
  if (const auto* p = std::get_if<std::int64_t>(&v.v); p && *p < 0) {
    return fail("invalid value: integer `" + std::to_string(*p) + "`, expected " + type);
  }
  if (!u) return type_error(v, type);
  if (*u > max)
    return fail("invalid value: integer `" + std::to_string(*u) + "`, expected " + type);
  out = *u;
  return {};
}
Status read(const Value& v, std::uint64_t& out) {
  return read_unsigned(v, std::numeric_limits<std::uint64_t>::max(), "u64", out);
}
Status read(const Value& v, std::uint32_t& out) {
  std::uint64_t u = 0;
  VORN_TRY(read_unsigned(v, std::numeric_limits<std::uint32_t>::max(), "u32", u));
  out = static_cast<std::uint32_t>(u);
  return {};
}
Status read(const Value& v, double& out) {
  if (const auto* d = std::get_if<double>(&v.v)) {
    out = *d;
  } else if (const auto* u = std::get_if<std::uint64_t>(&v.v)) {
    out = static_cast<double>(*u);
  } else if (const auto* i = std::get_if<std::int64_t>(&v.v)) {
    out = static_cast<double>(*i);
  } else {
    return type_error(v, "f64");
  }
  return {};
}

template <class T>
Status read(const Value& v, std::optional<T>& out);
template <class T>
Status read(const Value& v, std::vector<T>& out);
template <class A, class B>
Status read(const Value& v, std::pair<A, B>& out);
Status read(const Value& v, core::DimensionKey& out);
Status read(const Value& v, core::Continuous& out);
Status read(const Value& v, core::Categorical& out);
Status read(const Value& v, core::Histogram& out);
Status read(const Value& v, core::CategoryCounts& out);
Status read(const Value& v, core::HistogramGrid& out);
Status read(const Value& v, core::ContingencyTable& out);
Status read(const Value& v, core::ConditionalHistograms& out);
Status read(const Value& v, core::VariableDefinition& out);
Status read(const Value& v, core::DimensionDefinition& out);
Status read(const Value& v, core::VariableType& out);
Status read(const Value& v, core::DistributionRepr& out);
Status read(const Value& v, core::JointRepr& out);
Status read(const Value& v, core::DistributionObject& out);
Status read(const Value& v, core::JointDistributionObject& out);
Status read(const Value& v, SnapshotEntry& out);

template <class T>
Status read(const Value& v, std::optional<T>& out) {
  if (v.is_null()) {
    out.reset();
    return {};
  }
  return read(v, out.emplace());
}
template <class T>
Status read(const Value& v, std::vector<T>& out) {
  const auto* a = std::get_if<Array>(&v.v);
  if (a == nullptr) return type_error(v, "a sequence");
  out.clear();
  out.reserve(a->size());
  for (const Value& e : *a) VORN_TRY(read(e, out.emplace_back()));
  return {};
}
template <class T>
Status read(const Value& v, core::NamedList<T>& out) {
  std::vector<T> items;
  VORN_TRY(read(v, items));
  out = core::NamedList<T>(std::move(items));
  return {};
}
template <class A, class B>
Status read(const Value& v, std::pair<A, B>& out) {
  const auto* a = std::get_if<Array>(&v.v);
  if (a == nullptr) return type_error(v, "a tuple of size 2");
  if (a->size() != 2)
    return fail("invalid length " + std::to_string(a->size()) + ", expected a tuple of size 2");
  VORN_TRY(read((*a)[0], out.first));
  return read((*a)[1], out.second);
}

// A JSON object as a map; a later duplicate key wins.
template <class Map>
Status read_map(const Value& v, Map& out) {
  const auto* o = std::get_if<Object>(&v.v);
  if (o == nullptr) return type_error(v, "a map");
  out.clear();
  for (const auto& [key, value] : *o) {
    typename Map::mapped_type item{};
    VORN_TRY(read(value, item));
    out.insert_or_assign(key, std::move(item));
  }
  return {};
}
Status read(const Value& v, core::DimensionKey& out) {
  return read_map(v, out);
}

// A record object: `names` in declaration order, `required` a bit per name. The callback reads
// field i. Unknown keys are ignored; fields that are absent keep what `out` already holds.
template <std::size_t N, class F>
Status read_record(const Value& v, const std::string_view (&names)[N], std::uint32_t required,
                   const char* type, F&& field) {
  const auto* o = std::get_if<Object>(&v.v);
  if (o == nullptr) return type_error(v, std::string("struct ") + type);
  std::uint32_t seen = 0;
  for (const auto& [key, value] : *o) {
    for (std::size_t i = 0; i < N; ++i) {
      if (key != names[i]) continue;
      if (seen & (1u << i)) return fail("duplicate field `" + std::string(names[i]) + "`");
      seen |= 1u << i;
      VORN_TRY(field(i, value));
      break;
    }
  }
  for (std::size_t i = 0; i < N; ++i) {
    if ((required & (1u << i)) && !(seen & (1u << i))) {
      // Optional fields may be left out and mean "absent".
      return fail("missing field `" + std::string(names[i]) + "`");
    }
  }
  return {};
}
constexpr std::uint32_t all_of(std::size_t n) {
  return (1u << n) - 1;
}

// A tagged union {"Variant": {...}}: the callback reads variant i from its value.
template <std::size_t N, class F>
Status read_union(const Value& v, const std::string_view (&names)[N], const char* type,
                  F&& variant) {
  const auto* o = std::get_if<Object>(&v.v);
  if (o == nullptr || o->size() != 1) {
    if (o != nullptr)
      return fail(std::string("expected an object with exactly one key for enum ") + type);
    return type_error(v, std::string("enum ") + type);
  }
  const auto& [key, value] = o->front();
  for (std::size_t i = 0; i < N; ++i) {
    if (key == names[i]) return variant(i, value);
  }
  std::string expected;
  for (std::size_t i = 0; i < N; ++i) expected += (i ? ", `" : "`") + std::string(names[i]) + "`";
  return fail("unknown variant `" + key + "`, expected one of " + expected);
}

Status read(const Value& v, core::Continuous& out) {
  static constexpr std::string_view kNames[] = {"bins", "range"};
  return read_record(v, kNames, 0b01, "Continuous", [&](std::size_t i, const Value& f) -> Status {
    return i == 0 ? read(f, out.bins) : read(f, out.range);
  });
}
Status read(const Value& v, core::Categorical& out) {
  static constexpr std::string_view kNames[] = {"categories", "allow_unknown"};
  return read_record(v, kNames, all_of(2), "Categorical",
                     [&](std::size_t i, const Value& f) -> Status {
                       return i == 0 ? read(f, out.categories) : read(f, out.allow_unknown);
                     });
}
Status read(const Value& v, core::VariableType& out) {
  static constexpr std::string_view kNames[] = {"Continuous", "Categorical"};
  return read_union(v, kNames, "VariableType", [&](std::size_t i, const Value& f) -> Status {
    if (i == 0) return read(f, out.emplace<core::Continuous>());
    return read(f, out.emplace<core::Categorical>());
  });
}
Status read(const Value& v, core::VariableDefinition& out) {
  static constexpr std::string_view kNames[] = {"name", "var_type"};
  return read_record(v, kNames, all_of(2), "VariableDefinition",
                     [&](std::size_t i, const Value& f) -> Status {
                       return i == 0 ? read(f, out.name) : read(f, out.var_type);
                     });
}
Status read(const Value& v, core::DimensionDefinition& out) {
  static constexpr std::string_view kNames[] = {"name", "source_column", "granularity"};
  return read_record(v, kNames, 0b011, "DimensionDefinition",
                     [&](std::size_t i, const Value& f) -> Status {
                       if (i == 0) return read(f, out.name);
                       if (i == 1) return read(f, out.source_column);
                       return read(f, out.granularity);
                     });
}
Status read(const Value& v, core::Schema& out) {
  static constexpr std::string_view kNames[] = {"variables", "dimensions", "joints"};
  return read_record(v, kNames, all_of(3), "Schema", [&](std::size_t i, const Value& f) -> Status {
    if (i == 0) return read(f, out.variables);
    if (i == 1) return read(f, out.dimensions);
    return read(f, out.joints);
  });
}
Status read(const Value& v, MetaFile& out) {
  static constexpr std::string_view kNames[] = {
      "schema",         "next_distribution_id", "next_joint_id",  "next_raw_record_id",
      "format_version", "raw_log_enabled",      "high_water_mark"};
  out.raw_log_enabled = false;
  out.high_water_mark = 0;
  return read_record(v, kNames, all_of(5), "MetaFile",
                     [&](std::size_t i, const Value& f) -> Status {
                       switch (i) {
                         case 0:
                           return read(f, out.schema);
                         case 1:
                           return read(f, out.next_distribution_id);
                         case 2:
                           return read(f, out.next_joint_id);
                         case 3:
                           return read(f, out.next_raw_record_id);
                         case 4:
                           return read(f, out.format_version);
                         case 5:
                           return read(f, out.raw_log_enabled);
                         default:
                           return read(f, out.high_water_mark);
                       }
                     });
}

Status read(const Value& v, core::Histogram& out) {
  static constexpr std::string_view kNames[] = {"min", "max", "bin_counts", "total_count"};
  return read_record(v, kNames, all_of(4), "Histogram",
                     [&](std::size_t i, const Value& f) -> Status {
                       switch (i) {
                         case 0:
                           return read(f, out.min);
                         case 1:
                           return read(f, out.max);
                         case 2:
                           return read(f, out.bin_counts);
                         default:
                           return read(f, out.total_count);
                       }
                     });
}
Status read(const Value& v, core::CategoryCounts& out) {
  static constexpr std::string_view kNames[] = {"categories", "counts", "unknown_count",
                                                "total_count"};
  return read_record(v, kNames, all_of(4), "Categorical",
                     [&](std::size_t i, const Value& f) -> Status {
                       switch (i) {
                         case 0:
                           return read(f, out.categories);
                         case 1:
                           return read(f, out.counts);
                         case 2:
                           return read(f, out.unknown_count);
                         default:
                           return read(f, out.total_count);
                       }
                     });
}
Status read(const Value& v, core::DistributionRepr& out) {
  static constexpr std::string_view kNames[] = {"Histogram", "Categorical"};
  return read_union(v, kNames, "DistributionRepr", [&](std::size_t i, const Value& f) -> Status {
    if (i == 0) return read(f, out.emplace<core::Histogram>());
    return read(f, out.emplace<core::CategoryCounts>());
  });
}
Status read(const Value& v, core::DistributionObject& out) {
  static constexpr std::string_view kNames[] = {"id",           "variable",     "dimension_key",
                                                "repr",         "sample_count", "entropy",
                                                "last_updated", "version",      "raw_record_range"};
  return read_record(v, kNames, all_of(9), "DistributionObject",
                     [&](std::size_t i, const Value& f) -> Status {
                       switch (i) {
                         case 0:
                           return read(f, out.id);
                         case 1:
                           return read(f, out.variable);
                         case 2:
                           return read(f, out.dimension_key);
                         case 3:
                           return read(f, out.repr);
                         case 4:
                           return read(f, out.sample_count);
                         case 5:
                           return read(f, out.entropy);
                         case 6:
                           return read(f, out.last_updated);
                         case 7:
                           return read(f, out.version);
                         default:
                           return read(f, out.raw_record_range);
                       }
                     });
}
Status read(const Value& v, core::HistogramGrid& out) {
  static constexpr std::string_view kNames[] = {"x_min", "x_max",  "x_bins", "y_min",
                                                "y_max", "y_bins", "counts", "total_count"};
  return read_record(v, kNames, all_of(8), "HistogramGrid",
                     [&](std::size_t i, const Value& f) -> Status {
                       switch (i) {
                         case 0:
                           return read(f, out.x_min);
                         case 1:
                           return read(f, out.x_max);
                         case 2:
                           return read(f, out.x_bins);
                         case 3:
                           return read(f, out.y_min);
                         case 4:
                           return read(f, out.y_max);
                         case 5:
                           return read(f, out.y_bins);
                         case 6:
                           return read(f, out.counts);
                         default:
                           return read(f, out.total_count);
                       }
                     });
}
Status read(const Value& v, core::ContingencyTable& out) {
  static constexpr std::string_view kNames[] = {"x_categories", "y_categories", "counts",
                                                "total_count"};
  return read_record(v, kNames, all_of(4), "ContingencyTable",
                     [&](std::size_t i, const Value& f) -> Status {
                       switch (i) {
                         case 0:
                           return read(f, out.x_categories);
                         case 1:
                           return read(f, out.y_categories);
                         case 2:
                           return read(f, out.counts);
                         default:
                           return read(f, out.total_count);
                       }
                     });
}
Status read(const Value& v, core::ConditionalHistograms& out) {
  static constexpr std::string_view kNames[] = {"condition_categories", "histograms",
                                                "total_count"};
  return read_record(v, kNames, all_of(3), "ConditionalHistograms",
                     [&](std::size_t i, const Value& f) -> Status {
                       if (i == 0) return read(f, out.condition_categories);
                       if (i == 1) return read(f, out.histograms);
                       return read(f, out.total_count);
                     });
}
Status read(const Value& v, core::JointRepr& out) {
  static constexpr std::string_view kNames[] = {"HistogramGrid", "ContingencyTable",
                                                "ConditionalHistograms"};
  return read_union(v, kNames, "JointRepr", [&](std::size_t i, const Value& f) -> Status {
    if (i == 0) return read(f, out.emplace<core::HistogramGrid>());
    if (i == 1) return read(f, out.emplace<core::ContingencyTable>());
    return read(f, out.emplace<core::ConditionalHistograms>());
  });
}
Status read(const Value& v, core::JointDistributionObject& out) {
  static constexpr std::string_view kNames[] = {
      "id", "variables", "dimension_key", "repr", "sample_count", "last_updated", "version"};
  return read_record(v, kNames, all_of(7), "JointDistributionObject",
                     [&](std::size_t i, const Value& f) -> Status {
                       switch (i) {
                         case 0:
                           return read(f, out.id);
                         case 1:
                           return read(f, out.variables);
                         case 2:
                           return read(f, out.dimension_key);
                         case 3:
                           return read(f, out.repr);
                         case 4:
                           return read(f, out.sample_count);
                         case 5:
                           return read(f, out.last_updated);
                         default:
                           return read(f, out.version);
                       }
                     });
}
Status read(const Value& v, DistributionFile& out) {
  static constexpr std::string_view kNames[] = {"distributions", "joints"};
  return read_record(v, kNames, all_of(2), "DistributionFile",
                     [&](std::size_t i, const Value& f) -> Status {
                       return i == 0 ? read(f, out.distributions) : read(f, out.joints);
                     });
}
Status read(const Value& v, DistIndex& out) {
  static constexpr std::string_view kNames[] = {"by_key"};
  return read_record(v, kNames, all_of(1), "DistIndex", [&](std::size_t, const Value& f) -> Status {
    return read_map(f, out.by_key);
  });
}
Status read(const Value& v, SnapshotEntry& out) {
  static constexpr std::string_view kNames[] = {"version", "timestamp", "distribution"};
  return read_record(v, kNames, all_of(3), "SnapshotEntry",
                     [&](std::size_t i, const Value& f) -> Status {
                       if (i == 0) return read(f, out.version);
                       if (i == 1) return read(f, out.timestamp);
                       return read(f, out.distribution);
                     });
}
Status read(const Value& v, SnapshotStore& out) {
  static constexpr std::string_view kNames[] = {"entries"};
  return read_record(
      v, kNames, all_of(1), "SnapshotStore",
      [&](std::size_t, const Value& f) -> Status { return read_map(f, out.entries); });
}

// ---------------------------------------------------------------------------------------------
// Writing: members in declaration order.

Value make(const std::string& s) {
  return Value(s);
}
Value make(std::uint64_t u) {
  return Value(u);
}
Value make(std::uint32_t u) {
  return Value(static_cast<std::uint64_t>(u));
}
Value make(double d) {
  return Value(d);
}
Value make(bool b) {
  return Value(b);
}
Value make(const core::DimensionKey& key);
Value make(const core::Continuous& v);
Value make(const core::Categorical& v);
Value make(const core::VariableType& v);
Value make(const core::VariableDefinition& v);
Value make(const core::DimensionDefinition& v);
Value make(const core::Schema& v);
Value make(const core::DistributionRepr& v);
Value make(const core::DistributionObject& v);
Value make(const core::JointRepr& v);
Value make(const core::JointDistributionObject& v);
Value make(const SnapshotEntry& v);
template <class T>
Value make(const std::vector<T>& list);
template <class A, class B>
Value make(const std::pair<A, B>& p);
template <class T>
Value make(const std::optional<T>& o) {
  return o ? make(*o) : Value(Null{});
}
template <class A, class B>
Value make(const std::pair<A, B>& p) {
  return Value(Array{make(p.first), make(p.second)});
}
template <class T>
Value make(const std::vector<T>& list) {
  Array a;
  a.reserve(list.size());
  for (const T& e : list) a.push_back(make(e));
  return Value(std::move(a));
}
template <class Map>
Value make_map(const Map& map) {
  Object o;
  o.reserve(map.size());
  for (const auto& [k, v] : map) o.emplace_back(k, make(v));
  return Value(std::move(o));
}
Value make(const core::DimensionKey& key) {
  return make_map(key);
}
Value tagged(const char* name, Value fields) {
  return Value(Object{{name, std::move(fields)}});
}

Value make(const core::Continuous& v) {
  return Value(Object{{"bins", make(v.bins)}, {"range", make(v.range)}});
}
Value make(const core::Categorical& v) {
  return Value(
      Object{{"categories", make(v.categories)}, {"allow_unknown", make(v.allow_unknown)}});
}
Value make(const core::VariableType& v) {
  if (const auto* c = std::get_if<core::Continuous>(&v)) return tagged("Continuous", make(*c));
  return tagged("Categorical", make(std::get<core::Categorical>(v)));
}
Value make(const core::VariableDefinition& v) {
  return Value(Object{{"name", make(v.name)}, {"var_type", make(v.var_type)}});
}
Value make(const core::DimensionDefinition& v) {
  return Value(Object{{"name", make(v.name)},
                      {"source_column", make(v.source_column)},
                      {"granularity", make(v.granularity)}});
}
Value make(const core::Schema& v) {
  return Value(Object{{"variables", make(v.variables.items())},
                      {"dimensions", make(v.dimensions.items())},
                      {"joints", make(v.joints)}});
}
Value make(const core::DistributionRepr& v) {
  if (const auto* h = std::get_if<core::Histogram>(&v)) {
    return tagged("Histogram", Value(Object{{"min", make(h->min)},
                                            {"max", make(h->max)},
                                            {"bin_counts", make(h->bin_counts)},
                                            {"total_count", make(h->total_count)}}));
  }
  const auto& c = std::get<core::CategoryCounts>(v);
  return tagged("Categorical", Value(Object{{"categories", make(c.categories)},
                                            {"counts", make(c.counts)},
                                            {"unknown_count", make(c.unknown_count)},
                                            {"total_count", make(c.total_count)}}));
}
Value make(const core::DistributionObject& v) {
  return Value(Object{{"id", make(v.id)},
                      {"variable", make(v.variable)},
                      {"dimension_key", make(v.dimension_key)},
                      {"repr", make(v.repr)},
                      {"sample_count", make(v.sample_count)},
                      {"entropy", make(v.entropy)},
                      {"last_updated", make(v.last_updated)},
                      {"version", make(v.version)},
                      {"raw_record_range", make(v.raw_record_range)}});
}
Value make(const core::JointRepr& v) {
  if (const auto* g = std::get_if<core::HistogramGrid>(&v)) {
    return tagged("HistogramGrid", Value(Object{{"x_min", make(g->x_min)},
                                                {"x_max", make(g->x_max)},
                                                {"x_bins", make(g->x_bins)},
                                                {"y_min", make(g->y_min)},
                                                {"y_max", make(g->y_max)},
                                                {"y_bins", make(g->y_bins)},
                                                {"counts", make(g->counts)},
                                                {"total_count", make(g->total_count)}}));
  }
  if (const auto* t = std::get_if<core::ContingencyTable>(&v)) {
    return tagged("ContingencyTable", Value(Object{{"x_categories", make(t->x_categories)},
                                                   {"y_categories", make(t->y_categories)},
                                                   {"counts", make(t->counts)},
                                                   {"total_count", make(t->total_count)}}));
  }
  const auto& c = std::get<core::ConditionalHistograms>(v);
  return tagged("ConditionalHistograms",
                Value(Object{{"condition_categories", make(c.condition_categories)},
                             {"histograms", make(c.histograms)},
                             {"total_count", make(c.total_count)}}));
}
Value make(const core::JointDistributionObject& v) {
  return Value(Object{{"id", make(v.id)},
                      {"variables", make(v.variables)},
                      {"dimension_key", make(v.dimension_key)},
                      {"repr", make(v.repr)},
                      {"sample_count", make(v.sample_count)},
                      {"last_updated", make(v.last_updated)},
                      {"version", make(v.version)}});
}
Value make(const SnapshotEntry& v) {
  return Value(Object{{"version", make(v.version)},
                      {"timestamp", make(v.timestamp)},
                      {"distribution", make(v.distribution)}});
}

}  // namespace

Status from_json(const Value& doc, core::Schema& out) {
  return read(doc, out);
}
Status from_json(const Value& doc, MetaFile& out) {
  return read(doc, out);
}
Status from_json(const Value& doc, DistributionFile& out) {
  return read(doc, out);
}
Status from_json(const Value& doc, DistIndex& out) {
  return read(doc, out);
}
Status from_json(const Value& doc, SnapshotStore& out) {
  return read(doc, out);
}

Value to_json(const core::Schema& record) {
  return make(record);
}
Value to_json(const MetaFile& v) {
  return Value(Object{{"schema", make(v.schema)},
                      {"next_distribution_id", make(v.next_distribution_id)},
                      {"next_joint_id", make(v.next_joint_id)},
                      {"next_raw_record_id", make(v.next_raw_record_id)},
                      {"format_version", make(v.format_version)},
                      {"raw_log_enabled", make(v.raw_log_enabled)},
                      {"high_water_mark", make(v.high_water_mark)}});
}
Value to_json(const DistributionFile& v) {
  return Value(Object{{"distributions", make(v.distributions)}, {"joints", make(v.joints)}});
}
Value to_json(const DistIndex& v) {
  return Value(Object{{"by_key", make_map(v.by_key)}});
}
Value to_json(const SnapshotStore& v) {
  return Value(Object{{"entries", make_map(v.entries)}});
}

std::string schema_to_json(const core::Schema& schema) {
  return core::json::to_string(to_json(schema));
}

}  // namespace vorn::storage
