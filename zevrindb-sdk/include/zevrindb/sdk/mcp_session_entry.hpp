#pragma once

// What ties a paired MCP client to its engine session.

#include <optional>
#include <string>

namespace zevrindb::sdk {

// The database context to restore when the session is reopened after an idle reap.
struct McpSessionContext {
  std::optional<std::string> database;  // chosen with the switch-database tool
  std::optional<std::string> schema;
};

// One client's session: never shown to the client, found by its identifier.
struct McpSessionEntry {
  std::string connection_id;
  std::string session_token;
  McpSessionContext context;
};

}  // namespace zevrindb::sdk
