// Category labels as one immutable list shared by every copy: a categorical variable's
// definition and all of its distributions hold the same list, so a million distributions of one
// variable cost one copy of its labels rather than a million.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vorn::core {

class Labels {
 public:
  using value_type = std::string;
  using const_iterator = std::vector<std::string>::const_iterator;
  using iterator = const_iterator;
  using size_type = std::size_t;

  Labels() = default;
  Labels(std::vector<std::string> items)
      : list_(items.empty() ? nullptr
                            : std::make_shared<const std::vector<std::string>>(std::move(items))) {}
  Labels(std::initializer_list<std::string> items) : Labels(std::vector<std::string>(items)) {}

  const std::vector<std::string>& items() const { return list_ ? *list_ : empty_list(); }
  operator const std::vector<std::string>&() const { return items(); }

  std::size_t size() const { return items().size(); }
  bool empty() const { return items().empty(); }
  const std::string& operator[](std::size_t i) const { return items()[i]; }
  const std::string& at(std::size_t i) const { return items().at(i); }
  const std::string* data() const { return items().data(); }
  const_iterator begin() const { return items().begin(); }
  const_iterator end() const { return items().end(); }

  // Whether both hold the very same list (not merely equal labels), and what tells lists apart.
  bool shares(const Labels& other) const { return list_ == other.list_; }
  const void* identity() const { return list_.get(); }

  friend bool operator==(const Labels& a, const Labels& b) {
    return a.list_ == b.list_ || a.items() == b.items();
  }
  friend bool operator==(const Labels& a, const std::vector<std::string>& b) {
    return a.items() == b;
  }

 private:
  static const std::vector<std::string>& empty_list() {
    static const std::vector<std::string> kEmpty;
    return kEmpty;
  }

  std::shared_ptr<const std::vector<std::string>> list_;
};

}  // namespace vorn::core
