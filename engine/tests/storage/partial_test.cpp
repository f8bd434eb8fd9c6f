/*
 * Checks that encode_partial and decode_partial round-trip a small schema and distribution file,
 * and that decoding refuses bad input. The blob's layout is an 8-byte VORNPART magic, a 4-byte
 * little-endian format version, then one zstd frame. Every truncated prefix, a newer version, a
 * foreign magic, the empty string, a damaged frame and an inner length prefix larger than the
 * payload must each give an error and not a decoded value.
 */
#include "storage/partial.h"

#include <gtest/gtest.h>

#include <string>

#include "storage/compression.h"

namespace vorn::storage {
namespace {

// The round-trip test calls this twice and compares the results, so it must build the same schema
// on every call.
core::Schema sample_schema() {
  core::Schema schema;
  schema.variables.push_back({"price", core::Continuous{3, std::pair{0.0, 30.0}}});
  schema.variables.push_back({"channel", core::Categorical{{"web", "store"}, true}});
  schema.dimensions.push_back({"region", "region", std::nullopt});
  schema.joints.emplace_back("channel", "price");
  return schema;
}

DistributionFile sample_data() {
  DistributionFile data;
  auto price = core::DistributionObject::make(1, "price", {{"region", "north"}},
                                              core::Histogram{0.0, 30.0, {1, 0, 4}, 5});
  price.finalize(7);
  data.distributions.push_back(price);
  data.distributions.push_back(core::DistributionObject::make(
      2, "channel", {}, core::CategoryCounts{{"web", "store"}, {2, 0}, 1, 3}));
  core::JointDistributionObject joint;
  joint.id = 1;
  joint.variables = {"channel", "price"};
  joint.repr = core::ContingencyTable{{"a"}, {"b"}, {{3}}, 3};
  data.joints.push_back(joint);
  return data;
}

// Writes the least significant byte first, so le32(1) gives the bytes 01 00 00 00.
std::string le32(std::uint32_t v) {
  std::string out;
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  return out;
}

TEST(Partial, RoundTripsSchemaAndObjectsBehindMagicAndVersion) {
  // Built once: a new object takes the clock's time, which may tick between two builds.
  const DistributionFile data = sample_data();
  auto blob = encode_partial(sample_schema(), data);
  ASSERT_TRUE(blob) << blob.error().full_text();
  // Bytes 0 to 7 hold the magic and bytes 8 to 11 hold version 1.
  EXPECT_EQ(blob->substr(0, 12), "VORNPART" + le32(1));
  // The compressed body starts at offset 12.
  EXPECT_EQ(blob->substr(12, 4), "\x28\xB5\x2F\xFD");  // a zstd frame
  auto decoded = decode_partial(*blob);
  ASSERT_TRUE(decoded) << decoded.error().full_text();
  EXPECT_EQ(decoded->schema, sample_schema());
  EXPECT_EQ(decoded->data, data);
}

TEST(Partial, EveryTruncationFailsCleanly) {
  const std::string blob = *encode_partial(sample_schema(), sample_data());
  // n runs from 0 (the empty string) to size minus 1, so every proper prefix is tried and the
  // whole blob never is.
  for (std::size_t n = 0; n < blob.size(); ++n) {
    EXPECT_FALSE(decode_partial(std::string_view(blob).substr(0, n))) << "prefix of " << n;
  }
}

TEST(Partial, RefusesForeignAndNewerBlobs) {
  std::string blob = *encode_partial(sample_schema(), sample_data());
  struct Case {
    std::string bytes;
    std::string message;
  };
  std::string newer = blob;
  // Only the version field at offset 8 changes, so the magic still matches and the version check
  // must be the one that refuses.
  newer.replace(8, 4, le32(2));
  std::string foreign = blob;
  foreign[0] = 'X';
  const Case cases[] = {
      {newer, "partial has format version 2 but this build supports up to 1"},
      {foreign, "not a database partial (missing the VORNPART header)"},
      {"", "not a database partial (missing the VORNPART header)"},
  };
  for (const Case& c : cases) {
    auto decoded = decode_partial(c.bytes);
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error().full_text(), c.message);
  }
  std::string damaged = blob;
  // The XOR changes one byte past the 12-byte header, so the magic and version checks pass and the
  // error has to come from decompression.
  damaged[14] ^= 0x55;  // inside the zstd frame header
  auto decoded = decode_partial(damaged);
  ASSERT_FALSE(decoded);
  EXPECT_TRUE(decoded.error().full_text().starts_with("decompress partial: "))
      << decoded.error().full_text();
}

TEST(Partial, LengthPrefixBeyondThePayloadIsTruncation) {
  // The first eight bytes act as a length prefix that claims more than the 16 zero bytes after it.
  std::string payload = "\xff\xff\xff\xff\xff\xff\xff\x7f" + std::string(16, '\0');
  std::string blob = "VORNPART" + le32(1);
  // Wrapping the payload behind a valid header and a real zstd frame means only the inner length
  // check can refuse it.
  ASSERT_TRUE(zstd_compress_append(payload, blob));
  auto decoded = decode_partial(blob);
  ASSERT_FALSE(decoded);
  EXPECT_EQ(decoded.error().full_text(), "partial is truncated");
}

}  // namespace
}  // namespace vorn::storage
