// Decompression limits, on zstd frames built by hand: a few bytes of run-length blocks expand
// to any size, and a frame header may claim any size.
#include "storage/compression.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "storage/file_format.h"

namespace vorn::storage {
namespace {

constexpr std::size_t kBlock = 128 << 10;  // the largest block a frame may hold

void append_le(std::string& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>(value >> (8 * i));
}

// A frame of `blocks` run-length blocks of 128 KiB of 'x' each, with a 128 KiB window. When
// `declared` is given, the header claims that content size (8-byte field), true or not.
std::string rle_frame(std::size_t blocks, std::optional<std::uint64_t> declared = std::nullopt) {
  std::string f("\x28\xb5\x2f\xfd", 4);
  f += static_cast<char>(declared ? 0xC0 : 0x00);  // content size field of 8 bytes, or none
  f += static_cast<char>(7 << 3);                  // window 2^(10 + 7) bytes
  if (declared) append_le(f, *declared, 8);
  for (std::size_t i = 0; i < blocks; ++i) {
    const bool last = i + 1 == blocks;
    append_le(f, kBlock << 3 | 1 << 1 | (last ? 1 : 0), 3);  // block size, type RLE, last flag
    f += 'x';
  }
  return f;
}

TEST(Compression, OutputStopsAtTheLimit) {
  const std::string frame = rle_frame(8);  // 1 MiB from 38 bytes, no size declared
  const std::size_t size = 8 * kBlock;
  auto exact = zstd_decompress(frame, size);
  ASSERT_TRUE(exact) << exact.error().full_text();
  EXPECT_EQ(*exact, std::string(size, 'x'));

  for (const std::size_t limit : {size - 1, kBlock, std::size_t{1}, std::size_t{0}}) {
    auto r = zstd_decompress(frame, limit);
    ASSERT_FALSE(r) << limit;
    EXPECT_EQ(r.error().code(), ErrorCode::Corruption);
    EXPECT_EQ(r.error().full_text(),
              "decompressed data exceeds the expected " + std::to_string(limit) + " bytes");
  }
  // Two frames: the limit holds for their sum, not each one.
  EXPECT_TRUE(zstd_decompress(frame + frame, 2 * size));
  EXPECT_FALSE(zstd_decompress(frame + frame, 2 * size - 1));
}

TEST(Compression, ClaimedSizesAreCheckedBeforeDecompressing) {
  // A true claim within the limit decompresses; one above it fails on the header alone, before
  // the missing blocks are noticed.
  EXPECT_TRUE(zstd_decompress(rle_frame(2, 2 * kBlock), 2 * kBlock));
  const std::string header_only = rle_frame(0, 2 * kBlock);
  auto over = zstd_decompress(header_only, 2 * kBlock - 1);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().code(), ErrorCode::Corruption);
  EXPECT_EQ(over.error().full_text(),
            "decompressed data exceeds the expected " + std::to_string(2 * kBlock - 1) + " bytes");
  EXPECT_EQ(zstd_decompress(header_only, 2 * kBlock).error().full_text(),
            "input ends in the middle of a zstd frame");

  // A container whose frame claims far more than any machine holds is corrupt, whatever its
  // blocks would give.
  const std::string container =
      std::string("VORN\x03\0\0\0", 8) + rle_frame(1, std::uint64_t{1} << 60);
  auto r = deserialize_bytes<MetaFile>(container, "db/meta.edb");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code(), ErrorCode::Corruption);
  EXPECT_EQ(r.error().short_text(), "zstd decompress db/meta.edb");
  ASSERT_NE(r.error().cause(), nullptr);
  EXPECT_TRUE(r.error().cause()->message().starts_with("decompressed data exceeds the expected "))
      << r.error().full_text();
}

// The output grows from a first guess bounded by the input's size towards the first frame's
// declared size, then past it for the frames after: every path ends in the frames' bytes, and a
// claim no memory could hold is never reserved.
TEST(Compression, OutputSizedFromTheHeaderGrowsPastIt) {
  const std::string declared = rle_frame(8, 8 * kBlock);  // 1 MiB from 46 bytes: grown to it
  auto exact = zstd_decompress(declared, 8 * kBlock);
  ASSERT_TRUE(exact) << exact.error().full_text();
  EXPECT_EQ(*exact, std::string(8 * kBlock, 'x'));

  auto grown = zstd_decompress(rle_frame(1, kBlock) + declared + rle_frame(3), 16 * kBlock);
  ASSERT_TRUE(grown) << grown.error().full_text();
  EXPECT_EQ(*grown, std::string(12 * kBlock, 'x'));

  // More than an address space holds, yet within the limit given: the frame's one block does
  // not make up its claim.
  auto forged = zstd_decompress(rle_frame(1, std::uint64_t{1} << 60), std::size_t{1} << 61);
  ASSERT_FALSE(forged);
  EXPECT_EQ(forged.error().code(), ErrorCode::Corruption) << forged.error().full_text();
}

}  // namespace
}  // namespace vorn::storage
