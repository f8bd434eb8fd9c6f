/*
 * Builds Error values from OS error numbers and caught exceptions, names error codes, and renders
 * both error forms as text. Each OS or exception error is a two-link chain: the caller's context
 * over a root that carries the code, so full_text gives "context: text (os error N)".
 */
#include "core/error.h"

#include <cerrno>
#include <cstring>
#include <new>

namespace vorn::core {

Error Error::from_errno(std::string context, int errnum) {
  char buf[256];
  // GNU strerror_r may return a static string instead of filling buf.
  const char* text = strerror_r(errnum, buf, sizeof buf);
  // Only these two errno values get their own code; EACCES, for example, falls through to Io.
  const ErrorCode code = errnum == ENOENT   ? ErrorCode::NotFound
                         : errnum == ENOMEM ? ErrorCode::OutOfMemory
                                            : ErrorCode::Io;
  return Error(std::move(context),
               Error(code, std::string(text) + " (os error " + std::to_string(errnum) + ")"));
}

Error Error::from_exception(std::string context, std::exception_ptr thrown) {
  try {
    std::rethrow_exception(thrown);
  } catch (const std::bad_alloc&) {
    // Treats an allocation failure as ENOMEM, so it gets the OutOfMemory code and the system's
    // text.
    return from_errno(std::move(context), ENOMEM);
  } catch (const std::exception& e) {
    return Error(std::move(context), Error(ErrorCode::Internal, e.what()));
  }
}

std::string_view error_code_name(ErrorCode code) {
  switch (code) {
    case ErrorCode::Internal:
      return "internal";
    case ErrorCode::NotFound:
      return "not_found";
    case ErrorCode::Io:
      return "io";
    case ErrorCode::Corruption:
      return "corruption";
    case ErrorCode::InvalidArgument:
      return "invalid_argument";
    case ErrorCode::Schema:
      return "schema";
    case ErrorCode::ReadOnly:
      return "read_only";
    case ErrorCode::Locked:
      return "locked";
    case ErrorCode::Query:
      return "query";
    case ErrorCode::Unsupported:
      return "unsupported";
    case ErrorCode::OutOfMemory:
      return "out_of_memory";
  }
  // Reached only by a value outside the enumerators, such as a cast from an unchecked byte.
  return "internal";
}

std::string Error::full_text() const {
  std::string out = message_;
  // Walks the cause pointers down to the root; an error with no cause returns its own message.
  for (const Error* e = cause_.get(); e != nullptr; e = e->cause_.get()) {
    out += ": ";
    out += e->message_;
  }
  return out;
}

std::string VornError::display() const {
  static constexpr const char* kPrefixes[] = {
      "schema validation error: ",
      "distribution not found: ",
      "type mismatch: ",
      "invalid query reference: ",
      "insufficient samples: ",
      "no snapshots available: ",
      "no joint distribution defined: ",
      "io error: ",
      "serialization error: ",
  };
  // Indexes the table by the kind's number, so the table's order must match Kind's values 0 to 8.
  return kPrefixes[static_cast<std::uint32_t>(kind_)] + detail_;
}

}  // namespace vorn::core
