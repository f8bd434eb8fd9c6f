#include "ingest/json_extract.h"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <random>
#include <string>

namespace vorn::ingest {
namespace {

// Number values read from a line are those of the general conversion, bit for bit, and their
// raw-log text is the writer's.
TEST(JsonMemberExtractor, NumbersAreTheConversionsOwn) {
  JsonMemberExtractor extractor({"x"});
  std::vector<Cell> cells;
  std::vector<char> present;
  std::vector<std::string> texts = {"0.1",
                                    "-0.0",
                                    "0.0",
                                    "2.30",
                                    "123456789012345.6",
                                    "1e5",
                                    "-1.5E-3",
                                    "0.000001",
                                    "9007199254740993.0",
                                    "4.35",
                                    "1.0000000000000002",
                                    "999999999999999.9"};
  std::mt19937 rng(5);
  for (int i = 0; i < 100000; ++i) {
    std::string text = rng() % 3 == 0 ? "-" : "";
    const std::size_t int_digits = 1 + rng() % 16;
    text += rng() % 4 == 0 ? '0' : static_cast<char>('1' + rng() % 9);
    for (std::size_t k = 1; k < int_digits && text.back() != '0'; ++k) {
      text += static_cast<char>('0' + rng() % 10);
    }
    text += '.';
    for (std::size_t k = 0, n = 1 + rng() % 17; k < n; ++k) {
      text += static_cast<char>('0' + rng() % 10);
    }
    texts.push_back(text);
  }
  std::size_t kept_count = 0;
  for (const std::string& text : texts) {
    const std::string line = "{\"x\":" + text + "}";
    ASSERT_TRUE(extractor.extract(line, cells, present));
    ASSERT_TRUE(present[0]) << text;
    ASSERT_EQ(cells[0].kind, Cell::Kind::Double) << text;
    double expected = 0;
    std::from_chars(text.data(), text.data() + text.size(), expected);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(cells[0].f64), std::bit_cast<std::uint64_t>(expected))
        << text;
    std::string written;
    write_cell(cells[0], written);
    const std::string_view kept = extractor.number_text(0);
    if (!kept.empty()) {
      ++kept_count;
      EXPECT_EQ(kept, written) << text;
    }
  }
  EXPECT_GT(kept_count, texts.size() / 4);
}

}  // namespace
}  // namespace vorn::ingest
