// Pins the stored format: the binary encodings and the compact JSON form of the sample records
// must equal the committed bytes, and the committed files must decode to the sample records.
#include <gtest/gtest.h>

#include "core/json.h"
#include "sample_records.h"
#include "storage/binary_codec.h"
#include "storage/compression.h"
#include "storage/file_format.h"
#include "storage/json_form.h"
#include "support/test_support.h"

namespace vorn::storage {
namespace {

using vorn::testing::read_file_bytes;

// Golden files sit under VORN_TEST_DATA_DIR/storage, and the name carries its own extension, for
// example "meta.bin".
std::string golden_path(const std::string& name) {
  return std::string(VORN_TEST_DATA_DIR) + "/storage/" + name;
}

// A single index entry maps "price" under a date and region key to id 1, which is enough to pin
// the index encoding.
DistIndex sample_index() {
  DistIndex index;
  index.insert("price", {{"date", "2024-01"}, {"region", "north"}}, 1);
  return index;
}
// Only the "channel|" entry is copied from the sample snapshots; at() throws if that key is
// absent, so the sample set must keep it.
SnapshotStore sample_snapshot() {
  SnapshotStore s;
  s.entries["channel|"] = testing::sample_snapshots().entries.at("channel|");
  return s;
}

// The check runs both ways for each form. The encoding must equal the committed bytes, and the
// committed bytes must decode back to the record. The binary file is read first because its size
// is also the expected size when decompressing the container payload.
template <class T>
void expect_golden(const std::string& name, const T& record, bool container) {
  const std::string bin = read_file_bytes(golden_path(name + ".bin"));
  // An ASSERT in a void function returns from it, so an empty read ends this call before anything
  // is compared with nothing.
  ASSERT_FALSE(bin.empty()) << name;
  EXPECT_EQ(*binary::encode(record), bin) << name;
  T decoded;
  ASSERT_TRUE(binary::decode(bin, decoded)) << name;
  EXPECT_EQ(decoded, record) << name;

  const std::string json = read_file_bytes(golden_path(name + ".json"));
  // The compact JSON text is compared byte for byte, so any change in spacing or key order fails
  // here.
  EXPECT_EQ(core::json::to_string(to_json(record)), json) << name;
  auto from_text = deserialize_bytes<T>(json, name);
  ASSERT_TRUE(from_text) << from_text.error().full_text();
  EXPECT_EQ(*from_text, record) << name;
  // Only meta and distributions are checked as .edb containers; the index and snapshots stop after
  // the JSON check.
  if (!container) return;
  // The compressed bytes depend on the zstd release; the header and the payload do not.
  const std::string edb = read_file_bytes(golden_path(name + ".edb"));
  ASSERT_GT(edb.size(), 8u);
  // The length 8 is passed explicitly so the embedded zero bytes are kept; a plain C-string
  // constructor would stop at the first \0.
  EXPECT_EQ(edb.substr(0, 8), std::string("VORN\x03\0\0\0", 8));
  // The payload after the header must decompress to exactly the binary encoding, so the container
  // is that encoding compressed.
  EXPECT_EQ(*zstd_decompress(std::string_view(edb).substr(8), bin.size()), bin);
  auto read = read_file<T>(golden_path(name + ".edb"));
  ASSERT_TRUE(read) << read.error().full_text();
  EXPECT_EQ(*read, record);
}

TEST(GoldenFormat, EncodingsMatchCommittedBytes) {
  expect_golden("meta", testing::sample_meta(), true);
  expect_golden("distributions", testing::sample_distributions(), true);
  expect_golden("dist_index", sample_index(), false);
  expect_golden("snapshots", sample_snapshot(), false);
}

// Run once with --gtest_also_run_disabled_tests after a deliberate format change.
TEST(GoldenFormat, DISABLED_Regenerate) {
  // The files written here are the set read above: .bin and .json for all four records, and .edb
  // only for meta and distributions.
  auto write = [](const std::string& name, const std::string& bytes) {
    vorn::testing::write_file_bytes(golden_path(name), bytes);
  };
  write("meta.bin", *binary::encode(testing::sample_meta()));
  write("meta.edb", *serialize_container(testing::sample_meta()));
  write("distributions.bin", *binary::encode(testing::sample_distributions()));
  write("distributions.edb", *serialize_container(testing::sample_distributions()));
  write("dist_index.bin", *binary::encode(sample_index()));
  write("snapshots.bin", *binary::encode(sample_snapshot()));
  write("meta.json", core::json::to_string(to_json(testing::sample_meta())));
  write("distributions.json", core::json::to_string(to_json(testing::sample_distributions())));
  write("dist_index.json", core::json::to_string(to_json(sample_index())));
  write("snapshots.json", core::json::to_string(to_json(sample_snapshot())));
}

}  // namespace
}  // namespace vorn::storage
