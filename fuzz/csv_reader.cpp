// The CSV reader on arbitrary bytes: never crashes; on success every row has at most the
// header's columns and the rows are the records the check found.
#include "ingest/csv_reader.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto layout = vorn::ingest::scan_csv(bytes);
  const auto rows = vorn::ingest::csv_rows_from_bytes(bytes);
  if (layout.has_value() != rows.has_value()) std::abort();
  if (!rows) return 0;
  if (rows->size() != layout->records) std::abort();
  for (const auto& row : *rows) {
    if (row.size() > layout->header.size()) std::abort();
  }
  return 0;
}
