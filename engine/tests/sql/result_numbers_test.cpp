// The numbers a table keeps beside its cells, on the shop fixture: they are the values the cells
// were formatted from, follow the shown order, and vanish when a table is wrapped by EXPORT.
#include <gtest/gtest.h>

#include <cmath>
#include <variant>

#include "sql/number_format.h"
#include "sql/sql_fixture.h"

namespace vorn::sql::testing {
namespace {

// Builds the shop data before each test. field<T> looks up one named number field and records a
// failure when the field is absent. When the field is absent or holds a different alternative, it
// returns a static default T, so the rest of the test still runs on empty values.
class ResultNumbersTest : public SqlFixture {
 protected:
  void SetUp() override {
    SqlFixture::SetUp();
    build_shop();
  }
  template <class T>
  static const T& field(const QueryResult& t, std::string_view name) {
    const NumberField* f = t.numbers.find(name);
    EXPECT_NE(f, nullptr) << name;
    // The empty value is static so the returned reference outlives the call.
    static const T empty{};
    if (f == nullptr || !std::holds_alternative<T>(*f)) return empty;
    return std::get<T>(*f);
  }
  using Numbers = std::vector<double>;
  using Texts = std::vector<std::string>;
};

TEST_F(ResultNumbersTest, ShowKeepsCountsAndBinEdgesInShownOrder) {
  // The two bins each hold 3 of the 8 samples, giving 3/8 = 0.375. The labels are the lower and
  // upper edges printed with two decimals.
  const QueryResult t = run("SHOW price AT region:west TOP 2");
  EXPECT_EQ(t.numbers.kind, "show");
  EXPECT_EQ(field<std::string>(t, "representation"), "histogram");
  EXPECT_EQ(field<Texts>(t, "labels"), (Texts{"[0.00, 25.00)", "[50.00, 75.00)"}));
  EXPECT_EQ(field<Numbers>(t, "counts"), (Numbers{3, 3}));
  EXPECT_EQ(field<Numbers>(t, "lower"), (Numbers{0, 50}));
  EXPECT_EQ(field<Numbers>(t, "upper"), (Numbers{25, 75}));
  EXPECT_EQ(field<Numbers>(t, "probabilities"), (Numbers{0.375, 0.375}));
  EXPECT_EQ(field<double>(t, "samples"), 8.0);

  const QueryResult c = run("SHOW channel AT region:north");
  EXPECT_EQ(field<std::string>(c, "representation"), "categorical");
  EXPECT_EQ(field<Texts>(c, "labels"), (Texts{"web", "store", "phone"}));
  // Categorical results have no edges, so their lower values are NaN.
  EXPECT_TRUE(std::isnan(field<Numbers>(c, "lower").at(0)));
}

TEST_F(ResultNumbersTest, CompareKeepsBothSidesAndTheMeasuresUnrounded) {
  const QueryResult t = run("COMPARE price BETWEEN region:north AND region:south");
  EXPECT_EQ(t.numbers.kind, "compare");
  // 4+3+2+1 bins sum to 10, which matches samples_a. Four bins need five edges.
  EXPECT_EQ(field<Numbers>(t, "counts_a"), (Numbers{4, 3, 2, 1}));
  EXPECT_EQ(field<Numbers>(t, "counts_b"), (Numbers{1, 2, 3, 4}));
  EXPECT_EQ(field<Numbers>(t, "edges_a"), (Numbers{0, 25, 50, 75, 100}));
  // The cell is the stored unrounded jsd formatted to six decimals, so the number field keeps full
  // precision.
  EXPECT_EQ(t.rows[0][1], format_fixed(field<double>(t, "jsd"), 6));
  EXPECT_EQ(field<double>(t, "samples_a"), 10.0);

  const QueryResult c = run("COMPARE channel BETWEEN region:north AND region:west");
  // Categories and their counts are stored in shown order, one count per category.
  EXPECT_EQ(field<Texts>(c, "categories_b"), (Texts{"web", "store", "phone"}));
  EXPECT_EQ(field<Numbers>(c, "counts_b"), (Numbers{1, 1, 8}));
  EXPECT_EQ(field<Texts>(c, "shift_categories").size(), 3u);
}

TEST_F(ResultNumbersTest, AcrossFollowsTheSortedRows) {
  const QueryResult t = run("COMPARE channel ACROSS region");
  const auto& a = field<Texts>(t, "value_a");
  const auto& jsd = field<Numbers>(t, "jsd");
  // The number vectors are reordered along with the sorted rows, so index i describes row i.
  ASSERT_EQ(a.size(), t.rows.size());
  for (std::size_t i = 0; i < t.rows.size(); ++i) {
    EXPECT_EQ(t.rows[i][0], a[i]);
    EXPECT_EQ(t.rows[i][2], format_fixed(jsd[i], 6));
  }
}

TEST_F(ResultNumbersTest, TrackKeepsDriftThresholdAndEvents) {
  const QueryResult t = run("TRACK price FROM region:north GRANULARITY month");
  EXPECT_EQ(t.numbers.kind, "track");
  EXPECT_EQ(field<Texts>(t, "labels"), (Texts{"2024-01", "2024-02", "2024-03"}));
  // Three monthly periods give two drift values, one per consecutive pair. The event vectors are
  // parallel, so they must have the same length.
  EXPECT_EQ(field<Numbers>(t, "drift").size(), 2u);
  EXPECT_EQ(field<Numbers>(t, "samples"), (Numbers{10, 10, 10}));
  EXPECT_NE(t.numbers.find("threshold"), nullptr);
  EXPECT_EQ(field<Texts>(t, "event_from").size(), field<Numbers>(t, "event_jsd").size());
}

// Each variable's measures and each shift, under the variable it belongs to, in the shown order.
TEST_F(ResultNumbersTest, ExplainKeepsEveryShiftBesideItsVariable) {
  const QueryResult t = run("EXPLAIN region:north VS region:south");
  EXPECT_EQ(field<Texts>(t, "variables"), (Texts{"price", "channel", "device"}));
  EXPECT_EQ(field<Texts>(t, "shift_variables"),
            (Texts{"channel", "channel", "channel", "device", "device"}));
  EXPECT_EQ(field<Texts>(t, "shift_categories"),
            (Texts{"web", "store", "phone", "mobile", "desktop"}));
  const auto& jsd = field<Numbers>(t, "jsd");
  const auto& shift = field<Numbers>(t, "shift");
  const auto& contribution = field<Numbers>(t, "shift_contribution");
  ASSERT_EQ(jsd.size(), 3u);
  ASSERT_EQ(shift.size(), 5u);
  ASSERT_EQ(contribution.size(), 5u);
  // Rows: TOTAL, price, channel and its 3 shifts, device and its 2.
  const std::size_t variable_rows[] = {1, 2, 6};
  const std::size_t shift_rows[] = {3, 4, 5, 7, 8};
  // jsd[i] belongs to the i-th variable's row. The shift rows show the signed shift and its
  // contribution to four decimals.
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(t.rows[variable_rows[i]][1], format_fixed(jsd[i], 6));
  }
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(t.rows[shift_rows[i]][1], format_signed_fixed(shift[i], 4));
    EXPECT_EQ(t.rows[shift_rows[i]][2], "contrib=" + format_fixed(contribution[i], 4));
  }
}

TEST_F(ResultNumbersTest, CorrelationsFollowTheRows) {
  const QueryResult t = run("CORRELATIONS OVER region");
  // Two region slices each give one channel × device pair over 8 samples. Columns 2 and 4 show mi
  // and Cramér's V.
  ASSERT_EQ(t.rows.size(), 2u);
  EXPECT_EQ(field<Texts>(t, "labels"), (Texts{"channel × device", "channel × device"}));
  EXPECT_EQ(field<Texts>(t, "slices"), (Texts{"north", "south"}));
  EXPECT_EQ(field<Numbers>(t, "samples"), (Numbers{8, 8}));
  const auto& mi = field<Numbers>(t, "mi");
  const auto& cramers_v = field<Numbers>(t, "cramers_v");
  ASSERT_EQ(mi.size(), 2u);
  ASSERT_EQ(cramers_v.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(t.rows[i][2], format_fixed(mi[i], 4));
    EXPECT_EQ(t.rows[i][4], format_fixed(cramers_v[i], 4));
  }
}

TEST_F(ResultNumbersTest, PairwiseIsASquareMatrix) {
  const QueryResult t = run("PAIRWISE region ON price");
  const auto& labels = field<Texts>(t, "labels");
  const auto& m = field<Numbers>(t, "matrix");
  // The matrix is flattened as labels × labels. The first shown row carries m[1], the entry for
  // the first label against the second.
  ASSERT_EQ(m.size(), labels.size() * labels.size());
  EXPECT_EQ(t.rows[0][2], format_fixed(m[1], 4));
}

TEST_F(ResultNumbersTest, EveryStatementIsNamedAndExportDropsTheInnerNumbers) {
  EXPECT_EQ(run("STATS").numbers.kind, "stats");
  EXPECT_EQ(run("RANK price BY ENTROPY OVER region").numbers.kind, "rank");
  EXPECT_EQ(run("EXPLAIN region:north VS region:south").numbers.kind, "explain");
  const QueryResult e = run("EXPORT COMPARE price BETWEEN region:north AND region:south AS JSON");
  // EXPORT reports its own kind and keeps none of the inner statement's number fields.
  EXPECT_EQ(e.numbers.kind, "export");
  EXPECT_TRUE(e.numbers.fields.empty());
}

}  // namespace
}  // namespace vorn::sql::testing
