/*
 * Reads the JSON bodies of the pairing and tool-call requests into their structs. Each overload
 * ties member names to struct fields in a compile-time shape and passes it to the same record
 * reader, so the rules for a body are found in its shape and not in code. The shapes are static
 * and constexpr, which means that calls share them and build nothing at run time.
 */
#include "routes/mcp_records.hpp"

#include "zevrindb/core/json/record.hpp"

namespace zevrindb::server::routes {

namespace json = core::json;

void read_json(json::Reader& r, PairRequest& value) {
  static constexpr auto kShape = json::record("PairRequest", json::required("client_name", &PairRequest::client_name),
                                              json::defaulted("client_version", &PairRequest::client_version),
                                              json::required("pubkey", &PairRequest::pubkey));
  json::read_record(r, value, kShape);
}

void read_json(json::Reader& r, VerifyRequest& value) {
  static constexpr auto kShape = json::record("VerifyRequest", json::required("pubkey", &VerifyRequest::pubkey),
                                              json::required("signature", &VerifyRequest::signature));
  json::read_record(r, value, kShape);
}

void read_json(json::Reader& r, RespondRequest& value) {
  // Required, so that a body without an answer is not taken for the struct's initial false.
  static constexpr auto kShape = json::record("RespondRequest", json::required("approve", &RespondRequest::approve));
  json::read_record(r, value, kShape);
}

void read_json(json::Reader& r, InstallMcpbRequest& value) {
  // Marked defaulted over a struct that starts `open` at true, so {} reads like {"open":true}.
  static constexpr auto kShape = json::record("InstallMcpbRequest", json::defaulted("open", &InstallMcpbRequest::open));
  json::read_record(r, value, kShape);
}

void read_json(json::Reader& r, ToolConnectRequest& value) {
  static constexpr auto kShape =
      json::record("ToolConnectRequest", json::required("connection_id", &ToolConnectRequest::connection_id));
  json::read_record(r, value, kShape);
}

void read_json(json::Reader& r, ToolSwitchDatabaseRequest& value) {
  static constexpr auto kShape =
      json::record("ToolSwitchDatabaseRequest", json::required("database", &ToolSwitchDatabaseRequest::database));
  json::read_record(r, value, kShape);
}

void read_json(json::Reader& r, ToolQueryRequest& value) {
  static constexpr auto kShape = json::record("ToolQueryRequest", json::required("sql", &ToolQueryRequest::sql),
                                              json::nullable("max_rows", &ToolQueryRequest::max_rows),
                                              json::nullable("offset", &ToolQueryRequest::offset));
  json::read_record(r, value, kShape);
}

}  // namespace zevrindb::server::routes
