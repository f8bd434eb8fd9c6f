#include "storage/binary_codec.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "core/utf8.h"

namespace vorn::storage::binary {
namespace {

using core::DimensionKey;
using core::DistributionObject;
using core::DistributionRepr;
using core::JointDistributionObject;
using core::JointRepr;

constexpr bool kLittleEndian = std::endian::native == std::endian::little;

// ---------------------------------------------------------------------------------------------
// Encoding. Every `put` runs twice: once with a Sizer, which counts bytes and checks strings,
// then with a Writer over a buffer of exactly that size.

class Sizer {
 public:
  void u8(std::uint8_t) { size_ += 1; }
  void u32(std::uint32_t) { size_ += 4; }
  void u64(std::uint64_t) { size_ += 8; }
  void f64(double) { size_ += 8; }
  void str(std::string_view s) {
    size_ += 8 + s.size();
    if (bad_string_ == nullptr && !core::utf8::is_valid(s)) bad_string_ = s.data();
  }
  void u64s(const std::vector<std::uint64_t>& v) { size_ += 8 + 8 * v.size(); }

  std::size_t size() const { return size_; }
  bool strings_valid() const { return bad_string_ == nullptr; }

 private:
  std::size_t size_ = 0;
  const char* bad_string_ = nullptr;
};

class Writer {
 public:
  explicit Writer(char* out) : p_(out) {}
  void u8(std::uint8_t v) { *p_++ = static_cast<char>(v); }
  void u32(std::uint32_t v) { store(v); }
  void u64(std::uint64_t v) { store(v); }
  void f64(double v) { store(std::bit_cast<std::uint64_t>(v)); }
  void str(std::string_view s) {
    u64(s.size());
    if (!s.empty()) std::memcpy(p_, s.data(), s.size());
    p_ += s.size();
  }
  void u64s(const std::vector<std::uint64_t>& v) {
    u64(v.size());
    if constexpr (kLittleEndian) {
      if (!v.empty()) std::memcpy(p_, v.data(), 8 * v.size());
      p_ += 8 * v.size();
    } else {
      for (std::uint64_t x : v) u64(x);
    }
  }
  char* position() const { return p_; }

 private:
  template <class U>
  void store(U v) {
    if constexpr (kLittleEndian) {
      std::memcpy(p_, &v, sizeof v);
      p_ += sizeof v;
    } else {
      for (std::size_t i = 0; i < sizeof v; ++i) *p_++ = static_cast<char>(v >> (8 * i));
    }
  }
  char* p_;
};

template <class S>
void put(S& s, const std::string& v) {
  s.str(v);
}
template <class S>
void put(S& s, const std::pair<std::string, std::string>& v) {
  s.str(v.first);
  s.str(v.second);
}
template <class S, class T>
void put(S& s, const std::vector<T>& list) {
  s.u64(list.size());
  for (const T& e : list) put(s, e);
}
template <class S>
void put(S& s, const std::vector<std::uint64_t>& list) {
  s.u64s(list);
}
template <class S>
void put(S& s, const DimensionKey& key) {
  s.u64(key.size());
  for (const auto& [name, value] : key) {
    s.str(name);
    s.str(value);
  }
}
template <class S, class... Alts>
void put(S& s, const std::variant<Alts...>& v) {
  s.u32(static_cast<std::uint32_t>(v.index()));
  std::visit([&s](const auto& alt) { put(s, alt); }, v);
}

template <class S>
void put(S& s, const core::Continuous& v) {
  s.u32(v.bins);
  s.u8(v.range ? 1 : 0);
  if (v.range) {
    s.f64(v.range->first);
    s.f64(v.range->second);
  }
}
template <class S>
void put(S& s, const core::Categorical& v) {
  put(s, v.categories);
  s.u8(v.allow_unknown ? 1 : 0);
}
template <class S>
void put(S& s, const core::VariableDefinition& v) {
  s.str(v.name);
  put(s, v.var_type);
}
template <class S>
void put(S& s, const core::DimensionDefinition& v) {
  s.str(v.name);
  s.str(v.source_column);
  s.u8(v.granularity ? 1 : 0);
  if (v.granularity) s.str(*v.granularity);
}
template <class S>
void put(S& s, const core::Schema& v) {
  put(s, v.variables.items());
  put(s, v.dimensions.items());
  put(s, v.joints);
}
template <class S>
void put(S& s, const MetaFile& v) {
  put(s, v.schema);
  s.u64(v.next_distribution_id);
  s.u64(v.next_joint_id);
  s.u64(v.next_raw_record_id);
  s.u32(v.format_version);
  s.u8(v.raw_log_enabled ? 1 : 0);
  s.u64(v.high_water_mark);
}

template <class S>
void put(S& s, const core::Histogram& v) {
  s.f64(v.min);
  s.f64(v.max);
  s.u64s(v.bin_counts);
  s.u64(v.total_count);
}
template <class S>
void put(S& s, const core::CategoryCounts& v) {
  put(s, v.categories);
  s.u64s(v.counts);
  s.u64(v.unknown_count);
  s.u64(v.total_count);
}
template <class S>
void put(S& s, const DistributionObject& v) {
  s.u64(v.id);
  s.str(v.variable);
  put(s, v.dimension_key);
  put(s, v.repr);
  s.u64(v.sample_count);
  s.f64(v.entropy);
  s.u64(v.last_updated);
  s.u64(v.version);
  s.u64(v.raw_record_range.first);
  s.u64(v.raw_record_range.second);
}
template <class S>
void put(S& s, const core::HistogramGrid& v) {
  s.f64(v.x_min);
  s.f64(v.x_max);
  s.u32(v.x_bins);
  s.f64(v.y_min);
  s.f64(v.y_max);
  s.u32(v.y_bins);
  put(s, v.counts);
  s.u64(v.total_count);
}
template <class S>
void put(S& s, const core::ContingencyTable& v) {
  put(s, v.x_categories);
  put(s, v.y_categories);
  put(s, v.counts);
  s.u64(v.total_count);
}
template <class S>
void put(S& s, const core::ConditionalHistograms& v) {
  put(s, v.condition_categories);
  put(s, v.histograms);
  s.u64(v.total_count);
}
template <class S>
void put(S& s, const JointDistributionObject& v) {
  s.u64(v.id);
  put(s, v.variables);
  put(s, v.dimension_key);
  put(s, v.repr);
  s.u64(v.sample_count);
  s.u64(v.last_updated);
  s.u64(v.version);
}
template <class S>
void put(S& s, const DistributionFile& v) {
  put(s, v.distributions);
  put(s, v.joints);
}
template <class S>
void put(S& s, const DistIndex& v) {
  s.u64(v.by_key.size());
  for (const auto& [key, id] : v.by_key) {
    s.str(key);
    s.u64(id);
  }
}
template <class S>
void put(S& s, const SnapshotEntry& v) {
  s.u64(v.version);
  s.u64(v.timestamp);
  put(s, v.distribution);
}
template <class S>
void put(S& s, const SnapshotStore& v) {
  s.u64(v.entries.size());
  for (const auto& [key, list] : v.entries) {
    s.str(key);
    put(s, list);
  }
}

template <class T>
Result<std::string> encode_record(const T& record) {
  Sizer sizer;
  put(sizer, record);
  if (!sizer.strings_valid()) return fail("string is not valid UTF-8");
  std::string out(sizer.size(), '\0');
  Writer writer(out.data());
  put(writer, record);
  return out;
}

// ---------------------------------------------------------------------------------------------
// Decoding. The reader keeps the first error and then reads as if the input had ended, so
// callers check `ok()` only where a loop could otherwise run on.

class Reader {
 public:
  explicit Reader(std::string_view in)
      : begin_(in.data()), p_(in.data()), end_(in.data() + in.size()) {}

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  std::size_t remaining() const { return static_cast<std::size_t>(end_ - p_); }

  void fail(const std::string& message) {
    if (ok()) error_ = message + " at byte " + std::to_string(p_ - begin_);
    p_ = end_;
  }

  std::uint8_t u8() {
    if (!need(1)) return 0;
    return static_cast<std::uint8_t>(*p_++);
  }
  std::uint32_t u32() { return load<std::uint32_t>(); }
  std::uint64_t u64() { return load<std::uint64_t>(); }
  double f64() { return std::bit_cast<double>(load<std::uint64_t>()); }

  bool boolean() {
    const std::uint8_t b = u8();
    if (b > 1) fail("invalid bool byte " + std::to_string(b));
    return b == 1;
  }
  // Tag of an optional value: true when a value follows.
  bool option_tag() {
    const std::uint8_t b = u8();
    if (b > 1) fail("invalid option tag " + std::to_string(b));
    return b == 1;
  }
  // Variant index of a tagged union with `alternatives` variants; on failure 0 is returned and
  // the reader is failed, so the caller decodes nothing further.
  std::uint32_t variant(std::uint32_t alternatives, const char* type) {
    const std::uint32_t i = u32();
    if (i >= alternatives) {
      fail("invalid variant index " + std::to_string(i) + " for " + type);
      return 0;
    }
    return i;
  }
  // Element count of a list or map whose elements take at least `min_size` bytes each; a
  // count the remaining input cannot hold fails here, before anything is allocated for it.
  std::uint64_t count(std::size_t min_size) {
    const std::uint64_t n = u64();
    if (n > remaining() / min_size) {
      p_ = end_;
      fail("unexpected end of input (length prefix " + std::to_string(n) + ")");
      return 0;
    }
    return n;
  }
  void str(std::string& out) {
    const std::uint64_t n = count(1);
    std::string_view s(p_, n);
    if (!core::utf8::is_valid(s)) {
      fail("invalid UTF-8 in string");
      return;
    }
    out.assign(s);
    p_ += n;
  }
  void u64s(std::vector<std::uint64_t>& out) {
    const std::uint64_t n = count(8);
    out.resize(n);
    if constexpr (kLittleEndian) {
      if (n != 0) std::memcpy(out.data(), p_, 8 * n);
      p_ += 8 * n;
    } else {
      for (auto& x : out) x = u64();
    }
  }

 private:
  bool need(std::size_t n) {
    if (remaining() >= n) return true;
    fail("unexpected end of input");
    return false;
  }
  template <class U>
  U load() {
    if (!need(sizeof(U))) return 0;
    U v = 0;
    if constexpr (kLittleEndian) {
      std::memcpy(&v, p_, sizeof v);
    } else {
      for (std::size_t i = 0; i < sizeof v; ++i)
        v |= U(static_cast<unsigned char>(p_[i])) << (8 * i);
    }
    p_ += sizeof v;
    return v;
  }

  const char* begin_;
  const char* p_;
  const char* end_;
  std::string error_;
};

// Smallest encoded size of each element kind, used to bound list counts before allocating.
constexpr std::size_t kMinString = 8;
constexpr std::size_t kMinStringPair = 2 * kMinString;
constexpr std::size_t kMinVariable = kMinString + 4 + 5;  // name, index, Continuous{bins, None}
constexpr std::size_t kMinDimension = 2 * kMinString + 1;
constexpr std::size_t kMinRepr = 4 + 32;  // both variants: four 8-byte fields
constexpr std::size_t kMinDistribution = 8 + kMinString + 8 + kMinRepr + 8 * 4 + 16;
constexpr std::size_t kMinJointRepr = 4 + 24;  // ConditionalHistograms
constexpr std::size_t kMinJoint = 8 + kMinStringPair + 8 + kMinJointRepr + 8 * 3;
constexpr std::size_t kMinSnapshotEntry = 16 + kMinDistribution;

void get(Reader& r, std::string& out) {
  r.str(out);
}
void get(Reader& r, std::vector<std::uint64_t>& out) {
  r.u64s(out);
}
void get(Reader& r, std::pair<std::string, std::string>& out) {
  r.str(out.first);
  r.str(out.second);
}
void get(Reader& r, DimensionKey& out) {
  const std::uint64_t n = r.count(kMinStringPair);
  out.clear();
  std::string name, value;
  for (std::uint64_t i = 0; i < n && r.ok(); ++i) {
    r.str(name);
    r.str(value);
    if (!r.ok()) return;
    // Keys are written in ascending order, so appending at the end is the usual case.
    if (out.empty() || out.rbegin()->first < name) {
      out.emplace_hint(out.end(), std::move(name), std::move(value));
    } else {
      out.insert_or_assign(std::move(name), std::move(value));  // a later duplicate wins
    }
  }
}

void get(Reader& r, core::Continuous& out);
void get(Reader& r, core::Categorical& out);
void get(Reader& r, core::Histogram& out);
void get(Reader& r, core::CategoryCounts& out);
void get(Reader& r, core::HistogramGrid& out);
void get(Reader& r, core::ContingencyTable& out);
void get(Reader& r, core::ConditionalHistograms& out);
void get(Reader& r, core::VariableDefinition& out);
void get(Reader& r, core::DimensionDefinition& out);
void get(Reader& r, DistributionObject& out);
void get(Reader& r, JointDistributionObject& out);
void get(Reader& r, SnapshotEntry& out);
void get(Reader& r, std::vector<std::vector<std::uint64_t>>& out);

template <class T>
void get_list(Reader& r, std::vector<T>& out, std::size_t min_size) {
  const std::uint64_t n = r.count(min_size);
  out.clear();
  out.reserve(n);
  for (std::uint64_t i = 0; i < n && r.ok(); ++i) get(r, out.emplace_back());
}
template <class T>
void get_list(Reader& r, core::NamedList<T>& out, std::size_t min_size) {
  std::vector<T> items;
  get_list(r, items, min_size);
  out = core::NamedList<T>(std::move(items));
}

template <std::size_t I, class V>
void get_alternative(Reader& r, V& out) {
  get(r, out.template emplace<I>());
}

template <class... Alts>
void get(Reader& r, std::variant<Alts...>& out, const char* type) {
  const std::uint32_t index = r.variant(sizeof...(Alts), type);
  if (!r.ok()) return;
  [&]<std::size_t... Is>(std::index_sequence<Is...>) {
    ((index == Is ? get_alternative<Is>(r, out) : void()), ...);
  }(std::index_sequence_for<Alts...>{});
}

void get(Reader& r, std::vector<std::vector<std::uint64_t>>& out) {
  get_list(r, out, 8);
}
void get(Reader& r, DistributionRepr& out) {
  get(r, out, "DistributionRepr");
}

void get(Reader& r, core::Continuous& out) {
  out.bins = r.u32();
  if (r.option_tag()) {
    const double lo = r.f64();
    const double hi = r.f64();
    out.range.emplace(lo, hi);
  } else {
    out.range.reset();
  }
}
void get(Reader& r, core::Categorical& out) {
  get_list(r, out.categories, kMinString);
  out.allow_unknown = r.boolean();
}
void get(Reader& r, core::VariableDefinition& out) {
  r.str(out.name);
  get(r, out.var_type, "VariableType");
}
void get(Reader& r, core::DimensionDefinition& out) {
  r.str(out.name);
  r.str(out.source_column);
  if (r.option_tag()) {
    r.str(out.granularity.emplace());
  } else {
    out.granularity.reset();
  }
}
void get(Reader& r, core::Schema& out) {
  get_list(r, out.variables, kMinVariable);
  get_list(r, out.dimensions, kMinDimension);
  get_list(r, out.joints, kMinStringPair);
}
void get(Reader& r, MetaFile& out) {
  get(r, out.schema);
  out.next_distribution_id = r.u64();
  out.next_joint_id = r.u64();
  out.next_raw_record_id = r.u64();
  out.format_version = r.u32();
  out.raw_log_enabled = r.boolean();
  out.high_water_mark = r.u64();
}

void get(Reader& r, core::Histogram& out) {
  out.min = r.f64();
  out.max = r.f64();
  r.u64s(out.bin_counts);
  out.total_count = r.u64();
}
void get(Reader& r, core::CategoryCounts& out) {
  get_list(r, out.categories, kMinString);
  r.u64s(out.counts);
  out.unknown_count = r.u64();
  out.total_count = r.u64();
}
void get(Reader& r, DistributionObject& out) {
  out.id = r.u64();
  r.str(out.variable);
  get(r, out.dimension_key);
  get(r, out.repr);
  out.sample_count = r.u64();
  out.entropy = r.f64();
  out.last_updated = r.u64();
  out.version = r.u64();
  out.raw_record_range.first = r.u64();
  out.raw_record_range.second = r.u64();
}
void get(Reader& r, core::HistogramGrid& out) {
  out.x_min = r.f64();
  out.x_max = r.f64();
  out.x_bins = r.u32();
  out.y_min = r.f64();
  out.y_max = r.f64();
  out.y_bins = r.u32();
  get(r, out.counts);
  out.total_count = r.u64();
}
void get(Reader& r, core::ContingencyTable& out) {
  get_list(r, out.x_categories, kMinString);
  get_list(r, out.y_categories, kMinString);
  get(r, out.counts);
  out.total_count = r.u64();
}
void get(Reader& r, core::ConditionalHistograms& out) {
  get_list(r, out.condition_categories, kMinString);
  get_list(r, out.histograms, kMinRepr);
  out.total_count = r.u64();
}
void get(Reader& r, JointDistributionObject& out) {
  out.id = r.u64();
  get(r, out.variables);
  get(r, out.dimension_key);
  get(r, out.repr, "JointRepr");
  out.sample_count = r.u64();
  out.last_updated = r.u64();
  out.version = r.u64();
}
void get(Reader& r, DistributionFile& out) {
  get_list(r, out.distributions, kMinDistribution);
  get_list(r, out.joints, kMinJoint);
}
void get(Reader& r, DistIndex& out) {
  const std::uint64_t n = r.count(kMinString + 8);
  out.by_key.clear();
  out.by_key.reserve(n);
  std::string key;
  for (std::uint64_t i = 0; i < n && r.ok(); ++i) {
    r.str(key);
    const std::uint64_t id = r.u64();
    if (r.ok()) out.by_key.insert_or_assign(key, id);
  }
}
void get(Reader& r, SnapshotEntry& out) {
  out.version = r.u64();
  out.timestamp = r.u64();
  get(r, out.distribution);
}
void get(Reader& r, SnapshotStore& out) {
  const std::uint64_t n = r.count(kMinString + 8);
  out.entries.clear();
  std::string key;
  for (std::uint64_t i = 0; i < n && r.ok(); ++i) {
    r.str(key);
    std::vector<SnapshotEntry> list;
    get_list(r, list, kMinSnapshotEntry);
    if (r.ok()) out.entries.insert_or_assign(key, std::move(list));
  }
}

template <class T>
Status decode_record(std::string_view bytes, T& out) {
  Reader r(bytes);
  get(r, out);
  if (!r.ok()) return fail(r.error());
  return {};
}

}  // namespace

Result<std::string> encode(const MetaFile& record) {
  return encode_record(record);
}
Result<std::string> encode(const DistributionFile& record) {
  return encode_record(record);
}
Result<std::string> encode(const DistIndex& record) {
  return encode_record(record);
}
Result<std::string> encode(const SnapshotStore& record) {
  return encode_record(record);
}

Status decode(std::string_view bytes, MetaFile& out) {
  return decode_record(bytes, out);
}
Status decode(std::string_view bytes, DistributionFile& out) {
  return decode_record(bytes, out);
}
Status decode(std::string_view bytes, DistIndex& out) {
  return decode_record(bytes, out);
}
Status decode(std::string_view bytes, SnapshotStore& out) {
  return decode_record(bytes, out);
}

}  // namespace vorn::storage::binary
