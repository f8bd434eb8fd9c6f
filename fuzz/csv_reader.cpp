// The CSV reader on arbitrary bytes: never crashes; on success every row has at most the
// header's columns, the rows are the records the check found, every record is found again
// from the layout's checkpoints and from the record before it, and a plain layout's records
// split as the scanner splits them.
#include "ingest/csv_reader.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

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
  vorn::ingest::CsvScanner scanner(bytes);
  std::vector<std::string_view> want, got;
  std::string scratch, other;
  scanner.next(want, scratch);  // the header
  std::size_t previous = 0;     // where the record before starts
  for (std::size_t r = 0; scanner.next(want, scratch); ++r) {
    const std::size_t at = layout->offset_of(bytes, r);
    if (r > 0 && layout->offset_from(bytes, {r - 1, previous}, r) != at) std::abort();
    previous = scanner.record_byte();
    vorn::ingest::CsvScanner from(bytes, at);
    if (!from.next(got, other) || got != want || from.record_end() != scanner.record_end()) {
      std::abort();
    }
    if (layout->plain && vorn::ingest::next_plain_record(bytes, at, got) != scanner.record_end()) {
      std::abort();
    }
    if (layout->plain && got != want) std::abort();
    if (layout->plain) {
      // A short record split in place gives the same fields, and writes no other.
      std::vector<std::string_view> texts(vorn::ingest::kShortRecordBytes + 1, "-");
      std::vector<std::string_view*> targets;
      for (std::size_t k = 0; k < vorn::ingest::kShortRecordBytes; ++k)
        targets.push_back(&texts[k]);
      const char* begin = nullptr;
      const std::size_t next =
          vorn::ingest::split_short_plain_record(bytes, at, targets.data(), begin);
      if (next != 0) {
        if (next != scanner.record_end() || begin != bytes.data() + scanner.record_byte()) {
          std::abort();
        }
        for (std::size_t k = 0; k < texts.size(); ++k) {
          if (texts[k] != (k < want.size() ? want[k] : "-")) std::abort();
        }
      }
    }
  }
  return 0;
}
