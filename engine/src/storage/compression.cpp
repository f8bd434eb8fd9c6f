#include "storage/compression.h"

#include <unistd.h>
#include <zstd.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <new>
#include <string>

namespace vorn::storage {
namespace {

constexpr int kLevel = 3;

struct CCtxDeleter {
  void operator()(ZSTD_CCtx* c) const { ZSTD_freeCCtx(c); }
};
struct DCtxDeleter {
  void operator()(ZSTD_DCtx* d) const { ZSTD_freeDCtx(d); }
};

// Contexts are reused per thread: creating one costs more than compressing a small record.
ZSTD_CCtx* compress_context() {
  thread_local std::unique_ptr<ZSTD_CCtx, CCtxDeleter> ctx(ZSTD_createCCtx());
  return ctx.get();
}
ZSTD_DCtx* decompress_context() {
  thread_local std::unique_ptr<ZSTD_DCtx, DCtxDeleter> ctx(ZSTD_createDCtx());
  return ctx.get();
}

Error zstd_error(std::size_t code, ErrorCode kind) {
  return Error(kind, ZSTD_getErrorName(code));
}

}  // namespace

Status zstd_compress_append(std::string_view input, std::string& out) {
  ZSTD_CCtx* ctx = compress_context();
  if (ctx == nullptr) {
    return fail(ErrorCode::OutOfMemory, "cannot allocate zstd compression context");
  }
  const std::size_t start = out.size();
  out.resize(start + ZSTD_compressBound(input.size()));
  const std::size_t n = ZSTD_compressCCtx(ctx, out.data() + start, out.size() - start, input.data(),
                                          input.size(), kLevel);
  if (ZSTD_isError(n)) {
    out.resize(start);
    return fail(zstd_error(n, ErrorCode::Internal));
  }
  out.resize(start + n);
  return {};
}

Status ZstdFrameWriter::begin(std::size_t total) {
  ZSTD_CCtx* ctx = compress_context();
  if (ctx == nullptr) {
    return fail(ErrorCode::OutOfMemory, "cannot allocate zstd compression context");
  }
  ZSTD_CCtx_reset(ctx, ZSTD_reset_session_and_parameters);
  std::size_t r = ZSTD_CCtx_setParameter(ctx, ZSTD_c_compressionLevel, kLevel);
  if (!ZSTD_isError(r)) r = ZSTD_CCtx_setPledgedSrcSize(ctx, total);
  if (ZSTD_isError(r)) return fail(zstd_error(r, ErrorCode::Internal));
  return {};
}

Status ZstdFrameWriter::add(std::string_view piece) {
  return compress(piece, false);
}

Status ZstdFrameWriter::end() {
  return compress({}, true);
}

Status ZstdFrameWriter::compress(std::string_view piece, bool last) {
  ZSTD_CCtx* ctx = compress_context();
  ZSTD_inBuffer in{piece.data(), piece.size(), 0};
  while (true) {
    // Room for at least one block of output; the string grows with what is produced.
    const std::size_t used = out_.size();
    const std::size_t room = ZSTD_CStreamOutSize();
    if (out_.capacity() - used < room) out_.reserve(std::max(used + room, used + used / 2));
    // zstd writes into the spare capacity as it is: zeroing it first, on every piece, cost
    // more than the compression of a large container.
    std::size_t left = 0;
    out_.resize_and_overwrite(out_.capacity(), [&](char* data, std::size_t size) {
      ZSTD_outBuffer ob{data, size, used};
      left = ZSTD_compressStream2(ctx, &ob, &in, last ? ZSTD_e_end : ZSTD_e_continue);
      return ob.pos;
    });
    if (ZSTD_isError(left)) return fail(zstd_error(left, ErrorCode::Internal));
    if (last ? left == 0 : in.pos == in.size) return {};
  }
}

Result<std::string> zstd_decompress(std::string_view input, std::size_t max_output) {
  ZSTD_DCtx* ctx = decompress_context();
  if (ctx == nullptr) {
    return fail(ErrorCode::OutOfMemory, "cannot allocate zstd decompression context");
  }
  ZSTD_DCtx_reset(ctx, ZSTD_reset_session_only);
  const auto too_large = [&] {
    return fail(ErrorCode::Corruption,
                "decompressed data exceeds the expected " + std::to_string(max_output) + " bytes");
  };

  // First guess from the first frame's declared size, bounded by a multiple of the input so that
  // a forged header cannot make us reserve much more than the input could hold (containers
  // compress up to about forty times). The output is never written before zstd fills it, so the
  // part of a guess that is not produced is address space only.
  const std::size_t bound = 64 * input.size() + (64 << 10);
  std::size_t guess = bound;
  std::size_t first_frame = 0;  // the first frame's declared size, where the output stops growing
  const unsigned long long declared = ZSTD_getFrameContentSize(input.data(), input.size());
  if (declared != ZSTD_CONTENTSIZE_UNKNOWN && declared != ZSTD_CONTENTSIZE_ERROR) {
    if (declared > max_output) return too_large();
    first_frame = static_cast<std::size_t>(declared);
    guess = std::min(first_frame, bound);
  }
  std::string out;
  const auto size_unwritten = [&out](std::size_t size) {
    // g++ 12 hands the operation the capacity it allocated rather than `size`.
    out.resize_and_overwrite(size, [size](char*, std::size_t) { return size; });
  };
  try {
    size_unwritten(std::min(std::max<std::size_t>(guess, 1), max_output));
  } catch (const std::bad_alloc&) {
    return fail(ErrorCode::OutOfMemory, "decompressed data does not fit in memory");
  }
  ZSTD_inBuffer in{input.data(), input.size(), 0};
  std::size_t produced = 0;
  std::size_t last = 0;  // 0 once the latest frame is complete
  while (in.pos < in.size || last != 0) {
    if (produced == out.size() && out.size() < max_output) {
      // A small input can expand enormously; running out of memory is reported, not fatal.
      try {
        // Twice what was produced at most, and no more than the first frame declares.
        std::size_t next = out.size() <= max_output / 2 ? out.size() * 2 : max_output;
        if (first_frame > out.size()) next = std::min(next, first_frame);
        size_unwritten(next);
      } catch (const std::bad_alloc&) {
        return fail(ErrorCode::OutOfMemory, "decompressed data does not fit in memory");
      }
    }
    ZSTD_outBuffer ob{out.data(), out.size(), produced};
    const std::size_t before_in = in.pos;
    last = ZSTD_decompressStream(ctx, &ob, &in);
    if (ZSTD_isError(last)) return fail(zstd_error(last, ErrorCode::Corruption));
    const bool progress = ob.pos != produced || in.pos != before_in;
    produced = ob.pos;
    if (!progress) {
      if (produced < out.size()) {
        return fail(ErrorCode::Corruption, "input ends in the middle of a zstd frame");
      }
      // Stuck on a full buffer that may not grow: the frame holds more than allowed.
      return too_large();
    }
  }
  out.resize(produced);
  return out;
}

std::size_t payload_limit() {
  static const std::size_t limit = [] {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long page_size = ::sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || page_size <= 0) return std::numeric_limits<std::size_t>::max() / 2;
    return static_cast<std::size_t>(pages) / 2 * static_cast<std::size_t>(page_size);
  }();
  return limit;
}

}  // namespace vorn::storage
