#include "storage/raw_log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "storage/file_system.h"
#include "support/failing_file_system.h"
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

// Writes half of the raw log's next append, then fails as a full disk does.
class TornAppendFileSystem : public FileSystem {
 public:
  TornAppendFileSystem() { previous_ = set_file_system(this); }
  ~TornAppendFileSystem() override { set_file_system(previous_); }
  Status write_all(int fd, std::string_view bytes) override {
    (void)FileSystem::write_all(fd, bytes.substr(0, bytes.size() / 2));
    return fail(system_error(ENOSPC));
  }

 private:
  FileSystem* previous_;
};

std::string line(std::uint64_t id) {
  std::string out;
  RawLog::render_line(id, "{\"v\":" + std::to_string(id * 10) + "}", out);
  return out;
}

TEST(RawLog, FailedAppendIsCutBackToTheLengthBeforeTheBatch) {
  TempDir dir;
  auto log = RawLog::open(dir / "raw");
  ASSERT_TRUE(log);
  ASSERT_TRUE(log->append_rendered(line(1)));
  {
    TornAppendFileSystem full_disk;
    auto appended = log->append_rendered(line(2) + line(3));
    ASSERT_FALSE(appended);
    EXPECT_EQ(appended.error().full_text(),
              "append raw line: No space left on device (os error 28)");
  }
  EXPECT_EQ(read_file_bytes(log->segment_path()), line(1));
  ASSERT_TRUE(log->append_rendered(line(4)));  // not joined to a torn line
  EXPECT_EQ(read_file_bytes(log->segment_path()), line(1) + line(4));
}

// A batch goes out in pieces: many short lines across buffer boundaries and payloads long
// enough to be written from where they lie must give the lines render_line gives.
TEST(RawLog, BatchLinesEqualRenderedLines) {
  TempDir dir;
  auto log = RawLog::open(dir / "raw");
  ASSERT_TRUE(log);
  std::vector<std::string> texts;
  for (int i = 0; i < 40000; ++i) texts.push_back("{\"v\":" + std::to_string(i) + "}");
  texts.insert(texts.begin() + 3, "\"" + std::string(std::size_t{3} << 20, 'x') + "\"");
  texts.push_back("\"" + std::string(std::size_t{1} << 20, 'y') + "\"");
  const std::vector<std::string_view> payloads(texts.begin(), texts.end());
  std::string expected;
  for (std::size_t i = 0; i < payloads.size(); ++i)
    RawLog::render_line(7 + i, payloads[i], expected);
  ASSERT_TRUE(log->append_lines(7, payloads));
  EXPECT_EQ(read_file_bytes(log->segment_path()), expected);
}

// Lines written in place are the lines render_line gives, ids of every length included.
TEST(RawLog, LinesWrittenInPlaceEqualRenderedLines) {
  const std::string long_payload = "\"" + std::string(5000, 'q') + "\"";
  for (const std::uint64_t id :
       {0ull, 9ull, 10ull, 99ull, 100ull, 999999ull, 1000000ull, 18446744073709551615ull}) {
    for (const std::string_view payload :
         {std::string_view("{}"), std::string_view(long_payload)}) {
      std::string expected;
      RawLog::render_line(id, payload, expected);
      ASSERT_EQ(RawLog::line_bytes(id, payload.size()), expected.size()) << id;
      std::string line(expected.size() + 1, '#');
      EXPECT_EQ(RawLog::write_line(line.data(), id, payload), line.data() + expected.size()) << id;
      EXPECT_EQ(line, expected + "#") << id;
    }
  }
}

// Line ends counted up from the previous id are those written anew, across every digit count
// and after a jump in the ids.
TEST(RawLog, CountedLineEndsEqualWrittenOnes) {
  RawLog::LineEnd counted;
  for (const std::uint64_t from : {0ull, 7ull, 97ull, 998ull, 999997ull, 5ull, 1099ull,
                                   9999999999999999998ull, 18446744073709551613ull, 3ull}) {
    for (std::uint64_t id = from, n = 0; n < 3; ++id, ++n) {
      char expected[RawLog::kMaxLineEnd];
      const char* end = RawLog::write_line_end(expected, id);
      EXPECT_EQ(counted.of(id), std::string_view(expected, end)) << id;
    }
  }
}

// Passes `good` writes, then writes half of the next and fails as a full disk does.
class FailingLaterWriteFileSystem : public FileSystem {
 public:
  explicit FailingLaterWriteFileSystem(int good) : good_(good) {
    previous_ = set_file_system(this);
  }
  ~FailingLaterWriteFileSystem() override { set_file_system(previous_); }
  Status write_all(int fd, std::string_view bytes) override {
    if (good_-- > 0) return FileSystem::write_all(fd, bytes);
    (void)FileSystem::write_all(fd, bytes.substr(0, bytes.size() / 2));
    return fail(system_error(ENOSPC));
  }
  // Blocks count as writes of their own, so a failure can fall at any of them.
  Status write_all_blocks(int fd, std::span<const std::string_view> blocks) override {
    for (const std::string_view block : blocks) VORN_TRY(write_all(fd, block));
    return {};
  }

 private:
  int good_;
  FileSystem* previous_;
};

TEST(RawLog, BatchFailingAfterSomeWritesIsCutBack) {
  const std::string long_payload = "\"" + std::string(std::size_t{2} << 20, 'z') + "\"";
  for (int good : {0, 1, 2}) {
    TempDir dir;
    auto log = RawLog::open(dir / "raw");
    ASSERT_TRUE(log);
    ASSERT_TRUE(log->append_rendered(line(1)));
    {
      FailingLaterWriteFileSystem full_disk(good);
      const std::vector<std::string_view> payloads{"{\"v\":20}", long_payload, "{\"v\":30}"};
      auto appended = log->append_lines(2, payloads);
      ASSERT_FALSE(appended) << good;
      EXPECT_EQ(appended.error().full_text(),
                "append raw line: No space left on device (os error 28)");
    }
    EXPECT_EQ(read_file_bytes(log->segment_path()), line(1)) << good;
  }
}

// Blocks of rendered lines go out in order, and a failure at any of them leaves none.
TEST(RawLog, BlocksOfLinesAreAllOrNothing) {
  const std::string a = line(2) + line(3), b = line(4), c = line(5) + line(6);
  const std::vector<std::string_view> blocks{a, b, c};
  for (int good : {0, 1, 2, 3}) {
    TempDir dir;
    auto log = RawLog::open(dir / "raw");
    ASSERT_TRUE(log);
    ASSERT_TRUE(log->append_rendered(line(1)));
    FailingLaterWriteFileSystem full_disk(good);
    const auto appended = log->append_rendered(blocks);
    EXPECT_EQ(appended.has_value(), good == 3) << good;
    EXPECT_EQ(read_file_bytes(log->segment_path()), good == 3 ? line(1) + a + b + c : line(1))
        << good;
  }
}

// Blocks gathered into as few writes as the system allows land whole and in order: more blocks
// than one call takes, empty ones among them.
TEST(RawLog, GatheredBlocksLandInOrder) {
  std::vector<std::string> texts;
  for (std::uint64_t id = 1; id <= 2500; ++id) texts.push_back(id % 7 == 0 ? "" : line(id));
  texts.push_back(std::string(std::size_t{3} << 20, 'w') + "\n");
  texts.push_back(line(9));
  const std::vector<std::string_view> blocks(texts.begin(), texts.end());
  std::string expected = line(0);
  for (const std::string& text : texts) expected += text;
  TempDir dir;
  auto log = RawLog::open(dir / "raw");
  ASSERT_TRUE(log);
  ASSERT_TRUE(log->append_rendered(line(0)));
  ASSERT_TRUE(log->append_rendered(blocks));
  EXPECT_EQ(read_file_bytes(log->segment_path()), expected);
}

// Appends ask for writes the page cache drops once they are on disk. Where the system refuses
// that (an old kernel, a file system without it), every kind of append writes the same bytes
// through the cache; any other failure of such a write fails the append, which is cut back.
TEST(RawLog, UncachedWritesFallBackOnlyWhenRefused) {
  struct Case {
    int error;
    bool refusal;
  };
  const Case cases[] = {
      {EOPNOTSUPP, true}, {EINVAL, true}, {ENOSYS, true}, {EIO, false}, {ENOSPC, false}};
  const std::string a = line(3) + line(4), b = line(5);
  const std::vector<std::string_view> blocks{a, b};
  const std::vector<std::string_view> payloads{"{\"v\":60}", "{\"v\":70}"};
  const std::string appended_lines = line(2) + a + b + line(6) + line(7);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    TempDir dir;
    auto log = RawLog::open(dir / "raw");
    ASSERT_TRUE(log);
    ASSERT_TRUE(log->append_rendered(line(1)));
    vorn::testing::UncachedAppendsFail refusing(c.error);
    const Status results[] = {log->append(2, Value(Object{{"v", Value(std::int64_t{20})}})),
                              log->append_rendered(blocks), log->append_lines(6, payloads)};
    for (const Status& result : results) {
      EXPECT_EQ(result.has_value(), c.refusal);
      if (!result) {
        EXPECT_EQ(result.error().full_text(),
                  "append raw line: " + system_error(c.error).full_text());
      }
    }
    EXPECT_EQ(refusing.uncached_asked, 3);
    EXPECT_EQ(refusing.cached_written, c.refusal ? 3 : 0);
    EXPECT_EQ(read_file_bytes(log->segment_path()), c.refusal ? line(1) + appended_lines : line(1));
  }
}

// What a read-write open makes of the segment a crash left, given what the last flush recorded.
TEST(RawLog, RecoverKeepsExactlyTheCommittedLines) {
  const std::string committed = line(1) + line(2);
  struct Case {
    const char* what;
    std::string segment;
    std::optional<std::string> committed_file;  // none: no flush recorded a length
    std::uint64_t next_id;                      // from the stored counters
    std::string kept;
    std::uint64_t recovered_next_id;
  };
  const std::string n = std::to_string(committed.size()) + "\n";
  const Case cases[] = {
      {"nothing beyond the commit", committed, n, 3, committed, 3},
      {"rows of a session that crashed", committed + line(3) + line(4), n, 3, committed, 5},
      {"a torn row of that session", committed + line(3) + "{\"payload\":{\"v\"", n, 3, committed,
       4},
      {"no commit recorded: only the torn line goes",
       committed + line(3) + "{\"pay",
       {},
       1,
       committed + line(3),
       4},
      {"unreadable record: as none", committed + "{\"pay", "12x", 3, committed, 3},
      {"segment shorter than the commit", line(1) + "{\"pay", "999\n", 3, line(1), 3},
      {"the committed part is trusted, not scanned", line(7) + line(8),
       std::to_string((line(7) + line(8)).size()), 2, line(7) + line(8), 2},
      {"a line without a record id", committed + "junk\n", n, 3, committed, 3},
      {"empty", "", "0\n", 1, "", 1},
  };
  // The last line feed is looked for in reads growing from one page: torn lines that end just
  // inside, on and past the first read's edge, and one longer than the largest read.
  const std::string kept = committed + line(3);
  std::vector<Case> torn_tails;
  for (const std::size_t tail : {4095, 4096, 4097, 12289, 3 << 20}) {
    torn_tails.push_back({"a long torn line", kept + std::string(tail, 'x'), {}, 1, kept, 4});
  }
  torn_tails.push_back(
      {"a long torn line and no line feed before it", std::string(5000, 'x'), {}, 1, "", 1});
  std::vector<Case> all(std::begin(cases), std::end(cases));
  all.insert(all.end(), torn_tails.begin(), torn_tails.end());
  for (const Case& c : all) {
    SCOPED_TRACE(c.segment.size());
    TempDir dir;
    auto log = RawLog::open(dir / "raw");
    ASSERT_TRUE(log);
    vorn::testing::write_file_bytes(log->segment_path(), c.segment);
    if (c.committed_file) {
      vorn::testing::write_file_bytes(dir / "raw/log_000001.committed", *c.committed_file);
    }
    auto next = log->recover(c.next_id);
    ASSERT_TRUE(next) << c.what << ": " << next.error().full_text();
    EXPECT_EQ(*next, c.recovered_next_id) << c.what;
    EXPECT_EQ(read_file_bytes(log->segment_path()), c.kept) << c.what;
  }
}

TEST(RawLog, CommitRecordsTheSegmentLength) {
  TempDir dir;
  auto log = RawLog::open(dir / "raw");
  ASSERT_TRUE(log);
  ASSERT_TRUE(log->commit());
  EXPECT_EQ(read_file_bytes(dir / "raw/log_000001.committed"), "0\n");
  ASSERT_TRUE(log->append_rendered(line(1) + line(2)));
  ASSERT_TRUE(log->commit());
  ASSERT_TRUE(log->append_rendered(line(3)));
  EXPECT_EQ(read_file_bytes(dir / "raw/log_000001.committed"),
            std::to_string((line(1) + line(2)).size()) + "\n");
  EXPECT_EQ(*log->recover(3), 4u);
  EXPECT_EQ(read_file_bytes(log->segment_path()), line(1) + line(2));

  std::filesystem::remove(log->segment_path());  // a missing segment commits nothing
  ASSERT_TRUE(log->commit());
  EXPECT_EQ(read_file_bytes(dir / "raw/log_000001.committed"), "0\n");
  EXPECT_EQ(*log->recover(9), 9u);
}

}  // namespace
}  // namespace vorn::storage
