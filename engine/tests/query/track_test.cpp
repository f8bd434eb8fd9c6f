/*
 * Tests drift_threshold and QueryEngine::track, which turns a reference into a series over time
 * labels. For each label it resolves the slice of the chosen variable at that time and reports
 * entropy and sample count. It also reports drift between neighbouring labels and an event where
 * drift passes an IQR-based threshold. Labels are ordered by bytes, may be bounded inclusively,
 * and may be summed into daily, weekly, monthly or yearly periods. Several tests query, store more
 * objects or batches, then query again, requiring results equal to a new QueryEngine, so state an
 * engine keeps between calls must not change answers.
 */
#include "query/track.h"

#include <gtest/gtest.h>

#include "query_fixture.h"

namespace vorn::query {
namespace {

TEST(DriftThreshold, InterquartileRule) {
  struct Case {
    std::vector<double> drift;
    double threshold;
  };
  // The threshold is q3 + 1.5 × (q3 − q1), or 3 × median when the quartiles coincide; for the
  // single value 0.3, q1 = q3 = median, giving 0.9.
  const std::vector<Case> cases = {
      {{0.1, 0.4}, 0.4 + 1.5 * (0.4 - 0.1)},            // 0.85: q3 is the largest of few values
      {{0.01, 0.01, 0.5, 0.01, 0.01, 0.01}, 3 * 0.01},  // flat IQR: 3 x median
      {{0.0, 0.0, 0.0}, 0.0},
      {{0.3}, 0.9},
      // n = 8: q1 = v[2], median = v[4], q3 = v[6] of the sorted values
      {{0.8, 0.1, 0.7, 0.2, 0.6, 0.3, 0.5, 0.4}, 0.7 + 1.5 * (0.7 - 0.3)},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(drift_threshold(c.drift), c.threshold);
}

class Track : public testing::QueryFixture {
 protected:
  void SetUp() override {
    QueryFixture::SetUp();
    define_continuous("price", 4, 0.0, 4.0);
    define_continuous("other", 4, 0.0, 4.0);
    define_dimension("region");
    define_dimension("time");
  }
  // Stores one price histogram keyed by region and time, the shape most tests need.
  void add(const std::string& region, const std::string& time, std::vector<std::uint64_t> bins) {
    add_hist("price", {{"region", region}, {"time", time}}, bins);
  }
};

TEST_F(Track, WithoutTimeValuesEverythingIsEmpty) {
  // This object has no time pair, so no label exists and every field of the result is empty.
  add_hist("price", {{"region", "north"}}, {1, 0, 0, 0});
  const auto r = engine_.track(db(), "variable:price");
  ASSERT_TRUE(r) << r.error().full_text();
  EXPECT_EQ(*r, TrackResult{});
}

TEST_F(Track, SingleTimeValue) {
  add("north", "2024-01", {3, 1, 0, 0});
  const auto r = engine_.track(db(), "variable:price");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->labels, std::vector<std::string>{"2024-01"});
  ASSERT_EQ(r->entropies.size(), 1u);
  EXPECT_DOUBLE_EQ(r->entropies[0], 0.8112781244591328);  // 3:1 split, python3
  // The point key joins variable and label with '|'; 4 is the sample count and 2 the version of an
  // object written once.
  EXPECT_EQ(r->points, (std::vector<TrackPoint>{{"price|2024-01", 4, r->entropies[0], 2}}));
  // One label leaves no neighbour to compare, so there is neither drift nor event.
  EXPECT_TRUE(r->drift.empty());
  EXPECT_TRUE(r->events.empty());
}

TEST_F(Track, LabelsAreByteOrderedAndBoundsInclusive) {
  for (const char* t : {"2024-9", "2024-10", "2024-02", "2024-05", "2024-03"}) {
    add("n", t, {1, 0, 0, 0});
  }
  const auto all = engine_.track(db(), "variable:price");
  ASSERT_TRUE(all);
  // Labels are compared as plain bytes: '2024-10' sorts before '2024-9' because '1' < '9'.
  EXPECT_EQ(all->labels,
            (std::vector<std::string>{"2024-02", "2024-03", "2024-05", "2024-10", "2024-9"}));
  // Five identical histograms give four zero drifts.
  EXPECT_EQ(all->drift, std::vector<double>(4, 0.0));
  EXPECT_TRUE(all->events.empty());  // all drift 0: threshold 0, no event

  // Both bounds appear in the result, so from and to are inclusive.
  const auto bounded = engine_.track(db(), "variable:price", "2024-03", "2024-05");
  ASSERT_TRUE(bounded);
  EXPECT_EQ(bounded->labels, (std::vector<std::string>{"2024-03", "2024-05"}));
}

TEST_F(Track, OutlyingDriftBecomesAnEvent) {
  // Alternating X, Y gives a constant drift d; the jump to Z drifts 1 > 3d.
  const std::vector<std::uint64_t> x{3, 1, 0, 0}, y{1, 3, 0, 0}, z{0, 0, 0, 4};
  const std::vector<std::vector<std::uint64_t>> series{x, y, x, y, x, y, z};
  const std::vector<std::string> times{"t1", "t2", "t3", "t4", "t5", "t6", "t7"};
  for (std::size_t i = 0; i < series.size(); ++i) add("n", times[i], series[i]);
  const auto r = engine_.track(db(), "variable:price");
  ASSERT_TRUE(r) << r.error().full_text();
  const double d = 0.18872187554086717;  // jsd of 3:1 against 1:3, python3
  ASSERT_EQ(r->drift.size(), 6u);
  // Drifts are five of d and then 1.0; sorted, q1 and q3 both equal d, so the threshold falls back
  // to 3d ≈ 0.5662 and only the last drift passes it.
  for (std::size_t j = 0; j < 5; ++j) EXPECT_DOUBLE_EQ(r->drift[j], d);
  EXPECT_EQ(r->drift[5], 1.0);
  ASSERT_EQ(r->events.size(), 1u);
  EXPECT_EQ(r->events[0].from, "t6");
  EXPECT_EQ(r->events[0].to, "t7");
  EXPECT_EQ(r->events[0].jsd, 1.0);
  // The threshold is printed to four decimal places.
  EXPECT_EQ(r->events[0].message, "drift exceeded threshold 0.5662 (IQR-based)");
}

TEST_F(Track, EntropyIsThatOfTheSliceTheDriftCompares) {
  add("north", "1", {2, 2, 0, 0});
  add("south", "1", {4, 0, 0, 0});
  add("north", "2", {2, 2, 0, 0});
  add("south", "2", {0, 0, 0, 4});
  const auto r = engine_.track(db(), "variable:price");
  ASSERT_TRUE(r);
  // Roll-ups [6, 2, 0, 0] and [2, 2, 0, 4]: not the entropy 0 of either single south object.
  ASSERT_EQ(r->entropies.size(), 2u);
  // Time 1 sums north [2, 2, 0, 0] and south [4, 0, 0, 0] into [6, 2, 0, 0], a 3:1 split.
  EXPECT_DOUBLE_EQ(r->entropies[0], 0.8112781244591328);
  EXPECT_DOUBLE_EQ(r->entropies[1], 1.5);
  EXPECT_EQ(r->points[1].sample_count, 8u);
  // python3
  ASSERT_EQ(r->drift.size(), 1u);
  EXPECT_DOUBLE_EQ(r->drift[0], 0.3443609377704336);

  // A "time" pair in the reference neither filters the values nor survives into the sides.
  const auto north = engine_.track(db(), "variable:price/region:north/time:1");
  ASSERT_TRUE(north);
  EXPECT_EQ(north->labels, (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(north->entropies, (std::vector<double>{1.0, 1.0}));
  EXPECT_EQ(north->drift, std::vector<double>{0.0});
}

TEST_F(Track, AnObjectKeyedExactlyByTheSliceAnswersForIt) {
  add_hist("price", {{"region", "n"}, {"store", "s"}, {"time", "1"}}, {3, 1, 0, 0});
  add_hist("price", {{"region", "n"}, {"time", "1"}}, {4, 0, 0, 0});
  add_hist("price", {{"region", "m"}, {"store", "s"}, {"time", "2"}}, {3, 1, 0, 0});
  // Unfiltered, time 1 matches no key exactly, so both time-1 objects are summed.
  const auto r = engine_.track(db(), "variable:price");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->entropies.size(), 2u);
  EXPECT_DOUBLE_EQ(r->entropies[0], 0.5435644431995964);  // [7, 1, 0, 0] summed, python3
  EXPECT_EQ(r->points[0].sample_count, 8u);
  // For region n the key {region: n, time: 1} exists, so it alone answers and the store object is
  // left out; time 2 has only region m, so one label remains.
  const auto n = engine_.track(db(), "variable:price/region:n");
  ASSERT_TRUE(n);
  EXPECT_EQ(n->entropies, std::vector<double>{0.0});  // exactly {region: n, time: 1}
  EXPECT_EQ(n->points[0].sample_count, 4u);
}

TEST_F(Track, GranularitySumsTimeValuesIntoPeriods) {
  add("n", "2024-01-30", {4, 0, 0, 0});
  add("s", "2024-01-31", {0, 4, 0, 0});
  add("n", "2024-02-01", {0, 0, 4, 0});
  add("n", "2024-03-05", {0, 0, 4, 0});
  add("s", "2024-03-06", {0, 0, 4, 0});
  // 'month' is accepted too; January sums [4, 0, 0, 0] and [0, 4, 0, 0] into [4, 4, 0, 0] with
  // entropy 1, and March sums two [0, 0, 4, 0] into 8 samples.
  const auto months = engine_.track(db(), "variable:price", std::nullopt, std::nullopt, "month");
  ASSERT_TRUE(months) << months.error().full_text();
  EXPECT_EQ(months->labels, (std::vector<std::string>{"2024-01", "2024-02", "2024-03"}));
  EXPECT_EQ(months->entropies, (std::vector<double>{1.0, 0.0, 0.0}));
  // A period's point is keyed by the period label, not by any stored time value.
  EXPECT_EQ(months->points[2], (TrackPoint{"price|2024-03", 8, 0.0, months->points[2].version}));
  EXPECT_EQ(months->drift, (std::vector<double>{1.0, 0.0}));  // [4, 4, 0, 0] vs [0, 0, 4, 0]
  // ISO weeks: 2024-01-30 and 2024-02-01 share week 5.
  const auto weeks =
      engine_.track(db(), "variable:price/region:n", std::nullopt, std::nullopt, "Weekly");
  ASSERT_TRUE(weeks) << weeks.error().full_text();
  // Granularity names match regardless of case; week 5 sums [4, 0, 0, 0] and [0, 0, 4, 0], giving
  // entropy 1.
  EXPECT_EQ(weeks->labels, (std::vector<std::string>{"2024-W05", "2024-W10"}));
  EXPECT_EQ(weeks->entropies, (std::vector<double>{1.0, 0.0}));
  // The granularity of the data itself changes nothing.
  const auto days = engine_.track(db(), "variable:price", std::nullopt, std::nullopt, "daily");
  const auto plain = engine_.track(db(), "variable:price");
  ASSERT_TRUE(days && plain);
  EXPECT_EQ(*days, *plain);
}

TEST_F(Track, GranularityErrors) {
  add("n", "2024-01", {4, 0, 0, 0});
  add("n", "2024-W05", {4, 0, 0, 0});
  struct Case {
    std::string granularity;
    std::string message;
  };
  // A month cannot be split into days and a week cannot be placed in one month, so each fails with
  // its own time value named.
  const std::vector<Case> cases = {
      {"hourly", "unknown granularity 'hourly'; expected daily, weekly, monthly or yearly"},
      {"daily", "time value '2024-01' cannot be summed into daily periods"},
      {"monthly", "time value '2024-W05' cannot be summed into monthly periods"},
  };
  for (const Case& c : cases) {
    const auto r = engine_.track(db(), "variable:price", std::nullopt, std::nullopt, c.granularity);
    ASSERT_FALSE(r) << c.granularity;
    EXPECT_EQ(r.error().full_text(), c.message);
  }
  // Both '2024-01' and '2024-W05' fall in 2024, so 'YEAR' succeeds with one label.
  const auto years = engine_.track(db(), "variable:price", std::nullopt, std::nullopt, "YEAR");
  ASSERT_TRUE(years) << years.error().full_text();
  EXPECT_EQ(years->labels, std::vector<std::string>{"2024"});
  // Q1 matches no recognised form, which has a separate message.
  add("n", "Q1", {1, 0, 0, 0});
  const auto odd = engine_.track(db(), "variable:price", std::nullopt, std::nullopt, "yearly");
  ASSERT_FALSE(odd);
  EXPECT_EQ(odd.error().full_text(),
            "time value 'Q1' is not a day, ISO week, month or year to sum into periods");
}

// Of several time values no period holds, the query names the one stored first, and a repeated
// query sees objects stored since the last one.
TEST_F(Track, PeriodErrorNamesTheFirstStoredTimeValue) {
  for (const char* time : {"2024-W07", "2024-03", "2024-W02", "2024-01", "2024-W09"}) {
    add("n", time, {1, 0, 0, 0});
  }
  // Every stored value fails daily; 2024-W07 is named as the first stored, though 2024-01 is
  // smaller by bytes.
  const auto daily = engine_.track(db(), "variable:price", std::nullopt, std::nullopt, "daily");
  ASSERT_FALSE(daily);
  EXPECT_EQ(daily.error().full_text(), "time value '2024-W07' cannot be summed into daily periods");
  const auto before = engine_.track(db(), "variable:price/region:n");
  ASSERT_TRUE(before) << before.error().full_text();
  // 2024-03 already exists and 2024-04 is new, so the unfiltered run gains one label, and 2024-03,
  // second by bytes, now sums 1 + 9 = 10 samples.
  add("s", "2024-03", {0, 0, 0, 9});
  add("n", "2024-04", {0, 0, 0, 9});
  const auto after = engine_.track(db(), "variable:price");
  ASSERT_TRUE(after) << after.error().full_text();
  EXPECT_EQ(after->labels.size(), before->labels.size() + 1);
  EXPECT_EQ(after->points[1],
            (TrackPoint{"price|2024-03", 10, after->points[1].entropy, after->points[1].version}));
}

// A first TRACK sums the slices in the scan that builds the time postings; a repeated one sums
// them from the postings; one after new objects were stored scans again. All three agree.
TEST_F(Track, FirstRepeatedAndRefreshedQueriesAgree) {
  add("n", "2024-02-01", {0, 0, 4, 0});
  add("s", "2024-01-30", {1, 3, 0, 0});
  add("n", "2024-01-30", {4, 0, 0, 0});
  add_hist("price", {{"region", "s"}, {"store", "x"}, {"time", "2024-02-01"}}, {0, 2, 2, 0});
  add("s", "2024-03-06", {0, 0, 4, 1});
  add_hist("price", {{"region", "n"}}, {9, 9, 0, 0});
  add_hist("price", {{"time", "2024-01-31"}}, {0, 0, 0, 3});  // exactly the unfiltered slice
  add("e", "2024-W07", {1, 1, 1, 1});                         // no day, month or year holds it
  add("n", "2024-03-05", {0, 1, 4, 0});
  // Same key under another variable, which price queries must not count.
  add_hist("other", {{"region", "n"}, {"time", "2024-01-30"}}, {1, 0, 0, 0});
  struct Case {
    std::string reference;
    std::optional<std::string> from, to, granularity;
  };
  const std::vector<Case> cases = {
      {"variable:price", {}, {}, {}},
      {"variable:price/region:n", {}, {}, {}},
      {"variable:price/region:s", "2024-01-31", "2024-03-05", {}},
      {"variable:price", {}, {}, "month"},
      {"variable:price", {}, "2024-03", "month"},
      {"variable:price/region:n", {}, {}, "weekly"},
      {"variable:price/region:n", {}, {}, "daily"},
      {"variable:price/region:s", {}, {}, "yearly"},
  };
  const auto run = [&](const QueryEngine& engine, const Case& c) {
    return engine.track(db(), c.reference, c.from, c.to, c.granularity);
  };
  const auto expect_same = [](const Result<TrackResult>& x, const Result<TrackResult>& y) {
    ASSERT_EQ(x.has_value(), y.has_value());
    if (x) {
      EXPECT_EQ(*x, *y);
    } else {
      EXPECT_EQ(x.error().full_text(), y.error().full_text());
    }
  };
  // Each case gets its own engine, so what one query leaves behind cannot leak into another case.
  std::vector<QueryEngine> engines(cases.size());
  std::vector<Result<TrackResult>> first;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].reference);
    first.push_back(run(engines[i], cases[i]));
    // A second run on the same engine must equal the first, including the error text when it
    // fails.
    expect_same(first.back(), run(engines[i], cases[i]));
  }
  ASSERT_FALSE(first[3]);  // the week no month holds
  EXPECT_EQ(first[3].error().full_text(),
            "time value '2024-W07' cannot be summed into monthly periods");
  ASSERT_TRUE(first[0]);

  // Only 2024-04-01 is a new time value; 2024-01-30 and 2024-01-31 already exist, so the
  // unfiltered labels grow by one.
  add("s", "2024-01-30", {0, 0, 0, 5});
  add("w", "2024-04-01", {2, 0, 0, 0});
  add("e", "2024-01-31", {0, 6, 0, 0});
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].reference);
    const auto refreshed = run(engines[i], cases[i]);
    // The refreshed result must equal a new engine's, and a further run must not change it.
    expect_same(refreshed, run(QueryEngine{}, cases[i]));
    expect_same(refreshed, run(engines[i], cases[i]));
  }
  const auto grown = run(engines[0], cases[0]);
  ASSERT_TRUE(grown);
  EXPECT_EQ(grown->labels.size(), first[0]->labels.size() + 1);

  // New counts in stored objects only: the postings still hold, the summed slices do not.
  add("n", "2024-02-01", {0, 0, 0, 7});
  add("s", "2024-03-06", {7, 0, 0, 0});
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].reference);
    expect_same(run(engines[i], cases[i]), run(QueryEngine{}, cases[i]));
  }
  const auto updated = run(engines[0], cases[0]);
  ASSERT_TRUE(updated);
  EXPECT_NE(updated->entropies, grown->entropies);
}

TEST_F(Track, VariableComesFromTheReferenceOrTheSchema) {
  add("n", "1", {1, 0, 0, 0});
  add_hist("other", {{"time", "1"}}, {1, 0, 0, 0});
  add_hist("other", {{"time", "2"}}, {1, 0, 0, 0});
  // With no variable segment, track uses price, the first variable defined; region n has only time
  // 1.
  const auto first = engine_.track(db(), "region:n");  // price, the first variable
  ASSERT_TRUE(first);
  EXPECT_EQ(first->labels.size(), 1u);
  const auto other = engine_.track(db(), "variable:other");
  ASSERT_TRUE(other);
  // points[1] is time 2, so its key is 'other|2'.
  EXPECT_EQ(other->points[1].key, "other|2");

  // A reference that fails to parse returns the parser's error unchanged.
  const auto bad = engine_.track(db(), "");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().full_text(), "reference cannot be empty");
}

TEST(TrackEngine, NoVariableInSchema) {
  vorn::testing::TempDir dir;
  // A new empty database defines no variable, so a reference without one has nothing to fall back
  // on.
  auto db = storage::Database::create_with_options(dir / "db", false);
  ASSERT_TRUE(db);
  const auto r = QueryEngine().track(*db, "time:1");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().full_text(), "no variable available in schema");
}

}  // namespace
}  // namespace vorn::query
