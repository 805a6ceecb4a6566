/*
 * Defines the bodies and query parameters of the MCP routes as plain structs, and declares JSON
 * readers for the ones that arrive as bodies. Field initialisers give the value a struct holds
 * before anything is read, and optionals keep a number that was not sent apart from zero. The
 * query string structs have no read_json here.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "zevrindb/core/json/fwd.hpp"

namespace zevrindb::server::routes {

// Pairing, sent by the sidecar.
struct PairRequest {
  std::string client_name;
  std::string client_version;
  std::string pubkey;  // base64 DER SubjectPublicKeyInfo of a P-256 key
};

struct VerifyRequest {
  std::string pubkey;
  std::string signature;
};

struct RespondRequest {
  // Starts as a refusal, so a request that was never filled in approves nothing.
  bool approve = false;
};

struct InstallMcpbRequest {
  bool open = true;
};

// Tool calls, sent by the sidecar.
struct ToolConnectRequest {
  std::string connection_id;
};

struct ToolSwitchDatabaseRequest {
  std::string database;
};

struct ToolQueryRequest {
  std::string sql;
  std::optional<std::uint32_t> max_rows;
  std::optional<std::uint64_t> offset;
};

// Query strings.
struct ActivityQuery {
  std::optional<std::uint64_t> limit;
};

struct ToolSchemaParams {
  std::string schema;
};

struct ToolTableParams {
  std::string schema;
  std::string table;
};

struct ToolGraphParams {
  std::string schema;
  std::optional<std::uint64_t> limit;
};

void read_json(core::json::Reader& r, PairRequest& value);
void read_json(core::json::Reader& r, VerifyRequest& value);
void read_json(core::json::Reader& r, RespondRequest& value);
void read_json(core::json::Reader& r, InstallMcpbRequest& value);
void read_json(core::json::Reader& r, ToolConnectRequest& value);
void read_json(core::json::Reader& r, ToolSwitchDatabaseRequest& value);
void read_json(core::json::Reader& r, ToolQueryRequest& value);

}  // namespace zevrindb::server::routes
