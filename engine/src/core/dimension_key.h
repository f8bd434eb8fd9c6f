// Dimension keys: the combination of dimension values one distribution counts.
#pragma once

#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vorn::core {

// Dimension name to value. std::string compares through char_traits<char>, which orders
// bytes as unsigned values, so iteration is ascending byte-wise order.
using DimensionKey = std::map<std::string, std::string>;

// A distribution's key, one immutable copy shared by every holder: the distributions of one
// combination of dimension values (one per variable) hold it once between them.
class SharedDimensionKey {
 public:
  using key_type = DimensionKey::key_type;
  using mapped_type = DimensionKey::mapped_type;
  using value_type = DimensionKey::value_type;
  using size_type = DimensionKey::size_type;
  using const_iterator = DimensionKey::const_iterator;
  using iterator = const_iterator;

  SharedDimensionKey() = default;
  SharedDimensionKey(DimensionKey key)
      : key_(key.empty() ? nullptr : std::make_shared<const DimensionKey>(std::move(key))) {}
  SharedDimensionKey(std::initializer_list<value_type> pairs)
      : SharedDimensionKey(DimensionKey(pairs)) {}

  const DimensionKey& get() const { return key_ ? *key_ : empty_key(); }
  operator const DimensionKey&() const { return get(); }

  std::size_t size() const { return get().size(); }
  bool empty() const { return get().empty(); }
  const_iterator begin() const { return get().begin(); }
  const_iterator end() const { return get().end(); }
  const_iterator find(const std::string& name) const { return get().find(name); }
  bool contains(const std::string& name) const { return get().contains(name); }
  const std::string& at(const std::string& name) const { return get().at(name); }

  // Whether both hold the very same copy (not merely equal keys).
  bool shares(const SharedDimensionKey& other) const { return key_ == other.key_; }

  friend bool operator==(const SharedDimensionKey& a, const SharedDimensionKey& b) {
    return a.key_ == b.key_ || a.get() == b.get();
  }
  friend bool operator==(const SharedDimensionKey& a, const DimensionKey& b) {
    return a.get() == b;
  }

 private:
  static const DimensionKey& empty_key() {
    static const DimensionKey kEmpty;
    return kEmpty;
  }
  std::shared_ptr<const DimensionKey> key_;
};

// Builds a key from (name, value) pairs in any order; the last value of a repeated name wins.
DimensionKey dimension_key_from_pairs(std::vector<std::pair<std::string, std::string>> pairs);

// "name:value" pairs in name order joined by "/"; nothing is escaped; empty key -> "".
std::string canonical_dimension_key(const DimensionKey& key);

// Appends the canonical text of `key` to `out` (avoids a temporary on hot paths).
void append_canonical_dimension_key(const DimensionKey& key, std::string& out);

}  // namespace vorn::core
