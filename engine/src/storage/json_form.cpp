/*
 * Converts stored records between parsed JSON values and their C++ types, driven by the field
 * lists and names in record_descriptions.h. Reading goes through `read`, which picks a branch by
 * the target type at compile time and recurses through optionals, pairs, lists, maps, shared keys,
 * tagged unions and records; any mismatch fails with ErrorCode::Corruption and a message naming
 * what was found and what was expected. Writing through `make` mirrors the same branches, so what
 * `make` emits `read` accepts. The public from_json and to_json overloads only instantiate these
 * templates for the five top-level record types.
 */
#include "storage/json_form.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "storage/record_descriptions.h"

namespace vorn::storage {
namespace {

using core::json::Array;
using core::json::Null;
using core::json::Object;
using core::json::Value;
using record::Description;

// ---------------------------------------------------------------------------------------------
// Reading.

const char* kind_name(const Value& v) {
  // One name per alternative of the value's variant, in its order; `index()` is used unchecked as
  // the array index.
  static constexpr const char* kNames[] = {"null",  "boolean", "integer", "integer",
                                           "float", "string",  "array",   "object"};
  return kNames[v.v.index()];
}

std::unexpected<Error> type_error(const Value& v, std::string_view expected) {
  return fail(ErrorCode::Corruption,
              std::string("invalid type: ") + kind_name(v) + ", expected " + std::string(expected));
}

// Accepts either integer alternative. A negative signed value or one above `max` fails as an
// invalid value, e.g. -1 or 4294967296 read as u32 gives "invalid value: integer `4294967296`,
// expected u32". Any other kind, floats included, fails as a type error.
Status read_unsigned(const Value& v, std::uint64_t max, const char* type, std::uint64_t& out) {
  std::optional<std::uint64_t> u;
  if (const auto* p = std::get_if<std::uint64_t>(&v.v)) u = *p;
  if (const auto* p = std::get_if<std::int64_t>(&v.v); p && *p >= 0)
    u = static_cast<std::uint64_t>(*p);
  if (const auto* p = std::get_if<std::int64_t>(&v.v); p && *p < 0) {
    return fail(ErrorCode::Corruption,
                "invalid value: integer `" + std::to_string(*p) + "`, expected " + type);
  }
  if (!u) return type_error(v, type);
  if (*u > max)
    return fail(ErrorCode::Corruption,
                "invalid value: integer `" + std::to_string(*u) + "`, expected " + type);
  out = *u;
  return {};
}
// Integers are widened to double, so uint64 values above 2^53 may lose precision.
Status read_double(const Value& v, double& out) {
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
Status read(const Value& v, T& out);

// A JSON object as a map; a later duplicate key wins.
template <class Map>
Status read_map(const Value& v, Map& out) {
  const auto* o = std::get_if<Object>(&v.v);
  if (o == nullptr) return type_error(v, "a map");
  out.clear();
  for (const auto& [key, value] : *o) {
    // Each item starts from a fresh default, and insert_or_assign lets the later of two equal keys
    // replace the earlier.
    typename Map::mapped_type item{};
    VORN_TRY(read(value, item));
    out.insert_or_assign(key, std::move(item));
  }
  return {};
}

// A record object. Unknown keys are ignored; fields that are absent keep what `out` already
// holds, except defaulted ones, which are reset first.
template <class T>
Status read_record(const Value& v, T& out) {
  // Bit i of `seen` marks field i, which both detects duplicate keys and finds missing fields
  // afterwards.
  static_assert(record::field_count<T> <= 32, "the seen-field mask holds 32 fields");
  const auto* o = std::get_if<Object>(&v.v);
  if (o == nullptr) return type_error(v, "struct " + std::string(Description<T>::name));
  // Without this reset, an absent defaulted field would keep whatever `out` held before the read.
  record::for_each_field<T>([&](std::size_t, const auto& f) {
    if (f.defaulted) out.*f.member = {};
  });
  std::uint32_t seen = 0;
  for (const auto& [key, value] : *o) {
    Status status;
    bool matched = false;
    // Every field is visited, but `matched` makes only the first field with this name take the
    // value; a key matching no field leaves `status` empty, so unknown keys are skipped.
    record::for_each_field<T>([&](std::size_t i, const auto& f) {
      if (matched || key != f.name) return;
      matched = true;
      if (seen & (1u << i)) {
        status = fail(ErrorCode::Corruption, "duplicate field `" + std::string(f.name) + "`");
        return;
      }
      seen |= 1u << i;
      // A failing nested read stops the loop at VORN_TRY below, leaving `out` partly filled.
      status = read(value, out.*f.member);
    });
    VORN_TRY(status);
  }
  Status missing;
  // `missing` holds success until the first required field absent from `seen`; after that the
  // condition is false, so only that first missing field, in description order, is reported.
  record::for_each_field<T>([&](std::size_t i, const auto& f) {
    if (missing && record::is_required(f) && !(seen & (1u << i)))
      missing = fail(ErrorCode::Corruption, "missing field `" + std::string(f.name) + "`");
  });
  return missing;
}

// A tagged union {"Variant": {...}}, the variant named by the record it holds.
template <class V>
Status read_union(const Value& v, V& out) {
  constexpr std::string_view type = Description<V>::name;
  const auto* o = std::get_if<Object>(&v.v);
  // A non-object is a type error; an object with zero or several keys gets its own message.
  if (o == nullptr || o->size() != 1) {
    if (o != nullptr)
      return fail(ErrorCode::Corruption,
                  "expected an object with exactly one key for enum " + std::string(type));
    return type_error(v, "enum " + std::string(type));
  }
  const auto& [key, value] = o->front();
  std::optional<Status> status;
  std::string expected;
  // Visits the alternatives in order, collecting "`A`, `B`, ..." for the error message, and reads
  // into the first alternative whose description name equals the key.
  [&]<std::size_t... Is>(std::index_sequence<Is...>) {
    auto try_variant = [&]<std::size_t I>() {
      constexpr std::string_view name = Description<std::variant_alternative_t<I, V>>::name;
      expected += (I ? ", `" : "`") + std::string(name) + "`";
      // emplace happens only on a match, so an unknown variant leaves `out` unchanged.
      if (!status && key == name) status = read(value, out.template emplace<I>());
    };
    (try_variant.template operator()<Is>(), ...);
  }(std::make_index_sequence<std::variant_size_v<V>>{});
  if (status) return *status;
  return fail(ErrorCode::Corruption, "unknown variant `" + key + "`, expected one of " + expected);
}

template <class T>
Status read(const Value& v, T& out) {
  using namespace record;
  if constexpr (std::is_same_v<T, std::string>) {
    const auto* s = std::get_if<std::string>(&v.v);
    if (s == nullptr) return type_error(v, "a string");
    out = *s;
    return {};
  } else if constexpr (std::is_same_v<T, bool>) {
    const auto* b = std::get_if<bool>(&v.v);
    if (b == nullptr) return type_error(v, "a boolean");
    out = *b;
    return {};
  } else if constexpr (std::is_same_v<T, std::uint64_t>) {
    return read_unsigned(v, std::numeric_limits<std::uint64_t>::max(), "u64", out);
  } else if constexpr (std::is_same_v<T, std::uint32_t>) {
    std::uint64_t u = 0;
    VORN_TRY(read_unsigned(v, std::numeric_limits<std::uint32_t>::max(), "u32", u));
    out = static_cast<std::uint32_t>(u);
    return {};
  } else if constexpr (std::is_same_v<T, double>) {
    return read_double(v, out);
  } else if constexpr (is_optional<T>) {
    // JSON null empties the optional; any other value is read into a newly emplaced inner value.
    if (v.is_null()) {
      out.reset();
      return {};
    }
    return read(v, out.emplace());
  } else if constexpr (is_pair<T>) {
    const auto* a = std::get_if<Array>(&v.v);
    if (a == nullptr) return type_error(v, "a tuple of size 2");
    if (a->size() != 2)
      return fail(ErrorCode::Corruption,
                  "invalid length " + std::to_string(a->size()) + ", expected a tuple of size 2");
    VORN_TRY(read((*a)[0], out.first));
    return read((*a)[1], out.second);
  } else if constexpr (is_named_list<T> || is_labels<T>) {
    std::vector<typename T::value_type> items;
    VORN_TRY(read(v, items));
    out = T(std::move(items));
    return {};
  } else if constexpr (is_list<T>) {
    const auto* a = std::get_if<Array>(&v.v);
    if (a == nullptr) return type_error(v, "a sequence");
    out.clear();
    out.reserve(a->size());
    // Each element is appended first and then read in place; a failure leaves the elements read so
    // far.
    for (const Value& e : *a) VORN_TRY(read(e, out.emplace_back()));
    return {};
  } else if constexpr (is_map<T>) {
    return read_map(v, out);
  } else if constexpr (is_shared_key<T>) {
    // A shared key is read as a plain map, then wrapped.
    core::DimensionKey key;
    VORN_TRY(read_map(v, key));
    out = core::SharedDimensionKey(std::move(key));
    return {};
  } else if constexpr (is_union<T>) {
    return read_union(v, out);
  } else {
    return read_record(v, out);
  }
}

// ---------------------------------------------------------------------------------------------
// Writing: members in stored order.

template <class T>
Value make(const T& v) {
  using namespace record;
  // uint32 is widened because the value holds it as uint64; `read` checks the u32 range on the way
  // back.
  if constexpr (std::is_same_v<T, std::uint32_t>) {
    return Value(static_cast<std::uint64_t>(v));
  } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, bool> ||
                       std::is_same_v<T, std::uint64_t> || std::is_same_v<T, double>) {
    return Value(v);
  } else if constexpr (is_shared_key<T>) {
    return make(v.get());
  } else if constexpr (is_optional<T>) {
    // An absent optional becomes null, which `read` turns back into an empty optional.
    return v ? make(*v) : Value(Null{});
  } else if constexpr (is_pair<T>) {
    return Value(Array{make(v.first), make(v.second)});
  } else if constexpr (is_list<T>) {
    Array a;
    a.reserve(v.size());
    for (const auto& e : v) a.push_back(make(e));
    return Value(std::move(a));
  } else if constexpr (is_map<T>) {
    Object o;
    o.reserve(v.size());
    // Map entries are written in the map's own iteration order.
    for (const auto& [key, value] : v) o.emplace_back(key, make(value));
    return Value(std::move(o));
  } else if constexpr (is_union<T>) {
    return std::visit(
        [](const auto& alt) {
          using Alt = std::remove_cvref_t<decltype(alt)>;
          // The single key is the alternative's description name, the same name read_union looks
          // for.
          return Value(Object{{std::string(Description<Alt>::name), make(alt)}});
        },
        v);
  } else {
    // Every field is written, in description order, with absent optionals as null.
    Object o;
    o.reserve(field_count<T>);
    for_each_field<T>([&](std::size_t, const auto& f) {
      o.emplace_back(std::string(f.name), make(v.*f.member));
    });
    return Value(std::move(o));
  }
}

}  // namespace

// Each overload fails with the first error found, and `out` may then be partly overwritten.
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
Value to_json(const MetaFile& record) {
  return make(record);
}
Value to_json(const DistributionFile& record) {
  return make(record);
}
Value to_json(const DistIndex& record) {
  return make(record);
}
Value to_json(const SnapshotStore& record) {
  return make(record);
}

// Writes the compact text of the same value to_json builds.
std::string schema_to_json(const core::Schema& schema) {
  return core::json::to_string(to_json(schema));
}

}  // namespace vorn::storage
