#pragma once

// The user's MCP policy, its per-client overrides and the partial update the
// settings screen sends.
//
// JSON of McpSettings (the stored profile's "mcp_settings", the settings
// routes): the eleven members in declared order; "client_overrides" is left
// out while empty and otherwise written in ascending byte order of the client
// ids. Values are written as held. Reading is lenient, as for a stored
// document: unknown keys are skipped, a missing key takes its default, rows
// are held within 1..500, the retention days snap up to 7/30/60/90 and the
// log size to 10/25/50 MB. null is refused for every member.
//
// The override and the patch records are strict: an unknown key fails, and a
// missing or null member means "not set". A patch refuses activity values
// outside the presets instead of snapping them.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "zevrindb/core/entities/mcp.hpp"
#include "zevrindb/core/json/fwd.hpp"

namespace zevrindb::core {

// The switchable groups of MCP tools. Names: "schema", "query", "perf".
enum class McpToolGroup : std::uint8_t { Schema = 0, Query = 1, Perf = 2 };

std::string_view wire_form(McpToolGroup group) noexcept;

struct McpToolGroups {
  bool schema = true;
  bool query = true;
  bool perf = true;

  bool allows(McpToolGroup group) const noexcept;

  friend bool operator==(const McpToolGroups&, const McpToolGroups&) = default;
};

// What McpSettings::authorize is asked about.
class McpAccess {
 public:
  struct Service {};  // the use of MCP at all
  struct Connection {
    std::string id;  // a saved connection's id
  };
  struct ToolGroup {
    McpToolGroup group;
  };
  using Variant = std::variant<Service, Connection, ToolGroup>;

  McpAccess(Service access) : value_(access) {}                // NOLINT: implicit by design
  McpAccess(Connection access) : value_(std::move(access)) {}  // NOLINT
  McpAccess(ToolGroup access) : value_(access) {}              // NOLINT

  const Variant& value() const noexcept { return value_; }

 private:
  Variant value_;
};

// Per-group switches of one client: absent inherits, false turns the group
// off, true leaves the global switch as it is.
struct McpToolGroupsOverride {
  std::optional<bool> schema;
  std::optional<bool> query;
  std::optional<bool> perf;

  friend bool operator==(const McpToolGroupsOverride&, const McpToolGroupsOverride&) = default;
};

// Narrows the global policy for one client; it can never widen it.
struct McpClientOverride {
  std::optional<std::vector<std::string>> connection_allowlist;  // kept only where the global list agrees
  std::optional<McpToolGroupsOverride> tool_groups;
  std::optional<std::uint32_t> default_rows;  // 1..500 once read; the smaller of it and the global one wins

  friend bool operator==(const McpClientOverride&, const McpClientOverride&) = default;
};

// Absent or null members leave the setting as it is. Read only.
struct McpToolGroupsPatch {
  std::optional<bool> schema;
  std::optional<bool> query;
  std::optional<bool> perf;
};

struct McpSettingsPatch {
  std::optional<bool> enabled;
  std::optional<McpMode> mode;
  std::optional<std::vector<std::string>> connection_allowlist;  // replaces the whole list
  std::optional<McpToolGroupsPatch> tool_groups;
  std::optional<bool> remember_paired_clients;
  std::optional<bool> tools_while_locked;
  std::optional<std::uint32_t> default_rows;
  std::optional<std::uint32_t> max_rows_cap;
  std::optional<std::uint32_t> activity_retention_days;  // one of the retention presets
  std::optional<std::uint32_t> activity_max_size_mb;     // one of the size presets
};

inline constexpr std::array<std::uint32_t, 4> kMcpRetentionDayPresets{7, 30, 60, 90};
inline constexpr std::array<std::uint32_t, 3> kMcpActivitySizePresets{10, 25, 50};
inline constexpr std::uint32_t kMcpMinRows = 1;
inline constexpr std::uint32_t kMcpMaxRows = 500;

// The first preset at or above `value`, the last preset when none is, or
// `value` itself for an empty list. Presets are ascending.
std::uint32_t snap_to_presets(std::uint32_t value, std::span<const std::uint32_t> presets) noexcept;

struct McpSettings {
  bool enabled = false;
  McpMode mode = McpMode::ReadOnly;
  // Saved-connection ids MCP clients may open; order and duplicates kept.
  std::vector<std::string> connection_allowlist;
  McpToolGroups tool_groups;
  bool remember_paired_clients = true;
  bool tools_while_locked = false;
  std::uint32_t default_rows = 50;
  std::uint32_t max_rows_cap = 500;
  // By client id, compared byte for byte.
  std::map<std::string, McpClientOverride, std::less<>> client_overrides;
  std::uint32_t activity_retention_days = 90;
  std::uint32_t activity_max_size_mb = 50;

  // Every member at its default: the profile then leaves the settings out.
  bool is_default() const;

  // Rows for one query: the request (or default_rows) held within 1 and the
  // cap, the cap and default_rows each held within 1..500 first.
  std::uint32_t row_budget(std::optional<std::uint32_t> requested) const noexcept;

  // Always false while MCP is disabled.
  bool authorize(const McpAccess& access) const;

  // Writes what the patch carries, then holds both row counts within 1..500.
  void apply_patch(McpSettingsPatch patch);

  // The settings in force for one client: its override applied, and never
  // any overrides in the result.
  McpSettings effective_for(std::optional<std::string_view> client_id) const;

  friend bool operator==(const McpSettings&, const McpSettings&) = default;
};

void write_json(json::Writer& w, const McpToolGroups& groups);
void read_json(json::Reader& r, McpToolGroups& groups);
void write_json(json::Writer& w, const McpToolGroupsOverride& groups);
void read_json(json::Reader& r, McpToolGroupsOverride& groups);
void write_json(json::Writer& w, const McpClientOverride& override_);
void read_json(json::Reader& r, McpClientOverride& override_);
void read_json(json::Reader& r, McpToolGroupsPatch& patch);
void read_json(json::Reader& r, McpSettingsPatch& patch);
void write_json(json::Writer& w, const McpSettings& settings);
void read_json(json::Reader& r, McpSettings& settings);

}  // namespace zevrindb::core
