// The binary encoding of stored records: little-endian, no alignment, length-prefixed strings,
// lists and maps, u32 variant indexes, fields as listed in record_descriptions.h. Encoding sizes
// the record first and allocates once; decoding checks every length prefix against the
// remaining input before allocating, so any byte sequence decodes or fails cleanly.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "storage/database.h"
#include "storage/dist_index.h"
#include "storage/snapshot_store.h"

namespace vorn::storage::binary {

// The encoded record. Fails only for a string that is not valid UTF-8, which could not be
// decoded again.
Result<std::string> encode(const MetaFile& record);
Result<std::string> encode(const DistributionFile& record);
Result<std::string> encode(const DistIndex& record);
Result<std::string> encode(const SnapshotStore& record);

// The encoded record handed to `piece` in order, after its size was given to `begin`: nothing
// the size of the record is held. Fails as `encode` does, before anything is handed on.
using SizeSink = std::function<void(std::size_t)>;
using PieceSink = std::function<void(std::string_view)>;
Status encode_pieces(const MetaFile& record, const SizeSink& begin, const PieceSink& piece);
Status encode_pieces(const DistributionFile& record, const SizeSink& begin, const PieceSink& piece);
Status encode_pieces(const DistIndex& record, const SizeSink& begin, const PieceSink& piece);
Status encode_pieces(const SnapshotStore& record, const SizeSink& begin, const PieceSink& piece);

// Decodes one record from the start of `bytes`; bytes after the record are ignored.
Status decode(std::string_view bytes, MetaFile& out);
Status decode(std::string_view bytes, DistributionFile& out);
Status decode(std::string_view bytes, DistIndex& out);
Status decode(std::string_view bytes, SnapshotStore& out);

}  // namespace vorn::storage::binary
