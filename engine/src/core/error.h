// Error values shared by every subsystem.
//
// Two forms exist. `VornError` is the small tagged error the schema operations return. `Error`
// is the general error value: a message with an optional cause, forming a chain from the
// outermost context down to the root cause, plus the root cause's `ErrorCode`. Every fallible
// engine operation returns `Result<T>` (an `std::expected<T, Error>`); callers add context on top
// of a cause and otherwise pass errors up unchanged. Callers branch on the code, never on text.
#pragma once

#include <cstdint>
#include <exception>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace vorn::core {

// What went wrong at the root of an error chain, independent of its wording.
enum class ErrorCode : std::uint8_t {
  Internal,         // no more specific kind: a broken invariant, or the creator named none
  NotFound,         // a named file, database, variable, distribution or value does not exist
  Io,               // the operating system refused an operation
  Corruption,       // stored bytes that do not decode as the record they should hold
  InvalidArgument,  // a value or input data the operation cannot accept
  Schema,           // a definition the schema rejects, or a variable or joint it does not declare
  ReadOnly,         // a change asked of a database opened read-only
  Locked,           // the database is already open read-write elsewhere
  Query,            // query text that does not tokenize or parse
  Unsupported,      // a format, file version or feature this build does not handle
  OutOfMemory,      // an allocation the data asks for cannot be made
};

// The lower-case name of a code, e.g. "not_found" (the name the Python binding exposes).
std::string_view error_code_name(ErrorCode code);

class Error {
 public:
  explicit Error(std::string message) : message_(std::move(message)) {}
  Error(ErrorCode code, std::string message) : message_(std::move(message)), code_(code) {}
  // The chain keeps the root cause's code.
  Error(std::string message, Error cause)
      : message_(std::move(message)),
        code_(cause.code_),
        cause_(std::make_shared<const Error>(std::move(cause))) {}

  // An error whose cause is the operating system's description of `errnum`; the code is
  // NotFound for ENOENT, OutOfMemory for ENOMEM and Io otherwise.
  static Error from_errno(std::string context, int errnum);
  // The error a caught exception stands for: OutOfMemory for std::bad_alloc, Internal with its
  // text for another std::exception. Anything else is rethrown.
  static Error from_exception(std::string context, std::exception_ptr thrown);

  // A new error with `message` as its outermost context and this error as its cause.
  [[nodiscard]] Error context(std::string message) const& {
    return Error(std::move(message), *this);
  }
  [[nodiscard]] Error context(std::string message) && {
    return Error(std::move(message), std::move(*this));
  }

  const std::string& message() const { return message_; }
  const Error* cause() const { return cause_.get(); }
  ErrorCode code() const { return code_; }

  // The outermost message only.
  std::string short_text() const { return message_; }
  // Every message from the outermost to the root cause, joined by ": ".
  std::string full_text() const;

  friend bool operator==(const Error& a, const Error& b) {
    return a.code_ == b.code_ && a.full_text() == b.full_text();
  }

 private:
  std::string message_;
  ErrorCode code_ = ErrorCode::Internal;
  std::shared_ptr<const Error> cause_;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected<Error>(Error(std::move(message)));
}
inline std::unexpected<Error> fail(ErrorCode code, std::string message) {
  return std::unexpected<Error>(Error(code, std::move(message)));
}
inline std::unexpected<Error> fail(Error error) {
  return std::unexpected<Error>(std::move(error));
}

// Wraps the error of a failed result in a context message; passes success through.
template <class T>
Result<T> with_context(Result<T>&& r, std::string message) {
  if (r) return std::move(r);
  return std::unexpected<Error>(std::move(r).error().context(std::move(message)));
}

// The core error type of the schema operations, one detail message per kind.
class VornError {
 public:
  enum class Kind : std::uint32_t {
    SchemaValidation = 0,
    DistributionNotFound = 1,
    TypeMismatch = 2,
    InvalidQueryReference = 3,
    InsufficientSamples = 4,
    NoSnapshots = 5,
    NoJointDistribution = 6,
    Io = 7,
    Serialization = 8,
  };

  VornError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}

  Kind kind() const { return kind_; }
  const std::string& detail() const { return detail_; }
  // Fixed prefix of the kind followed by the detail, e.g. "schema validation error: ...".
  std::string display() const;

  friend bool operator==(const VornError&, const VornError&) = default;

 private:
  Kind kind_;
  std::string detail_;
};

}  // namespace vorn::core

namespace vorn {
using core::Error;
using core::ErrorCode;
using core::fail;
using core::Result;
using core::Status;
using core::with_context;
}  // namespace vorn

// Propagation helpers: return the error of a failed expression, otherwise continue.
#define VORN_CONCAT_INNER(a, b) a##b
#define VORN_CONCAT(a, b) VORN_CONCAT_INNER(a, b)

#define VORN_TRY(expr)                                                                  \
  do {                                                                                  \
    auto&& vorn_try_status_ = (expr);                                                   \
    if (!vorn_try_status_) return std::unexpected(std::move(vorn_try_status_).error()); \
  } while (0)

#define VORN_ASSIGN_OR_RETURN(lhs, expr)                                                \
  auto VORN_CONCAT(vorn_try_result_, __LINE__) = (expr);                                \
  if (!VORN_CONCAT(vorn_try_result_, __LINE__))                                         \
    return std::unexpected(std::move(VORN_CONCAT(vorn_try_result_, __LINE__)).error()); \
  lhs = std::move(*VORN_CONCAT(vorn_try_result_, __LINE__))
