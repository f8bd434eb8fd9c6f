/*
 * Packs a schema and a distribution file into one versioned, compressed blob, and unpacks it
 * again. encode_partial encodes the schema inside a MetaFile and the data with the binary codec,
 * puts the schema's byte length in front, compresses that payload, and appends it after the magic
 * and the version. decode_partial undoes these steps in reverse and checks each length before
 * slicing. The little-endian helpers write and read the fixed-width version and length fields.
 */
#include "storage/partial.h"

#include "storage/binary_codec.h"
#include "storage/compression.h"

namespace vorn::storage {

namespace {

// The magic followed by a 4-byte version; the compressed frame starts right after these bytes.
constexpr std::size_t kHeaderSize = kPartialMagic.size() + sizeof(std::uint32_t);

void append_u32(std::uint32_t v, std::string& out) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void append_u64(std::uint64_t v, std::string& out) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
// The caller must supply at least `width` bytes. Example: the bytes 01 02 read with width 2 give
// 0x0201, which is 513.
std::uint64_t read_le(std::string_view bytes, std::size_t width) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < width; ++i) {
    v |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[i])) << (8 * i);
  }
  return v;
}

}  // namespace

Result<std::string> encode_partial(const core::Schema& schema, const DistributionFile& data) {
  // The schema travels inside a MetaFile so that it reuses the stored record's encoding.
  MetaFile meta;
  meta.schema = schema;
  VORN_ASSIGN_OR_RETURN(std::string schema_bytes,
                        with_context(binary::encode(meta), "encode partial schema"));
  VORN_ASSIGN_OR_RETURN(std::string data_bytes,
                        with_context(binary::encode(data), "encode partial distributions"));
  std::string payload;
  // The 8 extra bytes hold the u64 schema length that is written first.
  payload.reserve(8 + schema_bytes.size() + data_bytes.size());
  append_u64(schema_bytes.size(), payload);
  payload += schema_bytes;
  payload += data_bytes;
  std::string blob(kPartialMagic);
  append_u32(kPartialVersion, blob);
  VORN_TRY(with_context(zstd_compress_append(payload, blob), "compress partial"));
  return blob;
}

Result<Partial> decode_partial(std::string_view blob) {
  // A blob that is too short or has the wrong magic is refused before any field is read.
  if (blob.size() < kHeaderSize || blob.substr(0, kPartialMagic.size()) != kPartialMagic) {
    return fail(ErrorCode::Corruption, "not a database partial (missing the VORNPART header)");
  }
  const auto version =
      static_cast<std::uint32_t>(read_le(blob.substr(kPartialMagic.size()), sizeof(std::uint32_t)));
  // Only versions newer than this build are refused; older and equal versions go on to decoding.
  if (version > kPartialVersion) {
    return fail(ErrorCode::Unsupported, "partial has format version " + std::to_string(version) +
                                            " but this build supports up to " +
                                            std::to_string(kPartialVersion));
  }
  VORN_ASSIGN_OR_RETURN(const std::string payload,
                        with_context(zstd_decompress(blob.substr(kHeaderSize), payload_limit()),
                                     "decompress partial"));
  if (payload.size() < 8) return fail(ErrorCode::Corruption, "partial is truncated");
  const std::uint64_t schema_size = read_le(payload, 8);
  // Comparing against size - 8, which cannot underflow after the check above, means a huge
  // schema_size cannot wrap the sum past the end.
  if (schema_size > payload.size() - 8) return fail(ErrorCode::Corruption, "partial is truncated");
  const std::string_view body = std::string_view(payload).substr(8);
  MetaFile meta;
  VORN_TRY(
      with_context(binary::decode(body.substr(0, schema_size), meta), "decode partial schema"));
  Partial partial;
  partial.schema = std::move(meta.schema);
  // Every byte after the schema record belongs to the encoded DistributionFile.
  VORN_TRY(with_context(binary::decode(body.substr(schema_size), partial.data),
                        "decode partial distributions"));
  return partial;
}

}  // namespace vorn::storage
