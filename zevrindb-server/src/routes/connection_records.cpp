/*
 * Reads the JSON bodies of the connect routes into their plain structs. Only the shape is checked
 * here; the meaning of the type, the TLS mode and the options is settled later by the connect
 * route.
 */
#include "routes/connection_records.hpp"

#include "zevrindb/core/json/record.hpp"

namespace zevrindb::server::routes {

namespace json = core::json;

void read_json(json::Reader& r, ConnectHost& value) {
  static constexpr auto kShape =
      json::record("HostEntry", json::required("host", &ConnectHost::host), json::nullable("port", &ConnectHost::port));
  json::read_record(r, value, kShape);
}

// Only type and host must be present. A body without additive keeps the struct's false, so it asks
// for a replacing connect, and advanced_options stays an uninterpreted JSON value.
void read_json(json::Reader& r, ConnectRequest& value) {
  static const auto kShape = json::record(
      "ConnectRequest", json::required("type", &ConnectRequest::type), json::required("host", &ConnectRequest::host),
      json::nullable("port", &ConnectRequest::port), json::nullable("username", &ConnectRequest::username),
      json::nullable("password", &ConnectRequest::password), json::nullable("database", &ConnectRequest::database),
      json::nullable("ssl_mode", &ConnectRequest::ssl_mode), json::nullable("user_id", &ConnectRequest::user_id),
      json::nullable("hosts", &ConnectRequest::hosts),
      json::nullable("advanced_options", &ConnectRequest::advanced_options),
      json::defaulted("additive", &ConnectRequest::additive),
      json::nullable("saved_password_id", &ConnectRequest::saved_password_id));
  json::read_record(r, value, kShape);
}

}  // namespace zevrindb::server::routes
