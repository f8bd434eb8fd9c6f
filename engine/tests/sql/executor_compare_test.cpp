// COMPARE, COMPARE ... ACROSS, EXPLAIN and TRACK: tables from query text on the shop fixture,
// and the layouts on engine results of shapes the fixture cannot produce.
#include <gtest/gtest.h>

#include <limits>

#include "sql/executor_internal.h"
#include "sql/number_format.h"
#include "sql/query.h"
#include "sql/sql_fixture.h"

namespace vorn::sql::testing {
namespace {

// Loads the shop data before every test, so every statement in this suite runs against the same
// regions, months and variables.
class CompareStatements : public SqlFixture {
 protected:
  void SetUp() override {
    SqlFixture::SetUp();
    build_shop();
  }
};

TEST_F(CompareStatements, HistogramsShowTenRowsWithWasserstein) {
  const QueryResult t = run("COMPARE price BETWEEN region:north AND region:south");
  // Shares [.4 .3 .2 .1] against [.1 .2 .3 .4]: the mixture is uniform (2 bits), each side has
  // 1.8464 bits; the CDFs differ by .3 .4 .3 0 over bins 25 wide.
  const auto r = engine_.compare(db(), "region:north", "region:south", std::string("price"));
  // The engine's own PSI and KL values are formatted to 6 decimals, so the table is checked
  // against the engine rather than against hand-computed constants.
  ASSERT_TRUE(r);
  EXPECT_EQ(t.header, (Header{"Metric", "Value"}));
  // A histogram gets nine metric rows plus Wasserstein. Wasserstein is (0.3 + 0.4 + 0.3 + 0) × 25
  // = 25.
  EXPECT_EQ(t.rows, (Rows{{"JSD", "0.153561"},
                          {"PSI", format_fixed(r->psi, 6)},
                          {"Hellinger", "0.331816"},
                          {"KL(A→B)", format_fixed(r->kl_a_to_b, 6)},
                          {"KL(B→A)", format_fixed(r->kl_b_to_a, 6)},
                          {"Entropy(A)", "1.8464 bits"},
                          {"Entropy(B)", "1.8464 bits"},
                          {"Samples", "10 vs 10"},
                          {"95% CI", "[0.0000, 0.4696]"},
                          {"Wasserstein", "25.000000"}}));
  EXPECT_NE(r->psi, r->kl_a_to_b);  // the cross-checked rows are told apart
}

TEST_F(CompareStatements, CategoriesAddTopMovers) {
  const QueryResult t = run("COMPARE channel BETWEEN region:north AND region:south");
  // A categorical variable has no Wasserstein row: nine metrics, a blank row, a heading, then one
  // mover per category, three here.
  ASSERT_EQ(t.rows.size(), 9u + 2u + 3u);
  // Rows 0 and 8 are JSD and the 95% CI, the same positions as in the histogram table.
  EXPECT_EQ(t.rows[0], (std::vector<std::string>{"JSD", "0.124511"}));
  EXPECT_EQ(t.rows[8], (std::vector<std::string>{"95% CI", "[0.0000, 0.4139]"}));
  // Shares [.6 .3 .1] -> [.2 .6 .2], ordered by the size of the shift.
  EXPECT_EQ(Rows(t.rows.begin() + 9, t.rows.end()),
            (Rows{{"", ""},
                  {"--- Top Movers ---", ""},
                  {"web", "-0.4000  (0.600 → 0.200)  contrib=0.0755"},
                  {"store", "+0.3000  (0.300 → 0.600)  contrib=0.0368"},
                  {"phone", "+0.1000  (0.100 → 0.200)  contrib=0.0123"}}));
}

TEST_F(CompareStatements, WhereFiltersNarrowBothSides) {
  const QueryResult t =
      run("COMPARE price BETWEEN time:2024-01 AND time:2024-03 WHERE region:north");
  // WHERE region:north is added to both sides; north's January and March slices share no bins, so
  // JSD reaches its maximum of 1.
  EXPECT_EQ(t.rows[0][1], "1.000000");  // disjoint halves
  EXPECT_EQ(t.rows[7][1], "10 vs 10");
}

TEST_F(CompareStatements, EngineErrorIsTheStatementError) {
  EXPECT_EQ(run_error("COMPARE price BETWEEN region:north AND region:nowhere"),
            "distribution not found for variable 'price' and dimensions {\"region\": \"nowhere\"}");
  // A WHERE filter fails with the same message as the equivalent segment written into the
  // reference.
  EXPECT_EQ(run_error("COMPARE price BETWEEN region:north AND region:south WHERE x:y"),
            run_error("COMPARE price BETWEEN region:north/x:y AND region:south"));
}

TEST_F(CompareStatements, AcrossOrdersPairsByJsdWithFailedPairsAsZero) {
  // ACROSS compares each unordered pair of the dimension's values, which gives 4 × 3 / 2 = 6 pairs
  // for the four regions.
  const QueryResult t = run("COMPARE channel ACROSS region");
  EXPECT_EQ(t.header, (Header{"Value A", "Value B", "JSD", "Hellinger", "PSI", "Samples"}));
  ASSERT_EQ(t.rows.size(), 6u);
  // Pairs are sorted by JSD, highest first, and ties keep pair order. east matches north, so
  // east/west and north/west tie at 0.404193, and so do east/south and north/south.
  const std::vector<std::pair<std::string, std::string>> order{
      {"east", "west"},  {"north", "west"},  {"south", "west"},
      {"east", "south"}, {"north", "south"}, {"east", "north"}};
  for (std::size_t i = 0; i < order.size(); ++i) {
    EXPECT_EQ(t.rows[i][0], order[i].first) << i;
    EXPECT_EQ(t.rows[i][1], order[i].second) << i;
  }
  EXPECT_EQ(t.rows[0][2], "0.404193");
  EXPECT_EQ(t.rows[0][3], "0.546812");
  EXPECT_EQ(t.rows[0][5], "10 vs 10");
  EXPECT_EQ(t.rows[3][2], "0.124511");

  // device is stored for north and south only: every other pair is N/A and keeps pair order.
  const QueryResult d = run("COMPARE device ACROSS region");
  // For device, only the north/south comparison succeeds; failed pairs show N/A in every column
  // and sort as zero after it, in their original pair order.
  ASSERT_EQ(d.rows.size(), 6u);
  EXPECT_EQ(d.rows[0][0] + "/" + d.rows[0][1], "north/south");
  const Rows na{{"east", "north", "N/A", "N/A", "N/A", "N/A"},
                {"east", "south", "N/A", "N/A", "N/A", "N/A"},
                {"east", "west", "N/A", "N/A", "N/A", "N/A"},
                {"north", "west", "N/A", "N/A", "N/A", "N/A"},
                {"south", "west", "N/A", "N/A", "N/A", "N/A"}};
  EXPECT_EQ(Rows(d.rows.begin() + 1, d.rows.end()), na);
}

TEST_F(CompareStatements, AcrossNeedsTwoValues) {
  // A single stored value is not enough for a pairwise comparison, and an unknown dimension fails
  // with the same message.
  add("price", {{"shop", "s1"}}, {1, 0, 0, 0});
  EXPECT_EQ(run_error("COMPARE price ACROSS shop"),
            "dimension 'shop' has fewer than 2 values for pairwise comparison");
  EXPECT_EQ(run_error("COMPARE price ACROSS nothing"),
            "dimension 'nothing' has fewer than 2 values for pairwise comparison");
}

// A reference reads as its "dim:value/..." text would: a "/" inside a value starts a further
// segment, and one without a ":" fails the statement with the reference's own message.
TEST_F(CompareStatements, ReferencesReadAsTheirText) {
  // Segments joined by "/" in a reference give the same rows as the same segment moved into WHERE.
  EXPECT_EQ(
      run("COMPARE price BETWEEN region:north/time:2024-01 AND region:north/time:2024-03").rows,
      run("COMPARE price BETWEEN time:2024-01 AND time:2024-03 WHERE region:north").rows);
  // A segment without a ":" fails, and so does an empty segment left by a trailing "/". The
  // message quotes the segment, and the code is InvalidArgument whatever the statement.
  const std::pair<std::string, std::string> failures[] = {
      {"COMPARE price BETWEEN region:north/x AND region:south", "invalid reference segment 'x'"},
      {"COMPARE price BETWEEN region:north AND region:south/", "invalid reference segment ''"},
      {"EXPLAIN region:north VS region:south/x", "invalid reference segment 'x'"},
      {"TRACK price/x FROM region:north", "invalid reference segment 'x'"},
      {"MI channel device AT region:north/", "invalid reference segment ''"},
  };
  for (const auto& [text, message] : failures) {
    const auto r = query(db(), engine_, text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().full_text(), message);
    EXPECT_EQ(r.error().code(), ErrorCode::InvalidArgument) << text;
  }
}

TEST_F(CompareStatements, AcrossShowsAValueThatIsNoReferenceAsFailedPairs) {
  // Stores price under the region value "a/b". Its reference "region:a/b" splits into "region:a"
  // and "b", and "b" has no ":".
  add("price", {{"region", "a/b"}}, {1, 1, 1, 1});
  const QueryResult t = run("COMPARE price ACROSS region");
  // Five region values give 10 pairs. The 4 pairs involving "a/b" fail and show N/A instead of
  // ending the statement.
  ASSERT_EQ(t.rows.size(), 10u);
  std::size_t failed = 0;
  for (const auto& row : t.rows) {
    const bool with_slash = row[0] == "a/b" || row[1] == "a/b";
    EXPECT_EQ(row[2] == "N/A", with_slash) << row[0] << " " << row[1];
    failed += with_slash;
  }
  EXPECT_EQ(failed, 4u);
}

TEST_F(CompareStatements, ErrorCodes) {
  // Each kind of failure maps to its own code: a missing slice is NotFound, a malformed statement
  // is Query, too few values is InvalidArgument, and MI on a pair without a joint is Schema.
  const std::pair<std::string, ErrorCode> cases[] = {
      {"COMPARE price BETWEEN region:north AND region:nowhere", ErrorCode::NotFound},
      {"COMPARE price BETWEEN region:north", ErrorCode::Query},
      {"COMPARE price BETWEEN region: AND region:south", ErrorCode::Query},
      {"COMPARE price ACROSS nothing", ErrorCode::InvalidArgument},
      {"MI price channel AT region:north", ErrorCode::Schema},
  };
  for (const auto& [text, code] : cases) {
    const auto r = query(db(), engine_, text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().code(), code) << text << ": " << r.error().full_text();
  }
}

TEST_F(CompareStatements, ExplainListsVariablesWithTheirShifts) {
  const QueryResult t = run("EXPLAIN region:north VS region:south");
  // TOTAL is the sum of each variable's JSD. Each Fraction is that JSD over the total, for example
  // 0.153561 / 0.351176 = 43.7%. Categorical variables are followed by their shifts, indented.
  EXPECT_EQ(t.header, (Header{"Variable", "JSD", "Fraction", "H(A)", "H(B)"}));
  // price 0.153561, channel 0.124511, device ([.5 .5] vs [.8 .2]) 0.073104: total 0.351176.
  EXPECT_EQ(t.rows, (Rows{{"TOTAL", "0.351176", "100.0%", "", ""},
                          {"price", "0.153561", "43.7%", "1.8464", "1.8464"},
                          {"channel", "0.124511", "35.5%", "1.2955", "1.3710"},
                          {"  web", "-0.4000", "contrib=0.0755", "", ""},
                          {"  store", "+0.3000", "contrib=0.0368", "", ""},
                          {"  phone", "+0.1000", "contrib=0.0123", "", ""},
                          {"device", "0.073104", "20.8%", "1.0000", "0.7219"},
                          {"  mobile", "+0.3000", "contrib=0.0252", "", ""},
                          {"  desktop", "-0.3000", "contrib=0.0479", "", ""}}));
}

TEST_F(CompareStatements, ExplainErrorIsTheStatementError) {
  // west has no device slice, so one failing variable fails the whole EXPLAIN.
  EXPECT_EQ(run_error("EXPLAIN region:north VS region:west"),
            "distribution not found for variable 'device' and dimensions {\"region\": \"west\"}");
}

TEST_F(CompareStatements, TrackFollowsTheNamedVariable) {
  // price is not the schema's first variable; the engine is told which one to follow.
  const QueryResult t = run("TRACK price FROM region:north GRANULARITY month");
  // Each period gets its entropy and its JSD to the previous period; the first period shows 0, and
  // a drift is marked "← shift".
  EXPECT_EQ(t.header, (Header{"Time", "Entropy", "Drift (JSD)"}));
  EXPECT_EQ(t.rows, (Rows{{"2024-01", "1.0000", "0.0000"},
                          {"2024-02", "1.0000", "1.0000 ← shift"},
                          {"2024-03", "1.0000", "0.0000"}}));
  // channel has no time-keyed slices for north to follow, so the table is empty rather than an
  // error.
  EXPECT_EQ(run("TRACK channel FROM region:north").rows.size(), 0u);
}

TEST_F(CompareStatements, TrackGranularitySumsIntoCoarserPeriods) {
  // The three months of north, [10, 10, 5, 5] in all: -(2/3 log2 1/3 + 1/3 log2 1/6), python3.
  const QueryResult t = run("TRACK price FROM region:north GRANULARITY year");
  EXPECT_EQ(t.rows, (Rows{{"2024", "1.9183", "0.0000"}}));  // the first row shows no drift as 0
  // Monthly labels cannot be split into daily periods, so the error names the first label it
  // meets.
  EXPECT_EQ(run_error("TRACK price FROM region:north GRANULARITY daily"),
            "time value '2024-01' cannot be summed into daily periods");
  // An unknown word lists the accepted names; "month" and "year" were accepted above as well.
  EXPECT_EQ(run_error("TRACK price FROM region:north GRANULARITY fortnight"),
            "unknown granularity 'fortnight'; expected daily, weekly, monthly or yearly");
}

// --- layouts on synthetic engine results ---

TEST(CompareLayout, TopMoversStopAtTenAndWassersteinIsOptional) {
  // These synthetic results use values the shop data cannot produce: a NaN JSD, the largest 64-bit
  // sample count, and twelve category shifts.
  query::CompareResult r;
  r.samples_a = 3;
  r.samples_b = 18446744073709551615ull;
  r.jsd = std::numeric_limits<double>::quiet_NaN();
  for (int i = 0; i < 12; ++i) {
    r.top_shifts.push_back(
        {std::string(1, 'c').append(std::to_string(i)), 0.25, 0.375, 0.125, 0.0123});
  }
  const QueryResult t = detail::compare_table(r);
  // Only the first ten shifts are shown: nine metrics, a blank row and a heading, then ten movers.
  ASSERT_EQ(t.rows.size(), 9u + 2u + 10u);
  EXPECT_EQ(t.rows[0][1], "NaN");
  // The sample count prints in full, with no rounding or scientific notation.
  EXPECT_EQ(t.rows[7][1], "3 vs 18446744073709551615");
  EXPECT_EQ(t.rows[8][1], "[0.0000, 0.0000]");
  // Row 11 is the first mover. A shift of 0.125 prints signed to 4 decimals, and the shares print
  // to 3.
  EXPECT_EQ(t.rows[11],
            (std::vector<std::string>{"c0", "+0.1250  (0.250 → 0.375)  contrib=0.0123"}));
  EXPECT_EQ(t.rows.back()[0], "c9");

  // With no movers and a Wasserstein value set, a tenth row appears even for 0.0, so whether the
  // row shows depends on the value being present, not on its size.
  r.top_shifts.clear();
  r.wasserstein = 0.0;
  const QueryResult h = detail::compare_table(r);
  ASSERT_EQ(h.rows.size(), 10u);
  EXPECT_EQ(h.rows[9], (std::vector<std::string>{"Wasserstein", "0.000000"}));
}

TEST(CompareLayout, ExplainKeepsFiveShiftsPerVariable) {
  query::ExplainResult x;
  x.total_jsd = 0.0;
  // The variable carries seven shifts, of which the table keeps the first five.
  query::VariableContribution c{"v", {}, 0.0, 0.0, 0.5, 0.25};
  for (int i = 0; i < 7; ++i) {
    c.shifts.push_back({std::string(1, 'k').append(std::to_string(i)), 0, 0, -0.0, 0});
  }
  x.contributions = {c, query::VariableContribution{"w", {}, 0.0, 0.0, 0.0, 0.0}};
  const QueryResult t = detail::explain_table(x);
  // The rows are TOTAL, v, five of v's shifts, and w, which has no shifts and so only its own row.
  ASSERT_EQ(t.rows.size(), 1u + 1u + 5u + 1u);
  // With a total of 0, the total still reads 100.0% while v's fraction reads 0.0%.
  EXPECT_EQ(t.rows[0], (std::vector<std::string>{"TOTAL", "0.000000", "100.0%", "", ""}));
  EXPECT_EQ(t.rows[1], (std::vector<std::string>{"v", "0.000000", "0.0%", "0.5000", "0.2500"}));
  // A shift of -0.0 keeps its sign as "-0.0000".
  EXPECT_EQ(t.rows[2], (std::vector<std::string>{"  k0", "-0.0000", "contrib=0.0000", "", ""}));
  EXPECT_EQ(t.rows[6][0], "  k4");
  EXPECT_EQ(t.rows[7][0], "w");
}

TEST(CompareLayout, TrackMarksDriftStrictlyAboveFivePercent) {
  query::TrackResult tr;
  tr.labels = {"a", "b", "c", "d", "e"};
  tr.entropies = {1, 2, 3, 4, 5};
  // drift[i] belongs to labels[i]. Five labels with four drifts leave the last label at 0.0000,
  // and only values strictly above 0.05 get the mark, so 0.05 does not and 0.0501 does.
  tr.drift = {0.05, 0.0501, std::numeric_limits<double>::quiet_NaN(), 0.5};
  // Events follow a blank row as "from → to", the JSD to 4 decimals, and the message.
  tr.events = {{"d", "e", "drift exceeded threshold 0.0300 (IQR-based)", 0.5}};
  const QueryResult t = detail::track_table(tr);
  EXPECT_EQ(t.rows, (Rows{{"a", "1.0000", "0.0500"},
                          {"b", "2.0000", "0.0501 ← shift"},
                          {"c", "3.0000", "NaN"},
                          {"d", "4.0000", "0.5000 ← shift"},
                          {"e", "5.0000", "0.0000"},
                          {"", "", ""},
                          {"d → e", "JSD=0.5000", "drift exceeded threshold 0.0300 (IQR-based)"}}));
  tr = {};
  tr.labels = {"only"};
  tr.entropies = {0.25};
  // A single label with no drift gives one row with drift 0.0000 and no event section.
  EXPECT_EQ(detail::track_table(tr).rows, (Rows{{"only", "0.2500", "0.0000"}}));
}

TEST(CompareLayout, JsdTextSortIsStableAndTotal) {
  // Expected order: 4 (NaN) first, then 6 (inf), then 2 and 7 tied at 0.1 in input order, then 3,
  // 1 and 8 all read as zero in input order, and 5 (negative zero) last.
  Rows rows{{"1", "", "N/A"},      {"2", "", "0.100000"},  {"3", "", "0.000000"},
            {"4", "", "NaN"},      {"5", "", "-0.000000"}, {"6", "", "inf"},
            {"7", "", "0.100000"}, {"8", "", "0.1x"}};
  // Sorts the rows in place on the text of column 2.
  detail::sort_by_jsd_text(rows);
  std::string order;
  for (const auto& r : rows) order += r[0];
  // NaN first, then numbers descending; unreadable cells are 0.0 in pair order; -0 below +0.
  EXPECT_EQ(order, "46271385");
}

}  // namespace
}  // namespace vorn::sql::testing
