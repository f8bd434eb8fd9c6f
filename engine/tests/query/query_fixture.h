// A small database built through the registry, for the query engine tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/dimension_key.h"
#include "core/distribution.h"
#include "core/schema.h"
#include "query/query_engine.h"
#include "storage/database.h"
#include "support/test_support.h"

namespace vorn::query::testing {

class QueryFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    auto created = storage::Database::create_with_options(dir_ / "db", false);
    ASSERT_TRUE(created) << created.error().full_text();
    db_.emplace(std::move(*created));
  }

  storage::Database& db() { return *db_; }

  void define_continuous(const std::string& name, std::uint32_t bins, double lo, double hi) {
    ASSERT_TRUE(db().define_variable({name, core::Continuous{bins, std::pair{lo, hi}}}));
  }
  void define_categorical(const std::string& name, std::vector<std::string> categories) {
    ASSERT_TRUE(db().define_variable({name, core::Categorical{std::move(categories), true}}));
  }
  void define_dimension(const std::string& name) {
    ASSERT_TRUE(db().define_dimension({name, name, std::nullopt}));
  }

  // Adds `counts[i]` to bin i and finalises, as one ingestion batch would.
  void add_hist(const std::string& variable, const core::DimensionKey& key,
                const std::vector<std::uint64_t>& counts) {
    core::HistogramDelta delta;
    for (std::size_t i = 0; i < counts.size(); ++i) {
      if (counts[i] != 0) delta.bins.emplace_back(i, counts[i]);
    }
    apply(variable, key, delta);
  }
  void add_cat(const std::string& variable, const core::DimensionKey& key,
               const std::vector<std::uint64_t>& counts, std::uint64_t unknown = 0) {
    core::CategoricalDelta delta;
    for (std::size_t i = 0; i < counts.size(); ++i) {
      if (counts[i] != 0) delta.categories.emplace_back(i, counts[i]);
    }
    delta.unknown = unknown;
    apply(variable, key, delta);
  }

  const core::DistributionObject& stored(const std::string& variable,
                                         const core::DimensionKey& key) {
    const auto id = db().index().get(variable, key);
    EXPECT_TRUE(id.has_value());
    return *db().distribution_by_id(*id);
  }

  vorn::testing::TempDir dir_;
  std::optional<storage::Database> db_;
  QueryEngine engine_;

 private:
  void apply(const std::string& variable, const core::DimensionKey& key,
             const core::CountDelta& delta) {
    const auto status = db().increment_distribution(variable, key, delta);
    ASSERT_TRUE(status) << status.error().full_text();
    db().finalize_distributions({{variable, key}});
  }
};

}  // namespace vorn::query::testing
