#pragma once

// The answers of the MCP routes that are more than one record of their own.
// Written only.

#include <cstdint>
#include <variant>
#include <vector>

#include "zevrindb/core/entities/mcp_connections.hpp"
#include "zevrindb/core/entities/mcp_paging.hpp"
#include "zevrindb/core/entities/mcp_settings.hpp"
#include "zevrindb/core/entities/query.hpp"
#include "zevrindb/core/json/fwd.hpp"

namespace zevrindb::core {

struct McpRowsPage {
  std::vector<Column> columns;
  std::vector<Row> rows;
  McpPageMeta page;
};

struct McpDocumentsPage {
  std::vector<json::JsonValue> documents;
  McpPageMeta page;
};

// The query tool's answer, written without a tag: a rows page or a documents
// page with the page description's members beside the items, or a statement's
// result in its own form.
struct McpQueryOutcome {
  std::variant<McpRowsPage, McpDocumentsPage, ExecutionResult> value;
};

// How full the MCP activity log is.
struct McpActivityStatus {
  std::uint64_t size_bytes = 0;
  std::uint64_t limit_bytes = 0;
  bool full = false;  // size_bytes >= limit_bytes
  std::uint32_t retention_days = 0;

  static McpActivityStatus from(std::uint64_t size_bytes, std::uint32_t max_size_mb, std::uint32_t retention_days);

  friend bool operator==(const McpActivityStatus&, const McpActivityStatus&) = default;
};

// What approving a pairing request would grant: the global settings and the
// connections they open.
struct McpPairingGrantPreview {
  McpSettings settings;
  std::vector<McpGrantConnection> connections;

  friend bool operator==(const McpPairingGrantPreview&, const McpPairingGrantPreview&) = default;
};

void write_json(json::Writer& w, const McpQueryOutcome& outcome);
void write_json(json::Writer& w, const McpActivityStatus& status);
void write_json(json::Writer& w, const McpPairingGrantPreview& preview);

}  // namespace zevrindb::core
