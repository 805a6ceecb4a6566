/*
 * Reads the JSON bodies of the log-level and open-url requests; each has one required member,
 * whose content is checked later by its handler.
 */
#include "routes/debug_records.hpp"

#include "zevrindb/core/json/record.hpp"

namespace zevrindb::server::routes {

namespace json = core::json;

void read_json(json::Reader& r, SetLogLevelRequest& value) {
  static constexpr auto kShape =
      json::record("SetLogLevelRequest", json::required("level", &SetLogLevelRequest::level));
  json::read_record(r, value, kShape);
}

void read_json(json::Reader& r, OpenUrlRequest& value) {
  static constexpr auto kShape = json::record("OpenUrlRequest", json::required("url", &OpenUrlRequest::url));
  json::read_record(r, value, kShape);
}

}  // namespace zevrindb::server::routes
