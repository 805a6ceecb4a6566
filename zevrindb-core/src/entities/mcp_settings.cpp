#include "zevrindb/core/entities/mcp_settings.hpp"

#include <algorithm>

#include "zevrindb/core/json/record.hpp"
#include "zevrindb/core/json/string_map.hpp"

namespace zevrindb::core {

namespace {

constexpr auto kToolGroupNames = json::enum_spellings<McpToolGroup>("McpToolGroup", "schema", "query", "perf");

using RowsCodec = json::ClampedCodec<std::uint32_t, kMcpMinRows, kMcpMaxRows>;

// A stored activity setting rounds up to the next preset rather than failing,
// so that a hand-edited or older document still loads.
template <const auto& Presets>
struct SnapCodec {
  static void write(json::Writer& w, std::uint32_t value) { json::write_json(w, value); }
  static void read(json::Reader& r, std::uint32_t& value) {
    value = snap_to_presets(r.read_integer<std::uint32_t>(), Presets);
  }
};

constexpr auto kToolGroupsShape = json::record("McpToolGroups",                                    //
                                               json::defaulted("schema", &McpToolGroups::schema),  //
                                               json::defaulted("query", &McpToolGroups::query),    //
                                               json::defaulted("perf", &McpToolGroups::perf));

constexpr auto kSettingsShape =
    json::record("McpSettings",                                                                               //
                 json::defaulted("enabled", &McpSettings::enabled),                                           //
                 json::defaulted("mode", &McpSettings::mode),                                                 //
                 json::defaulted("connection_allowlist", &McpSettings::connection_allowlist),                 //
                 json::defaulted("tool_groups", &McpSettings::tool_groups),                                   //
                 json::defaulted("remember_paired_clients", &McpSettings::remember_paired_clients),           //
                 json::defaulted("tools_while_locked", &McpSettings::tools_while_locked),                     //
                 json::defaulted<RowsCodec>("default_rows", &McpSettings::default_rows),                      //
                 json::defaulted<RowsCodec>("max_rows_cap", &McpSettings::max_rows_cap),                      //
                 json::skip_if_default("client_overrides", &McpSettings::client_overrides),                   //
                 json::defaulted<SnapCodec<kMcpRetentionDayPresets>>("activity_retention_days",               //
                                                                     &McpSettings::activity_retention_days),  //
                 json::defaulted<SnapCodec<kMcpActivitySizePresets>>("activity_max_size_mb",                  //
                                                                     &McpSettings::activity_max_size_mb));

}  // namespace

std::string_view wire_form(McpToolGroup group) noexcept { return kToolGroupNames[group]; }

bool McpToolGroups::allows(McpToolGroup group) const noexcept {
  switch (group) {
    case McpToolGroup::Schema:
      return schema;
    case McpToolGroup::Query:
      return query;
    case McpToolGroup::Perf:
      return perf;
  }
  return false;
}

std::uint32_t snap_to_presets(std::uint32_t value, std::span<const std::uint32_t> presets) noexcept {
  if (presets.empty()) return value;
  for (const std::uint32_t preset : presets) {
    if (preset >= value) return preset;
  }
  return presets.back();
}

bool McpSettings::is_default() const { return *this == McpSettings{}; }

std::uint32_t McpSettings::row_budget(std::optional<std::uint32_t> requested) const noexcept {
  const std::uint32_t cap = std::clamp(max_rows_cap, kMcpMinRows, kMcpMaxRows);
  const std::uint32_t base = requested.value_or(std::clamp(default_rows, kMcpMinRows, kMcpMaxRows));
  return std::clamp(base, kMcpMinRows, cap);
}

bool McpSettings::authorize(const McpAccess& access) const {
  if (!enabled) return false;
  struct Visitor {
    const McpSettings& settings;
    bool operator()(const McpAccess::Service&) const { return true; }
    bool operator()(const McpAccess::Connection& connection) const {
      return std::ranges::find(settings.connection_allowlist, connection.id) != settings.connection_allowlist.end();
    }
    bool operator()(const McpAccess::ToolGroup& group) const { return settings.tool_groups.allows(group.group); }
  };
  return std::visit(Visitor{*this}, access.value());
}

void write_json(json::Writer& w, const McpToolGroups& groups) { json::write_record(w, groups, kToolGroupsShape); }
void read_json(json::Reader& r, McpToolGroups& groups) { json::read_record(r, groups, kToolGroupsShape); }
void write_json(json::Writer& w, const McpSettings& settings) { json::write_record(w, settings, kSettingsShape); }
void read_json(json::Reader& r, McpSettings& settings) { json::read_record(r, settings, kSettingsShape); }

}  // namespace zevrindb::core
