#include <algorithm>

#include <fmt/format.h>

#include "zevrindb/core/entities/mcp_settings.hpp"
#include "zevrindb/core/json/record.hpp"

namespace zevrindb::core {

namespace {

using RowsCodec = json::ClampedCodec<std::uint32_t, kMcpMinRows, kMcpMaxRows>;

// The settings screen offers only the presets: anything else is refused,
// not rounded as a stored value would be.
template <const auto& Presets>
struct PresetCodec {
  static void read(json::Reader& r, std::uint32_t& value) {
    value = r.read_integer<std::uint32_t>();
    if (std::ranges::find(Presets, value) == Presets.end()) {
      r.fail(fmt::format("{} is not one of [{}]", value, fmt::join(Presets, ", ")));
    }
  }
};

constexpr auto kToolGroupsOverrideShape =
    json::strict_record("McpToolGroupsOverride",                                         //
                        json::skip_if_absent("schema", &McpToolGroupsOverride::schema),  //
                        json::skip_if_absent("query", &McpToolGroupsOverride::query),    //
                        json::skip_if_absent("perf", &McpToolGroupsOverride::perf));

constexpr auto kOverrideShape =
    json::strict_record("McpClientOverride",                                                                     //
                        json::skip_if_absent("connection_allowlist", &McpClientOverride::connection_allowlist),  //
                        json::skip_if_absent("tool_groups", &McpClientOverride::tool_groups),                    //
                        json::skip_if_absent<RowsCodec>("default_rows", &McpClientOverride::default_rows));

constexpr auto kToolGroupsPatchShape =
    json::strict_record("McpToolGroupsPatch",                                         //
                        json::skip_if_absent("schema", &McpToolGroupsPatch::schema),  //
                        json::skip_if_absent("query", &McpToolGroupsPatch::query),    //
                        json::skip_if_absent("perf", &McpToolGroupsPatch::perf));

constexpr auto kPatchShape = json::strict_record(
    "McpSettingsPatch",                                                                                      //
    json::skip_if_absent("enabled", &McpSettingsPatch::enabled),                                             //
    json::skip_if_absent("mode", &McpSettingsPatch::mode),                                                   //
    json::skip_if_absent("connection_allowlist", &McpSettingsPatch::connection_allowlist),                   //
    json::skip_if_absent("tool_groups", &McpSettingsPatch::tool_groups),                                     //
    json::skip_if_absent("remember_paired_clients", &McpSettingsPatch::remember_paired_clients),             //
    json::skip_if_absent("tools_while_locked", &McpSettingsPatch::tools_while_locked),                       //
    json::skip_if_absent("default_rows", &McpSettingsPatch::default_rows),                                   //
    json::skip_if_absent("max_rows_cap", &McpSettingsPatch::max_rows_cap),                                   //
    json::skip_if_absent<PresetCodec<kMcpRetentionDayPresets>>("activity_retention_days",                    //
                                                               &McpSettingsPatch::activity_retention_days),  //
    json::skip_if_absent<PresetCodec<kMcpActivitySizePresets>>("activity_max_size_mb",                       //
                                                               &McpSettingsPatch::activity_max_size_mb));

std::uint32_t hold_rows(std::uint32_t rows) noexcept { return std::clamp(rows, kMcpMinRows, kMcpMaxRows); }

template <typename T>
void take_if_set(T& target, std::optional<T>& source) {
  if (source) target = std::move(*source);
}

}  // namespace

void McpSettings::apply_patch(McpSettingsPatch patch) {
  take_if_set(enabled, patch.enabled);
  take_if_set(mode, patch.mode);
  take_if_set(connection_allowlist, patch.connection_allowlist);
  if (patch.tool_groups) {
    take_if_set(tool_groups.schema, patch.tool_groups->schema);
    take_if_set(tool_groups.query, patch.tool_groups->query);
    take_if_set(tool_groups.perf, patch.tool_groups->perf);
  }
  take_if_set(remember_paired_clients, patch.remember_paired_clients);
  take_if_set(tools_while_locked, patch.tools_while_locked);
  take_if_set(default_rows, patch.default_rows);
  take_if_set(max_rows_cap, patch.max_rows_cap);
  take_if_set(activity_retention_days, patch.activity_retention_days);
  take_if_set(activity_max_size_mb, patch.activity_max_size_mb);
  // Held apart: a default above the cap is kept, row_budget settles it.
  default_rows = hold_rows(default_rows);
  max_rows_cap = hold_rows(max_rows_cap);
}

McpSettings McpSettings::effective_for(std::optional<std::string_view> client_id) const {
  McpSettings effective = *this;
  effective.client_overrides.clear();
  if (!client_id) return effective;
  const auto found = client_overrides.find(*client_id);
  if (found == client_overrides.end()) return effective;

  const McpClientOverride& narrowing = found->second;
  if (narrowing.connection_allowlist) {
    const auto& allowed = *narrowing.connection_allowlist;
    std::erase_if(effective.connection_allowlist,
                  [&](const std::string& id) { return std::ranges::find(allowed, id) == allowed.end(); });
  }
  if (narrowing.tool_groups) {
    effective.tool_groups.schema = effective.tool_groups.schema && narrowing.tool_groups->schema.value_or(true);
    effective.tool_groups.query = effective.tool_groups.query && narrowing.tool_groups->query.value_or(true);
    effective.tool_groups.perf = effective.tool_groups.perf && narrowing.tool_groups->perf.value_or(true);
  }
  if (narrowing.default_rows && *narrowing.default_rows < effective.default_rows) {
    effective.default_rows = *narrowing.default_rows;
  }
  effective.default_rows = hold_rows(effective.default_rows);
  effective.max_rows_cap = hold_rows(effective.max_rows_cap);
  return effective;
}

void write_json(json::Writer& w, const McpToolGroupsOverride& groups) {
  json::write_record(w, groups, kToolGroupsOverrideShape);
}
void read_json(json::Reader& r, McpToolGroupsOverride& groups) {
  json::read_record(r, groups, kToolGroupsOverrideShape);
}
void write_json(json::Writer& w, const McpClientOverride& override_) {
  json::write_record(w, override_, kOverrideShape);
}
void read_json(json::Reader& r, McpClientOverride& override_) { json::read_record(r, override_, kOverrideShape); }
void read_json(json::Reader& r, McpToolGroupsPatch& patch) { json::read_record(r, patch, kToolGroupsPatchShape); }
void read_json(json::Reader& r, McpSettingsPatch& patch) { json::read_record(r, patch, kPatchShape); }

}  // namespace zevrindb::core
