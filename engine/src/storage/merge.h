// Adding another database's counts into an open database. Distributions are additive, so
// partial databases built apart (on cluster workers, say) combine into the one a single
// process would have built from all the rows.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/schema.h"
#include "storage/database.h"

namespace vorn::storage {

// The first difference between two schemas, worded from `ours`' side ("variable 'price': bins
// 10 here, 20 in the other database"), or none when they are identical.
std::optional<std::string> schema_difference(const core::Schema& ours, const core::Schema& theirs);

// The payloads of a raw-log segment, in file order, as compact JSON text.
Result<std::vector<std::string>> read_raw_payloads(const std::string& segment_path);

// Adds every distribution and joint object of `theirs` (built under `their_schema`) into `db`,
// appends `raw_payloads` to db's raw log with fresh record ids when it has one, and flushes.
// Everything is checked before anything changes: a different schema, a read-only database or
// an object that does not fit the schema fails with nothing changed; a failure after that (its
// flush's or running out of memory included) takes `db` back to its stored files.
Status merge_into(Database& db, const core::Schema& their_schema, const DistributionFile& theirs,
                  std::span<const std::string> raw_payloads);

}  // namespace vorn::storage
