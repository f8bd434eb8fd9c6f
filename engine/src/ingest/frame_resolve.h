// Resolving the rows of an Arrow record batch a column at a time. Each distinct dimension value
// and category label of a batch is decoded once; rows reach their dimension combination and
// their category codes by integer work (value identities, a small hash, the previous row's
// result reused) and their bins in one tight loop per column, with no cell built per value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "ingest/arrow_reader.h"
#include "ingest/batch_engine.h"

namespace vorn::ingest {

class FrameResolver {
 public:
  // Resolves rows against `plan`; `of_dimension` and `of_variable` give the column feeding each
  // plan dimension and variable (-1: none).
  FrameResolver(const ResolvePlan& plan, const std::vector<std::ptrdiff_t>& of_dimension,
                const std::vector<std::ptrdiff_t>& of_variable)
      : plan_(plan), of_dimension_(of_dimension), of_variable_(of_variable) {}
  // The same, with `rows` prepared.
  FrameResolver(const ResolvePlan& plan, std::span<const ArrowColumn> columns,
                const std::vector<std::ptrdiff_t>& of_dimension,
                const std::vector<std::ptrdiff_t>& of_variable, std::span<const std::uint32_t> rows)
      : FrameResolver(plan, of_dimension, of_variable) {
    prepare(columns, rows);
  }

  // Prepares `rows` (row numbers within `columns`) for resolution, in place of the rows
  // prepared before: each keyed column's values told apart and coded. The per-row buffers are
  // reused, so a stream's pieces neither allocate nor clear them afresh. Touches no applier, so
  // it may run while one stages other rows.
  void prepare(std::span<const ArrowColumn> columns, std::span<const std::uint32_t> rows);

  // Finds the combination of each prepared row, adding the ones met to the known ones of
  // `applier` (whose plan the rows were prepared for). Once, before `fill`.
  void combine(BatchApplier& applier);

  // Adds combined rows [begin, end) to `chunk`: their combinations, variable codes and clamped
  // counts. Joint cells and payloads are left to the caller. Safe to call concurrently for
  // disjoint chunks.
  void fill(ChunkResult& chunk, std::size_t begin, std::size_t end) const;
  // Whether no row resolves (a dimension has no column).
  bool skips_every_row() const { return skipped_; }
  // When the values of `column` (a dimension's or a categorical variable's) were told apart
  // while preparing: per prepared row, in order, the number of its value, numbers counted up
  // from 0 in the order values are first met. Null for other columns and when every row is
  // skipped.
  const std::uint32_t* value_numbers(std::size_t column) const;
  // When `column` feeds a continuous variable and holds numbers: per prepared row, in order,
  // what ArrowColumn::decode_numbers gives, decoded once while preparing for binning and
  // rendering alike. Null otherwise and when every row is skipped.
  const double* decoded_numbers(std::size_t column) const;

 private:
  const ResolvePlan& plan_;
  const std::vector<std::ptrdiff_t>& of_dimension_;
  const std::vector<std::ptrdiff_t>& of_variable_;
  std::span<const ArrowColumn> columns_;
  std::span<const std::uint32_t> rows_;
  bool skipped_ = false;  // a dimension has no column: every row is skipped
  // The per-row buffers below keep their size from piece to piece and only grow: the prepared
  // rows are their first entries.
  // Per plan dimension: per prepared row the number of its normalised value, and the values.
  std::vector<std::vector<std::uint64_t>> value_of_;
  std::vector<std::vector<std::string>> dimension_texts_;
  // Per prepared row the number of its tuple of dimension values among the distinct tuples of
  // the rows, numbered as met, and per distinct tuple the first row holding it: found while
  // preparing, so combining only registers the few distinct tuples.
  std::vector<std::uint32_t> tuple_of_;
  std::vector<std::uint32_t> tuple_rows_;
  // Per combined row: its combination's id among the applier's known ones, or kSkipped.
  std::vector<std::uint32_t> combo_;

  void number_tuples();
  // Per categorical plan variable fed by a column: the code of each prepared row.
  std::vector<std::vector<std::uint64_t>> codes_;
  // Per continuous plan variable fed by a column of numbers: each prepared row's number, and
  // whether the column held numbers.
  std::vector<std::vector<double>> numbers_;
  std::vector<char> decoded_;
  struct Numbered {
    std::size_t column = 0;
    std::vector<std::uint32_t> numbers;  // per prepared row
  };
  std::vector<Numbered> numbered_;  // per keyed column prepared
};

// A raw-log member: its rendered name with the colon, and the column holding its values.
using PayloadMember = std::pair<std::string, std::size_t>;

// The raw-log payloads of prepared rows (compact JSON objects of `members`, which are in
// byte-wise name order), made of pieces rendered once for all the chunks the rows are resolved
// in: each member's value with what precedes it on the line ('{' or ',' and the member's name).
// A value that repeats within the rows is rendered once.
class FramePayloads {
 public:
  // Renders the pieces of `rows` (row numbers within `columns`), each member on its own task.
  // A `resolver` prepared for the same rows lends the value numbers it made, so those members'
  // values need not be told apart again.
  FramePayloads(std::span<const PayloadMember> members, std::span<const ArrowColumn> columns,
                std::span<const std::uint32_t> rows, const FrameResolver* resolver) {
    render(members, columns, rows, resolver);
  }
  FramePayloads() = default;
  // Renders other rows in place of those rendered before, in the same buffers: a stream's pieces
  // reuse their memory rather than fault in fresh pages piece after piece.
  void render(std::span<const PayloadMember> members, std::span<const ArrowColumn> columns,
              std::span<const std::uint32_t> rows, const FrameResolver* resolver);

  // Appends the payloads of prepared rows [begin, end) to `chunk`; a chunk set for whole lines
  // gets each row's whole raw-log line instead. Safe to call concurrently for different chunks.
  void add_to(ChunkResult& chunk, std::size_t begin, std::size_t end) const;

 private:
  struct Piece {
    std::size_t begin = 0, size = 0;
  };
  struct Member {
    std::string rendered;       // the distinct pieces back to back, then kWide bytes of slack
    std::vector<Piece> of_row;  // per prepared row (never shrunk, so it may hold more)
  };
  std::vector<Member> members_;

  // Renders the pieces of a column of floating-point numbers, which mostly differ row to row,
  // straight from the decoded numbers; `member.of_row` has room for `rows`.
  // `decoded`, when not null, holds the numbers already decoded for `rows`.
  static void render_floats(std::string_view lead, const ArrowColumn& column,
                            std::span<const std::uint32_t> rows, const double* decoded,
                            Member& member);
  // The same for a column whose identities are bits (not texts): each value rendered from its
  // cell, recent ones reused.
  static void render_by_bits(std::string_view lead, const ArrowColumn& column,
                             std::span<const std::uint32_t> rows, Member& member);
};

// Appends the payloads of `rows` to `chunk` as FramePayloads does.
void add_payloads(std::span<const PayloadMember> members, std::span<const ArrowColumn> columns,
                  std::span<const std::uint32_t> rows, ChunkResult& chunk);

}  // namespace vorn::ingest
