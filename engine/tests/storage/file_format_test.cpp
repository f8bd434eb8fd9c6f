/*
 * Tests the storage file container and its JSON fallback. Records are written as an 8-byte header
 * ("VORN", then a version) followed by a payload, which is zstd-compressed from version 3 on. The
 * helpers below build headers and one-shot frames so the tests can compare them byte for byte with
 * what serialize_container, write_file and ZstdFrameWriter produce. The error tests check which
 * stage reports each failure: parse, zstd decompress or deserialize. They also check how the outer
 * context text wraps the inner cause.
 */
#include "storage/file_format.h"

#include <gtest/gtest.h>
#include <zstd.h>

#include <filesystem>

#include "core/json.h"
#include "sample_records.h"
#include "storage/binary_codec.h"
#include "storage/compression.h"
#include "storage/json_form.h"
#include "support/test_support.h"

namespace vorn::storage {
namespace {

using testing::sample_distributions;
using testing::sample_meta;
using testing::sample_snapshots;
using vorn::testing::read_file_bytes;
using vorn::testing::TempDir;
using vorn::testing::write_file_bytes;

// One-shot compression at level 3 into a buffer of ZSTD_compressBound size, shrunk to the bytes
// written. This builds the reference frames that the container output is compared with.
std::string zstd(const std::string& bytes) {
  std::string out(ZSTD_compressBound(bytes.size()), '\0');
  out.resize(ZSTD_compress(out.data(), out.size(), bytes.data(), bytes.size(), 3));
  return out;
}
std::string header(std::uint8_t version) {
  return std::string("VORN") + std::string(1, char(version)) + std::string(3, '\0');
}

// Each record must survive both read paths, the plain read and the memory-mapped one. The prefix
// check pins that write_file emits the version-3 header with a compressed payload rather than
// JSON.
template <class T>
void expect_file_round_trip(const T& record) {
  TempDir dir;
  const std::string path = dir / "f.edb";
  ASSERT_TRUE(write_file(path, record));
  const std::string bytes = read_file_bytes(path);
  // Twelve bytes: the header that header(3) builds, then the first four bytes of the compressed
  // payload.
  EXPECT_EQ(bytes.substr(0, 12), std::string("VORN\x03\0\0\0\x28\xb5\x2f\xfd", 12));
  auto plain = read_file<T>(path);
  ASSERT_TRUE(plain) << plain.error().full_text();
  EXPECT_EQ(*plain, record);
  auto mapped = read_file_mmap<T>(path);
  ASSERT_TRUE(mapped) << mapped.error().full_text();
  EXPECT_EQ(*mapped, record);
}

TEST(FileFormat, ContainerRoundTripForEveryRecord) {
  expect_file_round_trip(sample_meta());
  expect_file_round_trip(sample_distributions());
  expect_file_round_trip(sample_snapshots());
  expect_file_round_trip(rebuild_index(sample_distributions().distributions));
  // A default MetaFile is included so that empty lists and zero counters also round-trip.
  expect_file_round_trip(MetaFile{});
}

// The payload is compressed as it is encoded, in pieces: strings and count lists longer than a
// piece, and many small fields across piece boundaries, must come out as the one-shot encoding.
TEST(FileFormat, ContainerPayloadEqualsTheEncodingOfLargeRecords) {
  DistributionFile file;
  core::CategoryCounts long_labels;
  // Two labels far longer than a compression piece, with a short one between them, so a single
  // string must be split across pieces.
  long_labels.categories = core::Labels({std::string(300000, 'x'), "b", std::string(70000, 'y')});
  long_labels.counts = {1, 2, 3};
  file.distributions.push_back(
      core::DistributionObject::make(1, "label", {{"d", "v"}}, long_labels));
  core::Histogram wide;
  wide.bin_counts.assign(20000, 7);
  // This makes 5000 small objects with ids 2 to 5001, only the first of which carries the
  // 20000-bin histogram. The rest are many short fields that straddle piece boundaries.
  for (std::uint64_t i = 0; i < 5000; ++i) {
    file.distributions.push_back(core::DistributionObject::make(
        i + 2, "price", {{"region", "r" + std::to_string(i)}}, i == 0 ? wide : core::Histogram{}));
  }
  auto container = serialize_container(file);
  ASSERT_TRUE(container) << container.error().full_text();
  EXPECT_EQ(container->substr(0, 8), header(3));
  const std::string_view frame = std::string_view(*container).substr(8);
  // The frame header must already state the full encoded size, so serialize_container knows that
  // size before compressing.
  EXPECT_EQ(ZSTD_getFrameContentSize(frame.data(), frame.size()), binary::encode(file)->size());
  auto plain = zstd_decompress(frame, payload_limit());
  ASSERT_TRUE(plain) << plain.error().full_text();
  EXPECT_EQ(*plain, *binary::encode(file));
  // Compressed as it is encoded, piece by piece, into the frame one call would make.
  std::string one_call = header(3);
  // Appending the one-shot compression of the whole encoding after the header must give identical
  // bytes. Splitting into pieces therefore changes nothing in the output.
  ASSERT_TRUE(zstd_compress_append(*binary::encode(file), one_call));
  EXPECT_EQ(*container, one_call);

  // One bad string makes the whole call fail with no partial container, and the error names the
  // record type.
  file.distributions[0].variable = "\xff";  // not UTF-8: nothing is written
  auto refused = serialize_container(file);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().full_text(), "serialize DistributionFile: string is not valid UTF-8");
}

// The index is encoded in one walk over its table, into blocks handed on once its size is known;
// its container must still hold the frame of its one-shot encoding, entries in table order.
TEST(FileFormat, IndexContainerHoldsItsEncodingInTableOrder) {
  DistIndex index;
  // Keys are "v|k:" plus a multiple of 7919. Every third key gets 40 extra bytes, and entry 77
  // gets 1.5 million, which is longer than a block.
  for (std::uint64_t i = 0; i < 20000; ++i) {
    // Short texts, texts past any small-string buffer, and one longer than a block.
    std::string text = "v|k:" + std::to_string(i * 7919);
    if (i % 3 == 0) text += std::string(40, 'p');
    if (i == 77) text += std::string(1500000, 'q');
    index.by_key.emplace(std::move(text), i + 1);
  }
  auto container = serialize_container(index);
  ASSERT_TRUE(container) << container.error().full_text();
  const std::string encoding = *binary::encode(index);
  auto plain = zstd_decompress(std::string_view(*container).substr(8), payload_limit());
  ASSERT_TRUE(plain) << plain.error().full_text();
  EXPECT_EQ(*plain, encoding);
  const std::string& first = index.by_key.begin()->first;
  // The first key in by_key's iteration order must start at byte 16 of the encoding, which shows
  // that entries are written in table order.
  EXPECT_EQ(plain->substr(16, first.size()), first);
  // The very frame the frame writer makes of that encoding, whatever pieces it is handed in.
  std::string frame = header(3);
  // The writer appends to frame after the header already there. begin takes the total size, add
  // takes slices of 100000 bytes, and end closes the frame.
  ZstdFrameWriter writer(frame);
  ASSERT_TRUE(writer.begin(encoding.size()));
  for (std::size_t at = 0; at < encoding.size(); at += 100000) {
    ASSERT_TRUE(writer.add(std::string_view(encoding).substr(at, 100000)));
  }
  ASSERT_TRUE(writer.end());
  EXPECT_EQ(*container, frame);

  // "\xc3" starts a two-byte sequence with nothing after it.
  index.by_key.emplace("v|k:\xc3", 1);  // a cut UTF-8 sequence: nothing is written
  auto refused = serialize_container(index);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().full_text(), "serialize DistIndex: string is not valid UTF-8");
}

TEST(FileFormat, VersionsAndPayloadForms) {
  const std::string payload = *binary::encode(sample_meta());
  // Versions 0 to 2 are read uncompressed; trailing bytes after the record are ignored.
  for (std::uint8_t v : {0, 1, 2}) {
    auto r = deserialize_bytes<MetaFile>(header(v) + payload + "extra", "m.edb");
    ASSERT_TRUE(r) << r.error().full_text();
    EXPECT_EQ(*r, sample_meta());
  }
  // Several concatenated frames are decompressed in order.
  const std::string half1 = payload.substr(0, 20), half2 = payload.substr(20);
  auto multi = deserialize_bytes<MetaFile>(header(3) + zstd(half1) + zstd(half2), "m.edb");
  ASSERT_TRUE(multi) << multi.error().full_text();
  EXPECT_EQ(*multi, sample_meta());
  // Trailing bytes inside the decompressed payload are ignored just as in the raw versions.
  EXPECT_TRUE(deserialize_bytes<MetaFile>(header(3) + zstd(payload + "extra"), "m.edb"));

  auto v4 = deserialize_bytes<MetaFile>(header(4) + zstd(payload), "db/meta.edb");
  ASSERT_FALSE(v4);
  EXPECT_EQ(v4.error().full_text(),
            "file db/meta.edb has format version 4 but this build supports up to 3");
  // A too-new version is reported on its own, with no wrapped cause, unlike the decode failures
  // below.
  EXPECT_EQ(v4.error().cause(), nullptr);
  // All four version bytes at 0xff give 4294967295, which shows the version is read from the whole
  // four-byte field.
  EXPECT_EQ(
      deserialize_bytes<MetaFile>(std::string("VORN\xff\xff\xff\xff", 8), "x").error().full_text(),
      "file x has format version 4294967295 but this build supports up to 3");
}

// Each failure is labeled with the stage that failed and must also carry an inner cause.
TEST(FileFormat, DecodeErrorContexts) {
  const std::string payload = *binary::encode(sample_distributions());
  std::string corrupt = header(3) + zstd(payload);
  // Flipping two bytes in the middle of the frame makes decompression fail rather than decoding.
  corrupt[corrupt.size() / 2] ^= 0x5a;
  corrupt[corrupt.size() / 2 + 1] ^= 0x5a;
  struct Case {
    std::string bytes;
    std::string short_text;
  };
  // Cases run in order: no header, header too short, a damaged frame, a truncated frame, non-zstd
  // bytes after a version-3 header, a valid frame of a payload cut short by 3 bytes, a raw
  // version-2 payload cut at 30 bytes, and JSON followed by a non-space character.
  const Case cases[] = {
      {"", "parse d.edb (tried binary and JSON)"},
      {"VORN", "parse d.edb (tried binary and JSON)"},
      {corrupt, "zstd decompress d.edb"},
      {header(3) + zstd(payload).substr(0, 20), "zstd decompress d.edb"},
      {header(3) + "not zstd", "zstd decompress d.edb"},
      {header(3) + zstd(payload.substr(0, payload.size() - 3)), "deserialize d.edb"},
      {header(2) + payload.substr(0, 30), "deserialize d.edb"},
      {"{\"distributions\":[],\"joints\":[]} x", "parse d.edb (tried binary and JSON)"},
  };
  for (const auto& c : cases) {
    auto r = deserialize_bytes<DistributionFile>(c.bytes, "d.edb");
    ASSERT_FALSE(r) << c.short_text;
    EXPECT_EQ(r.error().short_text(), c.short_text) << r.error().full_text();
    EXPECT_NE(r.error().cause(), nullptr);
  }
  // Whitespace around the JSON and a different key order are both accepted, while the trailing "x"
  // case above is not.
  EXPECT_TRUE(
      deserialize_bytes<DistributionFile>(" {\"joints\":[],\"distributions\":[]}\n ", "d.edb"));
  // A container header with no payload decodes nothing.
  EXPECT_EQ(deserialize_bytes<DistIndex>(header(3), "i.edb").error().short_text(),
            "deserialize i.edb");
}

// Each I/O error carries the file path, and the plain read and the write also keep the OS message
// in the full text.
TEST(FileFormat, ReadErrorsCarryTheirContext) {
  TempDir dir;
  auto plain = read_file<MetaFile>(dir / "missing.edb");
  EXPECT_EQ(plain.error().full_text(),
            "read file " + (dir / "missing.edb") + ": No such file or directory (os error 2)");
  EXPECT_EQ(read_file_mmap<MetaFile>(dir / "missing.edb").error().short_text(),
            "open file " + (dir / "missing.edb"));
  write_file_bytes(dir / "empty.edb", "");
  // A mapped empty file is not an open failure: it reaches parsing and is rejected there like any
  // empty input.
  EXPECT_EQ(read_file_mmap<DistributionFile>(dir / "empty.edb").error().short_text(),
            "parse " + (dir / "empty.edb") + " (tried binary and JSON)");
  EXPECT_EQ(
      write_file(dir / "no/such/dir/f.edb", DistIndex{}).error().full_text(),
      "write file " + (dir / "no/such/dir/f.edb") + ": No such file or directory (os error 2)");
}

// ensure_file neither overwrites nor validates an existing file, so the garbage bytes stay.
// Missing files are created with the given record.
TEST(FileFormat, EnsureFileLeavesExistingFilesAlone) {
  TempDir dir;
  write_file_bytes(dir / "meta.edb", "garbage");
  ASSERT_TRUE(ensure_file(dir / "meta.edb", sample_meta()));
  EXPECT_EQ(read_file_bytes(dir / "meta.edb"), "garbage");
  ASSERT_TRUE(ensure_snapshot_file(dir / "snapshots.edb"));
  EXPECT_EQ(*read_file<SnapshotStore>(dir / "snapshots.edb"), SnapshotStore{});
  ASSERT_TRUE(ensure_file(dir / "new.edb", sample_meta()));
  EXPECT_EQ(*read_file<MetaFile>(dir / "new.edb"), sample_meta());
  // No temporary files are left behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 3);
}

// A missing raw_log_enabled or high_water_mark takes its default, and unknown fields such as
// "extra" are skipped. Each bad document instead fails with the JSON cause appended to the parse
// context.
TEST(JsonForm, MetaFileDefaultsAndFieldErrors) {
  const std::string schema = R"("schema":{"variables":[],"dimensions":[],"joints":[]})";
  auto lenient = deserialize_bytes<MetaFile>(
      "{" + schema +
          R"(,"next_distribution_id":5,"next_joint_id":2,"next_raw_record_id":9,"format_version":3,"extra":[1,{}]})",
      "meta.edb");
  ASSERT_TRUE(lenient) << lenient.error().full_text();
  EXPECT_FALSE(lenient->raw_log_enabled);
  EXPECT_EQ(lenient->high_water_mark, 0u);
  EXPECT_EQ(lenient->next_distribution_id, 5u);

  struct Case {
    std::string doc;
    std::string cause;
  };
  const Case cases[] = {
      {"{" + schema + R"(,"next_distribution_id":1,"next_raw_record_id":1,"format_version":3})",
       "missing field `next_joint_id`"},
      {"{" + schema + R"(,"next_distribution_id":1,"next_distribution_id":1})",
       "duplicate field `next_distribution_id`"},
      {"{" + schema + R"(,"next_distribution_id":-1})",
       "invalid value: integer `-1`, expected u64"},
      {"{" + schema + R"(,"next_distribution_id":1.5})", "invalid type: float, expected u64"},
      {"{" + schema +
           R"(,"next_distribution_id":1,"next_joint_id":1,"next_raw_record_id":1,"format_version":4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"schema":{"variables":[{"name":"v","var_type":{"Discrete":{}}}],"dimensions":[],"joints":[]}})",
       "unknown variant `Discrete`, expected one of `Continuous`, `Categorical`"},
      {R"({"schema":{"variables":[],"dimensions":[],"joints":[["a"]]}})",
       "invalid length 1, expected a tuple of size 2"},
      {"[]", "invalid type: array, expected struct MetaFile"},
  };
  for (const auto& c : cases) {
    auto r = deserialize_bytes<MetaFile>(c.doc, "m.edb");
    ASSERT_FALSE(r) << c.doc;
    EXPECT_EQ(r.error().full_text(), "parse m.edb (tried binary and JSON): " + c.cause);
  }
}

// The schema text is pinned exactly. It shows field order, null for an absent optional, range as a
// two-element array, an escaped quote, and 2.0 printed with its decimal point.
TEST(JsonForm, WrittenFormReadsBackAndSchemaTextIsExact) {
  core::Schema s;
  s.variables = {{"p", core::Continuous{3, std::pair{0.5, 2.0}}},
                 {"q", core::Continuous{1, std::nullopt}},
                 {"c", core::Categorical{{"a\"b"}, false}}};
  s.dimensions = {{"d", "col", std::nullopt}, {"t", "when", "daily"}};
  s.joints = {{"c", "p"}};
  EXPECT_EQ(
      schema_to_json(s),
      R"({"variables":[{"name":"p","var_type":{"Continuous":{"bins":3,"range":[0.5,2.0]}}},)"
      R"({"name":"q","var_type":{"Continuous":{"bins":1,"range":null}}},)"
      R"({"name":"c","var_type":{"Categorical":{"categories":["a\"b"],"allow_unknown":false}}}],)"
      R"("dimensions":[{"name":"d","source_column":"col","granularity":null},)"
      R"({"name":"t","source_column":"when","granularity":"daily"}],"joints":[["c","p"]]})");

  auto meta = deserialize_bytes<MetaFile>(core::json::to_string(to_json(sample_meta())), "m");
  ASSERT_TRUE(meta) << meta.error().full_text();
  EXPECT_EQ(*meta, sample_meta());
  auto data = deserialize_bytes<DistributionFile>(
      core::json::to_string(to_json(sample_distributions())), "d");
  ASSERT_TRUE(data) << data.error().full_text();
  EXPECT_EQ(*data, sample_distributions());
  auto snaps =
      deserialize_bytes<SnapshotStore>(core::json::to_string(to_json(sample_snapshots())), "s");
  ASSERT_TRUE(snaps) << snaps.error().full_text();
  EXPECT_EQ(*snaps, sample_snapshots());
  const DistIndex index = rebuild_index(sample_distributions().distributions);
  // Each record type written with to_json must read back equal through deserialize_bytes' JSON
  // path.
  EXPECT_EQ(*deserialize_bytes<DistIndex>(core::json::to_string(to_json(index)), "i"), index);
  // An absent optional may also be left out; a later duplicate map key wins.
  auto idx = deserialize_bytes<DistIndex>(R"({"by_key":{"a|":1,"a|":2}})", "i");
  ASSERT_TRUE(idx);
  EXPECT_EQ(idx->by_key.at("a|"), 2u);
  // Leaving out range and granularity altogether yields nullopt, the same as writing null.
  auto noopt = deserialize_bytes<MetaFile>(
      R"({"schema":{"variables":[{"name":"q","var_type":{"Continuous":{"bins":1}}}],"dimensions":[{"name":"d","source_column":"c"}],"joints":[]},)"
      R"("next_distribution_id":1,"next_joint_id":1,"next_raw_record_id":1,"format_version":3})",
      "m");
  ASSERT_TRUE(noopt) << noopt.error().full_text();
  EXPECT_EQ(noopt->schema.variables[0].var_type,
            core::VariableType(core::Continuous{1, std::nullopt}));
  // Lookups return pointers into the decoded vectors, not copies.
  EXPECT_EQ(noopt->schema.find_variable("q"), &noopt->schema.variables[0]);
  EXPECT_EQ(noopt->schema.find_dimension("d"), &noopt->schema.dimensions[0]);
}

// rebuild_index keys each object by its index_text. Objects 1 and 2 produce the same text ("a" =
// "b/c:d" against "a" = "b" and "c" = "d"), so only the later id survives, giving 2 entries.
// Object 3 has no dimensions, so its text is "w|".
TEST(DistIndexRebuild, LaterObjectWinsSharedText) {
  std::vector<core::DistributionObject> list(3);
  list[0].id = 1;
  list[0].variable = "v";
  list[0].dimension_key = {{"a", "b/c:d"}};
  list[1].id = 2;
  list[1].variable = "v";
  list[1].dimension_key = {{"a", "b"}, {"c", "d"}};
  list[2].id = 3;
  list[2].variable = "w";
  const DistIndex index = rebuild_index(list);
  EXPECT_EQ(index.by_key.size(), 2u);
  EXPECT_EQ(index.get("v", {{"a", "b/c:d"}}), 2u);
  EXPECT_EQ(index.by_key.at("w|"), 3u);
  EXPECT_EQ(index_text("price", {{"region", "north"}}), "price|region:north");
}

}  // namespace
}  // namespace vorn::storage
