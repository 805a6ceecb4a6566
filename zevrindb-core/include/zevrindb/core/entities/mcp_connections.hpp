#pragma once

// What MCP clients may learn of a saved connection: where it is, never how
// to sign in to it. Built from saved connections by the MCP listings.

#include <cstdint>
#include <optional>
#include <string>

#include "zevrindb/core/json/fwd.hpp"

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

// Written only; an absent port leaves its key out.
void write_json(json::Writer& w, const McpConnectionSummary& summary);
void write_json(json::Writer& w, const McpGrantConnection& connection);

}  // namespace zevrindb::core
