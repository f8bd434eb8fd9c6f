// The vocabulary for describing stored records once, so that every codec (binary sizer, writer
// and reader, JSON reader and writer, minimum sizes) walks the same field list.
//
// A record is described by specialising `Description<T>` with `name` and `fields`, a tuple of
// `field(...)`/`defaulted(...)` in stored order. A field's kind follows from its member type:
// bool, u32, u64, f64, string, std::optional (may be absent), std::pair, std::vector, std::map
// and std::unordered_map (maps), std::variant (a tagged union), or another described record.
// A tagged union is described by `name` alone; each variant is named by the record it holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "core/dimension_key.h"
#include "core/labels.h"
#include "core/named_list.h"

namespace vorn::storage::record {

template <class Owner, class Member>
struct Field {
  using member_type = Member;
  std::string_view name;
  Member Owner::*member;
  // May be missing from the JSON form; it then holds the value-initialised member.
  bool defaulted = false;
};

template <class Owner, class Member>
constexpr Field<Owner, Member> field(std::string_view name, Member Owner::*member) {
  return {name, member, false};
}
template <class Owner, class Member>
constexpr Field<Owner, Member> defaulted(std::string_view name, Member Owner::*member) {
  return {name, member, true};
}

template <class T>
struct Description;

template <class T>
inline constexpr bool is_optional = false;
template <class T>
inline constexpr bool is_optional<std::optional<T>> = true;

template <class T>
inline constexpr bool is_pair = false;
template <class A, class B>
inline constexpr bool is_pair<std::pair<A, B>> = true;

// A named list (schema definitions) is stored as a plain list; readers decode the items first
// and build its name index once.
template <class T>
inline constexpr bool is_named_list = false;
template <class T>
inline constexpr bool is_named_list<core::NamedList<T>> = true;

// Category labels are stored as a plain list of strings; readers give equal lists one shared copy.
template <class T>
inline constexpr bool is_labels = std::is_same_v<T, core::Labels>;

template <class T>
inline constexpr bool is_list = is_named_list<T> || is_labels<T>;
template <class T>
inline constexpr bool is_list<std::vector<T>> = true;

template <class T>
inline constexpr bool is_ordered_map = false;
template <class K, class V>
inline constexpr bool is_ordered_map<std::map<K, V>> = true;

template <class T>
inline constexpr bool is_hash_map = false;
template <class K, class V>
inline constexpr bool is_hash_map<std::unordered_map<K, V>> = true;

template <class T>
inline constexpr bool is_map = is_ordered_map<T> || is_hash_map<T>;

// A shared dimension key is stored as the map it holds; readers give equal keys one shared copy.
template <class T>
inline constexpr bool is_shared_key = std::is_same_v<T, core::SharedDimensionKey>;

template <class T>
inline constexpr bool is_union = false;
template <class... Alts>
inline constexpr bool is_union<std::variant<Alts...>> = true;

template <class T>
concept Record = requires { Description<T>::fields; };

template <Record T>
inline constexpr std::size_t field_count = std::tuple_size_v<decltype(Description<T>::fields)>;

// Calls f(index, field) for each field of T in stored order.
template <Record T, class F>
constexpr void for_each_field(F&& f) {
  [&]<std::size_t... Is>(std::index_sequence<Is...>) {
    (f(Is, std::get<Is>(Description<T>::fields)), ...);
  }(std::make_index_sequence<field_count<T>>{});
}

// A field must be present in the JSON form unless it is optional or defaulted.
template <class F>
constexpr bool is_required(const F& f) {
  return !is_optional<typename F::member_type> && !f.defaulted;
}

}  // namespace vorn::storage::record
