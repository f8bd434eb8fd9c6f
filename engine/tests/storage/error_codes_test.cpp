// The kind of each storage failure, which callers branch on instead of the message text (the
// texts themselves are checked beside the operations that produce them).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "storage/binary_codec.h"
#include "storage/database.h"
#include "storage/file_format.h"
#include "support/test_support.h"

namespace vorn::storage {
namespace {

using vorn::testing::TempDir;
using vorn::testing::write_file_bytes;

template <class T>
ErrorCode code_of(const Result<T>& r) {
  EXPECT_FALSE(r.has_value());
  return r ? ErrorCode::Internal : r.error().code();
}

core::VariableDefinition continuous(std::string name) {
  return {std::move(name), core::Continuous{4, std::nullopt}};
}

TEST(StorageErrorCodes, OpeningAndDefining) {
  TempDir dir;
  EXPECT_EQ(code_of(Database::open(dir / "nope", false)), ErrorCode::NotFound);
  std::filesystem::create_directory(dir / "empty");
  EXPECT_EQ(code_of(Database::open(dir / "empty", true)), ErrorCode::NotFound);
  EXPECT_EQ(code_of(Database::open(dir / "empty", false)), ErrorCode::NotFound);

  const std::string path = dir / "db";
  {
    auto db = Database::create_with_options(path, false);
    ASSERT_TRUE(db) << db.error().full_text();
    EXPECT_EQ(code_of(Database::open(path, true)), ErrorCode::Locked);
    ASSERT_TRUE(db->define_variable(continuous("price")));
    EXPECT_EQ(code_of(db->define_variable(continuous("price"))), ErrorCode::Schema);
    ASSERT_TRUE(db->flush());
  }
  auto ro = Database::open(path, false);
  ASSERT_TRUE(ro) << ro.error().full_text();
  EXPECT_EQ(code_of(ro->define_variable(continuous("fresh"))), ErrorCode::ReadOnly);
  EXPECT_EQ(code_of(ro->define_dimension({"fresh", "fresh", std::nullopt})), ErrorCode::ReadOnly);
}

TEST(StorageErrorCodes, DamagedAndNewerFiles) {
  const std::string payload = *binary::encode(DistIndex{});
  struct Case {
    std::string bytes;
    ErrorCode code;
  };
  const Case cases[] = {
      {"", ErrorCode::Corruption},                 // neither binary nor JSON
      {"{\"by_key\": 3}", ErrorCode::Corruption},  // JSON of the wrong shape
      {std::string("VORN\3\0\0\0", 8) + "not zstd", ErrorCode::Corruption},
      {std::string("VORN\2\0\0\0", 8) + "\xff", ErrorCode::Corruption},  // truncated payload
      {std::string("VORN\4\0\0\0", 8) + payload, ErrorCode::Unsupported},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(code_of(deserialize_bytes<DistIndex>(c.bytes, "i.edb")), c.code);
  }

  // A damaged file keeps its kind through the open that reads it.
  TempDir dir;
  const std::string path = dir / "db";
  ASSERT_TRUE(Database::create_with_options(path, false));
  write_file_bytes(path + "/meta.edb", "VORN");
  EXPECT_EQ(code_of(Database::open(path, false)), ErrorCode::Corruption);
  EXPECT_EQ(code_of(read_file<MetaFile>(dir / "missing.edb")), ErrorCode::NotFound);
}

}  // namespace
}  // namespace vorn::storage
