// A small database built through the registry, with every count chosen so the query tables can
// be checked by hand:
//
//   variables  channel  categorical web/store/phone (unknown allowed)
//              price    continuous, 4 bins over [0, 100]
//              device   categorical mobile/desktop
//   dimensions region (column region_col), time (column date, monthly)
//   joint      channel x device
//
//   channel  region:north [6,3,1]  region:south [2,6,2]  region:east [6,3,1]  region:west [1,1,8]
//   price    region:north [4,3,2,1]  region:south [1,2,3,4]  region:west [3,1,3,1]
//            region:east [2,2,2,2]
//            region:north + time:2024-01 [5,5,0,0], 2024-02 [5,5,0,0], 2024-03 [0,0,5,5]
//   device   region:north [5,5]  region:south [8,2]
//   joints (channel rows, device columns)
//            region:north [[4,0],[0,4],[0,0]]  region:south [[2,2],[2,2],[0,0]]
//            empty key [[1,1],[1,1],[0,0]]
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "query/query_engine.h"
#include "sql/query.h"
#include "support/database_fixture.h"

namespace vorn::sql::testing {

using Rows = std::vector<std::vector<std::string>>;
using Header = std::vector<std::string>;

class SqlFixture : public vorn::testing::DatabaseFixture {
 protected:
  // Runs a query that must succeed.
  QueryResult run(std::string_view text) {
    auto r = query(db(), engine_, text);
    EXPECT_TRUE(r.has_value()) << text << ": " << (r ? "" : r.error().full_text());
    return r ? std::move(*r) : QueryResult{};
  }
  // Runs a query that must fail and returns its full error text.
  std::string run_error(std::string_view text) {
    auto r = query(db(), engine_, text);
    EXPECT_FALSE(r.has_value()) << text << " gave a table:\n" << (r ? r->to_text() : "");
    return r ? std::string() : r.error().full_text();
  }

  void build_shop() {
    ASSERT_TRUE(
        db().define_variable({"channel", core::Categorical{{"web", "store", "phone"}, true}}));
    ASSERT_TRUE(db().define_variable({"price", core::Continuous{4, std::pair{0.0, 100.0}}}));
    ASSERT_TRUE(db().define_variable({"device", core::Categorical{{"mobile", "desktop"}, false}}));
    define_dimension("region", "region_col");
    define_dimension("time", "date", "monthly");
    ASSERT_TRUE(db().define_joint("channel", "device"));

    add("channel", {{"region", "north"}}, {6, 3, 1});
    add("channel", {{"region", "south"}}, {2, 6, 2});
    add("channel", {{"region", "east"}}, {6, 3, 1});
    add("channel", {{"region", "west"}}, {1, 1, 8});
    add("price", {{"region", "north"}}, {4, 3, 2, 1});
    add("price", {{"region", "south"}}, {1, 2, 3, 4});
    add("price", {{"region", "west"}}, {3, 1, 3, 1});
    add("price", {{"region", "east"}}, {2, 2, 2, 2});
    add("price", {{"region", "north"}, {"time", "2024-01"}}, {5, 5, 0, 0});
    add("price", {{"region", "north"}, {"time", "2024-02"}}, {5, 5, 0, 0});
    add("price", {{"region", "north"}, {"time", "2024-03"}}, {0, 0, 5, 5});
    add("device", {{"region", "north"}}, {5, 5});
    add("device", {{"region", "south"}}, {8, 2});
    add_joint({{"region", "north"}}, {{4, 0}, {0, 4}, {0, 0}});
    add_joint({{"region", "south"}}, {{2, 2}, {2, 2}, {0, 0}});
    add_joint({}, {{1, 1}, {1, 1}, {0, 0}});
  }

  void add_joint(const core::DimensionKey& key, const std::vector<std::vector<std::uint64_t>>& t) {
    DatabaseFixture::add_joint("channel", "device", key, t);
  }

  query::QueryEngine engine_;
};

}  // namespace vorn::sql::testing
