// The file pipeline over the file's bytes: rows are not materialised. The whole file is checked
// first (so a malformed record anywhere changes nothing), the first rows are turned into `Row`s
// for inference, and every batch is then parsed, mapped and resolved straight from the buffer on
// the worker pool. Counts, reports, raw-log lines and errors are those of reading all rows,
// mapping them and applying them in batches.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <unordered_map>
#include <utility>

#include "ingest/batch_runner.h"
#include "ingest/batch_updater.h"
#include "ingest/csv_reader.h"
#include "ingest/file_input.h"
#include "ingest/json_extract.h"
#include "ingest/json_layout.h"
#include "ingest/json_reader.h"
#include "ingest/line_writer.h"
#include "ingest/parallel_for.h"
#include "ingest/pipeline.h"
#include "storage/raw_log.h"

namespace vorn::ingest {
namespace {

// Rows per part of the inference sample read in parallel. A JSON-lines row is parsed whole for
// inference, thousands of instructions, so even the default sample of a thousand rows is worth
// sharing between the workers rather than read on one thread while the other waits: its parts
// are an eighth of the sample, but no fewer rows than kJsonInferPart (nor more than kInferPart,
// so a large sample is cut no finer than a CSV one and the parts' findings stay few).
constexpr std::size_t kInferPart = 32768;
constexpr std::size_t kJsonInferPart = 256;
constexpr std::size_t kJsonInferParts = 8;

// A checked input file: its bytes and where its rows are.
struct FileRows {
  Format format = Format::Csv;
  InputBytes bytes;  // views into it survive moving the struct
  std::string_view data;
  CsvLayout csv;         // CSV: header and where records are
  JsonLinesLayout json;  // JSON lines: where the rows are and what their check saw

  std::size_t size() const { return format == Format::Csv ? csv.records : json.rows; }

  // A JSON-lines row's line as inference sees it: a text of `na_values` is a null.
  static Row json_row(std::string_view line, const std::vector<std::string>& na_values) {
    auto value = core::json::parse(line);
    Row row = value ? row_from_document(std::move(*value)).value_or(Row{}) : Row{};
    for (auto& [name, v] : row) {
      if (const auto* text = std::get_if<std::string>(&v.v); text && is_na_text(*text, na_values)) {
        v = core::json::Value();
      }
    }
    return row;
  }

  // Feeds rows [begin, end) to `inferrer`; a CSV row's members come in name order, the later of
  // two equal header names winning, an empty field or a text of `na_values` as a null.
  void infer(std::size_t begin, std::size_t end, SchemaInferrer& inferrer,
             const std::vector<std::string>& na_values) const {
    if (format == Format::JsonLines) {
      JsonRowCursor rows(json, data);
      for (std::size_t i = begin; i < end; ++i) inferrer.add(json_row(rows.line(i), na_values));
      return;
    }
    if (begin >= end) return;
    std::vector<std::size_t> order(csv.header.size());
    for (std::size_t c = 0; c < order.size(); ++c) order[c] = c;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return csv.header[a] < csv.header[b]; });
    std::vector<std::pair<std::size_t, std::size_t>> columns;  // (field, inferrer column)
    for (std::size_t k = 0; k < order.size(); ++k) {
      if (k + 1 < order.size() && csv.header[order[k + 1]] == csv.header[order[k]]) continue;
      columns.emplace_back(order[k], inferrer.column(csv.header[order[k]]));
    }
    std::size_t pos = csv.offset_of(data, begin);
    CsvScanner scanner(data, pos);
    std::vector<std::string_view> fields;
    std::string scratch;
    for (std::size_t i = begin; i < end; ++i) {
      if (csv.plain) {
        pos = next_plain_record(data, pos, fields);
      } else {
        scanner.next(fields, scratch);
      }
      for (const auto& [field, column] : columns) {
        inferrer.add_value(column, missing_csv_field(fields[field], na_values)
                                       ? Cell()
                                       : Cell::string(fields[field]));
      }
    }
  }

  // A value that counts as absent although the row holds it: an empty CSV field, or a text of
  // `na_values`. The raw log still records it as read.
  bool missing(const Cell& c, const std::vector<std::string>& na_values) const {
    if (c.kind != Cell::Kind::String) return false;
    return format == Format::Csv ? missing_csv_field(c.text, na_values)
                                 : is_na_text(c.text, na_values);
  }

  static bool missing_csv_field(std::string_view field, const std::vector<std::string>& na_values) {
    return field.empty() || is_na_text(field, na_values);
  }
};

Result<FileRows> load(const std::string& path, Format format,
                      const std::vector<std::string>& na_values) {
  FileRows file;
  file.format = format;
  if (format == Format::Csv) {
    VORN_ASSIGN_OR_RETURN(file.bytes,
                          InputBytes::open(path, "open csv file " + path, "read csv headers"));
    file.data = file.bytes.view();
    VORN_ASSIGN_OR_RETURN(file.csv, scan_csv(file.data));
    return file;
  }
  VORN_ASSIGN_OR_RETURN(file.bytes,
                        InputBytes::open(path, "open json file " + path, "read json line"));
  file.data = file.bytes.view();
  VORN_ASSIGN_OR_RETURN(file.json, scan_json_lines(file.data, na_values));
  return file;
}

// Which wanted column feeds each variable and dimension of the plan.
struct Columns {
  std::vector<std::string> names;
  std::vector<std::ptrdiff_t> of_variable;     // per plan variable
  std::vector<std::ptrdiff_t> of_dimension;    // per plan dimension
  std::vector<std::size_t> mapped_dimensions;  // every source column the mapping requires
  // The row's values for the raw log, by variable name: ("\"name\":", column).
  std::vector<std::pair<std::string, std::size_t>> payload;
  std::vector<std::ptrdiff_t> csv_field;  // per wanted column: header position (last one)

  Columns(const IngestMapping& mapping, const ResolvePlan& plan) {
    std::unordered_map<std::string_view, std::size_t> wanted;  // views into the mapping
    auto want = [&](const std::string& column) {
      const auto [it, added] = wanted.try_emplace(column, names.size());
      if (added) names.push_back(column);
      return it->second;
    };
    std::map<std::string, std::size_t> by_variable;
    for (const auto& [column, variable] : mapping.variables) by_variable[variable] = want(column);
    std::map<std::string, std::size_t> by_dimension;
    for (const auto& [column, dimension] : mapping.dimensions) {
      const std::size_t w = want(column);
      mapped_dimensions.push_back(w);
      by_dimension[dimension] = w;
    }
    for (const auto& v : plan.variables) {
      const auto it = by_variable.find(v.name);
      of_variable.push_back(it == by_variable.end() ? -1 : static_cast<std::ptrdiff_t>(it->second));
    }
    for (const auto& d : plan.dimensions) {
      const auto it = by_dimension.find(d.name);
      of_dimension.push_back(it == by_dimension.end() ? -1
                                                      : static_cast<std::ptrdiff_t>(it->second));
    }
    for (const auto& [variable, w] : by_variable) {
      std::string prefix;
      core::json::write_string(variable, prefix);
      prefix += ':';
      payload.emplace_back(std::move(prefix), w);
    }
  }

  void locate_in_header(const std::vector<std::string>& header) {
    csv_field.assign(names.size(), -1);
    std::unordered_map<std::string_view, std::size_t> wanted;
    wanted.reserve(names.size());
    for (std::size_t w = 0; w < names.size(); ++w) wanted.try_emplace(names[w], w);
    for (std::size_t h = 0; h < header.size(); ++h) {
      if (const auto it = wanted.find(header[h]); it != wanted.end()) {
        csv_field[it->second] = static_cast<std::ptrdiff_t>(h);
      }
    }
  }
};

// Per-worker state for reading rows out of the buffer.
// A raw-log line laid out once as fixed pieces (the line's start, braces, member names and
// quotes), each followed by a row's value: a row's line is its values copied between the pieces
// in 16-byte blocks.
struct LineTemplate {
  static constexpr std::size_t kBlock = 16;
  struct Piece {
    std::size_t begin;  // in `text`
    std::size_t bytes;
    std::size_t field;  // whose value follows, as the caller numbers them
  };
  std::string text;  // the pieces back to back, kBlock bytes of slack after
  std::vector<Piece> pieces;
  Piece tail{};  // ends the payload
  std::size_t fixed = 0;

  // The line's start and the payload's opening brace; the caller appends to `text`.
  void start() {
    text = storage::RawLog::kLineStart;
    text += '{';
    pieces.clear();
    open_ = 0;
  }
  // Ends the current piece: field `field`'s value comes after it.
  void value_of(std::size_t field) {
    pieces.push_back({open_, text.size() - open_, field});
    open_ = text.size();
  }
  void finish() {
    tail = {open_, text.size() - open_, 0};
    fixed = text.size();
    // Pieces are copied in whole blocks, which may read past the last one.
    text.append(kBlock, '\0');
  }

  // Appends the line: piece k, then `value(k, piece)`, ..., the tail, then `end`. The values'
  // sizes add up to at most `value_bytes`, and each may be read up to kBlock - 1 bytes past
  // its end.
  template <class Value>
  void write(std::string& out, std::size_t value_bytes, const Value& value,
             std::string_view end) const {
    const std::size_t at = out.size();
    // Locals: the bytes stored may be any object as far as the compiler knows, so it would
    // otherwise load the pieces' bounds and the text again (and divide for the count) per piece.
    const Piece* const piece = pieces.data();
    const std::size_t count = pieces.size();
    const char* const t = text.data();
    const Piece last = tail;
    out.resize_and_overwrite(at + fixed + value_bytes + end.size() + kBlock,
                             [&](char* start, std::size_t) {
                               char* o = start + at;
                               for (std::size_t k = 0; k < count; ++k) {
                                 o = copy_blocks(o, t + piece[k].begin, piece[k].bytes);
                                 const std::string_view v = value(k, piece[k]);
                                 o = copy_blocks(o, v.data(), v.size());
                               }
                               o = copy_blocks(o, t + last.begin, last.bytes);
                               o = copy_blocks(o, end.data(), end.size());
                               return static_cast<std::size_t>(o - start);
                             });
  }

 private:
  std::size_t open_ = 0;

  // Copies `n` bytes in blocks: may write up to kBlock - 1 bytes past `to + n`, and reads as far
  // past `from + n`.
  static char* copy_blocks(char* to, const char* from, std::size_t n) {
    std::memcpy(to, from, kBlock);
    for (std::size_t i = kBlock; i < n; i += kBlock) std::memcpy(to + i, from + i, kBlock);
    return to + n;
  }
};

struct RowReader {
  const FileRows& file;
  const Columns& columns;
  const std::vector<std::string>& na_values;
  JsonMemberExtractor extractor;
  std::vector<Cell> cells;
  std::vector<char> present;
  std::vector<char> missing;  // present, but a missing value
  CsvScanner scanner;
  std::vector<std::string_view> fields;
  std::string scratch;

  RowReader(const FileRows& f, const Columns& c, const std::vector<std::string>& na)
      : file(f),
        columns(c),
        na_values(na),
        extractor(c.names),
        cells(c.names.size()),
        present(c.names.size()),
        missing(c.names.size()),
        scanner(f.data, 0),
        json_rows_(f.json, f.data),
        never_missing_(na.empty() &&
                       (f.format == Format::JsonLines || (f.csv.plain && !f.csv.empty_fields))),
        known_plain_(f.format == Format::Csv && f.csv.plain && !f.csv.escapes) {
    if (f.format != Format::Csv) return;
    for (std::size_t w = 0; w < c.names.size(); ++w) {
      const std::ptrdiff_t h = c.csv_field[w];
      if (h >= 0 && static_cast<std::size_t>(h) < f.csv.header.size()) {
        header_columns_.emplace_back(w, static_cast<std::size_t>(h));
      }
    }
    if (known_plain_) prepare_line_pieces();
    if (f.csv.plain && f.csv.header.size() <= kShortRecordBytes) {
      plain_in_place_ = true;
      field_targets_.assign(kShortRecordBytes, spare_field_.data());
      for (const auto& [w, h] : header_columns_) field_targets_[h] = &cells[w].text;
    }
  }
  // Moved, not copied: `variable_cells_`, `dimension_texts_`, their `marked_` pointers and
  // `field_targets_` point into `cells`, those vectors and `spare_field_`, whose buffers a move
  // keeps.
  RowReader(const RowReader&) = delete;
  RowReader(RowReader&&) = default;

  void read(std::size_t row) {
    if (file.format == Format::JsonLines) {
      // A line of a run its check found of one shape needs no second check, nor a search for
      // its end: reading its values finds that.
      if (const FlatRun* run = json_rows_.run_of(row); run != nullptr && run->uniform) {
        const char* start = json_rows_.start_of(row);
        const char* end =
            extractor.extract_known(start, json_rows_.data_end(), run->shape, cells, present);
        json_rows_.ended(end);
        json_line_ = std::string_view(start, static_cast<std::size_t>(end - start));
        // Lines of one shape keep the flags: the variables' cells stay those found at the first.
        if (!json_cells_marked_ || !extractor.kept_flags()) {
          json_cells_marked_ = true;
          mark_variable_cells();
        }
      } else {
        json_cells_marked_ = false;
        marked_variable_cells_ = nullptr;
        json_line_ = json_rows_.line(row);
        extractor.extract(json_line_, cells, present);
      }
    } else {
      // Rows of a chunk come in order: a later row is stepped to from the one read last, only
      // a first one is found from a checkpoint.
      if (row != next_csv_row_) {
        const std::size_t here = file.csv.plain ? csv_pos_ : scanner.position();
        start_at({row, row > next_csv_row_
                           ? file.csv.offset_from(file.data, {next_csv_row_, here}, row)
                           : file.csv.offset_of(file.data, row)});
      }
      next_csv_row_ = row + 1;
      if (plain_in_place_ && read_plain_in_place()) {
        mark_header_cells();
      } else {
        read_fields();
      }
    }
    if (never_missing_) return;
    for (std::size_t w = 0; w < columns.names.size(); ++w) {
      missing[w] = present[w] && file.missing(cells[w], na_values);
    }
  }

  // Places the reader at a CSV record, so that reading it or a later one needs no checkpoint.
  void start_at(CsvLayout::Checkpoint place) {
    next_csv_row_ = place.record;
    csv_pos_ = place.offset;
    scanner.seek(place.offset);
  }
  // The CSV record the reader stands at, once placed.
  CsvLayout::Checkpoint place() const {
    return {next_csv_row_, file.csv.plain ? csv_pos_ : scanner.position()};
  }

  // Whether the row gives every source column of the mapping a usable dimension value, as
  // column mapping requires.
  bool maps() const {
    for (std::size_t w : columns.mapped_dimensions) {
      if (!present[w] || missing[w] || cells[w].kind == Cell::Kind::Null ||
          cells[w].kind == Cell::Kind::Composite) {
        return false;
      }
    }
    return true;
  }

  // Resolves the row last read into `chunk`.
  void add_to(ChunkResult& chunk, const ResolvePlan& plan, bool render) {
    chunk.add(
        plan, render,
        [&](std::size_t i, std::string_view& text) { return dimension_text(i, text); },
        [&](std::size_t v) { return variable_cell(v); }, RowPayload{*this});
  }

 private:
  std::vector<std::string> dim_text_;  // per plan dimension: a non-string value as text
  // CSV: (wanted column, header position) of the wanted columns the header has.
  std::vector<std::pair<std::size_t, std::size_t>> header_columns_;
  std::vector<std::pair<std::string_view, bool>> verbatim_;  // per payload member: text, quoted
  // The line of a usual CSV row (see prepare_line_pieces), its values wanted columns' cells.
  LineTemplate csv_line_;
  // Whether the CSV record last read has every header field, and where it starts.
  bool usual_record_ = false;
  const char* record_begin_ = nullptr;
  // A plain layout whose short records read_plain_in_place may take: per header position, the
  // text of the cell its field goes to, or a spare one for a field no column wants (and past
  // the header, for as many fields as a short record can have).
  bool plain_in_place_ = false;
  std::vector<std::string_view*> field_targets_;
  std::vector<std::string_view> spare_field_ = std::vector<std::string_view>(1);
  bool plain_lines_ = false;
  storage::RawLog::LineEnd line_end_;
  // JSON lines: where the rows are; rows of a chunk come in order.
  JsonRowCursor json_rows_;
  // JSON lines: the line last read and the pieces of plain flat rows (see prepare_json_pieces)
  // for the extractor's shape json_shape_ (0: none yet).
  std::string_view json_line_;
  LineTemplate json_pieces_;  // its values columns
  std::vector<std::string_view> json_values_;
  std::size_t json_shape_ = 0;
  std::size_t next_csv_row_ = SIZE_MAX;  // the CSV row the scanner stands at
  std::size_t csv_pos_ = 0;              // where that row starts, in a plain layout
  // No text means a missing value and (in CSV) no field is empty, so `missing` stays all false.
  bool never_missing_ = false;
  // Every field is a text the JSON writer leaves as it stands, so none needs checking.
  bool known_plain_ = false;
  // The header's columns are present strings, as the last CSV record with every field left them.
  bool header_cells_marked_ = false;
  // The flags are those the JSON extractor set for the shape of the last line, which it keeps
  // while lines of that shape follow.
  bool json_cells_marked_ = false;
  // Per plan variable, its cell or null, as the flags stood when the header's columns (or a JSON
  // shape's) were marked; empty unless `never_missing_`. Those flags then stay as they are while
  // `header_cells_marked_` (or `json_cells_marked_`) holds, so a row's variables need no flag
  // read.
  std::vector<const Cell*> variable_cells_;
  // Their first one while either flag holds and they are there, else null: one load per
  // variable and row tells which way to go.
  const Cell* const* marked_variable_cells_ = nullptr;
  // The same per plan dimension while `header_cells_marked_` holds: the text of its cell when
  // that is a string, else null (the dimension then takes the general way).
  std::vector<const std::string_view*> dimension_texts_;
  const std::string_view* const* marked_dimension_texts_ = nullptr;

  // Reads the plain record at `csv_pos_` straight into its cells when it is short enough for
  // split_short_plain_record; false, with nothing read, for another record.
  bool read_plain_in_place() {
    const std::size_t next =
        split_short_plain_record(file.data, csv_pos_, field_targets_.data(), record_begin_);
    if (next == 0) return false;
    csv_pos_ = next;
    usual_record_ = true;
    return true;
  }

  // Reads the record at the reader's place into `fields`, then the wanted ones into the cells.
  void read_fields() {
    if (file.csv.plain) {
      csv_pos_ = next_plain_record(file.data, csv_pos_, fields);
    } else {
      scanner.next(fields, scratch);
    }
    record_begin_ = fields.empty() ? nullptr : fields[0].data();
    // Only the kind and the text: a whole cell built and copied per field is measurable.
    // Locals, as the flags are chars whose stores could otherwise change any bound as far as
    // the compiler knows.
    const std::string_view* field = fields.data();
    char* is_present = present.data();
    Cell* cell = cells.data();
    usual_record_ = fields.size() == file.csv.header.size() && !fields.empty();
    if (fields.size() == file.csv.header.size()) {
      mark_header_cells();
      for (const auto& [w, h] : header_columns_) cell[w].text = field[h];
    } else {
      header_cells_marked_ = false;
      marked_variable_cells_ = nullptr;
      marked_dimension_texts_ = nullptr;
      const std::size_t wanted = columns.names.size();
      const auto field_count = static_cast<std::ptrdiff_t>(fields.size());
      for (std::size_t w = 0; w < wanted; ++w) {
        const std::ptrdiff_t h = columns.csv_field[w];
        is_present[w] = h >= 0 && h < field_count;
        if (is_present[w]) {
          cell[w].kind = Cell::Kind::String;
          cell[w].text = field[h];
        }
      }
    }
  }

  // For a record with every header field: only the columns found there are set, and their
  // flags and kinds only when a record of another length changed them.
  void mark_header_cells() {
    if (header_cells_marked_) return;
    for (const auto& [w, h] : header_columns_) {
      present[w] = 1;
      cells[w].kind = Cell::Kind::String;
    }
    header_cells_marked_ = true;
    mark_variable_cells();
    dimension_texts_.clear();
    if (!never_missing_) return;
    for (const std::ptrdiff_t w : columns.of_dimension) {
      const Cell* c = w < 0 ? nullptr : &cells[static_cast<std::size_t>(w)];
      dimension_texts_.push_back(c != nullptr && c->kind == Cell::Kind::String ? &c->text
                                                                               : nullptr);
    }
    if (!dimension_texts_.empty()) marked_dimension_texts_ = dimension_texts_.data();
  }

  bool dimension_text(std::size_t i, std::string_view& text) {
    if (marked_dimension_texts_ != nullptr && marked_dimension_texts_[i] != nullptr) {
      text = *marked_dimension_texts_[i];
      return true;
    }
    const std::ptrdiff_t w = columns.of_dimension[i];
    if (w < 0 || missing[static_cast<std::size_t>(w)]) return false;
    const Cell& c = cells[static_cast<std::size_t>(w)];
    if (c.kind == Cell::Kind::String) {
      text = c.text;
      return true;
    }
    if (dim_text_.size() <= i) dim_text_.resize(i + 1);
    dim_text_[i].clear();
    append_dimension_text(c, dim_text_[i]);
    text = dim_text_[i];
    return true;
  }

  // Each variable's cell while no flag changes (see variable_cells_).
  void mark_variable_cells() {
    variable_cells_.clear();
    if (!never_missing_) return;
    for (std::size_t v = 0; v < columns.of_variable.size(); ++v) {
      variable_cells_.push_back(checked_variable_cell(v));
    }
    if (!variable_cells_.empty()) marked_variable_cells_ = variable_cells_.data();
  }

  const Cell* variable_cell(std::size_t v) const {
    if (marked_variable_cells_ != nullptr) return marked_variable_cells_[v];
    return checked_variable_cell(v);
  }

  const Cell* checked_variable_cell(std::size_t v) const {
    const std::ptrdiff_t w = columns.of_variable[v];
    if (w < 0 || !present[static_cast<std::size_t>(w)] || missing[static_cast<std::size_t>(w)]) {
      return nullptr;
    }
    return &cells[static_cast<std::size_t>(w)];
  }

  struct RowPayload {
    RowReader& reader;
    void operator()(std::string& out) const { reader.payload(out); }
    void operator()(std::string& out, std::uint64_t id) const { reader.line(out, id); }
  };

  // The raw-log line of record `id` for the row last read, appended to `out`.
  void line(std::string& out, std::uint64_t id) {
    // The usual CSV record: every header field, and its values can be copied in blocks, which
    // read up to kBlock - 1 bytes past the record's end.
    if (plain_lines_ && usual_record_ && csv_pos_ + LineTemplate::kBlock <= file.data.size()) {
      plain_line(out, id);
      return;
    }
    if (file.format == Format::JsonLines && json_flat_line(out, id)) return;
    out += storage::RawLog::kLineStart;
    payload(out);
    out += line_end_.of(id);
  }

  // The fixed pieces of the lines of plain flat JSON rows of the extractor's current shape (whose
  // members, hence which columns are present, are those of the row last read): each piece is
  // followed by the value of column `field`.
  void prepare_json_pieces() {
    LineTemplate& t = json_pieces_;
    t.start();
    for (const auto& [prefix, w] : columns.payload) {
      if (!present[w]) continue;
      if (!t.pieces.empty()) t.text += ',';
      t.text += prefix;
      t.value_of(w);
    }
    t.text += '}';
    t.finish();
    json_values_.resize(t.pieces.size());
    json_shape_ = extractor.flat_shape();
  }

  // The line of a plain flat JSON row: its values as written in the line (its strings need no
  // escapes), doubles as the writer prints them, between fixed pieces. False, with `out`
  // unchanged, for other rows, a double the writer prints otherwise, or a line too near the
  // end of the file for block copies.
  bool json_flat_line(std::string& out, std::uint64_t id) {
    if (!extractor.plain_strings() ||
        static_cast<std::size_t>(json_line_.data() + json_line_.size() - file.data.data()) +
                LineTemplate::kBlock >
            file.data.size()) {
      return false;
    }
    if (extractor.flat_shape() != json_shape_) prepare_json_pieces();
    // Locals: stores to the values could otherwise change the pieces and cells as far as the
    // compiler knows, which it would then load again for every value.
    const LineTemplate::Piece* piece = json_pieces_.pieces.data();
    const Cell* cell = cells.data();
    std::string_view* value = json_values_.data();
    for (std::size_t k = 0, n = json_values_.size(); k < n; ++k) {
      const std::size_t w = piece[k].field;
      if (cell[w].kind == Cell::Kind::Double) {
        value[k] = extractor.number_text(w);
        if (value[k].empty()) return false;
      } else {
        value[k] = extractor.flat_text(w);
      }
    }
    // Every value lies in the line, so the line's size bounds theirs.
    json_pieces_.write(
        out, json_line_.size(),
        [&](std::size_t k, const LineTemplate::Piece&) { return json_values_[k]; },
        line_end_.of(id));
    return true;
  }

  // A CSV row whose values all go out as they stand, every one quoted, in a record with every
  // header field: its line is the same fixed pieces around the values each time, made once
  // here. Leaves `plain_lines_` unset when a member may be absent or two take the same field.
  void prepare_line_pieces() {
    LineTemplate t;
    t.start();
    std::vector<char> taken(file.csv.header.size());
    for (const auto& [prefix, w] : columns.payload) {
      const std::ptrdiff_t h = columns.csv_field[w];
      if (h < 0 || static_cast<std::size_t>(h) >= taken.size() || taken[h]) return;
      taken[h] = 1;
      if (!t.pieces.empty()) t.text += "\",";
      t.text += prefix;
      t.text += '"';
      t.value_of(w);
    }
    t.text += t.pieces.empty() ? "}" : "\"}";
    t.finish();
    csv_line_ = std::move(t);
    plain_lines_ = true;
  }

  void plain_line(std::string& out, std::uint64_t id) {
    const Cell* cell = cells.data();
    // The values fit in their record, from its first field to where the next one starts.
    const std::size_t record =
        csv_pos_ - static_cast<std::size_t>(record_begin_ - file.data.data());
    csv_line_.write(
        out, record, [&](std::size_t, const LineTemplate::Piece& p) { return cell[p.field].text; },
        line_end_.of(id));
  }

  void payload(std::string& out) {
    if (plain_payload(out)) return;
    out += '{';
    bool first = true;
    for (const auto& [prefix, w] : columns.payload) {
      if (!present[w]) continue;
      if (!first) out += ',';
      first = false;
      out += prefix;
      std::string_view text;
      bool quoted = false;
      if (!verbatim(w, text, quoted)) {
        write_cell(cells[w], out);
      } else if (quoted) {
        out += '"';
        out += text;
        out += '"';
      } else {
        out += text;
      }
    }
    out += '}';
  }

  // The text a present value is written as when it is copied as it stands: a text the JSON
  // writer leaves unescaped (`quoted`), or a number of a line whose text is what the writer
  // prints. False when the writer must render it.
  bool verbatim(std::size_t w, std::string_view& text, bool& quoted) const {
    const Cell& c = cells[w];
    if (c.kind == Cell::Kind::String) {
      text = c.text;
      quoted = true;
      return known_plain_ || (file.format == Format::JsonLines && extractor.plain_strings()) ||
             !needs_json_escape(c.text);
    }
    if (file.format != Format::JsonLines ||
        (c.kind != Cell::Kind::U64 && c.kind != Cell::Kind::I64 && c.kind != Cell::Kind::Double)) {
      return false;
    }
    text = extractor.number_text(w);
    quoted = false;
    return !text.empty();
  }

  // The payload when every value is copied as it stands (the usual row): sized first and copied
  // in with one resize. False, with `out` unchanged, otherwise.
  bool plain_payload(std::string& out) {
    std::size_t size = 2, members = 0;
    verbatim_.clear();
    for (const auto& [prefix, w] : columns.payload) {
      if (!present[w]) continue;
      std::string_view text;
      bool quoted = false;
      if (!verbatim(w, text, quoted)) return false;
      verbatim_.emplace_back(text, quoted);
      size += prefix.size() + text.size() + (quoted ? 2 : 0);
      ++members;
    }
    if (members > 1) size += members - 1;
    const std::size_t at = out.size();
    out.resize(at + size);
    char* o = out.data() + at;
    auto put = [&o](std::string_view s) {
      std::memcpy(o, s.data(), s.size());
      o += s.size();
    };
    *o++ = '{';
    std::size_t k = 0;
    for (const auto& [prefix, w] : columns.payload) {
      if (!present[w]) continue;
      if (k != 0) *o++ = ',';
      put(prefix);
      const auto& [text, quoted] = verbatim_[k++];
      if (quoted) *o++ = '"';
      put(text);
      if (quoted) *o++ = '"';
    }
    *o = '}';
    return true;
  }

  // Whether the JSON writer would escape a byte of `s` (a control byte, '"' or '\\'), eight
  // bytes at a time: most texts have none and are then copied as they stand.
  static bool needs_json_escape(std::string_view s) {
    constexpr std::uint64_t kOnes = 0x0101010101010101u, kHigh = 0x8080808080808080u;
    auto any_zero = [](std::uint64_t x) { return ((x - kOnes) & ~x & kHigh) != 0; };
    std::size_t i = 0;
    for (; i + 8 <= s.size(); i += 8) {
      std::uint64_t x;
      std::memcpy(&x, s.data() + i, 8);
      if (((x - kOnes * 0x20) & ~x & kHigh) != 0 || any_zero(x ^ (kOnes * '"')) ||
          any_zero(x ^ (kOnes * '\\'))) {
        return true;
      }
    }
    for (; i < s.size(); ++i) {
      const auto c = static_cast<unsigned char>(s[i]);
      if (c < 0x20 || c == '"' || c == '\\') return true;
    }
    return false;
  }
};

// Rows per task of the mapping check of JSON lines.
constexpr std::size_t kMapRange = 4096;

// The rows of [0, rows) that pass mapping: their positions in file order, none when every row
// passes (the usual case), and their number. The rows are checked in `ranges` ranges, range k
// from `range_begin(k)` to `range_begin(k + 1)` (`rows` for the last); `checker(begin)` gives a
// check for the rows of one range, asked about each in order from `begin`. Rows are only counted
// first, so the usual case keeps nothing per row; when some fail, a second pass collects the
// positions.
template <class RangeBegin, class Checker>
std::pair<std::vector<std::uint32_t>, std::size_t> rows_that_map(std::size_t rows,
                                                                 std::size_t ranges,
                                                                 const RangeBegin& range_begin,
                                                                 const Checker& checker,
                                                                 bool positions = true) {
  auto range_end = [&](std::size_t k) { return k + 1 < ranges ? range_begin(k + 1) : rows; };
  std::vector<std::size_t> passed(ranges, 0);
  pool_parallel_for(std::size_t{0}, ranges, [&](std::size_t k) {
    const std::size_t begin = range_begin(k), end = range_end(k);
    auto check = checker(begin);
    for (std::size_t r = begin; r < end; ++r) passed[k] += check(r) ? 1 : 0;
  });
  std::size_t total = 0;
  for (std::size_t n : passed) total += n;
  if (total == rows || !positions) return {{}, total};
  std::vector<std::vector<std::uint32_t>> found(ranges);
  pool_parallel_for(std::size_t{0}, ranges, [&](std::size_t k) {
    const std::size_t begin = range_begin(k), end = range_end(k);
    auto check = checker(begin);
    found[k].reserve(passed[k]);
    for (std::size_t r = begin; r < end; ++r) {
      if (check(r)) found[k].push_back(static_cast<std::uint32_t>(r));
    }
  });
  std::vector<std::uint32_t> out;
  out.reserve(total);
  for (auto& part : found) {
    out.insert(out.end(), part.begin(), part.end());
    std::vector<std::uint32_t>().swap(part);
  }
  return {std::move(out), total};
}

// `rows_that_map` over JSON lines, which are found by their index: ranges of kMapRange rows.
template <class Checker>
std::pair<std::vector<std::uint32_t>, std::size_t> lines_that_map(std::size_t rows,
                                                                  const Checker& checker) {
  return rows_that_map(
      rows, (rows + kMapRange - 1) / kMapRange, [](std::size_t k) { return k * kMapRange; },
      checker);
}

// `rows_that_map` over CSV records, counted only: a range per checkpoint, so each starts where
// one is. The batches find the records that map as they go.
template <class Checker>
std::pair<std::vector<std::uint32_t>, std::size_t> records_that_map(const CsvLayout& csv,
                                                                    const Checker& checker) {
  return rows_that_map(
      csv.records, csv.checkpoints.size(), [&](std::size_t k) { return csv.checkpoints[k].record; },
      checker, false);
}

// Whether the check of the lines found every run of one plain flat shape with each of `names`
// present and never null nor a missing-value text: then every row maps.
bool every_run_maps(const std::vector<FlatRun>& runs, const std::vector<std::string>& names) {
  if (runs.empty()) return false;
  for (const FlatRun& run : runs) {
    if (!run.uniform) return false;
    for (const std::string& name : names) {
      // Of a repeated member the last one counts.
      std::size_t k = run.shape.members();
      while (k > 0 && run.shape.name(k - 1) != name) --k;
      if (k == 0 || (run.absent >> (k - 1) & 1) != 0) return false;
    }
  }
  return true;
}

// Positions of the JSON-lines rows that pass mapping, in file order.
std::pair<std::vector<std::uint32_t>, std::size_t> mapped_rows(
    const FileRows& file, const Columns& columns, const std::vector<std::string>& na_values) {
  // Only the source columns of the dimensions decide.
  std::vector<std::string> names;
  for (std::size_t w : columns.mapped_dimensions) names.push_back(columns.names[w]);
  if (names.empty() || every_run_maps(file.json.flat_runs, names)) return {{}, file.size()};
  return lines_that_map(file.size(), [&](std::size_t) {
    return [&, extractor = JsonMemberExtractor(names), cells = std::vector<Cell>(),
            present = std::vector<char>(), texts = std::vector<std::string_view>(),
            rows = JsonRowCursor(file.json, file.data)](std::size_t r) mutable {
      const std::string_view line = rows.line(r);
      // A plain flat line is judged on its value texts: it has no composites, and its strings
      // no escapes.
      if (extractor.flat_texts(line, texts)) {
        for (const std::string_view text : texts) {
          if (text.empty() || absent_flat_value(text, na_values)) {
            return false;
          }
        }
        return true;
      }
      extractor.extract(line, cells, present);
      for (std::size_t i = 0; i < names.size(); ++i) {
        if (!present[i] || cells[i].kind == Cell::Kind::Null ||
            cells[i].kind == Cell::Kind::Composite || file.missing(cells[i], na_values)) {
          return false;
        }
      }
      return true;
    };
  });
}

// The mapping check of CSV records one after another from a place: whether every dimension field
// holds a value. In a plain layout only the fields up to the last dimension column are split.
class CsvMapCheck {
 public:
  CsvMapCheck(const FileRows& file, const Columns& columns,
              const std::vector<std::string>& na_values, CsvLayout::Checkpoint from)
      : file_(file), na_values_(na_values), reader_(file, columns, na_values), place_(from) {
    for (std::size_t w : columns.mapped_dimensions) {
      dimension_fields_.push_back(static_cast<std::size_t>(columns.csv_field[w]));
    }
    last_field_ = *std::max_element(dimension_fields_.begin(), dimension_fields_.end());
    if (!file.csv.plain) reader_.start_at(from);
  }

  // The record checked next.
  CsvLayout::Checkpoint place() const { return file_.csv.plain ? place_ : reader_.place(); }

  // Whether the record at `place()` maps; moves to the next one.
  bool next() {
    if (!file_.csv.plain) {
      reader_.read(reader_.place().record);
      return reader_.maps();
    }
    place_.offset = next_plain_record(file_.data, place_.offset, fields_, last_field_ + 1);
    ++place_.record;
    for (std::size_t f : dimension_fields_) {
      if (FileRows::missing_csv_field(fields_[f], na_values_)) return false;
    }
    return true;
  }

 private:
  const FileRows& file_;
  const std::vector<std::string>& na_values_;
  RowReader reader_;  // for a layout that is not plain
  CsvLayout::Checkpoint place_;
  std::vector<std::size_t> dimension_fields_;
  std::size_t last_field_ = 0;
  std::vector<std::string_view> fields_;
};

// The number of CSV rows whose dimension fields are all present and not missing.
std::pair<std::vector<std::uint32_t>, std::size_t> mapped_csv_rows(
    const FileRows& file, const Columns& columns, const std::vector<std::string>& na_values) {
  return records_that_map(file.csv, [&](std::size_t begin) {
    return [check = CsvMapCheck(file, columns, na_values,
                                {begin, file.csv.offset_of(file.data, begin)})](
               std::size_t) mutable { return check.next(); };
  });
}

// The schema inferred from the file's first rows. Parts of the sample are read in parallel and
// their findings merged in file order; rows go to inference one at a time, so a whole-file sample
// holds no rows in memory.
core::Schema infer_schema(const FileRows& file, const InferConfig& config) {
  const std::size_t sample_rows =
      static_cast<std::size_t>(std::min<std::uint64_t>(config.sample_size, file.size()));
  const std::size_t part =
      file.format == Format::JsonLines
          ? std::clamp(sample_rows / kJsonInferParts, kJsonInferPart, kInferPart)
          : kInferPart;
  const std::size_t parts = std::max<std::size_t>(1, (sample_rows + part - 1) / part);
  std::vector<SchemaInferrer> found;
  found.reserve(parts);
  for (std::size_t k = 0; k < parts; ++k) found.emplace_back(config);
  pool_parallel_for(std::size_t{0}, parts, [&](std::size_t k) {
    file.infer(k * part, std::min(sample_rows, (k + 1) * part), found[k], config.na_values);
  });
  for (std::size_t k = 1; k < parts; ++k) found[0].merge(found[k]);
  return found[0].finish();
}

// The file rows that pass mapping: positions (empty when every row passes, and for CSV, whose
// batches find them as they go) and their number. CSV rows all have every header column and only
// strings, so mapping keeps all or none but the rows with a missing dimension value.
std::pair<std::vector<std::uint32_t>, std::size_t> rows_to_ingest(
    const FileRows& file, const Columns& columns, const std::vector<std::string>& na_values) {
  if (file.format == Format::JsonLines) return mapped_rows(file, columns, na_values);
  const bool all = std::all_of(columns.mapped_dimensions.begin(), columns.mapped_dimensions.end(),
                               [&](std::size_t w) { return columns.csv_field[w] >= 0; });
  if (!all) return {{}, 0};
  // Without empty fields and missing-value texts every dimension value is there.
  if (columns.mapped_dimensions.empty() ||
      (file.csv.plain && !file.csv.empty_fields && na_values.empty())) {
    return {{}, file.size()};
  }
  return mapped_csv_rows(file, columns, na_values);
}

// The ingestion of a file up to its flush; sets `begun` before it changes the database. The
// file's bytes, the applier and the resolved chunks live in this scope, so they are freed when it
// ends, before the flush or the undo of a failure; when it succeeds, they go to `release`
// instead, to be freed there while the flush runs.
Status apply_file(storage::Database& db, const std::string& path, Format format,
                  const InferConfig& config, std::uint64_t batch_size,
                  const ProgressCallback& progress, bool& begun, IngestReport& report,
                  std::chrono::steady_clock::time_point& started, storage::SideRunner& release) {
  VORN_ASSIGN_OR_RETURN(FileRows file, load(path, format, config.na_values));
  if (file.size() > UINT32_MAX) return fail(ErrorCode::Unsupported, "too many rows in " + path);
  const core::Schema proposed = infer_schema(file, config);
  begun = true;
  VORN_TRY(merge_schema(db, proposed));

  const IngestMapping mapping = identity_mapping(db.meta().schema);
  // On the heap, so that handing it to `release` moves nothing that points into it.
  auto applier_owner = std::make_unique<BatchApplier>(db.meta().schema);
  BatchApplier& applier = *applier_owner;
  const ResolvePlan& plan = applier.plan();
  Columns columns(mapping, plan);
  if (format == Format::Csv) columns.locate_in_header(file.csv.header);
  auto [mapped, total] = rows_to_ingest(file, columns, config.na_values);
  auto row_at = [&](std::size_t k) { return mapped.empty() ? k : mapped[k]; };
  // CSV rows some of which mapping leaves out: batches step over those as they read.
  const bool csv_gaps = format == Format::Csv && total != file.size();

  const bool render = db.logs_raw();
  // A CSV batch's chunks start where one pass over the batch's records, from where the batch
  // starts, finds them; the pass ends where the next batch starts (`next_batch`, for the batch
  // from row `next_batch_row`), so no batch but the first needs a checkpoint. Among CSV rows with
  // gaps the pass checks every record's mapping: row k is the k-th record that maps.
  std::size_t next_batch_row = SIZE_MAX;
  CsvLayout::Checkpoint next_batch{};
  // The place of the record that maps `skip` such records after the first one at or after `from`.
  auto next_mapped = [&](CsvLayout::Checkpoint from, std::size_t skip) {
    CsvMapCheck check(file, columns, config.na_values, from);
    while (check.place().record < file.size()) {
      const CsvLayout::Checkpoint place = check.place();
      if (check.next() && skip-- == 0) return place;
    }
    return check.place();
  };
  auto chunk_starts = [&](std::size_t begin, std::size_t end) {
    std::vector<CsvLayout::Checkpoint> starts;
    if (csv_gaps) {
      CsvLayout::Checkpoint at = begin == next_batch_row
                                     ? next_batch
                                     : next_mapped({0, file.csv.offset_of(file.data, 0)}, begin);
      for (std::size_t k = begin; k < end; k += kChunkRows) {
        if (k != begin) at = next_mapped(at, kChunkRows);
        starts.push_back(at);
      }
      if (end < total) {
        next_batch = next_mapped(at, end - (begin + (starts.size() - 1) * kChunkRows));
        next_batch_row = end;
      }
      return starts;
    }
    CsvLayout::Checkpoint at = next_batch;
    if (begin != next_batch_row) at = {row_at(begin), file.csv.offset_of(file.data, row_at(begin))};
    for (std::size_t k = begin; k < end; k += kChunkRows) {
      at = {row_at(k), file.csv.offset_from(file.data, at, row_at(k))};
      starts.push_back(at);
    }
    if (end < total) {
      next_batch = {row_at(end), file.csv.offset_from(file.data, at, row_at(end))};
      next_batch_row = end;
    }
    return starts;
  };
  // Raw-log lines are rendered whole with the ids the rows get when none is skipped, the ids of
  // the batch starting at `first_id`.
  auto resolve = [&](std::vector<ChunkResult>& chunks, std::size_t begin, std::size_t end,
                     std::uint64_t first_id) {
    const std::vector<CsvLayout::Checkpoint> starts =
        format == Format::Csv ? chunk_starts(begin, end) : std::vector<CsvLayout::Checkpoint>();
    resolve_in_chunks(end - begin, chunks, applier.known_combos(),
                      [&](ChunkResult& chunk, std::size_t b, std::size_t e) {
                        chunk.whole_lines = true;
                        chunk.first_line_id = first_id + b;
                        RowReader reader(file, columns, config.na_values);
                        reader.extractor.keep_number_texts(render);
                        std::size_t record = 0;  // with gaps: the next one to look at
                        if (!starts.empty()) {
                          reader.start_at(starts[b / kChunkRows]);
                          record = starts[b / kChunkRows].record;
                        }
                        for (std::size_t k = begin + b; k < begin + e; ++k) {
                          if (csv_gaps) {
                            do {
                              reader.read(record++);
                            } while (!reader.maps() && record < file.size());
                          } else {
                            reader.read(row_at(k));
                          }
                          reader.add_to(chunk, plan, render);
                        }
                      });
  };
  // The workers resolve the next batch while this thread applies the current one: its chunks
  // are resolved into the other buffer once the current batch's combinations are merged, and
  // the current batch's counts are merged meanwhile. The batch's raw-log lines are written by a
  // pool task, which the next batch waits for before its resolution reuses their buffer; a
  // failed write fails the ingestion, which is then undone whole.
  std::vector<ChunkResult> buffers[2];
  std::size_t current = 0;
  std::size_t ahead_begin = SIZE_MAX;  // the batch resolving in `ahead`, by its first row
  LineWriter lines_out;
  PoolTask ahead;
  const WaitAtExit wait_ahead{ahead};
  auto apply = [&](std::size_t begin, std::size_t end) -> Result<BatchStats> {
    std::vector<ChunkResult>& chunks = buffers[current];
    if (ahead_begin == begin) {
      ahead.wait();
    } else {
      resolve(chunks, begin, end, db.meta().next_raw_record_id);
    }
    ahead_begin = SIZE_MAX;
    const std::uint64_t resolved = applier.merge_combos(chunks);
    VORN_TRY(lines_out.finish());
    if (end < total) {
      // Batches are equal but the last.
      const std::size_t next_end = std::min(total, end + (end - begin));
      std::vector<ChunkResult>& next = buffers[1 - current];
      ahead_begin = end;
      const std::uint64_t next_id = db.meta().next_raw_record_id + resolved;
      ahead.run(
          [&resolve, &next, end, next_end, next_id] { resolve(next, end, next_end, next_id); });
    }
    current = 1 - current;
    VORN_ASSIGN_OR_RETURN(BatchApplier::PendingLines lines, applier.reserve_lines(db, chunks));
    // The chunks are read on both threads from here and cleared when resolution reuses them.
    lines_out.start(std::move(lines));
    return applier.write_counts(db, applier.count(chunks));
  };
  // Nothing sees the database before the flush, so the distributions are finalised once, at
  // the end, rather than after every batch.
  applier.defer_finalize();
  VORN_ASSIGN_OR_RETURN(report, apply_batches(total, batch_size, progress, apply, started));
  VORN_TRY(lines_out.finish());
  VORN_TRY(applier.finalize(db));
  report.fit = variable_fit(applier);
  release_beside(release, std::move(file), std::move(applier_owner), std::move(buffers[0]),
                 std::move(buffers[1]), std::move(mapped));
  return {};
}

}  // namespace

Result<IngestReport> ingest_file(storage::Database& db, const std::string& path,
                                 const InferConfig& config, std::uint64_t batch_size,
                                 const ProgressCallback& progress) {
  VORN_ASSIGN_OR_RETURN(const Format format, format_of(path));
  IngestReport report;
  auto started = std::chrono::steady_clock::now();  // reset by the first batch
  PoolSideRunner beside, release;
  VORN_TRY(storage::change_and_flush(
      db, "ingest", db.raw_log_bytes(),
      [&](bool& begun) {
        return apply_file(db, path, format, config, batch_size, progress, begun, report, started,
                          release);
      },
      &beside, &release));
  report.elapsed_ms = elapsed_ms(started);
  return report;
}

}  // namespace vorn::ingest
