// A least-recently-used map of bounded size, optionally also bounded by a total weight.
// Not synchronised: owners guard it with their own mutex.
#pragma once

#include <cstddef>
#include <functional>
#include <limits>
#include <list>
#include <unordered_map>
#include <utility>

namespace vorn::query {

template <class K, class V, class Hash = std::hash<K>, class Eq = std::equal_to<K>>
class LruMap {
 public:
  explicit LruMap(std::size_t capacity,
                  std::size_t weight_budget = std::numeric_limits<std::size_t>::max())
      : capacity_(capacity), weight_budget_(weight_budget) {}

  LruMap(const LruMap&) = delete;
  LruMap& operator=(const LruMap&) = delete;

  // The value under `key`, now the most recently used, or null. Valid until the next put.
  const V* find(const K& key) {
    auto it = index_.find(std::cref(key));
    if (it == index_.end()) return nullptr;
    items_.splice(items_.begin(), items_, it->second);
    return &it->second->value;
  }

  // Inserts or replaces; evicts least recently used entries beyond the capacity or weight
  // budget. An entry heavier than the whole budget is not kept (an existing one is dropped).
  void put(K key, V value, std::size_t weight = 0) {
    if (auto it = index_.find(std::cref(key)); it != index_.end()) erase(it);
    if (capacity_ == 0 || weight > weight_budget_) return;
    items_.push_front(Node{std::move(key), std::move(value), weight});
    index_.emplace(std::cref(items_.front().key), items_.begin());
    weight_ += weight;
    while (index_.size() > capacity_ || weight_ > weight_budget_) {
      erase(index_.find(std::cref(items_.back().key)));
    }
  }

  std::size_t size() const { return index_.size(); }
  std::size_t capacity() const { return capacity_; }
  std::size_t weight() const { return weight_; }

 private:
  struct Node {
    K key;
    V value;
    std::size_t weight;
  };
  using Iter = typename std::list<Node>::iterator;
  struct RefHash {
    std::size_t operator()(const std::reference_wrapper<const K>& k) const {
      return Hash{}(k.get());
    }
  };
  struct RefEq {
    bool operator()(const std::reference_wrapper<const K>& a,
                    const std::reference_wrapper<const K>& b) const {
      return Eq{}(a.get(), b.get());
    }
  };
  using Index = std::unordered_map<std::reference_wrapper<const K>, Iter, RefHash, RefEq>;

  void erase(typename Index::iterator it) {
    Iter node = it->second;
    weight_ -= node->weight;
    index_.erase(it);  // before the node: the index key refers into it
    items_.erase(node);
  }

  std::size_t capacity_;
  std::size_t weight_budget_;
  std::size_t weight_ = 0;
  std::list<Node> items_;  // most recently used first; nodes never move, so keys stay put
  Index index_;
};

}  // namespace vorn::query
