// The one description of every stored record: its fields in stored order and its name (the
// JSON form names a variant by the record it holds). The binary and JSON codecs, and the
// minimum encoded sizes that bound list counts, are all driven from these lists; changing one
// changes the stored format.
#pragma once

#include <string_view>
#include <tuple>

#include "core/distribution.h"
#include "core/schema.h"
#include "storage/database.h"
#include "storage/dist_index.h"
#include "storage/record_field.h"
#include "storage/snapshot_store.h"

namespace vorn::storage::record {

// ---------------------------------------------------------------------------------------------
// MetaFile and the schema.

template <>
struct Description<core::Continuous> {
  using T = core::Continuous;
  // Fields are written in the order of this tuple, with no names or separators between them in the
  // binary form. Swapping bins and range would therefore make existing files decode into the wrong
  // members.
  static constexpr std::string_view name = "Continuous";
  static constexpr auto fields = std::tuple{field("bins", &T::bins), field("range", &T::range)};
};
template <>
struct Description<core::Categorical> {
  using T = core::Categorical;
  static constexpr std::string_view name = "Categorical";
  static constexpr auto fields =
      std::tuple{field("categories", &T::categories), field("allow_unknown", &T::allow_unknown)};
};
template <>
struct Description<core::VariableType> {
  // A variant's description carries only a name, because its alternatives come from the
  // std::variant itself. In binary the value is a u32 index of the alternative held, followed by
  // that alternative's own encoding. This name appears in the error for an index at or past the
  // number of alternatives.
  static constexpr std::string_view name = "VariableType";
};
template <>
struct Description<core::VariableDefinition> {
  using T = core::VariableDefinition;
  static constexpr std::string_view name = "VariableDefinition";
  static constexpr auto fields =
      std::tuple{field("name", &T::name), field("var_type", &T::var_type)};
};
template <>
struct Description<core::DimensionDefinition> {
  using T = core::DimensionDefinition;
  static constexpr std::string_view name = "DimensionDefinition";
  static constexpr auto fields =
      std::tuple{field("name", &T::name), field("source_column", &T::source_column),
                 field("granularity", &T::granularity)};
};
template <>
struct Description<core::Schema> {
  using T = core::Schema;
  static constexpr std::string_view name = "Schema";
  // Each list or map field is encoded as an 8-byte count followed by its elements. On decoding,
  // that count is rejected when the remaining input cannot hold that many elements of the
  // element's minimum size.
  static constexpr auto fields =
      std::tuple{field("variables", &T::variables), field("dimensions", &T::dimensions),
                 field("joints", &T::joints)};
};
template <>
struct Description<MetaFile> {
  using T = MetaFile;
  // defaulted() marks the two fields that older files lack. Binary records carry no field names,
  // so these fields are found by position alone. That is why they sit after every other field.
  static constexpr std::string_view name = "MetaFile";
  // Files written before the raw log existed lack the last two fields.
  static constexpr auto fields = std::tuple{field("schema", &T::schema),
                                            field("next_distribution_id", &T::next_distribution_id),
                                            field("next_joint_id", &T::next_joint_id),
                                            field("next_raw_record_id", &T::next_raw_record_id),
                                            field("format_version", &T::format_version),
                                            defaulted("raw_log_enabled", &T::raw_log_enabled),
                                            defaulted("high_water_mark", &T::high_water_mark)};
};

// ---------------------------------------------------------------------------------------------
// DistributionFile and the snapshots.

template <>
struct Description<core::Histogram> {
  using T = core::Histogram;
  static constexpr std::string_view name = "Histogram";
  // The smallest encoded size of a record is the sum of its fields' smallest sizes, taken in this
  // order. Adding a field raises the bound that every list of this record is checked against
  // before allocation.
  static constexpr auto fields =
      std::tuple{field("min", &T::min), field("max", &T::max), field("bin_counts", &T::bin_counts),
                 field("total_count", &T::total_count)};
};
template <>
struct Description<core::CategoryCounts> {
  using T = core::CategoryCounts;
  static constexpr std::string_view name = "Categorical";
  static constexpr auto fields =
      std::tuple{field("categories", &T::categories), field("counts", &T::counts),
                 field("unknown_count", &T::unknown_count), field("total_count", &T::total_count)};
};
template <>
struct Description<core::DistributionRepr> {
  // The smallest encoding of this variant is 4 bytes of index plus the smallest encoding among its
  // alternatives. min_size uses that value to bound counts of these values.
  static constexpr std::string_view name = "DistributionRepr";
};
template <>
struct Description<core::DistributionObject> {
  using T = core::DistributionObject;
  static constexpr std::string_view name = "DistributionObject";
  // When dimension_key is a shared key, Reader::shared_key gives consecutive objects whose key
  // bytes are equal one shared copy. This pays off because the objects of one combination are
  // stored one after another.
  static constexpr auto fields = std::tuple{field("id", &T::id),
                                            field("variable", &T::variable),
                                            field("dimension_key", &T::dimension_key),
                                            field("repr", &T::repr),
                                            field("sample_count", &T::sample_count),
                                            field("entropy", &T::entropy),
                                            field("last_updated", &T::last_updated),
                                            field("version", &T::version),
                                            field("raw_record_range", &T::raw_record_range)};
};
template <>
struct Description<core::HistogramGrid> {
  using T = core::HistogramGrid;
  static constexpr std::string_view name = "HistogramGrid";
  // The fields stay in this order so that the x bounds and bins precede the y bounds and bins in
  // the encoding. Reordering any of them changes the stored format.
  static constexpr auto fields =
      std::tuple{field("x_min", &T::x_min),   field("x_max", &T::x_max),
                 field("x_bins", &T::x_bins), field("y_min", &T::y_min),
                 field("y_max", &T::y_max),   field("y_bins", &T::y_bins),
                 field("counts", &T::counts), field("total_count", &T::total_count)};
};
template <>
struct Description<core::ContingencyTable> {
  using T = core::ContingencyTable;
  static constexpr std::string_view name = "ContingencyTable";
  static constexpr auto fields =
      std::tuple{field("x_categories", &T::x_categories), field("y_categories", &T::y_categories),
                 field("counts", &T::counts), field("total_count", &T::total_count)};
};
template <>
struct Description<core::ConditionalHistograms> {
  using T = core::ConditionalHistograms;
  static constexpr std::string_view name = "ConditionalHistograms";
  static constexpr auto fields =
      std::tuple{field("condition_categories", &T::condition_categories),
                 field("histograms", &T::histograms), field("total_count", &T::total_count)};
};
template <>
struct Description<core::JointRepr> {
  // Like DistributionRepr, this variant is read by checking its u32 index first. Only the
  // alternative at that index is then decoded, and nothing is decoded once the index is out of
  // range.
  static constexpr std::string_view name = "JointRepr";
};
template <>
struct Description<core::JointDistributionObject> {
  using T = core::JointDistributionObject;
  static constexpr std::string_view name = "JointDistributionObject";
  static constexpr auto fields = std::tuple{field("id", &T::id),
                                            field("variables", &T::variables),
                                            field("dimension_key", &T::dimension_key),
                                            field("repr", &T::repr),
                                            field("sample_count", &T::sample_count),
                                            field("last_updated", &T::last_updated),
                                            field("version", &T::version)};
};
template <>
struct Description<DistributionFile> {
  using T = DistributionFile;
  static constexpr std::string_view name = "DistributionFile";
  // Both lists are decoded element by element. Decoding stops at the first error, and the Reader
  // keeps only that error's message and byte offset.
  static constexpr auto fields =
      std::tuple{field("distributions", &T::distributions), field("joints", &T::joints)};
};
template <>
struct Description<DistIndex> {
  using T = DistIndex;
  static constexpr std::string_view name = "DistIndex";
  // When by_key is an ordered map, decoding appends each key at the end while keys arrive
  // ascending. A repeated key overwrites the earlier value.
  static constexpr auto fields = std::tuple{field("by_key", &T::by_key)};
};
template <>
struct Description<SnapshotEntry> {
  using T = SnapshotEntry;
  static constexpr std::string_view name = "SnapshotEntry";
  // The distribution field is encoded in full inside each entry. Adding a field to
  // DistributionObject therefore also changes the encoding of every snapshot entry.
  static constexpr auto fields =
      std::tuple{field("version", &T::version), field("timestamp", &T::timestamp),
                 field("distribution", &T::distribution)};
};
template <>
struct Description<SnapshotStore> {
  using T = SnapshotStore;
  static constexpr std::string_view name = "SnapshotStore";
  // A store with no entries encodes as just the 8-byte count zero.
  static constexpr auto fields = std::tuple{field("entries", &T::entries)};
};

}  // namespace vorn::storage::record
