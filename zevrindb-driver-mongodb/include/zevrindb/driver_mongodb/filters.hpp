#pragma once

// The data grid's filters as a MongoDB filter document. The six comparison
// operators become $eq $ne $lt $gt $lte $gte on the field; the value is read
// as relaxed Extended JSON, so {"$oid": ...} matches an ObjectId. Anything
// else is refused before a request leaves.

#include <bson/bson.h>

#include <span>

#include "zevrindb/core/entities/query.hpp"
#include "zevrindb/core/error.hpp"

namespace zevrindb::driver_mongodb {

// Fills the empty document `out`: nothing for no filters, {field: {$op: v}}
// for one, {$and: [...]} for several. NotSupported names an operator other
// than the six, or a column that starts with "$" or holds a NUL.
std::expected<void, core::ZevrinDbError> build_filter(std::span<const core::Filter> filters, bson_t& out);

}  // namespace zevrindb::driver_mongodb
