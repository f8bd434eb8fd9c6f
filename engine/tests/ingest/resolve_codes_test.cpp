// Codes and combinations of rows as the workers compute them, against plain reference
// computations: a linear search of the label list, the number conversion of any value, and the
// combination's encoded text.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/distribution.h"
#include "ingest/batch_engine.h"

namespace vorn::ingest {
namespace {

// Labels sharing prefixes, suffixes and lengths, the empty label, integers, and long labels
// that agree in their first and last eight bytes.
const std::vector<std::string> kLabels = {"",
                                          "a",
                                          "ab",
                                          "ba",
                                          "abc",
                                          "abd",
                                          "abcd",
                                          "abdc",
                                          "abcdefg",
                                          "abcdefgh",
                                          "abcdefgi",
                                          "7",
                                          "07",
                                          "-7",
                                          "true",
                                          "0123456789abcdef",
                                          "0123456789abcdeg",
                                          "01234567_X_89abcdef",
                                          "01234567_Y_89abcdef",
                                          "ab"};

std::uint64_t reference_label_code(const std::vector<std::string>& labels, bool allow_unknown,
                                   const Cell& value) {
  if (value.kind == Cell::Kind::Null) return kNoDelta;
  std::string scratch;
  const std::string_view text = label_text(value, scratch);
  for (std::size_t i = 0; i < labels.size(); ++i) {
    if (labels[i] == text) return i;
  }
  return allow_unknown ? kUnknownCategory : kNoDelta;
}

TEST(ResolveCodes, LabelsCodeAtTheirFirstPositionInTheList) {
  std::vector<Cell> values;
  std::vector<std::string> texts = kLabels;
  // Near misses: one byte changed, cut or added, at the start, the middle and the end.
  for (const std::string& label : kLabels) {
    if (label.empty()) continue;
    std::string changed = label;
    changed[changed.size() / 2] ^= 0x20;
    texts.push_back(changed);
    texts.push_back(label.substr(1));
    texts.push_back(label + "x");
    texts.push_back("x" + label);
  }
  for (const std::string& text : texts) values.push_back(Cell::string(text));
  values.insert(values.end(),
                {Cell::unsigned_number(7), Cell::signed_number(-7), Cell::flag(true), Cell()});

  for (const bool allow_unknown : {false, true}) {
    core::Schema schema;
    schema.variables = {{"v", core::Categorical{kLabels, allow_unknown}}};
    const ResolvePlan plan(schema);
    for (const Cell& value : values) {
      bool clamped = true;
      EXPECT_EQ(single_code(plan.variables[0], value, clamped),
                reference_label_code(kLabels, allow_unknown, value))
          << "'" << value.text << "' kind " << static_cast<int>(value.kind);
      EXPECT_FALSE(clamped);
    }
  }
}

TEST(ResolveCodes, NumbersBinAsTheirConvertedValues) {
  core::Schema schema;
  schema.variables = {{"v", core::Continuous{10, std::pair{-5.0, 5.0}}}};
  const ResolvePlan plan(schema);
  const ResolvePlan::Variable& v = plan.variables[0];
  std::vector<Cell> values;
  // Short decimals, and texts the short conversion leaves to the full one.
  for (const char* text : {"0",
                           "-0",
                           "+4.5",
                           ".5",
                           "5.",
                           "4.999999999999999",
                           "123456789012345",
                           "1234567890123456",
                           "-000000000000000000001",
                           "1e0",
                           "-2.5E-1",
                           "inf",
                           "-Infinity",
                           "nan",
                           "5",
                           "-5",
                           "",
                           "-",
                           ".",
                           "1.2.3",
                           "abc",
                           " 1"}) {
    values.push_back(Cell::string(text));
  }
  // Values of every other kind.
  // Numbers on and just below a bin's edge and the range's top.
  for (const double d : {-7.5, -5.0, -4.0, std::nextafter(-4.0, -5.0), 0.25, 4.99,
                         std::nextafter(5.0, 0.0), 5.0, 1e300}) {
    values.push_back(Cell::number(d));
  }
  for (const std::uint64_t u : {std::uint64_t{0}, std::uint64_t{4}, std::uint64_t{5}, UINT64_MAX}) {
    values.push_back(Cell::unsigned_number(u));
  }
  values.insert(values.end(),
                {Cell::signed_number(-3), Cell::flag(true), Cell::composite("[1]"), Cell()});
  for (std::size_t k = 0; k < values.size(); ++k) {
    const Cell& value = values[k];
    bool clamped = false;
    const std::uint64_t code = single_code(v, value, clamped);
    const auto x = numeric_value(value);
    std::uint64_t expected = kNoDelta;
    bool expected_clamped = false;
    if (x) {
      expected = bin_of(v, *x);
      expected_clamped = !(*x >= v.lo && *x < v.hi);
    }
    EXPECT_EQ(code, expected) << "value " << k;
    EXPECT_EQ(clamped, expected_clamped) << "value " << k;
  }
}

// The plan works a histogram's bin out with its width and bin count computed once; it must give
// the bin the definition gives, on every edge, for few bins and for very many.
TEST(ResolveCodes, PlanBinsAsTheDefinition) {
  struct Case {
    std::uint32_t bins;
    std::optional<std::pair<double, double>> range;
  };
  const double kInf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {1, std::pair{0.0, 1.0}},          {4, std::pair{-5.0, 5.0}},
      {7, std::pair{0.1, 0.8}},          {10, std::nullopt},
      {3, std::pair{2.0, 2.0}},  // no width: no bin
      {0, std::pair{0.0, 1.0}},          {(std::uint32_t{1} << 20) + 1, std::pair{0.0, 1.0}},
      {UINT32_MAX, std::pair{-1.0, 1.0}}};
  for (const Case& c : cases) {
    const core::Continuous def{c.bins, c.range};
    core::Schema schema;
    schema.variables = {{"v", def}};
    const ResolvePlan plan(schema);
    const ResolvePlan::Variable& v = plan.variables[0];
    const double lo = c.range ? c.range->first : 0.0;
    const double hi = c.range ? c.range->second : 1.0;
    std::vector<double> xs = {lo, hi, (lo + hi) / 2, -kInf, kInf, std::nan(""), 1e300, -1e300};
    for (const double edge : {lo, hi}) {
      xs.push_back(std::nextafter(edge, -kInf));
      xs.push_back(std::nextafter(edge, kInf));
    }
    // Every inner edge of a small histogram, and just either side of it.
    for (std::uint32_t k = 1; c.bins < 16 && k < c.bins; ++k) {
      const double edge = lo + (hi - lo) * static_cast<double>(k) / static_cast<double>(c.bins);
      xs.insert(xs.end(), {edge, std::nextafter(edge, -kInf), std::nextafter(edge, kInf)});
    }
    for (const double x : xs) {
      const auto expected = core::bin_index(def, x);
      EXPECT_EQ(bin_of(v, x), expected.value_or(kNoDelta)) << c.bins << " bins, x " << x;
    }
  }
}

TEST(KeyIndex, TellsApartTextsThatShareWordsPrefixesAndLengths) {
  KeyIndex index;
  std::vector<std::string> texts(kLabels.begin(), kLabels.end() - 1);  // without the repeat
  for (int i = 0; i < 3000; ++i) texts.push_back("S" + std::to_string(i * 7919 % 10007));
  for (std::size_t i = 0; i < texts.size(); ++i) {
    ASSERT_EQ(index.find(texts[i]), KeyIndex::kMissing) << texts[i];
    ASSERT_EQ(index.insert(texts[i]), i);
  }
  for (std::size_t i = 0; i < texts.size(); ++i) {
    EXPECT_EQ(index.find(texts[i]), i) << texts[i];
    EXPECT_EQ(index.text(static_cast<std::uint32_t>(i)), texts[i]);
  }
  for (const std::string& absent :
       std::vector<std::string>{"abce", "abcdefgj", "01234567_Z_89abcdef", "0123456789abcdeh", "x",
                                "S10007", std::string(1, '\0'), std::string("a\0", 2)}) {
    EXPECT_EQ(index.find(absent), KeyIndex::kMissing) << absent;
  }
}

std::string encode(const std::vector<std::string>& values) {
  std::string encoded;
  for (const std::string& v : values) append_encoded_dimension(v, encoded);
  return encoded;
}

// Adds rows of (store, date) to `chunk` and checks each row's combination: the table's id when
// the table holds it, else a combination of the chunk, one per distinct text.
void add_and_check(BatchApplier& applier, const std::set<std::string>& known, ChunkResult& chunk,
                   const std::vector<std::pair<std::string, std::string>>& rows,
                   const std::vector<std::string>& normalized_dates) {
  std::map<std::string, std::uint32_t> local;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const std::size_t at = chunk.row_combo.size();
    chunk.add(
        applier.plan(), false,
        [&](std::size_t i, std::string_view& text) {
          text = i == 0 ? rows[r].first : rows[r].second;
          return true;
        },
        [](std::size_t) -> const Cell* { return nullptr; }, [](std::string&) {});
    ASSERT_EQ(chunk.row_combo.size(), at + 1);
    const std::string encoded = encode({rows[r].first, normalized_dates[r]});
    const std::uint32_t got = chunk.row_combo[at];
    SCOPED_TRACE(rows[r].first + " " + rows[r].second);
    if (known.contains(encoded)) {
      // add_combo gives a held combination's id without adding it again.
      const std::size_t size = applier.known_combos()->size();
      EXPECT_EQ(got, applier.add_combo(encoded));
      EXPECT_EQ(applier.known_combos()->size(), size);
    } else {
      ASSERT_NE(got & ChunkResult::kLocal, 0u);
      const std::uint32_t index = got & ~ChunkResult::kLocal;
      ASSERT_LT(index, chunk.combos.size());
      EXPECT_EQ(chunk.combos[index], encoded);
      const auto [it, added] = local.try_emplace(encoded, index);
      EXPECT_EQ(it->second, index);
    }
  }
}

TEST(ResolveCodes, RowsFindTheirCombinationsInTheTableOrTheChunk) {
  core::Schema schema;
  schema.dimensions = {{"store", "store", std::nullopt}, {"year", "date", "yearly"}};
  BatchApplier applier(schema);
  std::set<std::string> known;
  auto add_known = [&](const std::vector<std::string>& values) {
    known.insert(encode(values));
    applier.add_combo(encode(values));
  };
  // Many values, so the table's indexes grow several times.
  for (int s = 0; s < 2000; ++s) add_known({"S" + std::to_string(s), s % 3 ? "2021" : "2022"});

  ChunkResult chunk;
  chunk.known = applier.known_combos();
  std::vector<std::pair<std::string, std::string>> rows = {
      {"S5", "2023-02-02"},     // a year not in the table, met again last
      {"S1", "2021-01-05"},     // known
      {"S1", "2021-12-31"},     // known, the same combination through another date
      {"S0", "2021-02-01"},     // both values known, the pair not
      {"S0", "2022-03-01"},     // known
      {"S0", "2021-02-01"},     // the chunk's own again
      {"S9999", "2021-01-01"},  // a store not in the table
      {"S9999", "2021-01-02"},  // again
      {"S1", "2023-01-01"},     // a year not in the table
      {"S1", "not a date"},     // kept as it stands
      {"S1", "2021-01-05"},     // back to a known one
      {"S5", "2023-02-02"},     // the chunk's own: the next chunk starts with its date
  };
  auto normalize = [](const std::vector<std::pair<std::string, std::string>>& in) {
    std::vector<std::string> out;
    for (const auto& [store, date] : in) {
      out.push_back(normalize_dimension_value(date, std::string("yearly")));
    }
    return out;
  };
  add_and_check(applier, known, chunk, rows, normalize(rows));

  // The table learns the chunk's new combinations; the next chunk, with the same values in
  // the same order, finds them there.
  for (const std::string& encoded : chunk.combos) {
    known.insert(encoded);
    applier.add_combo(encoded);
  }
  chunk.clear();
  chunk.known = applier.known_combos();
  add_and_check(applier, known, chunk, rows, normalize(rows));
  EXPECT_TRUE(chunk.combos.empty());

  // Without a table every combination is the chunk's own.
  ChunkResult alone;
  add_and_check(applier, {}, alone, rows, normalize(rows));
}

}  // namespace
}  // namespace vorn::ingest
