/*
 * Renders a QueryResult as an aligned text table, as CSV or as JSON, and exposes the escapes those
 * formats use. The CSV and JSON writers are templates over a sink: Appender appends to a string
 * and Counter only adds up the bytes each put would append. Because of this, csv_size and
 * json_size return exactly the lengths of to_csv and to_json without building the text. The text
 * table pads cells by character count, using display_length to walk UTF-8 sequences.
 */
#include "sql/formatter.h"

#include <algorithm>

#include "core/utf8.h"

namespace vorn::sql {
namespace {

// Renderings are written once against a sink, so sizing and building share one definition.
struct Appender {
  std::string& out;
  void put(std::string_view s) { out.append(s); }
  void put(char c) { out.push_back(c); }
};
// Counts exactly the bytes Appender would append for the same calls, so a size and its rendering
// cannot drift apart.
struct Counter {
  std::size_t n = 0;
  void put(std::string_view s) { n += s.size(); }
  void put(char) { ++n; }
};

// For example, a"b becomes "a""b" and a,b becomes "a,b"; text with none of the three trigger
// characters is written unchanged and unquoted.
template <class Sink>
void put_csv_cell(std::string_view text, Sink& sink) {
  // A plain loop: string_view::find_first_of looks up every byte in the set separately.
  const bool quote = std::any_of(text.begin(), text.end(),
                                 [](char c) { return c == ',' || c == '"' || c == '\n'; });
  if (!quote) {
    sink.put(text);
    return;
  }
  sink.put('"');
  for (std::size_t start = 0;;) {
    const std::size_t q = text.find('"', start);
    if (q == std::string_view::npos) {
      sink.put(text.substr(start));
      break;
    }
    // Copies up to and including the quote, then writes a second quote, which doubles every quote
    // inside the cell.
    sink.put(text.substr(start, q + 1 - start));
    sink.put('"');
    start = q + 1;
  }
  sink.put('"');
}

// Copies unchanged runs with one put each and escapes only bytes below 0x20, the quote and the
// backslash; bytes of 0x80 and above pass through, so UTF-8 text stays as is.
template <class Sink>
void put_json_text(std::string_view text, Sink& sink) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::size_t run = 0;  // start of the bytes still to copy unchanged
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    sink.put(text.substr(run, i - run));
    run = i + 1;
    switch (c) {
      case '\\':
        sink.put("\\\\");
        break;
      case '"':
        sink.put("\\\"");
        break;
      case '\n':
        sink.put("\\n");
        break;
      case '\r':
        sink.put("\\r");
        break;
      case '\t':
        sink.put("\\t");
        break;
      default:
        sink.put("\\u00");
        sink.put(kHex[c >> 4]);
        sink.put(kHex[c & 15]);
    }
  }
  sink.put(text.substr(run));
}

template <class Sink>
void put_csv(const QueryResult& t, Sink& sink) {
  auto line = [&](const std::vector<std::string>& cells) {
    for (std::size_t j = 0; j < cells.size(); ++j) {
      if (j) sink.put(',');
      put_csv_cell(cells[j], sink);
    }
    sink.put('\n');
  };
  line(t.header);
  for (const auto& row : t.rows) line(row);
}

// Writes an array with one object per row, keyed by the header, and every value a JSON string; a
// row cell past the header's length gets an empty key.
template <class Sink>
void put_json(const QueryResult& t, Sink& sink) {
  sink.put("[\n");
  for (std::size_t i = 0; i < t.rows.size(); ++i) {
    const auto& row = t.rows[i];
    sink.put("  {");
    for (std::size_t j = 0; j < row.size(); ++j) {
      if (j) sink.put(", ");
      sink.put('"');
      put_json_text(j < t.header.size() ? std::string_view(t.header[j]) : std::string_view(), sink);
      sink.put("\": \"");
      put_json_text(row[j], sink);
      sink.put('"');
    }
    sink.put('}');
    // Adds a comma after every object except the last, so the array stays valid JSON.
    if (i + 1 < t.rows.size()) sink.put(',');
    sink.put('\n');
  }
  sink.put(']');
}

}  // namespace

std::string csv_escape(std::string_view text) {
  std::string out;
  Appender sink{out};
  put_csv_cell(text, sink);
  return out;
}

std::string json_escape(std::string_view text) {
  std::string out;
  Appender sink{out};
  put_json_text(text, sink);
  return out;
}

std::size_t display_length(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size(); ++n) {
    // Advances at least one byte per step, so the loop ends even when no well-formed sequence
    // starts at i.
    i += std::max<std::size_t>(1, core::utf8::sequence_length(text, i));
  }
  return n;
}

}  // namespace vorn::sql

namespace vorn {

// The renderings are built from the sql helpers above.
using namespace sql;

std::string QueryResult::to_text() const {
  // With no header there are no columns, so rows are not rendered either.
  if (header.empty()) return {};
  const std::size_t columns = header.size();
  std::vector<std::size_t> width(columns);
  for (std::size_t j = 0; j < columns; ++j) width[j] = header[j].size();
  for (const auto& row : rows) {
    // Cells beyond the header's column count are neither measured nor printed.
    for (std::size_t j = 0; j < std::min(columns, row.size()); ++j) {
      width[j] = std::max(width[j], row[j].size());
    }
  }

  std::string out;
  // Widths are bytes but padding counts characters, so a cell of multi-byte characters gets
  // more spaces than its byte length suggests; the result is never negative padding.
  auto line = [&](const std::vector<std::string>& cells) {
    const std::size_t n = std::min(columns, cells.size());
    for (std::size_t j = 0; j < n; ++j) {
      if (j) out += "  ";
      out += cells[j];
      out.append(width[j] - display_length(cells[j]), ' ');
    }
    out += '\n';
  };
  line(header);
  // Rule under the header: one "─" per byte of column width, with the same two-space gaps as the
  // cells.
  for (std::size_t j = 0; j < columns; ++j) {
    if (j) out += "  ";
    for (std::size_t k = 0; k < width[j]; ++k) out += "─";
  }
  out += '\n';
  for (const auto& row : rows) line(row);
  return out;
}

std::string QueryResult::to_csv() const {
  std::string out;
  Appender sink{out};
  put_csv(*this, sink);
  return out;
}

std::string QueryResult::to_json() const {
  std::string out;
  Appender sink{out};
  put_json(*this, sink);
  return out;
}

// Runs the same CSV writer with a counting sink, so the size matches to_csv().size() without
// allocating the text.
std::size_t QueryResult::csv_size() const {
  Counter sink;
  put_csv(*this, sink);
  return sink.n;
}

std::size_t QueryResult::json_size() const {
  Counter sink;
  put_json(*this, sink);
  return sink.n;
}

}  // namespace vorn
