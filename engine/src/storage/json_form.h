// The JSON form of stored records: accepted when a file is not a container, and written
// compactly (fields in the order of record_descriptions.h, absent optionals as null) for the
// schema text. Tagged unions are {"Variant": {fields}}, pairs two-element arrays, maps objects.
#pragma once

#include <string>

#include "core/error.h"
#include "core/json.h"
#include "core/schema.h"
#include "storage/database.h"
#include "storage/dist_index.h"
#include "storage/snapshot_store.h"

namespace vorn::storage {

// Reads a record from a parsed document. Record objects take their keys in any order, ignore
// unknown keys, and fail with "duplicate field `{}`" or "missing field `{}`".
Status from_json(const core::json::Value& doc, core::Schema& out);
Status from_json(const core::json::Value& doc, MetaFile& out);
Status from_json(const core::json::Value& doc, DistributionFile& out);
Status from_json(const core::json::Value& doc, DistIndex& out);
Status from_json(const core::json::Value& doc, SnapshotStore& out);

core::json::Value to_json(const core::Schema& record);
core::json::Value to_json(const MetaFile& record);
core::json::Value to_json(const DistributionFile& record);
core::json::Value to_json(const DistIndex& record);
core::json::Value to_json(const SnapshotStore& record);

// The compact JSON text of the schema.
std::string schema_to_json(const core::Schema& schema);

}  // namespace vorn::storage
