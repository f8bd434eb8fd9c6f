/*
 * Tests explain, which compares two slices over every variable in the schema and gives each its
 * jsd, entropies, category shifts and fraction of the summed jsd. The fixture stores channel, qty
 * and price at north and south with jsd 0, 0.5 and 1, so the total is 1.5 and the ranking is known
 * in advance. Further cases cover identical slices, a variable missing from one slice, a bad
 * reference and an empty schema.
 */
#include "query/explain.h"

#include <gtest/gtest.h>

#include "query_fixture.h"

namespace vorn::query {
namespace {

class Explain : public testing::QueryFixture {
 protected:
  // The definition order here, channel then qty then price, is the schema order that ties fall
  // back to.
  void SetUp() override {
    QueryFixture::SetUp();
    define_categorical("channel", {"web", "store"});
    define_continuous("qty", 4, 0.0, 4.0);
    define_continuous("price", 4, 0.0, 4.0);
    define_dimension("region");
    const core::DimensionKey north{{"region", "north"}}, south{{"region", "south"}};
    add_cat("channel", north, {2, 2});
    add_cat("channel", south, {2, 2});
    add_hist("qty", north, {2, 2, 0, 0});
    add_hist("qty", south, {0, 2, 2, 0});  // jsd 0.5
    add_hist("price", north, {4, 0, 0, 0});
    add_hist("price", south, {0, 4, 0, 0});  // jsd 1
  }
};

// The variable segment in B's reference plays no part, since every variable is explained; each
// fraction is its jsd over 1.5.
TEST_F(Explain, RanksVariablesByDivergence) {
  const auto r = engine_.explain(db(), "region:north", "variable:ignored/region:south");
  ASSERT_TRUE(r) << r.error().full_text();
  EXPECT_DOUBLE_EQ(r->total_jsd, 1.5);
  ASSERT_EQ(r->contributions.size(), 3u);
  const auto& [price, qty, channel] =
      std::tie(r->contributions[0], r->contributions[1], r->contributions[2]);
  EXPECT_EQ(price.variable, "price");
  EXPECT_EQ(price.jsd, 1.0);
  EXPECT_DOUBLE_EQ(price.fraction, 1.0 / 1.5);
  // price is a histogram, so it has no category shifts; channel gets one per category.
  EXPECT_TRUE(price.shifts.empty());
  EXPECT_EQ(qty.variable, "qty");
  EXPECT_DOUBLE_EQ(qty.fraction, 0.5 / 1.5);
  EXPECT_EQ(qty.entropy_a, 1.0);
  EXPECT_EQ(qty.entropy_b, 1.0);
  EXPECT_EQ(channel.variable, "channel");
  EXPECT_EQ(channel.jsd, 0.0);
  EXPECT_EQ(channel.fraction, 0.0);
  ASSERT_EQ(channel.shifts.size(), 2u);  // every category, aligned (byte) order on ties
  EXPECT_EQ(channel.shifts[0].category, "store");
  EXPECT_EQ(channel.shifts[1].category, "web");
}

// With a total of 0, every fraction is 0 and the order is the schema's.
TEST_F(Explain, IdenticalSlicesKeepSchemaOrderWithZeroFractions) {
  const auto r = engine_.explain(db(), "region:north", "region:north");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->total_jsd, 0.0);
  std::vector<std::string> order;
  for (const auto& c : r->contributions) {
    order.push_back(c.variable);
    EXPECT_EQ(c.fraction, 0.0);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"channel", "qty", "price"}));
}

// west has only price, so channel, first in the schema, fails the whole explain.
TEST_F(Explain, AVariableMissingFromASliceFailsTheWhole) {
  add_hist("price", {{"region", "west"}}, {1, 0, 0, 0});
  const auto r = engine_.explain(db(), "region:north", "region:west");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().full_text(),
            "distribution not found for variable 'channel' and dimensions {\"region\": \"west\"}");
  // A segment without a value is rejected.
  const auto bad = engine_.explain(db(), "region:north", "region");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().full_text(), "invalid reference segment 'region'");
}

// With no variables, explain succeeds with a default result.
TEST(ExplainEngine, EmptySchema) {
  vorn::testing::TempDir dir;
  auto db = storage::Database::create_with_options(dir / "db", false);
  ASSERT_TRUE(db);
  const auto r = QueryEngine().explain(*db, "a:1", "a:2");
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, ExplainResult{});
}

}  // namespace
}  // namespace vorn::query
