/*
 * Builds the table that ties handler names, written as text, to the functions that answer them.
 * The functions differ in their parameter lists, some taking a parsed body or query record as a
 * fourth parameter, and the assignment turns each into the common Handler type. The compiler
 * checks the function on the right but not the text on the left, so a misspelled key still builds
 * and shows only when the name is looked up. A key mostly repeats the function's qualified name,
 * with the exceptions noted below.
 */
#include "routes/handlers.hpp"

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

namespace zevrindb::server::routes {

// The transparent std::less<> lets find take a string_view or a literal without building a
// std::string. Each call fills a new map that belongs to the caller, so changing one result does
// not affect another.
std::map<std::string, Handler, std::less<>> bound_handlers() {
  // Each name may be assigned once: a second assignment to the same key would silently replace the
  // first handler. For lookups use find, because operator[] adds a default-constructed Handler
  // under an unknown name.
  std::map<std::string, Handler, std::less<>> handlers;

  // Settings, saved connections, lock, reset and quit, scratchpads, UI state.
  handlers["settings::get_settings"] = settings::get_settings;
  // A name ending in _public is bound to a function of its own and is no alias, so a change to one
  // of the pair does not reach the other through this table.
  handlers["settings::get_settings_public"] = settings::get_settings_public;
  handlers["settings::save_settings"] = settings::save_settings;
  handlers["settings::list_saved_connections"] = settings::list_saved_connections;
  handlers["settings::list_saved_connections_public"] = settings::list_saved_connections_public;
  handlers["settings::save_saved_connection"] = settings::save_saved_connection;
  handlers["settings::save_current_connection"] = settings::save_current_connection;
  handlers["settings::delete_saved_connection"] = settings::delete_saved_connection;
  // Here the suffix takes the place of "_connection" instead of following it, so the matching
  // plain name is connect_saved_connection.
  handlers["settings::connect_saved_public"] = settings::connect_saved_public;
  handlers["settings::connect_saved_connection"] = settings::connect_saved_connection;
  handlers["settings::get_ai_settings"] = settings::get_ai_settings;
  handlers["settings::get_ai_settings_public"] = settings::get_ai_settings_public;
  handlers["settings::get_ai_provider_secret"] = settings::get_ai_provider_secret;
  handlers["settings::save_ai_settings"] = settings::save_ai_settings;
  handlers["settings::save_ai_preferences"] = settings::save_ai_preferences;
  // The next three names differ by one word. Functions with fitting parameters can be swapped
  // without a compile error, so compare both sides of the line when editing.
  handlers["settings::delete_ai_settings"] = settings::delete_ai_settings;
  handlers["settings::delete_all_ai_settings"] = settings::delete_all_ai_settings;
  handlers["settings::delete_ai_provider_settings"] = settings::delete_ai_provider_settings;
  handlers["settings::test_ai_settings"] = settings::test_ai_settings;
  handlers["settings::discover_ai_models"] = settings::discover_ai_models;
  handlers["settings::list_bedrock_models"] = settings::list_bedrock_models;
  handlers["settings::reload_ai"] = settings::reload_ai;
  handlers["lock::get_lock"] = lock::get_lock;
  handlers["lock::lock_now"] = lock::lock_now;
  handlers["lock::unlock"] = lock::unlock;
  handlers["reset::factory_reset"] = reset::factory_reset;
  // Quitting sits in the reset namespace, next to the factory reset, and has no prefix of its own.
  handlers["reset::quit_app"] = reset::quit_app;
  handlers["scratchpad::list_scratchpads"] = scratchpad::list_scratchpads;
  handlers["scratchpad::get_scratchpad"] = scratchpad::get_scratchpad;
  handlers["scratchpad::save_scratchpad"] = scratchpad::save_scratchpad;
  handlers["scratchpad::delete_scratchpad"] = scratchpad::delete_scratchpad;
  handlers["state::get_ui_state"] = state::get_ui_state;
  handlers["state::save_ui_state"] = state::save_ui_state;
  handlers["state::get_query_tabs"] = state::get_query_tabs;
  handlers["state::save_query_tabs"] = state::save_query_tabs;
  handlers["state::get_query_editor"] = state::get_query_editor;
  handlers["state::save_query_editor"] = state::save_query_editor;
  // The saved state of the graph view is bound under state::, while the graph itself is
  // graph::get_graph further down.
  handlers["state::get_graph_state"] = state::get_graph_state;
  handlers["state::save_graph_state"] = state::save_graph_state;
  // The four vault operations are each bound twice, plain and with _public, so a new one needs an
  // entry for each variant it has.
  handlers["vault::list"] = vault::list;
  handlers["vault::add"] = vault::add;
  handlers["vault::remove"] = vault::remove;
  handlers["vault::refresh"] = vault::refresh;
  handlers["vault::list_public"] = vault::list_public;
  handlers["vault::add_public"] = vault::add_public;
  handlers["vault::remove_public"] = vault::remove_public;
  handlers["vault::refresh_public"] = vault::refresh_public;
  // These vault entries belong to the storage namespace and are separate from the vault:: ones
  // above; the prefix is what tells them apart.
  handlers["storage::get_vault"] = storage::get_vault;
  handlers["storage::set_vault"] = storage::set_vault;
  handlers["storage::clear_vault"] = storage::clear_vault;
  handlers["storage::list_folders"] = storage::list_folders;
  handlers["storage::set_record_type"] = storage::set_record_type;
  handlers["storage::sync"] = storage::sync;
  handlers["storage::cancel_sync"] = storage::cancel_sync;
  handlers["storage::sync_progress"] = storage::sync_progress;
  handlers["storage::delete_local"] = storage::delete_local;

  // Queries and confirmations, row data, schema browsing, metadata and databases.
  handlers["query::execute_query"] = query::execute_query;
  handlers["query::execute_confirmed"] = query::execute_confirmed;
  handlers["query::query_history"] = query::query_history;
  handlers["query::clear_query_history"] = query::clear_query_history;
  handlers["query::broadcast_query"] = query::broadcast_query;
  handlers["data::get_rows"] = data::get_rows;
  handlers["data::insert_row"] = data::insert_row;
  handlers["data::update_row"] = data::update_row;
  handlers["data::delete_row"] = data::delete_row;
  // The namespace is export_ because export is a C++ keyword, but the key keeps the plain word; a
  // lookup of "export_::export_data" finds nothing. The import entry below follows the same
  // pattern.
  handlers["export::export_data"] = export_::export_data;
  handlers["export::export_download"] = export_::export_download;
  handlers["import::import_data"] = import_::import_data;
  // Takes a RawBody as its fourth parameter where export_download takes QueryParams and
  // export_data takes none, so Handler has to accept all of these forms.
  handlers["download::download"] = download::download;
  // The route bound to this name must capture the id, unlike graph::get_graph, which also accepts
  // a path without a capture.
  handlers["download::serve"] = download::serve;
  handlers["schema::list_schemas"] = schema::list_schemas;
  handlers["schema::set_schema"] = schema::set_schema;
  handlers["schema::list_tables"] = schema::list_tables;
  handlers["schema::list_columns"] = schema::list_columns;
  handlers["schema::list_indexes"] = schema::list_indexes;
  handlers["schema::list_constraints"] = schema::list_constraints;
  handlers["schema::list_foreign_keys"] = schema::list_foreign_keys;
  handlers["schema::view_definition"] = schema::view_definition;
  handlers["schema::table_ddl"] = schema::table_ddl;
  handlers["schema::autocomplete"] = schema::autocomplete;
  handlers["graph::get_graph"] = graph::get_graph;
  handlers["metadata::get_metadata"] = metadata::get_metadata;
  handlers["metadata::list_databases"] = metadata::list_databases;
  handlers["metadata::switch_database"] = metadata::switch_database;
  // Typed-in connects and connection tests.
  handlers["connection::connect"] = connection::connect;
  handlers["connection::test_connection"] = connection::test_connection;
  handlers["connection::url_login"] = connection::url_login;
  handlers["connection::create_handoff"] = connection::create_handoff;
  // The browser session: what it is connected to, app sessions, its group, disconnecting; the demo.
  handlers["connection::get_session"] = session::get_session;
  // The keys of this group start with connection:: although the functions live in the session
  // namespace, so search for the key text as well as the function when renaming either.
  handlers["connection::create_app_session"] = session::create_app_session;
  handlers["connection::list_group"] = session::list_group;
  handlers["connection::disconnect"] = session::disconnect;
  handlers["demo::connect_demo"] = demo::connect_demo;
  // Interactive Microsoft sign-in.
  handlers["entra::start"] = entra::start;
  // The sign-in needs all three entries: poll asks for the flow_id that start returned, and
  // callback delivers the code in between.
  handlers["entra::callback"] = entra::callback;
  handlers["entra::poll"] = entra::poll;
  // Health, version and heartbeat; desktop debug helpers and the Oracle client status.
  handlers["health::health"] = health::health;
  handlers["health::version_check"] = health::version_check;
  handlers["heartbeat::heartbeat"] = heartbeat::heartbeat;
  handlers["debug::get_log_level"] = debug::get_log_level;
  handlers["debug::set_log_level"] = debug::set_log_level;
  handlers["debug::open_log_dir"] = debug::open_log_dir;
  handlers["debug::open_url"] = debug::open_url;
  handlers["oracle::client_status"] = oracle::client_status;
  // The monitor: snapshot, processes, kills and the statement-statistics reset.
  handlers["perf::get_snapshot"] = perf::get_snapshot;
  handlers["perf::get_processes"] = perf::get_processes;
  handlers["perf::kill_process"] = perf::kill_process;
  handlers["perf::kill_batch"] = perf::kill_batch;
  handlers["perf::reset_top_query_stats"] = perf::reset_top_query_stats;
  handlers["perf::get_top_queries"] = perf::get_top_queries;
  handlers["perf::get_query_sample"] = perf::get_query_sample;
  // MCP pairing and the sidecar's status.
  handlers["mcp::pair"] = mcp::pair;
  // The mcp:: functions come from several headers under routes/mcp but share one namespace, so the
  // prefix does not tell which header declares a function.
  handlers["mcp::verify"] = mcp::verify;
  // Not the same function as entra::poll: only the prefix keeps the two keys apart, and without it
  // the later assignment would win.
  handlers["mcp::poll"] = mcp::poll;
  handlers["mcp::respond"] = mcp::respond;
  handlers["mcp::pending_requests"] = mcp::pending_requests;
  handlers["mcp::status"] = mcp::status;
  // The perf tools have functions of their own in mcp, so replacing a perf:: entry above leaves
  // them as they are.
  handlers["mcp::tool_perf_snapshot"] = mcp::tool_perf_snapshot;
  handlers["mcp::tool_perf_processes"] = mcp::tool_perf_processes;
  handlers["mcp::tool_perf_top_queries"] = mcp::tool_perf_top_queries;
  // The MCP policy and the paired clients of the settings screen.
  handlers["mcp::get_settings"] = mcp::get_settings;
  // Like get_settings before it, this belongs to the mcp namespace and is unrelated to the
  // settings:: keys at the top.
  handlers["mcp::update_settings"] = mcp::update_settings;
  handlers["mcp::put_client_override"] = mcp::put_client_override;
  handlers["mcp::delete_client_override"] = mcp::delete_client_override;
  handlers["mcp::list_clients"] = mcp::list_clients;
  handlers["mcp::revoke_client"] = mcp::revoke_client;
  handlers["mcp::revoke_all_clients"] = mcp::revoke_all_clients;
  // The MCP activity log, the caller's audit entries, installing the sidecar.
  handlers["mcp::activity"] = mcp::activity;
  handlers["mcp::clear_activity"] = mcp::clear_activity;
  handlers["mcp::activity_status"] = mcp::activity_status;
  // Bound from the audit namespace, though it stands among the mcp entries; the order of the lines
  // has no effect, since the map sorts by key.
  handlers["audit::get_audit"] = audit::get_audit;
  handlers["mcp::install_config"] = mcp::install_config;
  handlers["mcp::install_mcpb"] = mcp::install_mcpb;
  handlers["mcp::claude_code_status"] = mcp::claude_code_status;
  handlers["mcp::install_claude_code"] = mcp::install_claude_code;
  // The sidecar's connection and query tools.
  handlers["mcp::tool_list_connections"] = mcp::tool_list_connections;
  handlers["mcp::tool_connect"] = mcp::tool_connect;
  handlers["mcp::tool_disconnect"] = mcp::tool_disconnect;
  handlers["mcp::tool_list_databases"] = mcp::tool_list_databases;
  // Separate from metadata::switch_database: a change meant for both has to be made in both
  // functions or in code they share.
  handlers["mcp::tool_switch_database"] = mcp::tool_switch_database;
  handlers["mcp::tool_query"] = mcp::tool_query;
  // The sidecar's schema tools and the schema graph.
  handlers["mcp::tool_list_schemas"] = mcp::tool_list_schemas;
  handlers["mcp::tool_list_tables"] = mcp::tool_list_tables;
  handlers["mcp::tool_describe_table"] = mcp::tool_describe_table;
  handlers["mcp::tool_table_ddl"] = mcp::tool_table_ddl;
  // Bound apart from graph::get_graph, with a function of its own in mcp.
  handlers["mcp::tool_graph"] = mcp::tool_graph;
  // The query socket.
  handlers["ws::ws_query"] = ws::ws_query;
  // The AI assistant: plain requests and the chat socket.
  handlers["ai::generate_sql"] = ai::generate_sql;
  handlers["ai::chat"] = ai::chat;
  handlers["ai::list_providers"] = ai::list_providers;
  // The chat socket is found under ws::, while the plain chat request is ai::chat, so the two can
  // be changed independently.
  handlers["ws::ws_ai_chat"] = ws::ws_ai_chat;

  // Returning the local by name moves or elides it, so the filled map is not copied.
  return handlers;
}

}  // namespace zevrindb::server::routes
