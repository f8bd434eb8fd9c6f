// MI, CMI, CORRELATIONS and PAIRWISE on the shop fixture.
#include <gtest/gtest.h>

#include <limits>

#include "sql/executor_internal.h"
#include "sql/number_format.h"
#include "sql/sql_fixture.h"

namespace vorn::sql::testing {
namespace {

// Loads the shop data before each test, so north and south each hold 8 channel × device samples
// under the declared joint.
class InfoStatements : public SqlFixture {
 protected:
  void SetUp() override {
    SqlFixture::SetUp();
    build_shop();
  }
};

TEST_F(InfoStatements, MiWithTheStoredJoint) {
  // north: channel determines device completely over 8 samples -> 1 bit, NMI 1, V 1.
  const Rows strong{{"MI", "1.0000 bits"},
                    {"NMI", "1.0000"},
                    {"Cramér's V", "1.0000"},
                    {"Samples", "8"},
                    {"Strength", "strong"}};
  const QueryResult t = run("MI channel, device AT region:north");
  EXPECT_EQ(t.header, (Header{"Metric", "Value"}));
  EXPECT_EQ(t.rows, strong);
  // The order of the two variables and the comma between them do not change the result.
  EXPECT_EQ(run("MI device channel AT region:north").rows, strong);
  // south: independent.
  EXPECT_EQ(run("MI channel device AT region:south").rows, (Rows{{"MI", "0.0000 bits"},
                                                                 {"NMI", "0.0000"},
                                                                 {"Cramér's V", "0.0000"},
                                                                 {"Samples", "8"},
                                                                 {"Strength", "weak"}}));
}

TEST_F(InfoStatements, MiErrorsComeFromTheEngine) {
  EXPECT_EQ(run_error("MI channel price AT region:north"),
            "no joint distribution defined for 'channel' and 'price'; call define_joint() first");
  // A joint with no slice for east fails the statement with the engine's message.
  EXPECT_EQ(run_error("MI channel device AT region:east"),
            "joint distribution not found for 'channel' and 'device' at {\"region\": \"east\"}");
}

TEST_F(InfoStatements, MiWithoutAJointUnderTheTypedKeyDropsTheDerivedRows) {
  // The engine reads "variable:x" as a variable segment and finds the empty-key joint; the
  // executor's own lookup under {variable: x} finds nothing.
  EXPECT_EQ(run("MI channel device AT variable:x").rows,
            (Rows{{"MI", "0.0000 bits"}, {"Strength", "weak"}}));
}

TEST(InfoLayout, StrengthLabelsUseStrictBounds) {
  // Strong needs MI strictly above 0.3, and moderate strictly above 0.1. NaN fails both
  // comparisons and so is labeled weak.
  EXPECT_EQ(detail::strength_label(0.30001), "strong");
  EXPECT_EQ(detail::strength_label(0.3), "moderate");
  EXPECT_EQ(detail::strength_label(0.10001), "moderate");
  EXPECT_EQ(detail::strength_label(0.1), "weak");
  EXPECT_EQ(detail::strength_label(std::numeric_limits<double>::quiet_NaN()), "weak");
}

TEST_F(InfoStatements, CmiListsValuesAfterTheSeparator) {
  const QueryResult t = run("CMI channel, device GIVEN region");
  // The first column is headed with the conditioning dimension.
  EXPECT_EQ(t.header, (Header{"region", "MI", "NMI", "Samples"}));
  // With 8 samples each, north's 1 bit and south's 0 bits average to the 0.5 bits of CMI.
  // Per-value NMI is shown as a percentage.
  EXPECT_EQ(t.rows, (Rows{{"CMI", "0.5000 bits", "", ""},
                          {"Total samples", "16", "", ""},
                          {"", "", "", ""},
                          {"north", "1.0000", "100.0%", "8"},
                          {"south", "0.0000", "0.0%", "8"}}));
  EXPECT_EQ(run_error("CMI channel device GIVEN nothing"),
            "no values found for dimension 'nothing'");
}

TEST_F(InfoStatements, CorrelationsShowSlicesAndAll) {
  const QueryResult t = run("CORRELATIONS");
  EXPECT_EQ(t.header, (Header{"Pair", "Dim", "MI", "NMI", "Cramér's V", "Samples"}));
  // One row per stored slice of the joint, plus "all" for the slice keyed by no dimension, which
  // holds 4 samples.
  EXPECT_EQ(t.rows, (Rows{{"channel × device", "region:north", "1.0000", "100.0%", "1.0000", "8"},
                          {"channel × device", "region:south", "0.0000", "0.0%", "0.0000", "8"},
                          {"channel × device", "all", "0.0000", "0.0%", "0.0000", "4"}}));
  // With OVER, the Dim column shows only the value, and LIMIT cuts the list; LIMIT 0 leaves the
  // list empty.
  EXPECT_EQ(run("CORRELATIONS OVER region LIMIT 1").rows,
            (Rows{{"channel × device", "north", "1.0000", "100.0%", "1.0000", "8"}}));
  EXPECT_TRUE(run("CORRELATIONS LIMIT 0").rows.empty());
}

TEST_F(InfoStatements, CorrelationsNeedADeclaredJoint) {
  // Drops the shop database before opening a new one under "bare", where only the two categorical
  // variables are defined.
  db_.reset();  // the same schema without the declared joint
  db_.emplace(*storage::Database::create_with_options(dir_ / "bare", false));
  define_categorical("channel", {"web", "store", "phone"});
  define_categorical("device", {"mobile", "desktop"}, false);
  EXPECT_EQ(run_error("CORRELATIONS"), "no joint distributions defined; call define_joint() first");
}

TEST_F(InfoStatements, PairwiseMatrixWithDashesOnTheDiagonal) {
  const QueryResult t = run("PAIRWISE region ON channel");
  // JSD is the default metric, printed to 4 decimals. The matrix is symmetric, with a dash on the
  // diagonal, and its values match the ACROSS pair results.
  EXPECT_EQ(t.header, (Header{"", "east", "north", "south", "west"}));
  EXPECT_EQ(t.rows, (Rows{{"east", "—", "0.0000", "0.1245", "0.4042"},
                          {"north", "0.0000", "—", "0.1245", "0.4042"},
                          {"south", "0.1245", "0.1245", "—", "0.2942"},
                          {"west", "0.4042", "0.4042", "0.2942", "—"}}));
  // Wasserstein for a continuous variable: north [.4 .3 .2 .1] vs south [.1 .2 .3 .4] is 25.
  const QueryResult w = run("PAIRWISE region ON price USING WASSERSTEIN");
  EXPECT_EQ(w.rows[1][3], "25.0000");
  EXPECT_EQ(w.rows[2][2], "25.0000");
  // west's shares are [.375 .125 .375 .125] and north's are [.4 .3 .2 .1]. Their CDFs differ by
  // .025, .2, .025 and 0, so the distance is .25 × 25 = 6.25.
  EXPECT_EQ(w.rows[3][2], "6.2500");  // west [3 1 3 1] against north
}

TEST_F(InfoStatements, PairwiseEdges) {
  // Names the other way round: "price" is a dimension without values.
  const QueryResult t = run("PAIRWISE price ON region");
  // With the roles swapped, "price" has no dimension values, so only the empty corner header
  // remains.
  EXPECT_EQ(t.header, (Header{""}));
  EXPECT_TRUE(t.rows.empty());
  // device is missing in east: the comparison's error ends the statement.
  EXPECT_EQ(run_error("PAIRWISE region ON device"),
            "distribution not found for variable 'device' and dimensions {\"region\": \"east\"}");
}

}  // namespace
}  // namespace vorn::sql::testing
