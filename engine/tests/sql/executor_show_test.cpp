// SHOW, RANK and NEAREST on the shop fixture.
#include <gtest/gtest.h>

#include "sql/number_format.h"
#include "sql/sql_fixture.h"

namespace vorn::sql::testing {
namespace {

// Loads the shop data before each test. bar and cell build the expected "#" bars and count cells.
class ShowStatements : public SqlFixture {
 protected:
  void SetUp() override {
    SqlFixture::SetUp();
    build_shop();
  }
  static std::string bar(std::size_t n) { return std::string(n, '#'); }
  // A count cell: its fixed prefix and a bar of n "#".
  static std::string cell(std::string prefix, std::size_t n) { return prefix.append(n, '#'); }
};

TEST_F(ShowStatements, HistogramBinsWithSharesAndBars) {
  const QueryResult t = run("SHOW price AT region:north");
  // Four summary rows (entropy, samples, version and a blank) come before one row per bin. Each
  // bin shows its count right-aligned in 6 characters and its share to 4 decimals.
  EXPECT_EQ(t.header, (Header{"Category/Bin", "Count / Prob"}));
  // The bars here are 40 "#" per unit of share: .4 gives 16, .3 gives 12, and so on.
  EXPECT_EQ(t.rows, (Rows{{"Entropy", "1.8464 bits"},
                          {"Samples", "10"},
                          {"Version", "2"},
                          {"", ""},
                          {"[0.00, 25.00)", cell("     4  0.4000  ", 16)},
                          {"[25.00, 50.00)", cell("     3  0.3000  ", 12)},
                          {"[50.00, 75.00)", cell("     2  0.2000  ", 8)},
                          {"[75.00, 100.00)", cell("     1  0.1000  ", 4)}}));
}

TEST_F(ShowStatements, CategoriesShareTheTotalWithUnknownLabels) {
  // Stores counts [3 1 0] plus 1 unknown for north in January. The total of 5 includes the
  // unknown, so web's share is 3 / 5 = 0.6.
  add("channel", {{"region", "north"}, {"time", "2024-01"}}, {3, 1, 0}, 1);
  const QueryResult t = run("SHOW channel AT time:2024-01 WHERE region:north");
  EXPECT_EQ(Rows(t.rows.begin() + 4, t.rows.end()), (Rows{{"web", cell("     3  0.6000  ", 24)},
                                                          {"store", cell("     1  0.2000  ", 8)},
                                                          {"phone", "     0  0.0000  "}}));
  // The Samples row shows 5, the total that includes the unknown count.
  EXPECT_EQ(t.rows[1][1], "5");
}

TEST_F(ShowStatements, TopAndBottomKeepStoredOrderForEqualShares) {
  // west: [3 1 3 1] of 8.
  const QueryResult all = run("SHOW price AT region:west");
  // west's shares are [.375 .125 .375 .125], so each TOP and BOTTOM choice below has ties.
  ASSERT_EQ(all.rows.size(), 8u);
  const Rows summary(all.rows.begin(), all.rows.begin() + 4);
  const auto details = [&](std::string_view q) {
    const QueryResult t = run(q);
    // TOP and BOTTOM only change which bin rows follow; the four summary rows must stay identical.
    EXPECT_EQ(Rows(t.rows.begin(), t.rows.begin() + 4), summary) << q;
    std::vector<std::string> labels;
    for (std::size_t i = 4; i < t.rows.size(); ++i) labels.push_back(t.rows[i][0]);
    return labels;
  };
  using L = std::vector<std::string>;
  // Equal shares keep their stored order. TOP 99 is limited to the four bins, and BOTTOM 0 keeps
  // none.
  EXPECT_EQ(details("SHOW price AT region:west TOP 2"), (L{"[0.00, 25.00)", "[50.00, 75.00)"}));
  EXPECT_EQ(details("SHOW price AT region:west BOTTOM 2"),
            (L{"[25.00, 50.00)", "[75.00, 100.00)"}));
  EXPECT_EQ(details("SHOW price AT region:west TOP 99"),
            (L{"[0.00, 25.00)", "[50.00, 75.00)", "[25.00, 50.00)", "[75.00, 100.00)"}));
  EXPECT_EQ(details("SHOW price AT region:west BOTTOM 0"), L{});
  // north [4 3 2 1]: lowest share first.
  const QueryResult north = run("SHOW price AT region:north BOTTOM 2");
  // BOTTOM lists the lowest share first: .1 then .2.
  ASSERT_EQ(north.rows.size(), 6u);
  EXPECT_EQ(north.rows[4][0], "[75.00, 100.00)");
  EXPECT_EQ(north.rows[5][0], "[50.00, 75.00)");
}

TEST_F(ShowStatements, OnlyTheExactSliceIsFound) {
  // SHOW needs the exact dimension key. A time key without a region, or a month with no data,
  // finds nothing, and so does an unknown variable.
  EXPECT_EQ(run_error("SHOW price AT time:2024-01"), "distribution not found");
  EXPECT_EQ(run_error("SHOW price AT region:north WHERE time:2099-01"), "distribution not found");
  EXPECT_EQ(run_error("SHOW nothing AT region:north"), "distribution not found");
  // The region from the reference plus the month from WHERE name a stored slice of 10 samples.
  EXPECT_EQ(run("SHOW price AT region:north WHERE time:2024-03").rows[1][1], "10");
}

TEST_F(ShowStatements, EmptyHistogramHasZeroShares) {
  // Creates an empty slice. Its shares print as 0 rather than NaN, with no bar.
  ASSERT_TRUE(db().ensure_distribution("price", {{"region", "empty"}}));
  const QueryResult t = run("SHOW price AT region:empty");
  ASSERT_EQ(t.rows.size(), 8u);
  EXPECT_EQ(t.rows[4][1], "     0  0.0000  ");
}

TEST_F(ShowStatements, RankByEntropyWithBars) {
  const QueryResult t = run("RANK price BY ENTROPY OVER region");
  // Values are sorted by entropy, highest first. The bars here fit 8 "#" per bit, rounded down:
  // 1.8464 × 8 = 14.77 gives 14.
  EXPECT_EQ(t.header, (Header{"region", "Entropy", "Samples", ""}));
  // east uniform 2 bits; north and south 1.8464 (storage order); west 1.8113. One row per
  // value: north's object keyed by the region alone answers for it, as in a comparison.
  EXPECT_EQ(t.rows, (Rows{{"east", "2.0000 bits", "8", bar(16)},
                          {"north", "1.8464 bits", "10", bar(14)},
                          {"south", "1.8464 bits", "10", bar(14)},
                          {"west", "1.8113 bits", "8", bar(14)}}));
}

TEST_F(ShowStatements, RankSumsTheOtherDimensionsIntoOneRowPerValue) {
  // Adding south to January gives [5 5 0 10] of 20, shares [.25 .25 0 .5]. Its entropy is .5 + .5
  // + .5 = 1.5 bits, which is 12 "#".
  add("price", {{"region", "south"}, {"time", "2024-01"}}, {0, 0, 0, 10});
  add("price", {{"region", "west"}, {"time", "2024-03"}}, {0, 0, 5, 5});
  // 2024-01: [5, 5, 0, 10] over north and south; 2024-03: [0, 0, 10, 10].
  EXPECT_EQ(run("RANK price BY ENTROPY OVER time").rows,
            (Rows{{"2024-01", "1.5000 bits", "20", bar(12)},
                  {"2024-02", "1.0000 bits", "10", bar(8)},
                  {"2024-03", "1.0000 bits", "20", bar(8)}}));
  // Only south's one January slice passes the filter, so its stored entropy is shown unchanged.
  // Zero entropy gets no bar.
  EXPECT_EQ(run("RANK price BY ENTROPY OVER time WHERE region:south").rows,
            (Rows{{"2024-01", "-0.0000 bits", "10", ""}}));  // the stored object's entropy
}

TEST_F(ShowStatements, RankFiltersAndMissingNames) {
  // Only north has March data, so the filter leaves a single row.
  EXPECT_EQ(run("RANK price BY ENTROPY OVER region WHERE time:2024-03").rows,
            (Rows{{"north", "1.0000 bits", "10", bar(8)}}));
  EXPECT_EQ(run("RANK price BY ENTROPY OVER time WHERE region:north").rows.size(), 3u);
  // A variable with no slices keyed by the dimension gives the header and no rows, and an unknown
  // variable gives an empty table.
  const QueryResult none = run("RANK device BY ENTROPY OVER time");
  EXPECT_EQ(none.header, (Header{"time", "Entropy", "Samples", ""}));
  EXPECT_TRUE(none.rows.empty());
  EXPECT_TRUE(run("RANK nothing BY ENTROPY OVER region").rows.empty());
  // A zero-entropy slice gets no bar. Its stored entropy is a negative zero (the sum of no
  // terms), which the fixed format keeps visible.
  add("device", {{"region", "east"}}, {4, 0});
  EXPECT_EQ(run("RANK device BY ENTROPY OVER region").rows.back(),
            (std::vector<std::string>{"east", "-0.0000 bits", "4", ""}));
}

TEST_F(ShowStatements, NearestRanksOtherValuesByTheChosenMetric) {
  // The first schema variable, channel: east is identical to north, south and west differ.
  const QueryResult t = run("NEAREST region:north ON region");
  // Other values of the dimension are ranked by the metric, lowest first. The column is named
  // after the metric, and the Variable column names what was compared.
  EXPECT_EQ(t.header, (Header{"region", "JSD", "Variable"}));
  EXPECT_EQ(t.rows, (Rows{{"east", "0.000000", "channel"},
                          {"south", "0.124511", "channel"},
                          {"west", "0.404193", "channel"}}));

  // LIMIT keeps the nearest values, and USING picks the metric.
  EXPECT_EQ(run("NEAREST region:north ON region LIMIT 2 USING Hellinger").rows,
            (Rows{{"east", "0.000000", "channel"}, {"south", "0.296487", "channel"}}));
  EXPECT_EQ(run("NEAREST region:north ON region USING Hellinger").header[1], "HELLINGER");

  const auto psi = engine_.compare(db(), "region:north", "region:west", std::string("channel"));
  ASSERT_TRUE(psi);
  for (const char* q :
       {"NEAREST region:north ON region USING PSI", "NEAREST region:north ON region USING psi"}) {
    const QueryResult p = run(q);
    EXPECT_EQ(p.header[1], "PSI");
    ASSERT_EQ(p.rows.size(), 3u);
    EXPECT_EQ(p.rows.back(),
              (std::vector<std::string>{"west", format_fixed(psi->psi, 6), "channel"}));
  }
  // Unknown metric words rank by JSD under their own upper-cased name.
  const QueryResult kl = run("NEAREST region:north ON region USING kl");
  // An unknown metric word still ranks by JSD, so the rows equal the default table.
  EXPECT_EQ(kl.header[1], "KL");
  EXPECT_EQ(kl.rows, t.rows);
  // Upper-casing follows full case mapping, so "ß" becomes "SS".
  EXPECT_EQ(run("NEAREST region:north ON region USING straße").header[1], "STRASSE");
}

TEST_F(ShowStatements, NearestEdges) {
  // LIMIT 0, or a dimension with no values, gives an empty table rather than an error.
  EXPECT_TRUE(run("NEAREST region:north ON region LIMIT 0").rows.empty());
  EXPECT_TRUE(run("NEAREST region:north ON nothing").rows.empty());
  // A variable named by the reference; price is stored in every region.
  EXPECT_EQ(run("NEAREST variable:price ON region LIMIT 1").rows.size(), 1u);
  // device is not stored for east: the first failed comparison ends the statement.
  EXPECT_EQ(run_error("NEAREST variable:device ON region"),
            "distribution not found for variable 'device' and dimensions {\"region\": \"east\"}");
  // A trailing "/" in the reference fails with the empty-segment message.
  EXPECT_EQ(run_error("NEAREST region:north/ ON region"), "invalid reference segment ''");
}

TEST_F(ShowStatements, NearestMeasuresTheVariableItNames) {
  // Unlike channel, the schema's first variable, price differs between north and east.
  Rows expected;
  // Builds the expected rows from the engine's price comparison against each other region.
  for (const char* other : {"east", "south", "west"}) {
    const auto r =
        engine_.compare(db(), "region:north", std::string("region:") + other, std::string("price"));
    ASSERT_TRUE(r);
    ASSERT_GT(r->jsd, 0.0);
    expected.push_back({other, format_fixed(r->jsd, 6), "price"});
  }
  // Sorting by JSD text matches a numeric sort here, because every value has the form "0.xxxxxx"
  // of the same width.
  std::stable_sort(expected.begin(), expected.end(),
                   [](const auto& a, const auto& b) { return a[1] < b[1]; });
  // "price AT" names the variable to measure.
  const QueryResult t = run("NEAREST price AT region:north ON region");
  EXPECT_EQ(t.header, (Header{"region", "JSD", "Variable"}));
  EXPECT_EQ(t.rows, expected);
  // The named variable wins over one named by the reference.
  EXPECT_EQ(run("NEAREST price AT variable:device/region:north ON region LIMIT 1").rows[0][2],
            "price");
  // A reference right after the variable name needs AT first, so the statement fails to parse.
  EXPECT_EQ(run_error("NEAREST price region:north ON region"),
            "parse error: expected At, got DimRef(\"region\", \"north\")");
}

}  // namespace
}  // namespace vorn::sql::testing
