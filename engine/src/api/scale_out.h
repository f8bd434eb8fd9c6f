// What the engine face needs to combine databases built apart: shared schemas given as JSON,
// and merging another database's counts.
#pragma once

#include <string>

#include "core/error.h"
#include "core/schema.h"
#include "storage/database.h"

namespace vorn::api {

// A schema in the JSON form schema_to_json writes, checked by the schema's own rules.
Result<core::Schema> schema_from_json_text(const std::string& text);

// Gives a database just created the schema: defined when it has none yet, otherwise it must be
// the same schema.
Status adopt_schema(storage::Database& db, const core::Schema& schema);

// Adds the counts of `other` (possibly `db` itself) into `db`, with its raw records when both
// keep a raw log.
Status merge_database(storage::Database& db, const storage::Database& other);

}  // namespace vorn::api
