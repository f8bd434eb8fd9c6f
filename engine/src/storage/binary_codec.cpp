#include "storage/binary_codec.h"

#include "storage/record_binary.h"
#include "storage/record_descriptions.h"

namespace vorn::storage::binary {

Result<std::string> encode(const MetaFile& record) {
  return encode_value(record);
}
Result<std::string> encode(const DistributionFile& record) {
  return encode_value(record);
}
Result<std::string> encode(const DistIndex& record) {
  return encode_value(record);
}
Result<std::string> encode(const SnapshotStore& record) {
  return encode_value(record);
}

Status encode_pieces(const MetaFile& record, const SizeSink& begin, const PieceSink& piece) {
  return encode_value_pieces(record, begin, piece);
}
Status encode_pieces(const DistributionFile& record, const SizeSink& begin,
                     const PieceSink& piece) {
  return encode_value_pieces(record, begin, piece);
}
Status encode_pieces(const DistIndex& record, const SizeSink& begin, const PieceSink& piece) {
  // The table's entries lie scattered in memory: walking them once more only to size the
  // encoding cost as much as encoding them. The index is a small part of a database's bytes.
  return encode_value_pieces_one_walk(record, begin, piece);
}
Status encode_pieces(const SnapshotStore& record, const SizeSink& begin, const PieceSink& piece) {
  return encode_value_pieces(record, begin, piece);
}

Status decode(std::string_view bytes, MetaFile& out) {
  return decode_value(bytes, out);
}
Status decode(std::string_view bytes, DistributionFile& out) {
  return decode_value(bytes, out);
}
Status decode(std::string_view bytes, DistIndex& out) {
  return decode_value(bytes, out);
}
Status decode(std::string_view bytes, SnapshotStore& out) {
  return decode_value(bytes, out);
}

}  // namespace vorn::storage::binary
