// A fresh database in a temporary directory with helpers that define a schema and add counts
// through storage's one write path, as one ingestion batch per call would. The query and sql
// fixtures build on it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/dimension_key.h"
#include "core/distribution.h"
#include "core/schema.h"
#include "storage/database.h"
#include "storage/write_batch.h"
#include "support/test_support.h"

namespace vorn::testing {

// One distribution's counts (or one joint table's cells when `b` is given) as a batch of its
// own.
inline Status add_counts(storage::Database& db, std::string_view variable,
                         const core::DimensionKey& key, core::CountDelta delta) {
  storage::WriteBatch batch;
  batch.counts.push_back({variable, &key, std::move(delta)});
  return db.apply(batch);
}
inline Status add_cells(storage::Database& db, std::string_view a, std::string_view b,
                        const core::DimensionKey& key, core::CellDelta cells) {
  storage::WriteBatch batch;
  batch.joints.push_back({a, b, &key, std::move(cells)});
  return db.apply(batch);
}

class DatabaseFixture : public ::testing::Test {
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
  void define_categorical(const std::string& name, std::vector<std::string> categories,
                          bool allow_unknown = true) {
    ASSERT_TRUE(
        db().define_variable({name, core::Categorical{std::move(categories), allow_unknown}}));
  }
  void define_dimension(const std::string& name, const std::string& column,
                        std::optional<std::string> granularity = std::nullopt) {
    ASSERT_TRUE(db().define_dimension({name, column, std::move(granularity)}));
  }
  void define_dimension(const std::string& name) { define_dimension(name, name); }

  // Adds counts[i] at position i (a bin, or a category with `unknown` unknown labels); zero
  // counts are left out of the delta.
  void add(const std::string& variable, const core::DimensionKey& key,
           const std::vector<std::uint64_t>& counts, std::uint64_t unknown = 0) {
    const core::VariableDefinition* def = db().meta().schema.find_variable(variable);
    ASSERT_NE(def, nullptr) << variable;
    core::CountDelta delta;
    if (std::holds_alternative<core::Continuous>(def->var_type)) {
      core::HistogramDelta h;
      for (std::size_t i = 0; i < counts.size(); ++i) {
        if (counts[i] != 0) h.bins.emplace_back(i, counts[i]);
      }
      delta = std::move(h);
    } else {
      core::CategoricalDelta c;
      for (std::size_t i = 0; i < counts.size(); ++i) {
        if (counts[i] != 0) c.categories.emplace_back(i, counts[i]);
      }
      c.unknown = unknown;
      delta = std::move(c);
    }
    const auto status = add_counts(db(), variable, key, std::move(delta));
    ASSERT_TRUE(status) << status.error().full_text();
  }
  void add_hist(const std::string& variable, const core::DimensionKey& key,
                const std::vector<std::uint64_t>& counts) {
    add(variable, key, counts);
  }
  void add_cat(const std::string& variable, const core::DimensionKey& key,
               const std::vector<std::uint64_t>& counts, std::uint64_t unknown = 0) {
    add(variable, key, counts, unknown);
  }

  // Adds table[i][j] to cell (i, j) of the joint table of (a, b) under `key`.
  void add_joint(const std::string& a, const std::string& b, const core::DimensionKey& key,
                 const std::vector<std::vector<std::uint64_t>>& table) {
    core::CellDelta cells;
    for (std::size_t i = 0; i < table.size(); ++i) {
      for (std::size_t j = 0; j < table[i].size(); ++j) cells.push_back({{i, j}, table[i][j]});
    }
    const auto status = add_cells(db(), a, b, key, std::move(cells));
    ASSERT_TRUE(status) << status.error().full_text();
  }

  const core::DistributionObject& stored(const std::string& variable,
                                         const core::DimensionKey& key) {
    const auto id = db().index().get(variable, key);
    EXPECT_TRUE(id.has_value());
    return *db().distribution_by_id(*id);
  }

  TempDir dir_;
  std::optional<storage::Database> db_;
};

}  // namespace vorn::testing
