/*
 * Pins the binary codec's byte layout and failure behaviour for the four storage records MetaFile,
 * DistributionFile, DistIndex and SnapshotStore. Expected bytes are built by hand from 8-byte
 * little-endian counts and lengths, 4-byte values and single bool or option bytes, then compared
 * with what binary::encode returns. binary::decode must give back equal values, put equal label
 * lists into one shared copy, and fail with set error prefixes on truncated or malformed input.
 * Dimension keys are written in byte order of their names, and a key repeated in the input keeps
 * its later value.
 */
#include "storage/binary_codec.h"

#include <gtest/gtest.h>

#include <string>

#include "sample_records.h"

namespace vorn::storage {
namespace {

using testing::sample_distributions;
using testing::sample_meta;
using testing::sample_snapshots;

// The 8 bytes of v as held in memory; on a little-endian host these match the codec's counts, so
// u64le(3) is "\x03" followed by seven zero bytes.
std::string u64le(std::uint64_t v) {
  return std::string(reinterpret_cast<const char*>(&v), 8);
}

template <class T>
T decoded(const std::string& bytes) {
  // Decodes into a default-constructed T. A failed decode is recorded as a non-fatal failure
  // carrying the error text, and out is still returned.
  T out;
  auto st = binary::decode(bytes, out);
  EXPECT_TRUE(st) << st.error().full_text();
  return out;
}

TEST(BinaryCodec, WorkedEncodings) {
  MetaFile created;
  created.raw_log_enabled = true;
  // A default schema is 24 zero bytes, then three 8-byte counters of 1, a 4-byte 3, the raw-log
  // bool byte 1 and 8 more zero bytes: 24 + 3 × 8 + 4 + 1 + 8 = 61.
  const std::string expected_meta = std::string(24, '\0') + u64le(1) + u64le(1) + u64le(1) +
                                    std::string("\x03\x00\x00\x00", 4) + "\x01" +
                                    std::string(8, '\0');
  ASSERT_EQ(expected_meta.size(), 61u);
  EXPECT_EQ(*binary::encode(created), expected_meta);
  // An empty DistributionFile is two zero 8-byte fields. An empty DistIndex and an empty
  // SnapshotStore are one zero 8-byte field each.
  EXPECT_EQ(*binary::encode(DistributionFile{}), std::string(16, '\0'));
  EXPECT_EQ(*binary::encode(DistIndex{}), std::string(8, '\0'));
  EXPECT_EQ(*binary::encode(SnapshotStore{}), std::string(8, '\0'));

  MetaFile with_dimension;
  with_dimension.schema.dimensions = {{"d", "c", std::nullopt}};
  const std::string bytes = *binary::encode(with_dimension);
  // variables count, dimensions count, then the one DimensionDefinition
  const std::string dim("\x01\0\0\0\0\0\0\0d\x01\0\0\0\0\0\0\0c\0", 19);
  // The definition starts at offset 16, after the 8-byte variable and dimension counts. It is an
  // 8-byte length 1 and "d", an 8-byte length 1 and "c", then option tag 0 for the empty third
  // field: 19 bytes.
  EXPECT_EQ(bytes.substr(16, 19), dim);
  // Nothing else moves, so the record grows by exactly those 19 bytes, to 80.
  EXPECT_EQ(bytes.size(), 61u + 19u);
}

// Equal label lists read from one input share one copy; a different list keeps its own.
TEST(BinaryCodec, EqualLabelListsAreReadIntoOneCopy) {
  DistributionFile file;
  auto add = [&](std::uint64_t id, std::vector<std::string> labels) {
    core::CategoryCounts counts;
    // Each label's count is the object's id, so the objects differ in counts even where their
    // labels are equal.
    counts.counts.assign(labels.size(), id);
    counts.categories = core::Labels(std::move(labels));
    file.distributions.push_back(
        core::DistributionObject::make(id, "channel", {{"d", std::to_string(id)}}, counts));
  };
  add(1, {"web", "store"});
  add(2, {"web", "store"});
  add(3, {"web", "shop"});
  add(4, {"web", "store"});
  add(5, {});
  const auto read = decoded<DistributionFile>(*binary::encode(file));
  EXPECT_EQ(read, file);
  auto labels = [&](std::size_t i) {
    return std::get<core::CategoryCounts>(read.distributions[i].repr).categories;
  };
  // shares tests for one underlying copy, which the equality check above cannot see. Objects 1, 2
  // and 4 hold the same labels and must come back sharing.
  EXPECT_TRUE(labels(0).shares(labels(1)));
  EXPECT_TRUE(labels(0).shares(labels(3)));
  // Object 3's list differs in one label, so it keeps a copy of its own.
  EXPECT_FALSE(labels(0).shares(labels(2)));
  EXPECT_EQ(labels(2), (std::vector<std::string>{"web", "shop"}));
  EXPECT_TRUE(labels(4).empty());
}

TEST(BinaryCodec, RoundTripsEveryVariant) {
  const MetaFile meta = decoded<MetaFile>(*binary::encode(sample_meta()));
  EXPECT_EQ(meta, sample_meta());
  // Lookups on the decoded record, after decoded has returned it by value, must give addresses
  // inside its own vectors.
  EXPECT_EQ(meta.schema.find_variable("channel"), &meta.schema.variables[2]);
  EXPECT_EQ(meta.schema.find_dimension("date"), &meta.schema.dimensions[1]);
  EXPECT_EQ(decoded<DistributionFile>(*binary::encode(sample_distributions())),
            sample_distributions());
  EXPECT_EQ(decoded<SnapshotStore>(*binary::encode(sample_snapshots())), sample_snapshots());
  DistIndex index;
  index.insert("price", {{"region", "north"}}, 7);
  index.insert("qty", {}, 8);
  EXPECT_EQ(decoded<DistIndex>(*binary::encode(index)), index);

  // Bit patterns of doubles survive, including NaN payloads, infinities and -0.0.
  DistributionFile f;
  core::DistributionObject d;
  // The first two Histogram fields are min (negative infinity) and max (a NaN with payload "7"),
  // as the checks below read them.
  d.repr = core::Histogram{-std::numeric_limits<double>::infinity(), std::nan("7"), {}, 0};
  d.entropy = -0.0;
  f.distributions.push_back(d);
  const auto back = decoded<DistributionFile>(*binary::encode(f));
  const auto& h = std::get<core::Histogram>(back.distributions[0].repr);
  // A NaN never compares equal, so the payload is compared as raw bits.
  EXPECT_EQ(std::bit_cast<std::uint64_t>(h.max), std::bit_cast<std::uint64_t>(std::nan("7")));
  EXPECT_TRUE(std::isinf(h.min));
  // -0.0 == 0.0, so the sign bit is read directly.
  EXPECT_TRUE(std::signbit(back.distributions[0].entropy));
}

// The smallest possible entry, last in its input: the count check must not demand more bytes
// than such an entry takes (found by the snapshot decoder fuzz target).
TEST(BinaryCodec, SmallestRecordsAtTheEndOfInputDecode) {
  SnapshotStore store;
  core::DistributionObject d;
  d.variable = "v";
  d.repr = core::Histogram{0.0, 1.0, {}, 0};
  // A single entry under one key, holding 1, 2 and a small object, so the store's encoding ends
  // right after it.
  store.entries["v|"].push_back({1, 2, d});
  EXPECT_EQ(decoded<SnapshotStore>(*binary::encode(store)), store);
}

TEST(BinaryCodec, DimensionKeysAreWrittenInByteOrder) {
  DistributionFile f;
  core::DistributionObject d;
  core::DimensionKey key;
  // Inserted as b, B, a. Byte order is B (0x42), a (0x61), b (0x62), so neither insertion order
  // nor a case-folded order would pass.
  key.emplace("b", "2");
  key.emplace("B", "3");
  key.emplace("a", "1");
  d.dimension_key = key;
  f.distributions.push_back(d);
  const std::string bytes = *binary::encode(f);
  // Offset 24 skips the list count, the id and the 8-byte length of the empty variable name, whose
  // text takes no bytes.
  const std::size_t at = 8 + 8 + 8 + 0;  // list count, id, empty variable name
  // The dimension key's pair count, 3.
  EXPECT_EQ(bytes.substr(at, 8), u64le(3));
  // Past the pair count and the first name's 8-byte length sits the first name, which must be "B".
  EXPECT_EQ(bytes.substr(at + 8 + 8, 1), "B");
  // Skipping the first pair's two strings (8 + 1 bytes each, 18 in all) and the second name's
  // length lands on the second name, "a".
  EXPECT_EQ(bytes.substr(at + 8 + 2 * 9 + 8, 1), "a");
}

TEST(BinaryCodec, EncodingRefusesInvalidUtf8) {
  MetaFile m;
  // Byte 0xFF never appears in UTF-8, so encode must fail instead of writing bytes.
  m.schema.dimensions = {{"bad\xff", "c", std::nullopt}};
  auto r = binary::encode(m);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().full_text(), "string is not valid UTF-8");
}

TEST(BinaryCodec, EveryTruncationFailsCleanly) {
  const std::string full = *binary::encode(sample_distributions());
  // Every proper prefix, from empty to one byte short, must fail, and each time as an end-of-input
  // error rather than some other decode error.
  for (std::size_t n = 0; n < full.size(); ++n) {
    DistributionFile out;
    auto st = binary::decode(full.substr(0, n), out);
    ASSERT_FALSE(st) << n;
    EXPECT_TRUE(st.error().full_text().starts_with("unexpected end of input"))
        << st.error().full_text();
  }
  // Bytes after a complete record are ignored.
  EXPECT_EQ(decoded<DistributionFile>(full + "trailing"), sample_distributions());
}

TEST(BinaryCodec, MalformedInputs) {
  // Same layout as the worked MetaFile: a 24-byte empty schema, then the three counters and the
  // 4-byte 3, so the next byte read is the raw-log bool.
  const std::string empty_schema(24, '\0');
  const std::string counters = u64le(1) + u64le(1) + u64le(1) + std::string("\x03\0\0\0", 4);
  struct Case {
    const char* name;
    std::string bytes;
    const char* error_prefix;
  };
  // A count of 2^64 − 1 variables, 3 variables in 40 bytes and a 2^62-byte name must all fail at
  // their length prefix as end of input. In the other cases the 40 trailing zeros leave enough
  // input for the intended error to come first. "\xc3\x28" is a two-byte lead followed by a byte
  // that is not a continuation byte.
  const Case cases[] = {
      {"bool byte 2", empty_schema + counters + "\x02" + u64le(0), "invalid bool byte 2"},
      {"huge variables count", u64le(~0ull), "unexpected end of input (length prefix"},
      {"count beyond the input", u64le(3) + std::string(40, '\0'),
       "unexpected end of input (length prefix"},
      {"huge string length", u64le(1) + u64le(1ull << 62),
       "unexpected end of input (length prefix"},
      {"variant index 2",
       u64le(1) + u64le(1) + "v" + std::string("\x02\0\0\0", 4) + std::string(40, '\0'),
       "invalid variant index 2 for VariableType"},
      {"option tag 2",
       u64le(1) + u64le(1) + "v" + std::string(4, '\0') + std::string("\x05\0\0\0\x02", 5) +
           std::string(40, '\0'),
       "invalid option tag 2"},
      {"invalid UTF-8", u64le(1) + u64le(2) + "\xc3\x28" + std::string(40, '\0'),
       "invalid UTF-8 in string"},
  };
  for (const auto& c : cases) {
    MetaFile out;
    auto st = binary::decode(c.bytes, out);
    ASSERT_FALSE(st) << c.name;
    EXPECT_TRUE(st.error().full_text().starts_with(c.error_prefix))
        << c.name << ": " << st.error().full_text();
  }
}

TEST(BinaryCodec, LaterDuplicateMapKeysWin) {
  // Two entries both named "k", with values 5 then 9. The decoded map keeps 9.
  const std::string index = u64le(2) + u64le(1) + "k" + u64le(5) + u64le(1) + "k" + u64le(9);
  EXPECT_EQ(decoded<DistIndex>(index).by_key,
            (std::unordered_map<std::string, std::uint64_t>{{"k", 9}}));

  DistributionFile f;
  f.distributions.emplace_back().dimension_key = {{"k", "1"}, {"m", "x"}};
  std::string bytes = *binary::encode(f);
  // Rename "m" to "k": the key now holds "k" twice, and the later value wins.
  const std::size_t m_at = bytes.find('m');
  bytes[m_at] = 'k';
  const auto back = decoded<DistributionFile>(bytes);
  EXPECT_EQ(back.distributions[0].dimension_key, (core::DimensionKey{{"k", "x"}}));
}

}  // namespace
}  // namespace vorn::storage
