#pragma once

// What MCP clients may learn of a saved connection: where it is, never how
// to sign in to it. Built from saved connections by the MCP listings.

#include <cstdint>
#include <optional>
#include <string>

namespace zevrindb::core {

// A connection as the MCP connection list shows it.
struct McpConnectionSummary {
  std::string id;
  std::string name;
  std::string database_type;
  std::string host;
  std::optional<std::uint16_t> port;
  std::string database;

  friend bool operator==(const McpConnectionSummary&, const McpConnectionSummary&) = default;
};

// A connection as the grant preview of a pairing request names it.
struct McpGrantConnection {
  std::string id;
  std::string name;

  friend bool operator==(const McpGrantConnection&, const McpGrantConnection&) = default;
};

}  // namespace zevrindb::core
