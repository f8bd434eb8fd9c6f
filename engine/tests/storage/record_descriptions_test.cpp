#include "storage/record_descriptions.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <typeinfo>
#include <vector>

#include "storage/record_binary.h"

namespace vorn::storage {
namespace {

// The decoders refuse a list count above what the remaining input can hold at the minimum size
// per element. A minimum above the smallest real encoding refuses valid files (a smallest entry
// at the end of the input); one below it lets a forged count reserve more than the input holds.
// So each minimum must equal the encoded size of the smallest value, and a list holding only
// that value must decode from exactly its own bytes.
template <class T>
void expect_smallest(const T& smallest, const std::vector<T>& larger = {}) {
  SCOPED_TRACE(typeid(T).name());
  EXPECT_EQ(binary::min_size<T>(), *binary::encoded_size(smallest));
  for (const T& other : larger) EXPECT_GT(*binary::encoded_size(other), binary::min_size<T>());

  const std::vector<T> list{smallest};
  const std::string bytes = *binary::encode_value(list);
  ASSERT_EQ(bytes.size(), 8 + binary::min_size<T>());
  std::vector<T> back;
  auto st = binary::decode_value(bytes, back);
  ASSERT_TRUE(st) << st.error().full_text();
  EXPECT_EQ(back, list);
}

TEST(RecordDescriptions, MinimumSizeIsTheSmallestEncoding) {
  using namespace core;
  expect_smallest(Continuous{}, {Continuous{0, std::pair{0.0, 1.0}}});
  expect_smallest(Categorical{});
  expect_smallest(VariableType(Continuous{}), {VariableType(Categorical{})});
  expect_smallest(VariableDefinition{}, {VariableDefinition{"", Categorical{}}});
  expect_smallest(DimensionDefinition{}, {DimensionDefinition{"", "", ""}});
  expect_smallest(Schema{});
  expect_smallest(MetaFile{});

  expect_smallest(Histogram{});
  expect_smallest(CategoryCounts{});
  expect_smallest(DistributionRepr(Histogram{}));
  expect_smallest(DistributionRepr(CategoryCounts{}));
  expect_smallest(DistributionObject{});
  expect_smallest(HistogramGrid{});
  expect_smallest(ContingencyTable{});
  expect_smallest(ConditionalHistograms{});
  expect_smallest(JointRepr(ConditionalHistograms{}),
                  {JointRepr(HistogramGrid{}), JointRepr(ContingencyTable{})});
  JointDistributionObject joint;
  joint.repr = ConditionalHistograms{};
  JointDistributionObject grid;
  grid.repr = HistogramGrid{};
  expect_smallest(joint, {grid});
  expect_smallest(DistributionFile{});
  expect_smallest(DistIndex{});
  expect_smallest(SnapshotEntry{});
  expect_smallest(SnapshotStore{});
}

// Which fields the JSON form may leave out is part of the stored format.
template <class... Ts>
std::set<std::string> fields_that_may_be_missing() {
  std::set<std::string> names;
  auto collect = [&]<class T>() {
    record::for_each_field<T>([&](std::size_t, const auto& f) {
      if (!record::is_required(f))
        names.insert(std::string(record::Description<T>::name) + "." + std::string(f.name));
    });
  };
  (collect.template operator()<Ts>(), ...);
  return names;
}

TEST(RecordDescriptions, OnlyOptionalAndDefaultedFieldsMayBeMissing) {
  using namespace core;
  const auto names = fields_that_may_be_missing<
      Continuous, Categorical, VariableDefinition, DimensionDefinition, Schema, MetaFile, Histogram,
      CategoryCounts, DistributionObject, HistogramGrid, ContingencyTable, ConditionalHistograms,
      JointDistributionObject, DistributionFile, DistIndex, SnapshotEntry, SnapshotStore>();
  EXPECT_EQ(names, (std::set<std::string>{"Continuous.range", "DimensionDefinition.granularity",
                                          "MetaFile.high_water_mark", "MetaFile.raw_log_enabled"}));
}

}  // namespace
}  // namespace vorn::storage
