#include "ingest/text_index.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace vorn::ingest {
namespace {

TEST(KeyIndex, FindsEveryTextByItsIdThroughGrowthAndClearing) {
  KeyIndex index;
  std::vector<std::string> texts;
  for (int i = 0; i < 5000; ++i) texts.push_back("k" + std::to_string(i * 7919 % 100003));
  texts.push_back("");
  texts.push_back(std::string(40, 'x'));
  // Combinations: length-prefixed values whose first and last eight bytes repeat.
  for (int i = 0; i < 300; ++i) {
    texts.push_back(std::string("\4\0\0\0"
                                "2023\11\0\0\0store_",
                                17) +
                    std::to_string(i) + "\0\0\0A");
  }
  for (int round = 0; round < 2; ++round) {
    for (std::size_t i = 0; i < texts.size(); ++i) {
      ASSERT_EQ(index.find(texts[i]), KeyIndex::kMissing) << texts[i];
      ASSERT_EQ(index.insert(texts[i]), i);
    }
    ASSERT_EQ(index.size(), texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
      EXPECT_EQ(index.find(texts[i]), i) << texts[i];
      EXPECT_EQ(index.text(static_cast<std::uint32_t>(i)), texts[i]);
    }
    // Texts that differ from one held by a byte, a prefix or a length are not found.
    for (const std::string& absent :
         {std::string("k"), std::string("k0x"), std::string(39, 'x'), std::string(41, 'x'),
          std::string("\4\0\0\0"
                      "2023\11\0\0\0store_",
                      17) +
              "300\0\0\0A"}) {
      EXPECT_EQ(index.find(absent), KeyIndex::kMissing) << absent;
    }
    index.clear();
    EXPECT_EQ(index.size(), 0u);
    EXPECT_EQ(index.find(texts[0]), KeyIndex::kMissing);
  }
}

TEST(TextKey, WordsSeeEveryByteOfShortTextsAndTheLength) {
  // Up to kExactBytes bytes the words alone tell texts apart (no byte comparison follows), so
  // a change to any byte of any such length must change them.
  for (std::size_t n = 1; n <= TextKey::kExactBytes; ++n) {
    std::string base;
    for (std::size_t i = 0; i < n; ++i) base.push_back(static_cast<char>('a' + i));
    const TextKey key(base);
    for (std::size_t i = 0; i < n; ++i) {
      std::string other = base;
      other[i] = static_cast<char>(other[i] ^ 1);
      EXPECT_FALSE(TextKey(other).same_words(key)) << n << " bytes, byte " << i;
    }
  }
  // Zero bytes at the end, which zero padding would otherwise lose.
  EXPECT_FALSE(TextKey(std::string("ab")).same_words(TextKey(std::string("ab\0", 3))));
  EXPECT_FALSE(TextKey("").same_words(TextKey(std::string(1, '\0'))));
  EXPECT_FALSE(TextKey(std::string(8, '\0')).same_words(TextKey(std::string(16, '\0'))));
}

TEST(TextKey, LongTextsSharingTheirEndsSpreadOverTheTable) {
  // Combinations of (year, store, channel) share their first and last bytes and often their
  // length: were the slot hash made of those bytes alone, every one would probe the same run.
  std::set<std::uint64_t> slots;
  for (int i = 0; i < 4096; ++i) {
    std::string text = std::string(
        "\4\0\0\0"
        "2023\11\0\0\0store_",
        17);
    text += std::to_string(1000 + i) + std::string("\6\0\0\0online", 10);
    slots.insert(TextKey(text).hash() >> 52);  // a 4096-slot table's slot
  }
  EXPECT_GT(slots.size(), 2048u);
}

}  // namespace
}  // namespace vorn::ingest
