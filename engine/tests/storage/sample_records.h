// Small records holding every variant of every stored union, shared by the storage tests.
#pragma once

#include <cmath>
#include <limits>

#include "storage/database.h"

namespace vorn::storage::testing {

// Sets every MetaFile field, including high_water_mark and raw_log_enabled. These two are the only
// MetaFile fields the JSON form may leave out. The schema covers a continuous variable with a
// range and one without, a categorical label with non-ASCII bytes, and dimensions with and without
// a granularity.
inline MetaFile sample_meta() {
  MetaFile m;
  m.schema.variables = {
      {"price", core::Continuous{4, std::pair{0.0, 100.0}}},
      {"qty", core::Continuous{2, std::nullopt}},
      {"channel", core::Categorical{{"web", "store", "caf\xc3\xa9"}, true}},
  };
  m.schema.dimensions = {{"d", "c", std::nullopt}, {"date", "order_date", "monthly"}};
  m.schema.joints = {{"channel", "price"}};
  m.next_distribution_id = 4;
  m.next_joint_id = 4;
  m.next_raw_record_id = 17;
  m.format_version = 3;
  m.raw_log_enabled = true;
  m.high_water_mark = 9;
  return m;
}

inline DistributionFile sample_distributions() {
  DistributionFile f;
  core::DistributionObject h;
  h.id = 1;
  h.variable = "price";
  h.dimension_key = {{"region", "north"}, {"date", "2024-01"}};
  h.repr = core::Histogram{0.0, 100.0, {1, 0, 2, 3}, 6};
  // This equals the bin sum 1 + 0 + 2 + 3 and the histogram's last value.
  h.sample_count = 6;
  h.entropy = 1.4591479170272448;
  h.last_updated = 1700000000;
  h.version = 3;
  h.raw_record_range = {0, 0};
  f.distributions.push_back(h);

  core::DistributionObject c;
  c.id = 2;
  c.variable = "channel";
  // The last value, 6, equals 5 + 0 + 1 and matches sample_count below.
  c.repr = core::CategoryCounts{{"web", "store"}, {5, 0}, 1, 6};
  c.sample_count = 6;
  c.entropy = -0.0;
  c.last_updated = 1700000001;
  c.version = 2;
  c.raw_record_range = {3, 9};
  f.distributions.push_back(c);

  core::JointDistributionObject g;
  g.id = 1;
  g.variables = {"price", "qty"};
  g.dimension_key = {{"region", "north"}};
  // The grid has 2 rows of 3 cells, and its cells sum to 1 + 2 = 3, the last value and the
  // sample_count.
  g.repr = core::HistogramGrid{0.0, 100.0, 2, 0.0, 1.0, 3, {{1, 0, 0}, {0, 0, 2}}, 3};
  g.sample_count = 3;
  g.last_updated = 1700000002;
  g.version = 1;
  f.joints.push_back(g);

  core::JointDistributionObject t;
  t.id = 2;
  t.variables = {"a", "b"};
  // Two row labels and one column label give a 2 by 1 table whose cells sum to 4 + 1 = 5.
  t.repr = core::ContingencyTable{{"x", "y"}, {"u"}, {{4}, {1}}, 5};
  t.sample_count = 5;
  t.last_updated = 1700000003;
  t.version = 1;
  f.joints.push_back(t);

  core::JointDistributionObject ch;
  ch.id = 3;
  ch.variables = {"channel", "price"};
  ch.dimension_key = {{"date", "2024"}};
  // There is one histogram per category. The second is empty with total 0, so the overall 2 is the
  // sum 2 + 0.
  ch.repr = core::ConditionalHistograms{
      {"web", "store"},
      {core::Histogram{0.0, 100.0, {1, 1}, 2}, core::Histogram{0.0, 100.0, {0, 0}, 0}},
      2};
  ch.sample_count = 2;
  ch.last_updated = 1700000004;
  ch.version = 1;
  f.joints.push_back(ch);
  return f;
}

inline SnapshotStore sample_snapshots() {
  SnapshotStore s;
  const auto f = sample_distributions();
  // Keys join the variable and the dimension key. The two price entries hold the same distribution
  // under increasing first fields, so a list with several snapshots is stored.
  s.entries["price|region:north"] = {{2, 1699999999, f.distributions[0]},
                                     {3, 1700000000, f.distributions[0]}};
  s.entries["channel|"] = {{1, 1699999000, f.distributions[1]}};
  return s;
}

}  // namespace vorn::storage::testing
