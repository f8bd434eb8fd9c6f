// Reading a whole input file into memory.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "core/error.h"

namespace vorn::ingest {

// The bytes of the file at `path`. Failure to open it gives an error with `open_context` around
// the system error; a failing read gives `read_context` around it.
Result<std::string> read_input_file(const std::string& path, const std::string& open_context,
                                    const std::string& read_context);

// Whether `data` is valid UTF-8 throughout: core::utf8::is_valid, checked in pieces on the worker
// pool (a whole file is otherwise one long serial pass before any parallel work).
bool is_valid_utf8(std::string_view data);

// A whole input file as bytes: a read-only mapping of a regular file, so a large file costs its
// (reclaimable) page-cache pages rather than a copy on the heap, or the bytes read from anything
// that cannot be mapped (pipes, empty files).
class InputBytes {
 public:
  InputBytes() = default;
  InputBytes(InputBytes&& other) noexcept;
  InputBytes& operator=(InputBytes&& other) noexcept;
  InputBytes(const InputBytes&) = delete;
  InputBytes& operator=(const InputBytes&) = delete;
  ~InputBytes();

  // Same errors as `read_input_file`.
  static Result<InputBytes> open(const std::string& path, const std::string& open_context,
                                 const std::string& read_context);

  // Stays valid, also across moves, for the object's lifetime.
  std::string_view view() const { return view_; }

 private:
  void release() noexcept;

  void* map_ = nullptr;
  std::size_t map_size_ = 0;
  std::unique_ptr<const std::string> read_;  // the bytes when not mapped
  std::string_view view_;
};

}  // namespace vorn::ingest
