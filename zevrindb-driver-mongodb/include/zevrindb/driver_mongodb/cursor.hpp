#pragma once

// Draining a server cursor into JSON documents under a row cap and a byte
// budget, and gathering a command's field names for the safety classifier.

#include <bson/bson.h>
#include <mongoc/mongoc.h>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "zevrindb/core/error.hpp"
#include "zevrindb/core/json/value.hpp"
#include "zevrindb/driver_mongodb/keys.hpp"

namespace zevrindb::driver_mongodb {

// One statement's limits; `collect_cursor_docs` updates it in place.
struct CursorBudget {
  std::optional<std::uint64_t> byte_limit;  // compact JSON bytes; none for no limit
  std::uint64_t max_documents = 0;
  std::uint64_t bytes_used = 0;  // counted only while a byte limit is set
  bool truncated = false;        // a document was left unread past the byte limit
};

// Reads documents until the cap, the byte limit or the end. The document that
// crosses the byte limit is kept; past it exactly one more read tells whether
// anything was left (`truncated`). A cursor failure discards what was read:
// "MongoDB error: {library text}".
std::expected<std::vector<core::json::JsonValue>, core::ZevrinDbError> collect_cursor_docs(mongoc_cursor_t& cursor,
                                                                                           CursorBudget& budget);

}  // namespace zevrindb::driver_mongodb
