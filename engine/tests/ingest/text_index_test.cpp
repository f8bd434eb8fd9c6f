#include "ingest/text_index.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vorn::ingest {
namespace {

TEST(TextIndex, FindsEveryTextByItsIdThroughGrowthAndClearing) {
  TextIndex index;
  std::vector<std::string> texts;
  for (int i = 0; i < 5000; ++i) texts.push_back("k" + std::to_string(i * 7919 % 100003));
  texts.push_back("");
  texts.push_back(std::string(40, 'x'));
  for (int round = 0; round < 2; ++round) {
    for (std::size_t i = 0; i < texts.size(); ++i) {
      const std::uint64_t hash = hash_text(texts[i]);
      ASSERT_EQ(index.find(texts[i], hash), TextIndex::kMissing) << texts[i];
      ASSERT_EQ(index.insert(texts[i], hash), i);
    }
    ASSERT_EQ(index.size(), texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
      EXPECT_EQ(index.find(texts[i], hash_text(texts[i])), i) << texts[i];
      EXPECT_EQ(index.text(static_cast<std::uint32_t>(i)), texts[i]);
    }
    // Texts that differ from one held by a byte, a prefix or a length are not found.
    for (const std::string& absent :
         {std::string("k"), std::string("k0x"), std::string(39, 'x'), std::string(41, 'x')}) {
      EXPECT_EQ(index.find(absent, hash_text(absent)), TextIndex::kMissing) << absent;
    }
    index.clear();
    EXPECT_EQ(index.size(), 0u);
    EXPECT_EQ(index.find(texts[0], hash_text(texts[0])), TextIndex::kMissing);
  }
}

TEST(TextIndex, TellsTextsApartWhoseHashesCollide) {
  // One hash for every text: each lookup probes past the others and compares the bytes.
  TextIndex index;
  const std::vector<std::string> texts = {"a", "b", "ab", "ba", "", "abc"};
  for (std::size_t i = 0; i < texts.size(); ++i) ASSERT_EQ(index.insert(texts[i], 42), i);
  for (std::size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(index.find(texts[i], 42), i);
  EXPECT_EQ(index.find("abcd", 42), TextIndex::kMissing);
  // The same text under another hash is another slot: the caller's hash is trusted.
  EXPECT_EQ(index.find("a", 43), TextIndex::kMissing);
}

TEST(TextIndex, HashSeesEveryByteAndTheLength) {
  // Texts of one word and a partial one, each byte changed, and zero bytes at the end, which
  // a padded last word would otherwise lose.
  const std::string base = "0123456789abc";
  const std::uint64_t h = hash_text(base);
  for (std::size_t i = 0; i < base.size(); ++i) {
    std::string other = base;
    other[i] = static_cast<char>(other[i] ^ 1);
    EXPECT_NE(hash_text(other), h) << i;
  }
  EXPECT_NE(hash_text(std::string("ab")), hash_text(std::string("ab\0", 3)));
  EXPECT_NE(hash_text(""), hash_text(std::string(1, '\0')));
  EXPECT_NE(hash_text(std::string(8, '\0')), hash_text(std::string(16, '\0')));
}

}  // namespace
}  // namespace vorn::ingest
