// The raw record log: every ingested row as one line of compact JSON,
// {"payload":<value>,"record_id":<id>}, appended to raw/log_000001.raw. The segment is opened
// and closed once per append (or once per batch of pre-rendered lines); nothing is buffered.
//
// Rows reach the log before their counts are applied, and counts reach disk only at a flush. So
// that after a crash the log holds exactly the rows whose counts were stored, each flush records
// the segment's length in raw/log_000001.committed (decimal text, replaced atomically), and a
// read-write open cuts the segment back to it.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/json.h"

namespace vorn::storage {

class RawLog {
 public:
  // Creates the raw directory (and parents) and an empty segment when they are missing.
  static Result<RawLog> open(const std::string& raw_dir);

  // Appends one record. Object members of the payload are written in ascending byte order of
  // their names (a repeated name keeps its last value).
  Status append(std::uint64_t record_id, const core::json::Value& payload);

  // The bytes of a line around its payload: kLineStart, the payload, kIdMember, the decimal id
  // and kLineEnd. Callers rendering many lines of one shape keep pieces made of these.
  static constexpr std::string_view kLineStart = "{\"payload\":";
  static constexpr std::string_view kIdMember = ",\"record_id\":";
  static constexpr std::string_view kLineEnd = "}\n";
  // Room write_line_end() may need: kIdMember, the longest id and kLineEnd.
  static constexpr std::size_t kMaxLineEnd = kIdMember.size() + 20 + kLineEnd.size();

  // What write_line_end() writes, made from the previous id's bytes by counting up in decimal
  // when ids come one after another, as they do for the rows of one batch. The bytes are
  // followed by room to read them in blocks of up to 16 bytes.
  class LineEnd {
   public:
    std::string_view of(std::uint64_t record_id) {
      if (size_ != 0 && record_id == id_ + 1) {
        char* digit = bytes_ + size_ - kLineEnd.size() - 1;
        while (*digit == '9') *digit-- = '0';
        if (*digit == ':') {
          render(record_id);  // all nines: one digit more
        } else {
          ++*digit;
          id_ = record_id;
        }
      } else {
        render(record_id);
      }
      return {bytes_, size_};
    }

   private:
    void render(std::uint64_t record_id);
    char bytes_[kMaxLineEnd + 16] = {};
    std::size_t size_ = 0;
    std::uint64_t id_ = 0;
  };

  // Appends the line for `record_id` with the already rendered compact `payload_json` to `out`,
  // byte for byte what append() writes for that payload.
  static void render_line(std::uint64_t record_id, std::string_view payload_json, std::string& out);
  // The same in pieces, for a payload rendered straight into `out` between the two.
  static void append_line_end(std::uint64_t record_id, std::string& out);
  // The same line in place: line_bytes() tells its length, write_line() writes it at `at` and
  // returns its end. Callers rendering many lines at once size their block with the first.
  static std::size_t line_bytes(std::uint64_t record_id, std::size_t payload_bytes);
  static char* write_line(char* at, std::uint64_t record_id, std::string_view payload_json);
  // The line's bytes before and after its payload, for callers writing the payload in pieces.
  static char* write_line_start(char* at);
  static char* write_line_end(char* at, std::uint64_t record_id);
  // The payload of `line`, a line rendered as above for `record_id`.
  static std::string_view payload_of_line(std::string_view line, std::uint64_t record_id);
  // Writes a batch of rendered lines with one open, one write and one close. When the write
  // fails partway the segment is cut back to its length before the batch.
  Status append_rendered(std::string_view lines);
  // The same for blocks of rendered lines, written one after another in that order and gathered
  // into as few writes as the system allows.
  Status append_rendered(std::span<const std::string_view> blocks);
  // Appends the lines of `payloads` (rendered compact JSON) with ids from `first_id`, with one
  // open and close, byte for byte what render_line gives. Lines go out through a bounded buffer
  // and a long payload straight from its own bytes, so a batch costs no copy of itself. A failed
  // write cuts the segment back to its length before the batch.
  Status append_lines(std::uint64_t first_id, std::span<const std::string_view> payloads);

  // Records the segment's current length as committed: called once a flush stored the counts
  // of every row appended so far.
  Status commit() const;
  // What commit() writes to committed_path(): the segment's current length. The rows must be on
  // disk before their length is recorded: a flush writes the text together with the container
  // files, so the two change together or not at all, and runs sync() after writing them and
  // before replacing any (one commit of the file system then covers the log and the files).
  Result<std::string> commit_text() const;
  // Waits until the segment is on disk (nothing to do when it is missing).
  Status sync() const;
  const std::string& committed_path() const { return committed_path_; }
  // At a read-write open: cuts the segment back to the committed length (all of it when none
  // was recorded) and then to its last line feed, dropping rows whose counts never reached disk
  // and a line torn by a crash. Returns the id for the next record: `next_record_id` or, when
  // the segment held larger ids (rows of a session that crashed), one past the largest.
  Result<std::uint64_t> recover(std::uint64_t next_record_id) const;

  const std::string& segment_path() const { return segment_path_; }

 private:
  // Opens the segment for appending, runs `writes(write, fd)` and cuts the segment back when it
  // fails.
  template <class Writes>
  Status append_with(const Writes& writes) const;

  RawLog(std::string segment_path, std::string committed_path)
      : segment_path_(std::move(segment_path)), committed_path_(std::move(committed_path)) {}
  std::string segment_path_;
  std::string committed_path_;
};

}  // namespace vorn::storage
