#include "lib/route_table.hpp"

#include <utility>

#include "lib/path_matcher.hpp"
#include "lib/query_record.hpp"
#include "lib/route_inputs.hpp"
#include "routes/ai.hpp"
#include "routes/audit.hpp"
#include "routes/connection.hpp"
#include "routes/debug.hpp"
#include "routes/demo.hpp"
#include "routes/download.hpp"
#include "routes/entra.hpp"
#include "routes/export.hpp"
#include "routes/graph.hpp"
#include "routes/health.hpp"
#include "routes/heartbeat.hpp"
#include "routes/import.hpp"
#include "routes/lock.hpp"
#include "routes/mcp/activity.hpp"
#include "routes/mcp/claude_code.hpp"
#include "routes/mcp/clients.hpp"
#include "routes/mcp/install.hpp"
#include "routes/mcp/pairing.hpp"
#include "routes/mcp/perf_tools.hpp"
#include "routes/mcp/settings.hpp"
#include "routes/mcp/status.hpp"
#include "routes/mcp/tool_connections.hpp"
#include "routes/mcp/tool_graph.hpp"
#include "routes/mcp/tool_query.hpp"
#include "routes/mcp/tool_schema.hpp"
#include "routes/oracle.hpp"
#include "routes/perf.hpp"
#include "routes/data.hpp"
#include "routes/metadata.hpp"
#include "routes/query.hpp"
#include "routes/reset.hpp"
#include "routes/schema.hpp"
#include "routes/scratchpad.hpp"
#include "routes/session.hpp"
#include "routes/settings.hpp"
#include "routes/state.hpp"
#include "routes/storage.hpp"
#include "routes/vault.hpp"
#include "routes/ws/ai_chat.hpp"
#include "routes/ws/query_socket.hpp"

namespace zevrindb::server {

using namespace routes;  // NOLINT: the table names the handlers and records of every route module

// The query readers of the route records; argument-dependent lookup finds
// them through `QueryOf`, so they live in this namespace, not a nameless one.

static std::expected<AuditQuery, std::string> read_query(QueryOf<AuditQuery>, std::optional<std::string_view> query) {
  static const std::vector<QueryField<AuditQuery>> kFields = {query_optional("limit", &AuditQuery::limit)};
  return read_query_record<AuditQuery>(query, kFields);
}

static std::expected<ExportRequest, std::string> read_query(QueryOf<ExportRequest>,
                                                            std::optional<std::string_view> query) {
  static const std::vector<QueryField<ExportRequest>> kFields = {
      query_required("schema", &ExportRequest::schema), query_required("table", &ExportRequest::table),
      query_required("format", &ExportRequest::format), query_optional("max_rows", &ExportRequest::max_rows)};
  return read_query_record<ExportRequest>(query, kFields);
}

static std::expected<GraphParams, std::string> read_query(QueryOf<GraphParams>, std::optional<std::string_view> query) {
  static const std::vector<QueryField<GraphParams>> kFields = {query_optional("limit", &GraphParams::limit)};
  return read_query_record<GraphParams>(query, kFields);
}

static std::expected<ListFoldersQuery, std::string> read_query(QueryOf<ListFoldersQuery>,
                                                               std::optional<std::string_view> query) {
  static const std::vector<QueryField<ListFoldersQuery>> kFields = {
      query_required("vault_id", &ListFoldersQuery::vault_id)};
  return read_query_record<ListFoldersQuery>(query, kFields);
}

static std::expected<ActivityQuery, std::string> read_query(QueryOf<ActivityQuery>,
                                                            std::optional<std::string_view> query) {
  static const std::vector<QueryField<ActivityQuery>> kFields = {query_optional("limit", &ActivityQuery::limit)};
  return read_query_record<ActivityQuery>(query, kFields);
}

static std::expected<ToolSchemaParams, std::string> read_query(QueryOf<ToolSchemaParams>,
                                                               std::optional<std::string_view> query) {
  static const std::vector<QueryField<ToolSchemaParams>> kFields = {
      query_required("schema", &ToolSchemaParams::schema)};
  return read_query_record<ToolSchemaParams>(query, kFields);
}

static std::expected<ToolTableParams, std::string> read_query(QueryOf<ToolTableParams>,
                                                              std::optional<std::string_view> query) {
  static const std::vector<QueryField<ToolTableParams>> kFields = {query_required("schema", &ToolTableParams::schema),
                                                                   query_required("table", &ToolTableParams::table)};
  return read_query_record<ToolTableParams>(query, kFields);
}

static std::expected<ToolGraphParams, std::string> read_query(QueryOf<ToolGraphParams>,
                                                              std::optional<std::string_view> query) {
  static const std::vector<QueryField<ToolGraphParams>> kFields = {query_required("schema", &ToolGraphParams::schema),
                                                                   query_optional("limit", &ToolGraphParams::limit)};
  return read_query_record<ToolGraphParams>(query, kFields);
}

const std::vector<RouteSpec>& route_table() {
  static const std::vector<RouteSpec> kTable = {
      route<&health::health>(Method::Get, "/api/health", Access::Open),
      route<&health::version_check>(Method::Get, "/api/version-check", Access::Public),
      route<&connection::connect>(Method::Post, "/api/connect", Access::Public),
      route<&connection::test_connection>(Method::Post, "/api/connect/test", Access::Public),
      route<&session::disconnect>(Method::Delete, "/api/disconnect", Access::Session, kRunsToEnd),
      route<&session::disconnect>(Method::Post, "/api/disconnect", Access::Session, kRunsToEnd),
      route<&heartbeat::heartbeat>(Method::Post, "/api/heartbeat", Access::SessionWhileLocked),
      route<&connection::url_login>(Method::Get, "/api/auth/url-login", Access::Public),
      route<&connection::url_login>(Method::Post, "/api/auth/url-login", Access::Public),
      route<&connection::create_handoff>(Method::Post, "/api/auth/handoff", Access::Public),
      route<&entra::start>(Method::Post, "/api/auth/entra/start", Access::Public),
      route<&entra::callback>(Method::Post, "/api/auth/entra/callback", Access::Open),
      route<&entra::poll>(Method::Post, "/api/auth/entra/poll", Access::Public),
      route<&demo::connect_demo>(Method::Post, "/api/demo/connect", Access::Public),
      route<&session::get_session>(Method::Get, "/api/session", Access::Public),
      route<&session::create_app_session>(Method::Post, "/api/session/app", Access::Public),
      route<&session::list_group>(Method::Get, "/api/connections/group", Access::Session),
      route<&schema::list_schemas>(Method::Get, "/api/schemas", Access::Session),
      route<&schema::set_schema>(Method::Put, "/api/schemas/{schema}/use", Access::Session),
      route<&schema::list_tables>(Method::Get, "/api/schemas/{schema}/tables", Access::Session),
      route<&schema::list_columns>(Method::Get, "/api/schemas/{schema}/tables/{table}/columns", Access::Session),
      route<&schema::list_constraints>(Method::Get, "/api/schemas/{schema}/tables/{table}/constraints",
                                       Access::Session),
      route<&schema::list_foreign_keys>(Method::Get, "/api/schemas/{schema}/tables/{table}/foreign-keys",
                                        Access::Session),
      route<&schema::list_indexes>(Method::Get, "/api/schemas/{schema}/tables/{table}/indexes", Access::Session),
      route<&schema::view_definition>(Method::Get, "/api/schemas/{schema}/tables/{table}/view-definition",
                                      Access::Session),
      route<&schema::table_ddl>(Method::Get, "/api/schemas/{schema}/tables/{table}/ddl", Access::Session),
      route<&schema::autocomplete>(Method::Get, "/api/autocomplete", Access::Session),
      route<&schema::autocomplete>(Method::Post, "/api/autocomplete", Access::Session),
      route<&query::execute_query>(Method::Post, "/api/query", Access::Session),
      route<&query::execute_confirmed>(Method::Post, "/api/query/confirm", Access::Session),
      route<&query::broadcast_query>(Method::Post, "/api/broadcast-query", Access::Session),
      route<&query::query_history>(Method::Get, "/api/query/history", Access::Session),
      route<&query::clear_query_history>(Method::Delete, "/api/query/history", Access::Session, kRunsToEnd),
      route<&data::get_rows>(Method::Get, "/api/data/{schema}/{table}", Access::Session),
      route<&data::insert_row>(Method::Post, "/api/data/{schema}/{table}", Access::Session),
      route<&data::update_row>(Method::Put, "/api/data/{schema}/{table}/update", Access::Session),
      route<&data::delete_row>(Method::Post, "/api/data/{schema}/{table}/delete", Access::Session),
      route<&metadata::get_metadata>(Method::Get, "/api/metadata", Access::Session),
      route<&metadata::list_databases>(Method::Get, "/api/databases", Access::Session),
      route<&metadata::switch_database>(Method::Post, "/api/switch-database", Access::Session),
      route<&audit::get_audit>(Method::Get, "/api/audit", Access::Session),
      route<&export_::export_data>(Method::Post, "/api/export", Access::Session),
      route<&export_::export_download>(Method::Get, "/api/export/download", Access::Session),
      route<&download::download>(Method::Post, "/api/download", Access::Session),
      route<&download::serve>(Method::Get, "/api/download/{id}", Access::Session),
      route<&graph::get_graph>(Method::Get, "/api/graph/{schema}", Access::Session),
      route<&import_::import_data>(Method::Post, "/api/import", Access::Session),
      route<&perf::get_snapshot>(Method::Get, "/api/perf/snapshot", Access::Session),
      route<&perf::get_processes>(Method::Get, "/api/perf/processes", Access::Session),
      route<&perf::get_query_sample>(Method::Get, "/api/perf/query-sample", Access::Session),
      route<&perf::kill_process>(Method::Post, "/api/perf/kill", Access::Session),
      route<&perf::kill_batch>(Method::Post, "/api/perf/kill-batch", Access::Session),
      route<&perf::reset_top_query_stats>(Method::Post, "/api/perf/reset-top-query-stats", Access::Session),
      route<&perf::get_top_queries>(Method::Get, "/api/perf/top-queries", Access::Session),
      route<&oracle::client_status>(Method::Get, "/api/oracle/client-status", Access::Public),
      route<&ai::generate_sql>(Method::Post, "/api/ai/generate-sql", Access::Session),
      route<&ai::chat>(Method::Post, "/api/ai/chat", Access::Session),
      route<&ai::list_providers>(Method::Get, "/api/ai/providers", Access::Session),
      route<&ws::ws_query>(Method::Get, "/api/ws/query", Access::Session),
      route<&ws::ws_ai_chat>(Method::Get, "/api/ws/ai-chat", Access::Session),
      route<&settings::get_settings>(Method::Get, "/api/settings", Access::Session),
      route<&settings::save_settings>(Method::Post, "/api/settings", Access::Session, kRunsToEnd),
      route<&settings::get_settings_public>(Method::Get, "/api/settings-public", Access::Public),
      route<&settings::delete_all_ai_settings>(Method::Delete, "/api/settings/ai/all", Access::AiConfig, kRunsToEnd),
      route<&settings::delete_ai_provider_settings>(Method::Delete, "/api/settings/ai/providers/{provider_id}",
                                                    Access::AiConfig, kRunsToEnd),
      route<&settings::get_ai_settings>(Method::Get, "/api/settings/ai", Access::Session),
      route<&settings::save_ai_settings>(Method::Post, "/api/settings/ai", Access::AiConfig, kRunsToEnd),
      route<&settings::delete_ai_settings>(Method::Delete, "/api/settings/ai", Access::AiConfig, kRunsToEnd),
      route<&settings::get_ai_settings_public>(Method::Get, "/api/settings/ai-public", Access::Public),
      route<&settings::save_ai_preferences>(Method::Post, "/api/settings/ai/preferences", Access::AiConfig, kRunsToEnd),
      route<&settings::list_saved_connections>(Method::Get, "/api/connections/saved", Access::Session),
      route<&settings::save_saved_connection>(Method::Post, "/api/connections/saved", Access::Session, kRunsToEnd),
      route<&settings::save_current_connection>(Method::Post, "/api/connections/saved/from-session", Access::Session,
                                                kRunsToEnd),
      route<&settings::reload_ai>(Method::Post, "/api/ai/reload", Access::AiConfig, kRunsToEnd),
      route<&settings::test_ai_settings>(Method::Post, "/api/settings/ai/test", Access::AiConfig, kRunsToEnd),
      route<&settings::get_ai_provider_secret>(Method::Get, "/api/settings/ai/providers/{provider_id}/secrets",
                                               Access::AiConfig),
      route<&settings::list_bedrock_models>(Method::Post, "/api/settings/ai/bedrock/models", Access::AiConfig,
                                            kRunsToEnd),
      route<&settings::discover_ai_models>(Method::Post, "/api/settings/ai/models", Access::AiConfig, kRunsToEnd),
      route<&settings::delete_saved_connection>(Method::Delete, "/api/connections/saved/{id}", Access::Session,
                                                kRunsToEnd),
      route<&settings::connect_saved_connection>(Method::Post, "/api/connections/saved/{id}/connect",
                                                 Access::UiApproval, kRunsToEnd),
      route<&settings::list_saved_connections_public>(Method::Get, "/api/connections/saved-public", Access::Public),
      route<&settings::connect_saved_public>(Method::Post, "/api/connections/saved-public/{id}/connect", Access::Public,
                                             kRunsToEnd),
      route<&vault::list>(Method::Get, "/api/zevrin-vault", Access::Session),
      route<&vault::add>(Method::Post, "/api/zevrin-vault", Access::UiApproval, kRunsToEnd),
      route<&vault::list_public>(Method::Get, "/api/zevrin-vault-public", Access::Public),
      route<&vault::add_public>(Method::Post, "/api/zevrin-vault-public", Access::Public, kRunsToEnd),
      route<&vault::remove>(Method::Delete, "/api/zevrin-vault/{vault_id}", Access::UiApproval, kRunsToEnd),
      route<&vault::remove_public>(Method::Delete, "/api/zevrin-vault-public/{vault_id}", Access::Public, kRunsToEnd),
      route<&vault::refresh>(Method::Post, "/api/zevrin-vault/{vault_id}/refresh", Access::UiApproval, kRunsToEnd),
      route<&vault::refresh_public>(Method::Post, "/api/zevrin-vault-public/{vault_id}/refresh", Access::Public,
                                    kRunsToEnd),
      route<&storage::get_vault>(Method::Get, "/api/storage/vault", Access::Public),
      route<&storage::set_vault>(Method::Post, "/api/storage/vault", Access::Public, kRunsToEnd),
      route<&storage::clear_vault>(Method::Delete, "/api/storage/vault", Access::Public, kRunsToEnd),
      route<&storage::list_folders>(Method::Get, "/api/storage/vault/folders", Access::Public),
      route<&storage::set_record_type>(Method::Patch, "/api/storage/vault/record-type", Access::Public, kRunsToEnd),
      route<&storage::sync>(Method::Post, "/api/storage/sync", Access::Public, kRunsToEnd),
      route<&storage::cancel_sync>(Method::Post, "/api/storage/sync/cancel", Access::Session, kRunsToEnd),
      route<&storage::sync_progress>(Method::Get, "/api/storage/sync/progress", Access::Public),
      route<&storage::delete_local>(Method::Delete, "/api/storage/local", Access::Public, kRunsToEnd),
      route<&lock::get_lock>(Method::Get, "/api/lock", Access::Public),
      route<&lock::lock_now>(Method::Post, "/api/lock", Access::Public, kRunsToEnd),
      route<&lock::unlock>(Method::Post, "/api/lock/unlock", Access::Public, kRunsToEnd),
      route<&reset::factory_reset>(Method::Post, "/api/reset/factory", Access::Public, kRunsToEnd),
      route<&reset::quit_app>(Method::Post, "/api/quit", Access::Public, kRunsToEnd),
      route<&debug::get_log_level>(Method::Get, "/api/debug/log-level", Access::Session),
      route<&debug::set_log_level>(Method::Post, "/api/debug/log-level", Access::UiApproval, kRunsToEnd),
      route<&debug::open_log_dir>(Method::Post, "/api/debug/open-log-dir", Access::UiApproval, kRunsToEnd),
      route<&debug::open_url>(Method::Post, "/api/debug/open-url", Access::Public, kRunsToEnd),
      route<&scratchpad::list_scratchpads>(Method::Get, "/api/scratchpads", Access::Session),
      route<&scratchpad::get_scratchpad>(Method::Get, "/api/scratchpads/{id}", Access::Session),
      route<&scratchpad::save_scratchpad>(Method::Put, "/api/scratchpads/{id}", Access::Session, kRunsToEnd),
      route<&scratchpad::delete_scratchpad>(Method::Delete, "/api/scratchpads/{id}", Access::Session, kRunsToEnd),
      route<&state::get_ui_state>(Method::Get, "/api/state/ui", Access::Session),
      route<&state::save_ui_state>(Method::Post, "/api/state/ui", Access::Session, kRunsToEnd),
      route<&state::get_graph_state>(Method::Get, "/api/state/graph/{schema}", Access::Session),
      route<&state::save_graph_state>(Method::Post, "/api/state/graph/{schema}", Access::Session, kRunsToEnd),
      route<&state::get_query_editor>(Method::Get, "/api/state/query-editor", Access::Session),
      route<&state::save_query_editor>(Method::Post, "/api/state/query-editor", Access::Session, kRunsToEnd),
      route<&state::get_query_tabs>(Method::Get, "/api/state/query-tabs", Access::Session),
      route<&state::save_query_tabs>(Method::Post, "/api/state/query-tabs", Access::Session, kRunsToEnd),
      route<&mcp::pair>(Method::Post, "/api/mcp/pair", Access::Open, kRunsToEnd),
      route<&mcp::verify>(Method::Post, "/api/mcp/pair/verify", Access::Open, kRunsToEnd),
      route<&mcp::poll>(Method::Get, "/api/mcp/pair/{pairing_id}", Access::Open),
      route<&mcp::respond>(Method::Post, "/api/mcp/pair/{pairing_id}/respond", Access::Mcp, kRunsToEnd),
      route<&mcp::pending_requests>(Method::Get, "/api/mcp/pair-requests", Access::Mcp),
      route<&mcp::status>(Method::Get, "/api/mcp/status", Access::Open),
      route<&mcp::get_settings>(Method::Get, "/api/mcp/settings", Access::Session),
      route<&mcp::update_settings>(Method::Post, "/api/mcp/settings", Access::Mcp, kRunsToEnd),
      route<&mcp::put_client_override>(Method::Put, "/api/mcp/settings/overrides/{client_id}", Access::Mcp, kRunsToEnd),
      route<&mcp::delete_client_override>(Method::Delete, "/api/mcp/settings/overrides/{client_id}", Access::Mcp,
                                          kRunsToEnd),
      route<&mcp::list_clients>(Method::Get, "/api/mcp/clients", Access::Session),
      route<&mcp::activity>(Method::Get, "/api/mcp/activity", Access::Session),
      route<&mcp::clear_activity>(Method::Delete, "/api/mcp/activity", Access::Mcp, kRunsToEnd),
      route<&mcp::activity_status>(Method::Get, "/api/mcp/activity/status", Access::Session),
      route<&mcp::install_config>(Method::Get, "/api/mcp/install/config", Access::Session),
      route<&mcp::install_mcpb>(Method::Post, "/api/mcp/install/mcpb", Access::Session, kRunsToEnd),
      route<&mcp::claude_code_status>(Method::Get, "/api/mcp/install/claude-code", Access::Session),
      route<&mcp::install_claude_code>(Method::Post, "/api/mcp/install/claude-code", Access::Session, kRunsToEnd),
      route<&mcp::revoke_all_clients>(Method::Post, "/api/mcp/clients/revoke-all", Access::Session, kRunsToEnd),
      route<&mcp::revoke_client>(Method::Post, "/api/mcp/clients/{client_id}/revoke", Access::Session, kRunsToEnd),
      route<&mcp::tool_list_connections>(Method::Get, "/api/mcp/connections", Access::Open, kToolActivity),
      route<&mcp::tool_connect>(Method::Post, "/api/mcp/connect", Access::Open, kToolActivity),
      route<&mcp::tool_disconnect>(Method::Delete, "/api/mcp/disconnect", Access::Open, kToolActivity | kRunsToEnd),
      route<&mcp::tool_list_databases>(Method::Get, "/api/mcp/databases", Access::Open, kToolActivity),
      route<&mcp::tool_switch_database>(Method::Post, "/api/mcp/database", Access::Open, kToolActivity),
      route<&mcp::tool_list_schemas>(Method::Get, "/api/mcp/schemas", Access::Open, kToolActivity),
      route<&mcp::tool_list_tables>(Method::Get, "/api/mcp/tables", Access::Open, kToolActivity),
      route<&mcp::tool_describe_table>(Method::Get, "/api/mcp/table", Access::Open, kToolActivity),
      route<&mcp::tool_table_ddl>(Method::Get, "/api/mcp/ddl", Access::Open, kToolActivity),
      route<&mcp::tool_graph>(Method::Get, "/api/mcp/graph", Access::Open, kToolActivity),
      route<&mcp::tool_query>(Method::Post, "/api/mcp/query", Access::Open, kToolActivity),
      route<&mcp::tool_perf_snapshot>(Method::Get, "/api/mcp/perf/snapshot", Access::Open, kToolActivity),
      route<&mcp::tool_perf_processes>(Method::Get, "/api/mcp/perf/processes", Access::Open, kToolActivity),
      route<&mcp::tool_perf_top_queries>(Method::Get, "/api/mcp/perf/top-queries", Access::Open, kToolActivity),
  };
  return kTable;
}

namespace {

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
      built.methods[entry].emplace_back(spec.method, spec.runs_to_end);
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
