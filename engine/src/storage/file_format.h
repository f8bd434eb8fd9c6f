// Container files: the magic "VORN", a u32 little-endian format version, then the record.
// Version 3 holds one zstd frame of the binary encoding; versions 0 to 2 hold the binary
// encoding uncompressed; a file that is not a container is read as the record's JSON form.
//
// Each operation exists once and is instantiated for the four stored records: MetaFile,
// DistributionFile, DistIndex and SnapshotStore.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/distribution.h"
#include "core/error.h"
#include "storage/database.h"
#include "storage/dist_index.h"
#include "storage/snapshot_store.h"

namespace vorn::storage {

inline constexpr std::uint32_t kFormatVersion = 3;
inline constexpr std::string_view kContainerMagic = "VORN";

// The complete container bytes of a record (header and compressed encoding).
template <class Record>
Result<std::string> serialize_container(const Record& record);

// Replaces the file with container bytes made by serialize_container, atomically (context
// "write file {}").
Status write_container(const std::string& path, std::string_view container_bytes);

// Replaces the file with the record's container, atomically (context "write file {}").
template <class Record>
Status write_file(const std::string& path, const Record& record);

// Writes the record like write_file, but only when the file's metadata cannot be queried (in
// practice: it does not exist); an existing file is not opened, read or changed.
template <class Record>
Status ensure_file(const std::string& path, const Record& record);
// The container ensure_file would write, or none when it would leave the file alone: for callers
// creating several files at once with create_files_atomic.
template <class Record>
Result<std::optional<std::string>> container_if_missing(const std::string& path,
                                                        const Record& record);
Status ensure_snapshot_file(const std::string& path);

// Reads the whole file and decodes it (context "read file {}").
template <class Record>
Result<Record> read_file(const std::string& path);

// Maps the whole file read-only and decodes from the mapping (contexts "open file {}", "mmap {}").
template <class Record>
Result<Record> read_file_mmap(const std::string& path);

// Decodes a file's bytes; `path` only names the file in messages.
template <class Record>
Result<Record> deserialize_bytes(std::string_view bytes, const std::string& path);

// The index of a distribution list: each object's (variable, key) maps to its id; when two
// objects share one index text the later one's id remains.
DistIndex rebuild_index(const std::vector<core::DistributionObject>& distributions);

}  // namespace vorn::storage
