/*
 * Reads the sign-in request bodies from JSON, each through a static record shape that names its
 * members and says which of them must be present.
 */
#include "routes/entra_records.hpp"

#include "zevrindb/core/json/record.hpp"

namespace zevrindb::server::routes {

namespace json = core::json;

void read_json(json::Reader& r, StartRequest& value) {
  // A body without open_browser leaves it false, so start only returns the URL and opens nothing.
  static constexpr auto kShape =
      json::record("StartRequest", json::defaulted("open_browser", &StartRequest::open_browser));
  json::read_record(r, value, kShape);
}

void read_json(json::Reader& r, CallbackRequest& value) {
  static constexpr auto kShape = json::record("CallbackRequest", json::required("state", &CallbackRequest::state),
                                              json::required("code", &CallbackRequest::code));
  json::read_record(r, value, kShape);
}

void read_json(json::Reader& r, PollRequest& value) {
  static constexpr auto kShape = json::record("PollRequest", json::required("flow_id", &PollRequest::flow_id));
  json::read_record(r, value, kShape);
}

}  // namespace zevrindb::server::routes
