/*
 * Reads and writes the four stored records as container files. Writing encodes a record in pieces
 * straight into one zstd frame behind an 8-byte header (magic, then a little-endian version), and
 * then replaces the file atomically. ensure_file and container_if_missing produce bytes only when
 * stat fails on the path. Reading takes the bytes from a whole-file read or from a mapping, and
 * the header chooses the decoder: the current version is decompressed, an older version is decoded
 * as it is, and anything else is parsed as JSON. The templates are instantiated explicitly at the
 * end for each record.
 */
#include "storage/file_format.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <limits>

#include "core/json.h"
#include "storage/binary_codec.h"
#include "storage/compression.h"
#include "storage/file_system.h"
#include "storage/json_form.h"

namespace vorn::storage {
namespace {

// Four bytes of kContainerMagic followed by four version bytes.
constexpr std::size_t kHeaderSize = 8;

// Gives only the error context of a failed serialize. A new record type needs a name here as well
// as an instantiation below.
template <class Record>
constexpr const char* record_name() {
  if constexpr (std::is_same_v<Record, MetaFile>) return "MetaFile";
  if constexpr (std::is_same_v<Record, DistributionFile>) return "DistributionFile";
  if constexpr (std::is_same_v<Record, DistIndex>) return "DistIndex";
  if constexpr (std::is_same_v<Record, SnapshotStore>) return "SnapshotStore";
}

// Any stat failure, not only a missing file, counts as absent.
bool file_exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

template <class Record>
Result<std::string> serialize_container(const Record& record) {
  std::string out;
  out.append(kContainerMagic);
  const std::uint32_t version = kFormatVersion;
  // Least significant byte first: version 3 is written as 03 00 00 00.
  for (int i = 0; i < 4; ++i) out += static_cast<char>(version >> (8 * i));
  // The payload is compressed as it is encoded: a database never needs its encoding whole.
  ZstdFrameWriter frame(out);
  // Starts as success. Once begin or any add fails, later pieces are skipped, and that first
  // failure is reported after the encoder's own errors are checked.
  Status compressed;
  auto begin = [&](std::size_t total) { compressed = frame.begin(total); };
  auto piece = [&](std::string_view bytes) {
    if (compressed) compressed = frame.add(bytes);
  };
  if (auto st = binary::encode_pieces(record, begin, piece); !st) {
    return fail(std::move(st).error().context(std::string("serialize ") + record_name<Record>()));
  }
  if (compressed) compressed = frame.end();
  if (!compressed) return fail(std::move(compressed).error().context("zstd compress"));
  // Output grows in steps; a large container should not carry its slack to the write.
  if (out.capacity() - out.size() > out.size() / 4 + (std::size_t{1} << 20)) out.shrink_to_fit();
  return out;
}

Status write_container(const std::string& path, std::string_view container_bytes) {
  if (auto st = write_file_atomic(path, container_bytes); !st) {
    return fail(std::move(st).error().context("write file " + path));
  }
  return {};
}

template <class Record>
Status write_file(const std::string& path, const Record& record) {
  VORN_ASSIGN_OR_RETURN(std::string bytes, serialize_container(record));
  return write_container(path, bytes);
}

template <class Record>
Result<std::optional<std::string>> container_if_missing(const std::string& path,
                                                        const Record& record) {
  // An existing file is left alone without encoding the record at all.
  if (file_exists(path)) return std::nullopt;
  VORN_ASSIGN_OR_RETURN(std::string bytes, serialize_container(record));
  return bytes;
}

template <class Record>
Status ensure_file(const std::string& path, const Record& record) {
  VORN_ASSIGN_OR_RETURN(const std::optional<std::string> bytes, container_if_missing(path, record));
  // An existing file is success with nothing written. A file that appears before the rename is
  // kept, because create_files_atomic renames without replacing.
  if (!bytes) return {};
  const FileWrite file{path, *bytes};
  return create_files_atomic(std::span(&file, 1));
}

Status ensure_snapshot_file(const std::string& path) {
  return ensure_file(path, SnapshotStore{});
}

template <class Record>
Result<Record> deserialize_bytes(std::string_view bytes, const std::string& path) {
  Record record;
  // Input shorter than the header, or without the magic, falls through to the JSON parser.
  if (bytes.size() >= kHeaderSize && bytes.starts_with(kContainerMagic)) {
    std::uint32_t version = 0;
    for (int i = 0; i < 4; ++i)
      version |= std::uint32_t(static_cast<unsigned char>(bytes[4 + i])) << (8 * i);
    // A newer file is refused as Unsupported rather than retried as JSON.
    if (version > kFormatVersion) {
      return fail(ErrorCode::Unsupported,
                  "file " + path + " has format version " + std::to_string(version) +
                      " but this build supports up to " + std::to_string(kFormatVersion));
    }
    const std::string_view body = bytes.substr(kHeaderSize);
    if (version == kFormatVersion) {
      // The decompressed size is capped by payload_limit().
      auto plain = zstd_decompress(body, payload_limit());
      if (!plain) return fail(std::move(plain).error().context("zstd decompress " + path));
      if (auto st = binary::decode(*plain, record); !st) {
        return fail(std::move(st).error().context("deserialize " + path));
      }
    } else if (auto st = binary::decode(body, record); !st) {
      return fail(std::move(st).error().context("deserialize " + path));
    }
    return record;
  }
  // A parse failure carries the Corruption code, and its context says both forms were tried.
  auto doc = core::json::parse(bytes, ErrorCode::Corruption);
  Status st = doc ? from_json(*doc, record) : Status(fail(std::move(doc).error()));
  if (!st) return fail(std::move(st).error().context("parse " + path + " (tried binary and JSON)"));
  return record;
}

template <class Record>
Result<Record> read_file(const std::string& path) {
  auto bytes = read_whole_file(path);
  if (!bytes) return fail(std::move(bytes).error().context("read file " + path));
  return deserialize_bytes<Record>(*bytes, path);
}

template <class Record>
Result<Record> read_file_mmap(const std::string& path) {
  // An empty file maps to no bytes, so it reaches the JSON parser. The mapping is released when
  // this function returns.
  VORN_ASSIGN_OR_RETURN(MappedFile mapped, MappedFile::map(path));
  return deserialize_bytes<Record>(mapped.bytes(), path);
}

// When two objects share an index text, the later object's id overwrites the earlier one.
DistIndex rebuild_index(const std::vector<core::DistributionObject>& distributions) {
  DistIndex index;
  index.by_key.reserve(distributions.size());
  for (const auto& d : distributions) index.insert(d.variable, d.dimension_key, d.id);
  return index;
}

// The templates are defined only in this file, so other files link against these explicit
// instantiations.
#define VORN_INSTANTIATE_FILE_FORMAT(Record)                                           \
  template Result<std::string> serialize_container(const Record&);                     \
  template Status write_file(const std::string&, const Record&);                       \
  template Status ensure_file(const std::string&, const Record&);                      \
  template Result<std::optional<std::string>> container_if_missing(const std::string&, \
                                                                   const Record&);     \
  template Result<Record> read_file(const std::string&);                               \
  template Result<Record> read_file_mmap(const std::string&);                          \
  template Result<Record> deserialize_bytes(std::string_view, const std::string&);

VORN_INSTANTIATE_FILE_FORMAT(MetaFile)
VORN_INSTANTIATE_FILE_FORMAT(DistributionFile)
VORN_INSTANTIATE_FILE_FORMAT(DistIndex)
VORN_INSTANTIATE_FILE_FORMAT(SnapshotStore)

}  // namespace vorn::storage
