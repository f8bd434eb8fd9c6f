/*
 * Supports the engine in sharing schemas and combining databases. schema_from_json_text parses a
 * JSON schema and rebuilds it through the Schema's own define calls. adopt_schema applies that
 * schema to a database, and merge_database adds another database's counts into one and, where both
 * sides allow it, its raw payloads.
 */
#include "api/scale_out.h"

#include <utility>
#include <vector>

#include "core/json.h"
#include "storage/json_form.h"
#include "storage/merge.h"

namespace vorn::api {

Result<core::Schema> schema_from_json_text(const std::string& text) {
  Result<core::json::Value> doc = core::json::parse(text);
  core::Schema parsed;
  // A JSON syntax error and a structural error both end up in `read`, so both are reported with
  // the "invalid schema" context.
  Status read = doc ? storage::from_json(*doc, parsed) : Status(std::unexpected(doc.error()));
  if (!read) return fail(read.error().context("invalid schema"));
  // Defined one by one, so that the schema's own rules and messages apply.
  core::Schema checked;
  // Variables are defined first, then dimensions, then joints. The first rejection stops the
  // rebuild and is reported under ErrorCode::Schema with the schema's display text.
  for (auto& v : parsed.variables) {
    if (auto r = checked.define_variable(std::move(v)); !r) {
      return fail(ErrorCode::Schema, r.error().display());
    }
  }
  for (auto& d : parsed.dimensions) {
    if (auto r = checked.define_dimension(std::move(d)); !r) {
      return fail(ErrorCode::Schema, r.error().display());
    }
  }
  for (const auto& [a, b] : parsed.joints) {
    if (auto r = checked.define_joint(a, b); !r)
      return fail(ErrorCode::Schema, r.error().display());
  }
  return checked;
}

Status adopt_schema(storage::Database& db, const core::Schema& schema) {
  const core::Schema& current = db.meta().schema;
  // A database with no variables, dimensions or joints receives the whole schema and is flushed.
  // VORN_TRY returns at the first definition that fails.
  if (current.variables.empty() && current.dimensions.empty() && current.joints.empty()) {
    for (const auto& v : schema.variables) VORN_TRY(db.define_variable(v));
    for (const auto& d : schema.dimensions) VORN_TRY(db.define_dimension(d));
    for (const auto& [a, b] : schema.joints) VORN_TRY(db.define_joint(a, b));
    return db.flush();
  }
  // When the schemas differ, the description returned by schema_difference is added to the
  // message. An identical schema succeeds and nothing is written.
  if (auto d = storage::schema_difference(current, schema)) {
    return fail(ErrorCode::Schema, "the database already has a different schema: " + *d);
  }
  return {};
}

Status merge_database(storage::Database& db, const storage::Database& other) {
  std::vector<std::string> payloads;
  // Raw payloads are read only when this database logs raw records and the other has a raw log
  // segment; otherwise only counts merge.
  if (db.logs_raw() && other.raw_log_segment() != nullptr) {
    VORN_ASSIGN_OR_RETURN(payloads, storage::read_raw_payloads(*other.raw_log_segment()));
  }
  return storage::merge_into(db, other.meta().schema, other.data(), payloads);
}

}  // namespace vorn::api
