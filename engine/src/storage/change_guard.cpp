/*
 * Turns a failed guarded change into its error, reverting a begun change to the stored files
 * first.
 */
#include "storage/change_guard.h"

namespace vorn::storage {

Status change_failed(Database& db, const char* action, std::uint64_t raw_log_bytes, bool begun,
                     std::exception_ptr thrown, Status changed) {
  Error cause = thrown ? Error::from_exception(action, thrown) : std::move(changed).error();
  if (!begun) return std::unexpected(std::move(cause));
  Status reverted = db.revert_to_stored(raw_log_bytes);
  // A failed revert takes precedence, carrying the original cause's text as context.
  if (!reverted) return fail(std::move(reverted).error().context(cause.full_text()));
  return std::unexpected(std::move(cause));
}

}  // namespace vorn::storage
