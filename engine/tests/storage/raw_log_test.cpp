#include "storage/raw_log.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/test_support.h"

namespace vorn::storage {
namespace {

using core::json::Array;
using core::json::Null;
using core::json::Object;
using core::json::Value;
using vorn::testing::read_file_bytes;
using vorn::testing::TempDir;

TEST(RawLog, LinesAreCompactWithSortedMembers) {
  TempDir dir;
  auto log = RawLog::open(dir / "raw");
  ASSERT_TRUE(log) << log.error().full_text();
  const std::string segment = dir / "raw/log_000001.raw";
  EXPECT_EQ(log->segment_path(), segment);
  EXPECT_EQ(read_file_bytes(segment), "");

  const Value row(Object{{"b", Value(std::int64_t{-2})},
                         {"a", Value(Object{{"z", Value(1.5)}, {"y", Value(Null{})}})},
                         {"c", Value(Array{Value("x\n"), Value(true)})},
                         {"a", Value(std::uint64_t{7})}});  // a repeated name keeps its last value
  ASSERT_TRUE(log->append(1, row));
  ASSERT_TRUE(log->append(2, Value("plain")));
  EXPECT_EQ(read_file_bytes(segment),
            "{\"payload\":{\"a\":7,\"b\":-2,\"c\":[\"x\\n\",true]},\"record_id\":1}\n"
            "{\"payload\":\"plain\",\"record_id\":2}\n");
}

TEST(RawLog, RenderedBatchEqualsPerRecordAppends) {
  TempDir one, batch;
  auto a = RawLog::open(one / "raw");
  auto b = RawLog::open(batch / "raw");
  ASSERT_TRUE(a && b);
  std::string lines;
  for (std::uint64_t id : {1ull, 2ull, 18446744073709551615ull}) {
    const Value payload(Object{{"n", Value(static_cast<double>(id) / 4)}, {"s", Value("é")}});
    ASSERT_TRUE(a->append(id, payload));
    RawLog::render_line(id, core::json::to_string(payload), lines);
  }
  ASSERT_TRUE(b->append_rendered(lines));
  EXPECT_EQ(read_file_bytes(one / "raw/log_000001.raw"),
            read_file_bytes(batch / "raw/log_000001.raw"));
  EXPECT_EQ(lines.substr(0, lines.find('\n') + 1),
            "{\"payload\":{\"n\":0.25,\"s\":\"é\"},\"record_id\":1}\n");
}

TEST(RawLog, RecreatesDeletedSegmentAndReportsErrors) {
  TempDir dir;
  auto log = RawLog::open(dir / "raw");
  ASSERT_TRUE(log);
  std::filesystem::remove(dir / "raw/log_000001.raw");
  ASSERT_TRUE(log->append(5, Value(Object{})));
  EXPECT_EQ(read_file_bytes(dir / "raw/log_000001.raw"), "{\"payload\":{},\"record_id\":5}\n");

  std::filesystem::remove_all(dir / "raw");
  auto appended = log->append(6, Value(Null{}));
  ASSERT_FALSE(appended);
  EXPECT_EQ(appended.error().short_text(), "open raw segment " + (dir / "raw/log_000001.raw"));

  vorn::testing::write_file_bytes(dir / "file", "");
  auto bad_dir = RawLog::open(dir / "file/raw");
  ASSERT_FALSE(bad_dir);
  EXPECT_EQ(bad_dir.error().short_text(), "create raw dir " + (dir / "file/raw"));
}

}  // namespace
}  // namespace vorn::storage
