// A list of named definitions that keeps a name -> position index in step with its items, so a
// lookup by name costs the same with a hundred thousand definitions as with ten. Items are
// read-only once added: a changed name would leave the index behind.
#pragma once

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vorn::core {

template <class T>
class NamedList {
 public:
  using value_type = T;
  using const_iterator = typename std::vector<T>::const_iterator;
  using iterator = const_iterator;
  using size_type = std::size_t;

  NamedList() = default;
  NamedList(std::vector<T> items) : items_(std::move(items)) { reindex(); }
  NamedList(std::initializer_list<T> items) : items_(items) { reindex(); }

  // Appends in order; with a repeated name the first item stays the one found.
  void push_back(T item) {
    position_.try_emplace(item.name, items_.size());
    items_.push_back(std::move(item));
  }
  void reserve(std::size_t n) {
    items_.reserve(n);
    position_.reserve(n);
  }
  void clear() {
    items_.clear();
    position_.clear();
  }

  // First item with the given name, or null.
  const T* find(std::string_view name) const {
    const auto it = position_.find(name);
    return it == position_.end() ? nullptr : &items_[it->second];
  }

  const std::vector<T>& items() const { return items_; }
  std::size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  const T& operator[](std::size_t i) const { return items_[i]; }
  const T& at(std::size_t i) const { return items_.at(i); }
  const T& front() const { return items_.front(); }
  const T& back() const { return items_.back(); }
  const_iterator begin() const { return items_.begin(); }
  const_iterator end() const { return items_.end(); }

  // The index follows from the items, so equality is theirs alone.
  friend bool operator==(const NamedList& a, const NamedList& b) { return a.items_ == b.items_; }

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };

  void reindex() {
    position_.clear();
    position_.reserve(items_.size());
    for (std::size_t i = 0; i < items_.size(); ++i) position_.try_emplace(items_[i].name, i);
  }

  std::vector<T> items_;
  std::unordered_map<std::string, std::size_t, Hash, std::equal_to<>> position_;
};

}  // namespace vorn::core
