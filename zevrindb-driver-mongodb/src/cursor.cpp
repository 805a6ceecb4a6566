#include "zevrindb/driver_mongodb/cursor.hpp"

#include <fmt/format.h>

#include "zevrindb/core/json/json_len.hpp"
#include "zevrindb/driver_mongodb/convert.hpp"

namespace zevrindb::driver_mongodb {

namespace {

core::ZevrinDbError cursor_failure(const bson_error_t& error) {
  return core::ZevrinDbError::query(fmt::format("MongoDB error: {}", error.message));
}

}  // namespace

std::expected<std::vector<core::json::JsonValue>, core::ZevrinDbError> collect_cursor_docs(mongoc_cursor_t& cursor,
                                                                                           CursorBudget& budget) {
  std::vector<core::json::JsonValue> docs;
  const bson_t* doc = nullptr;
  bson_error_t error;
  while (docs.size() < budget.max_documents) {
    if (budget.byte_limit && budget.bytes_used >= *budget.byte_limit) {
      // One more read tells whether anything was left behind.
      const bool more = mongoc_cursor_next(&cursor, &doc);
      if (!more && mongoc_cursor_error(&cursor, &error)) return std::unexpected(cursor_failure(error));
      budget.truncated = more;
      break;
    }
    if (!mongoc_cursor_next(&cursor, &doc)) {
      if (mongoc_cursor_error(&cursor, &error)) return std::unexpected(cursor_failure(error));
      break;
    }
    auto json = bson_doc_to_json(*doc);
    if (!json) return std::unexpected(std::move(json.error()));
    if (budget.byte_limit) budget.bytes_used += core::json_len::json_len(*json);
    docs.push_back(std::move(*json));
  }
  return docs;
}

}  // namespace zevrindb::driver_mongodb
