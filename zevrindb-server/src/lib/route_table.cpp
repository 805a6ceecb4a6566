#include "lib/route_table.hpp"

#include <utility>

#include "lib/path_matcher.hpp"
#include "routes/connection_records.hpp"
#include "routes/debug_records.hpp"
#include "routes/entra_records.hpp"
#include "routes/mcp_records.hpp"
#include "routes/query_records.hpp"
#include "zevrindb/core/entities/query.hpp"

namespace zevrindb::server {
namespace {

using namespace routes;  // NOLINT: the table names the records of every route module

QuerySpec row_query_options() {
  return {"RowQueryOptions", [](std::optional<std::string_view> query) -> std::expected<std::any, std::string> {
            auto options = core::RowQueryOptions::from_query_string(query.value_or(""));
            if (!options) return std::unexpected(options.error().with_path());
            return std::any(std::move(*options));
          }};
}

}  // namespace

const std::vector<RouteSpec>& route_table() {
  static const QuerySpec kRowQueryOptions = row_query_options();
  static const QuerySpec kAuditQuery =
      query_record<AuditQuery>("AuditQuery", {query_optional("limit", &AuditQuery::limit)});
  static const QuerySpec kExportRequest = query_record<ExportRequest>(
      "ExportRequest", {query_required("schema", &ExportRequest::schema), query_required("table", &ExportRequest::table),
                        query_required("format", &ExportRequest::format),
                        query_optional("max_rows", &ExportRequest::max_rows)});
  static const QuerySpec kGraphParams =
      query_record<GraphParams>("GraphParams", {query_optional("limit", &GraphParams::limit)});
  static const QuerySpec kListFoldersQuery =
      query_record<ListFoldersQuery>("ListFoldersQuery", {query_required("vault_id", &ListFoldersQuery::vault_id)});
  static const QuerySpec kActivityQuery =
      query_record<ActivityQuery>("ActivityQuery", {query_optional("limit", &ActivityQuery::limit)});
  static const QuerySpec kToolSchemaParams =
      query_record<ToolSchemaParams>("ToolSchemaParams", {query_required("schema", &ToolSchemaParams::schema)});
  static const QuerySpec kToolTableParams = query_record<ToolTableParams>(
      "ToolTableParams",
      {query_required("schema", &ToolTableParams::schema), query_required("table", &ToolTableParams::table)});
  static const QuerySpec kToolGraphParams = query_record<ToolGraphParams>(
      "ToolGraphParams",
      {query_required("schema", &ToolGraphParams::schema), query_optional("limit", &ToolGraphParams::limit)});

  static const std::vector<RouteSpec> kTable = {
      {Method::Get, "/api/health", "health::health", {}},
      {Method::Get, "/api/version-check", "health::version_check", {}},
      {Method::Post, "/api/connect", "connection::connect", with_body(json_body<ConnectRequest>("ConnectRequest"))},
      {Method::Post, "/api/connect/test", "connection::test_connection", with_body(json_body<ConnectRequest>("ConnectRequest"))},
      {Method::Delete, "/api/disconnect", "connection::disconnect", {}},
      {Method::Post, "/api/disconnect", "connection::disconnect", {}},
      {Method::Post, "/api/heartbeat", "heartbeat::heartbeat", {}},
      {Method::Get, "/api/auth/url-login", "connection::url_login", {}},
      {Method::Post, "/api/auth/url-login", "connection::url_login", {}},
      {Method::Post, "/api/auth/handoff", "connection::create_handoff", {}},
      {Method::Post, "/api/auth/entra/start", "entra::start", with_body(json_body<StartRequest>("StartRequest"))},
      {Method::Post, "/api/auth/entra/callback", "entra::callback", with_body(json_body<CallbackRequest>("CallbackRequest"))},
      {Method::Post, "/api/auth/entra/poll", "entra::poll", with_body(json_body<PollRequest>("PollRequest"))},
      {Method::Post, "/api/demo/connect", "demo::connect_demo", {}},
      {Method::Get, "/api/session", "connection::get_session", {}},
      {Method::Post, "/api/session/app", "connection::create_app_session", {}},
      {Method::Get, "/api/connections/group", "connection::list_group", {}},
      {Method::Get, "/api/schemas", "schema::list_schemas", {}},
      {Method::Put, "/api/schemas/{schema}/use", "schema::set_schema", {}},
      {Method::Get, "/api/schemas/{schema}/tables", "schema::list_tables", {}},
      {Method::Get, "/api/schemas/{schema}/tables/{table}/columns", "schema::list_columns", {}},
      {Method::Get, "/api/schemas/{schema}/tables/{table}/constraints", "schema::list_constraints", {}},
      {Method::Get, "/api/schemas/{schema}/tables/{table}/foreign-keys", "schema::list_foreign_keys", {}},
      {Method::Get, "/api/schemas/{schema}/tables/{table}/indexes", "schema::list_indexes", {}},
      {Method::Get, "/api/schemas/{schema}/tables/{table}/view-definition", "schema::view_definition", {}},
      {Method::Get, "/api/schemas/{schema}/tables/{table}/ddl", "schema::table_ddl", {}},
      {Method::Get, "/api/autocomplete", "schema::autocomplete", {}},
      {Method::Post, "/api/autocomplete", "schema::autocomplete", {}},
      {Method::Post, "/api/query", "query::execute_query", {}},
      {Method::Post, "/api/query/confirm", "query::execute_confirmed", {}},
      {Method::Post, "/api/broadcast-query", "query::broadcast_query", {}},
      {Method::Get, "/api/query/history", "query::query_history", {}},
      {Method::Delete, "/api/query/history", "query::clear_query_history", {}},
      {Method::Get, "/api/data/{schema}/{table}", "data::get_rows", with_query(kRowQueryOptions)},
      {Method::Post, "/api/data/{schema}/{table}", "data::insert_row", {}},
      {Method::Put, "/api/data/{schema}/{table}/update", "data::update_row", {}},
      {Method::Post, "/api/data/{schema}/{table}/delete", "data::delete_row", {}},
      {Method::Get, "/api/metadata", "metadata::get_metadata", {}},
      {Method::Get, "/api/databases", "metadata::list_databases", {}},
      {Method::Post, "/api/switch-database", "metadata::switch_database", {}},
      {Method::Get, "/api/audit", "audit::get_audit", with_query(kAuditQuery)},
      {Method::Post, "/api/export", "export::export_data", {}},
      {Method::Get, "/api/export/download", "export::export_download", with_query(kExportRequest)},
      {Method::Post, "/api/download", "download::download", with_body(bounded_body(kDownloadBodyLimit))},
      {Method::Get, "/api/download/{id}", "download::serve", {}},
      {Method::Get, "/api/graph/{schema}", "graph::get_graph", with_query(kGraphParams)},
      {Method::Post, "/api/import", "import::import_data", {}},
      {Method::Get, "/api/perf/snapshot", "perf::get_snapshot", {}},
      {Method::Get, "/api/perf/processes", "perf::get_processes", {}},
      {Method::Get, "/api/perf/query-sample", "perf::get_query_sample", with_query(query_string_map())},
      {Method::Post, "/api/perf/kill", "perf::kill_process", {}},
      {Method::Post, "/api/perf/kill-batch", "perf::kill_batch", {}},
      {Method::Post, "/api/perf/reset-top-query-stats", "perf::reset_top_query_stats", {}},
      {Method::Get, "/api/perf/top-queries", "perf::get_top_queries", with_query(query_string_map())},
      {Method::Get, "/api/oracle/client-status", "oracle::client_status", {}},
      {Method::Post, "/api/ai/generate-sql", "ai::generate_sql", {}},
      {Method::Post, "/api/ai/chat", "ai::chat", {}},
      {Method::Get, "/api/ai/providers", "ai::list_providers", {}},
      {Method::Get, "/api/ws/query", "ws::ws_query", {}},
      {Method::Get, "/api/ws/ai-chat", "ws::ws_ai_chat", {}},
      {Method::Get, "/api/settings", "settings::get_settings", {}},
      {Method::Post, "/api/settings", "settings::save_settings", {}},
      {Method::Get, "/api/settings-public", "settings::get_settings_public", {}},
      {Method::Delete, "/api/settings/ai/all", "settings::delete_all_ai_settings", {}},
      {Method::Delete, "/api/settings/ai/providers/{provider_id}", "settings::delete_ai_provider_settings", {}},
      {Method::Get, "/api/settings/ai", "settings::get_ai_settings", {}},
      {Method::Post, "/api/settings/ai", "settings::save_ai_settings", {}},
      {Method::Delete, "/api/settings/ai", "settings::delete_ai_settings", {}},
      {Method::Get, "/api/settings/ai-public", "settings::get_ai_settings_public", {}},
      {Method::Post, "/api/settings/ai/preferences", "settings::save_ai_preferences", {}},
      {Method::Get, "/api/connections/saved", "settings::list_saved_connections", {}},
      {Method::Post, "/api/connections/saved", "settings::save_saved_connection", {}},
      {Method::Post, "/api/connections/saved/from-session", "settings::save_current_connection", {}},
      {Method::Post, "/api/ai/reload", "settings::reload_ai", {}},
      {Method::Post, "/api/settings/ai/test", "settings::test_ai_settings", {}},
      {Method::Get, "/api/settings/ai/providers/{provider_id}/secrets", "settings::get_ai_provider_secret", {}},
      {Method::Post, "/api/settings/ai/bedrock/models", "settings::list_bedrock_models", {}},
      {Method::Post, "/api/settings/ai/models", "settings::discover_ai_models", {}},
      {Method::Delete, "/api/connections/saved/{id}", "settings::delete_saved_connection", {}},
      {Method::Post, "/api/connections/saved/{id}/connect", "settings::connect_saved_connection", {}},
      {Method::Get, "/api/connections/saved-public", "settings::list_saved_connections_public", {}},
      {Method::Post, "/api/connections/saved-public/{id}/connect", "settings::connect_saved_public", {}},
      {Method::Get, "/api/zevrin-vault", "vault::list", {}},
      {Method::Post, "/api/zevrin-vault", "vault::add", {}},
      {Method::Get, "/api/zevrin-vault-public", "vault::list_public", {}},
      {Method::Post, "/api/zevrin-vault-public", "vault::add_public", {}},
      {Method::Delete, "/api/zevrin-vault/{vault_id}", "vault::remove", {}},
      {Method::Delete, "/api/zevrin-vault-public/{vault_id}", "vault::remove_public", {}},
      {Method::Post, "/api/zevrin-vault/{vault_id}/refresh", "vault::refresh", {}},
      {Method::Post, "/api/zevrin-vault-public/{vault_id}/refresh", "vault::refresh_public", {}},
      {Method::Get, "/api/storage/vault", "storage::get_vault", {}},
      {Method::Post, "/api/storage/vault", "storage::set_vault", {}},
      {Method::Delete, "/api/storage/vault", "storage::clear_vault", {}},
      {Method::Get, "/api/storage/vault/folders", "storage::list_folders", with_query(kListFoldersQuery)},
      {Method::Patch, "/api/storage/vault/record-type", "storage::set_record_type", {}},
      {Method::Post, "/api/storage/sync", "storage::sync", {}},
      {Method::Post, "/api/storage/sync/cancel", "storage::cancel_sync", {}},
      {Method::Get, "/api/storage/sync/progress", "storage::sync_progress", {}},
      {Method::Delete, "/api/storage/local", "storage::delete_local", {}},
      {Method::Get, "/api/lock", "lock::get_lock", {}},
      {Method::Post, "/api/lock", "lock::lock_now", {}},
      {Method::Post, "/api/lock/unlock", "lock::unlock", {}},
      {Method::Post, "/api/reset/factory", "reset::factory_reset", {}},
      {Method::Post, "/api/quit", "reset::quit_app", {}},
      {Method::Get, "/api/debug/log-level", "debug::get_log_level", {}},
      {Method::Post, "/api/debug/log-level", "debug::set_log_level", with_body(json_body<SetLogLevelRequest>("SetLogLevelRequest"))},
      {Method::Post, "/api/debug/open-log-dir", "debug::open_log_dir", {}},
      {Method::Post, "/api/debug/open-url", "debug::open_url", with_body(json_body<OpenUrlRequest>("OpenUrlRequest"))},
      {Method::Get, "/api/scratchpads", "scratchpad::list_scratchpads", {}},
      {Method::Get, "/api/scratchpads/{id}", "scratchpad::get_scratchpad", {}},
      {Method::Put, "/api/scratchpads/{id}", "scratchpad::save_scratchpad", {}},
      {Method::Delete, "/api/scratchpads/{id}", "scratchpad::delete_scratchpad", {}},
      {Method::Get, "/api/state/ui", "state::get_ui_state", {}},
      {Method::Post, "/api/state/ui", "state::save_ui_state", {}},
      {Method::Get, "/api/state/graph/{schema}", "state::get_graph_state", {}},
      {Method::Post, "/api/state/graph/{schema}", "state::save_graph_state", {}},
      {Method::Get, "/api/state/query-editor", "state::get_query_editor", {}},
      {Method::Post, "/api/state/query-editor", "state::save_query_editor", {}},
      {Method::Get, "/api/state/query-tabs", "state::get_query_tabs", {}},
      {Method::Post, "/api/state/query-tabs", "state::save_query_tabs", {}},
      {Method::Post, "/api/mcp/pair", "mcp::pair", with_body(json_body<PairRequest>("PairRequest"))},
      {Method::Post, "/api/mcp/pair/verify", "mcp::verify", with_body(json_body<VerifyRequest>("VerifyRequest"))},
      {Method::Get, "/api/mcp/pair/{pairing_id}", "mcp::poll", {}},
      {Method::Post, "/api/mcp/pair/{pairing_id}/respond", "mcp::respond", with_body(json_body<RespondRequest>("RespondRequest"))},
      {Method::Get, "/api/mcp/pair-requests", "mcp::pending_requests", {}},
      {Method::Get, "/api/mcp/status", "mcp::status", {}},
      {Method::Get, "/api/mcp/settings", "mcp::get_settings", {}},
      {Method::Post, "/api/mcp/settings", "mcp::update_settings", with_body(json_value_body())},
      {Method::Put, "/api/mcp/settings/overrides/{client_id}", "mcp::put_client_override", with_body(json_value_body())},
      {Method::Delete, "/api/mcp/settings/overrides/{client_id}", "mcp::delete_client_override", {}},
      {Method::Get, "/api/mcp/clients", "mcp::list_clients", {}},
      {Method::Get, "/api/mcp/activity", "mcp::activity", with_query(kActivityQuery)},
      {Method::Delete, "/api/mcp/activity", "mcp::clear_activity", {}},
      {Method::Get, "/api/mcp/activity/status", "mcp::activity_status", {}},
      {Method::Get, "/api/mcp/install/config", "mcp::install_config", {}},
      {Method::Post, "/api/mcp/install/mcpb", "mcp::install_mcpb", with_body(json_body<InstallMcpbRequest>("InstallMcpbRequest"))},
      {Method::Get, "/api/mcp/install/claude-code", "mcp::claude_code_status", {}},
      {Method::Post, "/api/mcp/install/claude-code", "mcp::install_claude_code", {}},
      {Method::Post, "/api/mcp/clients/revoke-all", "mcp::revoke_all_clients", {}},
      {Method::Post, "/api/mcp/clients/{client_id}/revoke", "mcp::revoke_client", {}},
      {Method::Get, "/api/mcp/connections", "mcp::tool_list_connections", {}, true},
      {Method::Post, "/api/mcp/connect", "mcp::tool_connect", with_body(json_body<ToolConnectRequest>("ToolConnectRequest")), true},
      {Method::Delete, "/api/mcp/disconnect", "mcp::tool_disconnect", {}, true},
      {Method::Get, "/api/mcp/databases", "mcp::tool_list_databases", {}, true},
      {Method::Post, "/api/mcp/database", "mcp::tool_switch_database", with_body(json_body<ToolSwitchDatabaseRequest>("ToolSwitchDatabaseRequest")), true},
      {Method::Get, "/api/mcp/schemas", "mcp::tool_list_schemas", {}, true},
      {Method::Get, "/api/mcp/tables", "mcp::tool_list_tables", with_query(kToolSchemaParams), true},
      {Method::Get, "/api/mcp/table", "mcp::tool_describe_table", with_query(kToolTableParams), true},
      {Method::Get, "/api/mcp/ddl", "mcp::tool_table_ddl", with_query(kToolTableParams), true},
      {Method::Get, "/api/mcp/graph", "mcp::tool_graph", with_query(kToolGraphParams), true},
      {Method::Post, "/api/mcp/query", "mcp::tool_query", with_body(json_body<ToolQueryRequest>("ToolQueryRequest")), true},
      {Method::Get, "/api/mcp/perf/snapshot", "mcp::tool_perf_snapshot", {}, true},
      {Method::Get, "/api/mcp/perf/processes", "mcp::tool_perf_processes", {}, true},
      {Method::Get, "/api/mcp/perf/top-queries", "mcp::tool_perf_top_queries", with_query(query_string_map()), true},
  };
  return kTable;
}

namespace {

bool spec_runs_to_end(const RouteSpec& spec) {
  if (spec.method == Method::Get || spec.method == Method::Head) return false;
  static constexpr std::string_view kStoredState[] = {"settings::", "state::", "scratchpad::", "storage::", "vault::",
                                                      "lock::",     "reset::", "debug::"};
  for (std::string_view module : kStoredState) {
    if (spec.handler.starts_with(module)) return true;
  }
  if (spec.handler.starts_with("mcp::") && !spec.tool_activity) return true;
  return spec.handler == "connection::disconnect" || spec.handler == "mcp::tool_disconnect" ||
         spec.handler == "query::clear_query_history";
}

struct RunsToEnd {
  PathMatcher matcher;
  std::vector<std::vector<std::pair<Method, bool>>> methods;  // by matcher entry
};

const RunsToEnd& runs_to_end_table() {
  static const RunsToEnd table = [] {
    RunsToEnd built;
    for (const RouteSpec& spec : route_table()) {
      const std::size_t entry = built.matcher.insert(spec.path);
      if (entry == built.methods.size()) built.methods.emplace_back();
      built.methods[entry].emplace_back(spec.method, spec_runs_to_end(spec));
    }
    return built;
  }();
  return table;
}

}  // namespace

bool runs_to_end(Method method, std::string_view path) {
  const bool reads = method == Method::Get || method == Method::Head;
  const RunsToEnd& table = runs_to_end_table();
  const auto match = table.matcher.match(path);
  if (!match) return !reads;
  for (const auto& [registered, runs] : table.methods[match->entry]) {
    if (registered == method) return runs;
  }
  return !reads;
}

}  // namespace zevrindb::server
