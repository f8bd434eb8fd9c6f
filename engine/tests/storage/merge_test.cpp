/*
 * Tests merge_into, which adds another database's stored counts, joints and raw payloads into a
 * read-write database, and tests schema_difference, which names the first way two schemas differ.
 * Every database is built by open_with_schema, which defines the fixed shop schema before sell
 * records sales through WriteBatch the way ingestion would. find then reads objects back through
 * the index. The tests check merged counts, versions, new ids and totals. They also check that
 * merging leaves the same image as applying the same counts as deltas, and that refusals and
 * failed flushes leave both memory and files unchanged.
 */
#include "storage/merge.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "storage/database.h"
#include "storage/file_format.h"
#include "storage/raw_log.h"
#include "storage/write_batch.h"
#include "support/failing_file_system.h"
#include "support/test_support.h"

namespace vorn::storage {
namespace {

using vorn::testing::FailingFileSystem;
using vorn::testing::read_file_bytes;
using vorn::testing::TempDir;

// Schema lists are read-only once built: a test changes a copy of the items and rebuilds the list.
template <class T, class Change>
void edit(core::NamedList<T>& list, Change change) {
  std::vector<T> items = list.items();
  change(items);
  list = core::NamedList<T>(std::move(items));
}

core::Schema shop_schema() {
  core::Schema schema;
  // price has 4 bins over [0.0, 4.0], so a bin passed to sell must be 0 to 3.
  schema.variables.push_back({"price", core::Continuous{4, std::pair{0.0, 4.0}}});
  // channel categories are indexed web=0 and store=1; true is allow_unknown, as the "unknown" case
  // below shows.
  schema.variables.push_back({"channel", core::Categorical{{"web", "store"}, true}});
  // The region dimension has no granularity, which schema_difference reports as "none".
  schema.dimensions.push_back({"region", "region", std::nullopt});
  // The joint is stored as ('channel', 'price'), and the "joint" case below relies on this order.
  schema.joints.emplace_back("channel", "price");
  return schema;
}

// The second argument of create_with_options turns the raw log on. Variables are defined before
// dimensions and joints, in schema order.
Database open_with_schema(const std::string& path, bool raw_log = false) {
  auto db = Database::create_with_options(path, raw_log);
  EXPECT_TRUE(db) << db.error().full_text();
  const core::Schema schema = shop_schema();
  for (const auto& v : schema.variables) EXPECT_TRUE(db->define_variable(v));
  for (const auto& d : schema.dimensions) EXPECT_TRUE(db->define_dimension(d));
  for (const auto& [a, b] : schema.joints) EXPECT_TRUE(db->define_joint(a, b));
  return std::move(*db);
}

core::DimensionKey region(const char* name) {
  return {{"region", name}};
}

// Adds one sale (price bin, channel index or unknown) under `where`, as ingestion would.
void sell(Database& db, const char* where, std::uint64_t bin,
          std::optional<std::uint64_t> channel) {
  // The batch keeps only the address of key, so apply must run while this local is alive, which it
  // does before the function returns.
  const core::DimensionKey key = region(where);
  core::CategoricalDelta c;
  if (channel)
    c.categories.emplace_back(*channel, 1);
  else
    c.unknown = 1;
  WriteBatch batch;
  batch.counts.push_back({"price", &key, core::HistogramDelta{{{bin, 1}}}});
  batch.counts.push_back({"channel", &key, c});
  core::CellDelta cells;
  // Joint cells are keyed {channel, bin}. A sale with an unknown channel adds no joint cell, so
  // the joint counts only sales whose channel is known.
  if (channel) cells.push_back({{*channel, bin}, 1});
  batch.joints.push_back({"price", "channel", &key, cells});
  ASSERT_TRUE(db.apply(batch));
}

// The object id comes from the index by variable and single-region key, and the object is then
// fetched by that id.
const core::DistributionObject& find(const Database& db, const char* variable, const char* where) {
  const auto id = db.index().get(variable, region(where));
  EXPECT_TRUE(id);
  return *db.distribution_by_id(*id);
}

TEST(Merge, AddsCountsKeyByKeyAndGivesNewKeysIdsInTheirOrder) {
  TempDir dir;
  Database ours = open_with_schema(dir / "ours");
  Database theirs = open_with_schema(dir / "theirs");
  sell(ours, "north", 1, 0);
  sell(theirs, "west", 0, 1);  // new here; created first in theirs
  sell(theirs, "north", 1, std::nullopt);
  sell(theirs, "north", 3, 1);
  sell(theirs, "east", 2, 0);
  const std::uint64_t north_version = find(ours, "price", "north").version;

  ASSERT_TRUE(merge_into(ours, theirs.meta().schema, theirs.data(), {}));

  const auto& price = find(ours, "price", "north");
  // Both ours and theirs sold in bin 1 and theirs also sold in bin 3, giving {0, 2, 0, 1}. The two
  // sales from theirs still raise the version by only one.
  EXPECT_EQ(std::get<core::Histogram>(price.repr).bin_counts,
            (std::vector<std::uint64_t>{0, 2, 0, 1}));
  EXPECT_EQ(std::get<core::Histogram>(price.repr).total_count, 3u);
  EXPECT_EQ(price.sample_count, 3u);
  EXPECT_GT(price.entropy, 0.0);
  EXPECT_EQ(price.version, north_version + 1);
  const auto& channel = std::get<core::CategoryCounts>(find(ours, "channel", "north").repr);
  // North channel gets web from ours, unknown from theirs and store from theirs, so the counts are
  // {1, 1} plus 1 unknown, for a total of 3.
  EXPECT_EQ(channel.counts, (std::vector<std::uint64_t>{1, 1}));
  EXPECT_EQ(channel.unknown_count, 1u);
  EXPECT_EQ(channel.total_count, 3u);

  // Two objects were here (ids 1, 2); theirs adds west then east, price before channel.
  EXPECT_EQ(find(ours, "price", "west").id, 3u);
  EXPECT_EQ(find(ours, "channel", "west").id, 4u);
  EXPECT_EQ(find(ours, "price", "east").id, 5u);
  EXPECT_EQ(find(ours, "channel", "east").id, 6u);
  // 3 + 3 for north price and channel, plus 1 each for west and east price and channel, gives 10;
  // joint samples are not in this total.
  EXPECT_EQ(ours.stats().total_samples, 10u);

  const auto* joint = ours.get_joint_distribution("price", "channel", region("north"));
  ASSERT_NE(joint, nullptr);
  const auto& table = std::get<core::ConditionalHistograms>(joint->repr);
  EXPECT_EQ(std::get<core::Histogram>(table.histograms[0]).bin_counts[1], 1u);
  EXPECT_EQ(std::get<core::Histogram>(table.histograms[1]).bin_counts[3], 1u);
  // Of the 3 north sales, theirs' unknown-channel sale made no joint cell, so the joint holds 2
  // samples.
  EXPECT_EQ(joint->sample_count, 2u);
}

// The stored counts of `theirs` as deltas through the one write path, as ingesting the same rows
// would add them: what a merge must leave behind.
void apply_as_deltas(Database& db, const DistributionFile& theirs) {
  // Every bin and category becomes a delta, zero counts included, and unknown counts are carried
  // as well. Any repr that is not a Histogram is read as CategoryCounts. Joints are not carried
  // over.
  WriteBatch batch;
  for (const core::DistributionObject& d : theirs.distributions) {
    core::CountDelta delta;
    if (const auto* h = std::get_if<core::Histogram>(&d.repr)) {
      core::HistogramDelta bins;
      for (std::size_t i = 0; i < h->bin_counts.size(); ++i)
        bins.bins.emplace_back(i, h->bin_counts[i]);
      delta = bins;
    } else {
      const auto& c = std::get<core::CategoryCounts>(d.repr);
      core::CategoricalDelta categories;
      for (std::size_t i = 0; i < c.counts.size(); ++i)
        categories.categories.emplace_back(i, c.counts[i]);
      categories.unknown = c.unknown_count;
      delta = categories;
    }
    // The batch points into theirs' own dimension key, so theirs must outlive the apply call.
    batch.counts.push_back({d.variable, &d.dimension_key.get(), delta});
  }
  ASSERT_TRUE(db.apply(batch));
}

// The stored image with the clock taken out.
DistributionFile without_times(DistributionFile data) {
  // last_updated comes from the clock, so it is zeroed on both sides before comparing.
  for (auto& d : data.distributions) d.last_updated = 0;
  return data;
}

TEST(Merge, LeavesWhatAddingTheSameCountsAsDeltasLeaves) {
  TempDir dir;
  Database merged = open_with_schema(dir / "merged");
  Database added = open_with_schema(dir / "added");
  Database theirs = open_with_schema(dir / "theirs");
  for (Database* db : {&merged, &added}) {
    sell(*db, "north", 1, 0);
    sell(*db, "south", 3, std::nullopt);
  }
  sell(theirs, "west", 0, 1);
  sell(theirs, "north", 2, std::nullopt);
  sell(theirs, "north", 2, 0);
  ASSERT_TRUE(theirs.ensure_distribution("price", region("empty")));  // created, never counted
  sell(theirs, "east", 3, 1);
  DistributionFile counts_only = theirs.data();
  // Joints are dropped because apply_as_deltas adds only counts, so both databases must receive
  // the same input.
  counts_only.joints.clear();

  ASSERT_TRUE(merge_into(merged, theirs.meta().schema, counts_only, {}));
  apply_as_deltas(added, counts_only);

  EXPECT_EQ(without_times(merged.data()), without_times(added.data()));
  // Both paths must hand out ids the same way, so the next free id agrees.
  EXPECT_EQ(merged.meta().next_distribution_id, added.meta().next_distribution_id);
  // The index file holds its entries in table order: the same keys added the same way.
  EXPECT_EQ(*serialize_container(merged.index()), *serialize_container(added.index()));
  EXPECT_EQ(merged.dimension_values("region"), added.dimension_values("region"));
}

TEST(Merge, ObjectsOfOneKeyAddUpAndBumpTheVersionOnce) {
  TempDir dir;
  Database ours = open_with_schema(dir / "ours");
  Database theirs = open_with_schema(dir / "theirs");
  sell(ours, "north", 1, 0);
  sell(theirs, "north", 1, 0);
  sell(theirs, "west", 2, 1);
  DistributionFile doubled = theirs.data();
  // A second object of each key, as two partial lists laid end to end would hold.
  for (std::size_t i = 0, n = doubled.distributions.size(); i < n; ++i) {
    core::DistributionObject copy = doubled.distributions[i];
    copy.id += n;
    doubled.distributions.push_back(copy);
  }
  const std::uint64_t north_version = find(ours, "price", "north").version;

  ASSERT_TRUE(merge_into(ours, theirs.meta().schema, doubled, {}));

  EXPECT_EQ(ours.data().distributions.size(), 4u);
  const auto& north = find(ours, "price", "north");
  // Ours has 1 sale and theirs 1, and the copy adds another 1, giving 3 in bin 1; the version
  // still rises by one.
  EXPECT_EQ(std::get<core::Histogram>(north.repr).bin_counts[1], 3u);
  EXPECT_EQ(north.sample_count, 3u);
  EXPECT_EQ(north.version, north_version + 1);
  const auto& west = find(ours, "channel", "west");
  // store is index 1, and the original plus the copy give {0, 2}.
  EXPECT_EQ(std::get<core::CategoryCounts>(west.repr).counts, (std::vector<std::uint64_t>{0, 2}));
  EXPECT_EQ(west.version, 2u);  // created, then finalised once
}

TEST(Merge, SelfTwiceAndEmpty) {
  TempDir dir;
  Database ours = open_with_schema(dir / "ours");
  Database empty = open_with_schema(dir / "empty");
  sell(ours, "north", 1, 0);
  sell(ours, "south", 2, 1);

  const DistributionFile before = ours.data();
  ASSERT_TRUE(merge_into(ours, empty.meta().schema, empty.data(), {}));
  EXPECT_EQ(ours.data(), before);

  ASSERT_TRUE(merge_into(ours, ours.meta().schema, ours.data(), {}));  // into itself
  // The first merge doubles every count to 2 and this one adds 1, so south price bin 2 reaches 3
  // and the total is 4 objects × 3 = 12.
  ASSERT_TRUE(merge_into(ours, ours.meta().schema, before, {}));       // the same counts again
  EXPECT_EQ(ours.data().distributions.size(), 4u);
  EXPECT_EQ(std::get<core::Histogram>(find(ours, "price", "south").repr).bin_counts[2], 3u);
  EXPECT_EQ(ours.stats().total_samples, 12u);
  // distributions[2] is south price, the third object created. It saw two merges that added
  // counts, one version each, while the empty merge added none.
  EXPECT_EQ(find(ours, "price", "south").version, before.distributions[2].version + 2);
}

TEST(Merge, RefusalsChangeNothing) {
  TempDir dir;
  Database ours = open_with_schema(dir / "ours");
  Database theirs = open_with_schema(dir / "theirs");
  sell(ours, "north", 1, 0);
  sell(theirs, "north", 1, 0);
  ASSERT_TRUE(ours.flush());
  const std::string file_before = read_file_bytes(dir / "ours/distributions.edb");
  const DistributionFile before = ours.data();

  core::Schema other_schema = shop_schema();
  // Only price's bin count differs here, and the error names that first difference.
  edit(other_schema.variables, [](auto& v) { std::get<core::Continuous>(v[0].var_type).bins = 5; });
  auto refused = merge_into(ours, other_schema, theirs.data(), {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().full_text(),
            "cannot merge databases with different schemas: variable 'price': bins 4 here, 5 in "
            "the other database");

  DistributionFile damaged = theirs.data();
  // A valid object first, then one with a bin the schema does not have.
  std::swap(damaged.distributions[0], damaged.distributions[1]);
  std::get<core::Histogram>(damaged.distributions[1].repr).bin_counts.push_back(9);
  refused = merge_into(ours, theirs.meta().schema, damaged, {});
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().full_text().find("does not fit variable 'price'") !=
              std::string::npos)
      << refused.error().full_text();

  DistributionFile bad_joint = theirs.data();
  // The joint loses one channel's histogram, so its shape no longer fits the two categories.
  std::get<core::ConditionalHistograms>(bad_joint.joints[0].repr).histograms.pop_back();
  EXPECT_FALSE(merge_into(ours, theirs.meta().schema, bad_joint, {}));

  EXPECT_EQ(ours.data(), before);
  EXPECT_EQ(read_file_bytes(dir / "ours/distributions.edb"), file_before);

  // A read-only open takes no lock, so it succeeds while theirs is still open read-write.
  auto read_only = Database::open(dir / "theirs", false);
  ASSERT_TRUE(read_only);
  refused = merge_into(*read_only, theirs.meta().schema, theirs.data(), {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().full_text(), "database opened in read-only mode");
}

// A merge whose flush fails leaves the database as its files are, so the retry adds once.
TEST(Merge, FailedFlushChangesNothing) {
  TempDir dir;
  Database ours = open_with_schema(dir / "ours");
  Database theirs = open_with_schema(dir / "theirs");
  sell(ours, "north", 1, 0);
  sell(theirs, "north", 1, 0);
  sell(theirs, "south", 3, std::nullopt);
  ASSERT_TRUE(ours.flush());
  const DistributionFile before = ours.data();
  const std::string file_before = read_file_bytes(dir / "ours/distributions.edb");
  {
    // While this object lives, the flush of distributions.edb fails with an input/output error;
    // the block ends it before the retry.
    FailingFileSystem failing("distributions.edb", true);
    auto refused = merge_into(ours, theirs.meta().schema, theirs.data(), {});
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().full_text().find("Input/output error"), std::string::npos)
        << refused.error().full_text();
  }
  EXPECT_EQ(ours.data(), before);
  EXPECT_EQ(read_file_bytes(dir / "ours/distributions.edb"), file_before);
  ASSERT_TRUE(merge_into(ours, theirs.meta().schema, theirs.data(), {}));
  EXPECT_EQ(std::get<core::Histogram>(find(ours, "price", "north").repr).bin_counts[1], 2u);
  // North 2 + 2 and south 1 + 1 make 6, which shows the failed merge added nothing.
  EXPECT_EQ(ours.stats().total_samples, 6u);
}

TEST(Merge, RawPayloadsGetFreshRecordIds) {
  TempDir dir;
  Database ours = open_with_schema(dir / "ours", /*raw_log=*/true);
  WriteBatch first;
  first.raw_records.push_back("{\"a\":1}");
  ASSERT_TRUE(ours.apply(first));
  const std::string theirs_log = dir / "theirs.raw";
  vorn::testing::write_file_bytes(
      theirs_log,
      "{\"payload\":{\"a\":2},\"record_id\":1}\n{\"payload\":{\"b\":\"x\"},\"record_id\":2}\n");
  auto payloads = read_raw_payloads(theirs_log);
  ASSERT_TRUE(payloads) << payloads.error().full_text();
  EXPECT_EQ(*payloads, (std::vector<std::string>{"{\"a\":2}", "{\"b\":\"x\"}"}));
  // An empty DistributionFile is passed, so only the raw payloads merge. Their own record_ids are
  // dropped and they continue after ours' id 1, as 2 and 3.
  ASSERT_TRUE(merge_into(ours, ours.meta().schema, DistributionFile{}, *payloads));
  EXPECT_EQ(read_file_bytes(*ours.raw_log_segment()),
            "{\"payload\":{\"a\":1},\"record_id\":1}\n{\"payload\":{\"a\":2},\"record_id\":2}\n"
            "{\"payload\":{\"b\":\"x\"},\"record_id\":3}\n");
  EXPECT_EQ(ours.meta().next_raw_record_id, 4u);

  // The second line is not JSON, so the whole read fails rather than returning only the first
  // payload.
  vorn::testing::write_file_bytes(theirs_log, "{\"payload\":1,\"record_id\":1}\nnot json\n");
  EXPECT_FALSE(read_raw_payloads(theirs_log));
}

TEST(SchemaDifference, NamesTheFirstDifference) {
  struct Case {
    const char* what;
    void (*change)(core::Schema&);
    const char* message;
  };
  // Each case changes a copy of the shop schema, and message is the first difference reported. An
  // empty message means there is none.
  const Case cases[] = {
      {"same", [](core::Schema&) {}, ""},
      {"range",
       [](core::Schema& s) {
         edit(s.variables, [](auto& v) {
           std::get<core::Continuous>(v[0].var_type).range = std::pair{0.0, 5.0};
         });
       },
       "variable 'price': range [0.0, 4.0] here, [0.0, 5.0] in the other database"},
      {"categories",
       [](core::Schema& s) {
         edit(s.variables, [](auto& v) {
           std::get<core::Categorical>(v[1].var_type).categories = {"store", "web"};
         });
       },
       "variable 'channel': categories ['web', 'store'] here, ['store', 'web'] in the other "
       "database"},
      {"unknown",
       [](core::Schema& s) {
         edit(s.variables,
              [](auto& v) { std::get<core::Categorical>(v[1].var_type).allow_unknown = false; });
       },
       "variable 'channel': allow_unknown true here, false in the other database"},
      {"type",
       [](core::Schema& s) {
         edit(s.variables, [](auto& v) { v[1].var_type = core::Continuous{2, std::nullopt}; });
       },
       "variable 'channel': type categorical here, continuous in the other database"},
      {"order", [](core::Schema& s) { edit(s.variables, [](auto& v) { std::swap(v[0], v[1]); }); },
       "variable 'price': name 'price' here, 'channel' in the other database"},
      {"extra",
       [](core::Schema& s) {
         s.variables.push_back({"qty", core::Continuous{}});
       },
       "variable 'qty' only in the other database"},
      {"missing", [](core::Schema& s) { s.dimensions.clear(); },
       "dimension 'region' only in this database"},
      {"granularity",
       [](core::Schema& s) { edit(s.dimensions, [](auto& d) { d[0].granularity = "daily"; }); },
       "dimension 'region': granularity none here, 'daily' in the other database"},
      {"joint",
       [](core::Schema& s) {
         s.joints[0] = {"price", "channel"};
       },
       "joint ('channel', 'price') here, ('price', 'channel') in the other database"},
  };
  // value_or("") turns "no difference" into an empty text so it can match the "same" case.
  for (const Case& c : cases) {
    core::Schema theirs = shop_schema();
    c.change(theirs);
    EXPECT_EQ(schema_difference(shop_schema(), theirs).value_or(""), c.message) << c.what;
  }
}

}  // namespace
}  // namespace vorn::storage
