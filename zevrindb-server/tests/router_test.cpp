#include "zevrindb/server/router.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <sstream>

#include "support/http_client.hpp"
#include "support/signed_in.hpp"
#include "support/test_server.hpp"

namespace zevrindb::server {
namespace {

using testing::fetch;
using testing::TestServer;

// Every API route, in registration order: method, path, handler. A trailing
// "*" marks a route still answered by the NOT_SUPPORTED placeholder; binding
// a real handler removes its mark.
constexpr std::string_view kRouteTable = R"(
GET /api/health health::health
GET /api/version-check health::version_check
POST /api/connect connection::connect
POST /api/connect/test connection::test_connection
DELETE /api/disconnect connection::disconnect
POST /api/disconnect connection::disconnect
POST /api/heartbeat heartbeat::heartbeat
GET /api/auth/url-login connection::url_login
POST /api/auth/url-login connection::url_login
POST /api/auth/handoff connection::create_handoff
POST /api/auth/entra/start entra::start
POST /api/auth/entra/callback entra::callback
POST /api/auth/entra/poll entra::poll
POST /api/demo/connect demo::connect_demo
GET /api/session connection::get_session
POST /api/session/app connection::create_app_session
GET /api/connections/group connection::list_group
GET /api/schemas schema::list_schemas
PUT /api/schemas/{schema}/use schema::set_schema
GET /api/schemas/{schema}/tables schema::list_tables
GET /api/schemas/{schema}/tables/{table}/columns schema::list_columns
GET /api/schemas/{schema}/tables/{table}/constraints schema::list_constraints
GET /api/schemas/{schema}/tables/{table}/foreign-keys schema::list_foreign_keys
GET /api/schemas/{schema}/tables/{table}/indexes schema::list_indexes
GET /api/schemas/{schema}/tables/{table}/view-definition schema::view_definition
GET /api/schemas/{schema}/tables/{table}/ddl schema::table_ddl
GET /api/autocomplete schema::autocomplete
POST /api/autocomplete schema::autocomplete
POST /api/query query::execute_query
POST /api/query/confirm query::execute_confirmed
POST /api/broadcast-query query::broadcast_query
GET /api/query/history query::query_history
DELETE /api/query/history query::clear_query_history
GET /api/data/{schema}/{table} data::get_rows
POST /api/data/{schema}/{table} data::insert_row
PUT /api/data/{schema}/{table}/update data::update_row
POST /api/data/{schema}/{table}/delete data::delete_row
GET /api/metadata metadata::get_metadata
GET /api/databases metadata::list_databases
POST /api/switch-database metadata::switch_database
GET /api/audit audit::get_audit
POST /api/export export::export_data
GET /api/export/download export::export_download
POST /api/download download::download
GET /api/download/{id} download::serve
GET /api/graph/{schema} graph::get_graph
POST /api/import import::import_data
GET /api/perf/snapshot perf::get_snapshot
GET /api/perf/processes perf::get_processes
GET /api/perf/query-sample perf::get_query_sample
POST /api/perf/kill perf::kill_process
POST /api/perf/kill-batch perf::kill_batch
POST /api/perf/reset-top-query-stats perf::reset_top_query_stats
GET /api/perf/top-queries perf::get_top_queries
GET /api/oracle/client-status oracle::client_status
POST /api/ai/generate-sql ai::generate_sql
POST /api/ai/chat ai::chat
GET /api/ai/providers ai::list_providers
GET /api/ws/query ws::ws_query
GET /api/ws/ai-chat ws::ws_ai_chat
GET /api/settings settings::get_settings
POST /api/settings settings::save_settings
GET /api/settings-public settings::get_settings_public
DELETE /api/settings/ai/all settings::delete_all_ai_settings
DELETE /api/settings/ai/providers/{provider_id} settings::delete_ai_provider_settings
GET /api/settings/ai settings::get_ai_settings
POST /api/settings/ai settings::save_ai_settings
DELETE /api/settings/ai settings::delete_ai_settings
GET /api/settings/ai-public settings::get_ai_settings_public
POST /api/settings/ai/preferences settings::save_ai_preferences
GET /api/connections/saved settings::list_saved_connections
POST /api/connections/saved settings::save_saved_connection
POST /api/connections/saved/from-session settings::save_current_connection
POST /api/ai/reload settings::reload_ai
POST /api/settings/ai/test settings::test_ai_settings
GET /api/settings/ai/providers/{provider_id}/secrets settings::get_ai_provider_secret
POST /api/settings/ai/bedrock/models settings::list_bedrock_models
POST /api/settings/ai/models settings::discover_ai_models
DELETE /api/connections/saved/{id} settings::delete_saved_connection
POST /api/connections/saved/{id}/connect settings::connect_saved_connection
GET /api/connections/saved-public settings::list_saved_connections_public
POST /api/connections/saved-public/{id}/connect settings::connect_saved_public
GET /api/zevrin-vault vault::list
POST /api/zevrin-vault vault::add
GET /api/zevrin-vault-public vault::list_public
POST /api/zevrin-vault-public vault::add_public
DELETE /api/zevrin-vault/{vault_id} vault::remove
DELETE /api/zevrin-vault-public/{vault_id} vault::remove_public
POST /api/zevrin-vault/{vault_id}/refresh vault::refresh
POST /api/zevrin-vault-public/{vault_id}/refresh vault::refresh_public
GET /api/storage/vault storage::get_vault
POST /api/storage/vault storage::set_vault
DELETE /api/storage/vault storage::clear_vault
GET /api/storage/vault/folders storage::list_folders
PATCH /api/storage/vault/record-type storage::set_record_type
POST /api/storage/sync storage::sync
POST /api/storage/sync/cancel storage::cancel_sync
GET /api/storage/sync/progress storage::sync_progress
DELETE /api/storage/local storage::delete_local
GET /api/lock lock::get_lock
POST /api/lock lock::lock_now
POST /api/lock/unlock lock::unlock
POST /api/reset/factory reset::factory_reset
POST /api/quit reset::quit_app
GET /api/debug/log-level debug::get_log_level
POST /api/debug/log-level debug::set_log_level
POST /api/debug/open-log-dir debug::open_log_dir
POST /api/debug/open-url debug::open_url
GET /api/scratchpads scratchpad::list_scratchpads
GET /api/scratchpads/{id} scratchpad::get_scratchpad
PUT /api/scratchpads/{id} scratchpad::save_scratchpad
DELETE /api/scratchpads/{id} scratchpad::delete_scratchpad
GET /api/state/ui state::get_ui_state
POST /api/state/ui state::save_ui_state
GET /api/state/graph/{schema} state::get_graph_state
POST /api/state/graph/{schema} state::save_graph_state
GET /api/state/query-editor state::get_query_editor
POST /api/state/query-editor state::save_query_editor
GET /api/state/query-tabs state::get_query_tabs
POST /api/state/query-tabs state::save_query_tabs
POST /api/mcp/pair mcp::pair
POST /api/mcp/pair/verify mcp::verify
GET /api/mcp/pair/{pairing_id} mcp::poll
POST /api/mcp/pair/{pairing_id}/respond mcp::respond
GET /api/mcp/pair-requests mcp::pending_requests
GET /api/mcp/status mcp::status
GET /api/mcp/settings mcp::get_settings
POST /api/mcp/settings mcp::update_settings
PUT /api/mcp/settings/overrides/{client_id} mcp::put_client_override
DELETE /api/mcp/settings/overrides/{client_id} mcp::delete_client_override
GET /api/mcp/clients mcp::list_clients
GET /api/mcp/activity mcp::activity
DELETE /api/mcp/activity mcp::clear_activity
GET /api/mcp/activity/status mcp::activity_status
GET /api/mcp/install/config mcp::install_config
POST /api/mcp/install/mcpb mcp::install_mcpb
GET /api/mcp/install/claude-code mcp::claude_code_status
POST /api/mcp/install/claude-code mcp::install_claude_code
POST /api/mcp/clients/revoke-all mcp::revoke_all_clients
POST /api/mcp/clients/{client_id}/revoke mcp::revoke_client
GET /api/mcp/connections mcp::tool_list_connections
POST /api/mcp/connect mcp::tool_connect
DELETE /api/mcp/disconnect mcp::tool_disconnect
GET /api/mcp/databases mcp::tool_list_databases
POST /api/mcp/database mcp::tool_switch_database
GET /api/mcp/schemas mcp::tool_list_schemas
GET /api/mcp/tables mcp::tool_list_tables
GET /api/mcp/table mcp::tool_describe_table
GET /api/mcp/ddl mcp::tool_table_ddl
GET /api/mcp/graph mcp::tool_graph
POST /api/mcp/query mcp::tool_query
GET /api/mcp/perf/snapshot mcp::tool_perf_snapshot
GET /api/mcp/perf/processes mcp::tool_perf_processes
GET /api/mcp/perf/top-queries mcp::tool_perf_top_queries
)";

struct ExpectedRoute {
  std::string method;
  std::string path;
  std::string handler;
  bool placeholder;
};

std::vector<ExpectedRoute> expected_routes() {
  std::vector<ExpectedRoute> out;
  std::istringstream lines{std::string(kRouteTable)};
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty()) continue;
    std::istringstream words(line);
    ExpectedRoute route;
    std::string mark;
    words >> route.method >> route.path >> route.handler >> mark;
    route.placeholder = mark == "*";
    out.push_back(route);
  }
  return out;
}

// Clears the variables that build_router reads, for the life of a test.
class RouterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("ZEVRINDB_CORS_ORIGIN");
    unsetenv("ZEVRINDB_ALLOWED_HOSTS");
  }
};

TEST_F(RouterTest, RegisteredRoutesAreTheTableInOrder) {
  const auto router = build_router(testing::desktop_state());
  const auto registered = router->routes();
  const auto expected = expected_routes();
  ASSERT_EQ(expected.size(), 154u);
  ASSERT_EQ(registered.size(), expected.size());
  std::set<std::pair<std::string, std::string>> distinct;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].method + " " + expected[i].path);
    EXPECT_EQ(method_name(registered[i].method), expected[i].method);
    EXPECT_EQ(registered[i].path, expected[i].path);
    EXPECT_EQ(registered[i].handler, expected[i].handler);
    EXPECT_EQ(registered[i].placeholder, expected[i].placeholder);
    distinct.emplace(expected[i].method, expected[i].path);
  }
  EXPECT_EQ(distinct.size(), expected.size());
}

struct RequestCase {
  std::string method;
  std::string target;
  unsigned status;
  std::optional<std::string> allow;
  std::optional<std::string> body;
};

TEST_F(RouterTest, RequestTableOverSockets) {
  TestServer server(build_router(testing::signed_in_desktop_state()));
  const std::vector<RequestCase> cases = {
      {"PUT", "/api/health", 405, "GET,HEAD", ""},
      {"POST", "/index.html", 405, "GET,HEAD", ""},
      {"DELETE", "/no/such/page", 405, "GET,HEAD", ""},
      {"GET", "/api/mcp/pair/verify", 405, "POST", ""},
      {"PUT", "/api/disconnect", 405, "DELETE,POST", ""},
      {"PUT", "/api/settings", 405, "GET,HEAD,POST", ""},
      {"PATCH", "/api/scratchpads/7", 405, "GET,HEAD,PUT,DELETE", ""},
      // The literal segment wins; the capture route of the same shape is never tried.
      {"DELETE", "/api/connections/saved/from-session", 405, "POST", ""},
      {"GET", "/api/health/", 404, std::nullopt, "Not found"},
      {"GET", "/api/nope", 404, std::nullopt, "Not found"},
      {"GET", "/api/audit", 200, std::nullopt, R"({"data":{"entries":[],"count":0}})"},
      // A literal that leads nowhere gives way to the capture beside it.
      {"POST", "/api/connections/saved/from-session/connect", 500, std::nullopt,
       R"({"error":{"code":"INTERNAL_ERROR","message":"Internal error","status":500}})"},
      {"DELETE", "/api/settings/ai/providers/caf%C3%A9", 500, std::nullopt,
       R"({"error":{"code":"INTERNAL_ERROR","message":"Internal error","status":500}})"},
      {"GET", "/api/schemas/%FF/tables", 400, std::nullopt,
       "Invalid URL: path parameter `schema` is not valid UTF-8 after percent-decoding"},
      {"GET", "/api/schemas/x/tables/%C3/columns", 400, std::nullopt,
       "Invalid URL: path parameter `table` is not valid UTF-8 after percent-decoding"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    const auto response = fetch(server.port(), c.method, c.target, testing::signed_in_headers());
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(response.header("allow"), c.allow);
    if (c.body) {
      EXPECT_EQ(response.body, *c.body);
    }
    if (c.status == 501) {
      EXPECT_EQ(response.header("content-type"), "application/json");
    }
  }
}

TEST_F(RouterTest, HeadAnswersLikeGetWithoutBody) {
  TestServer server(build_router(testing::desktop_state()));
  for (std::string_view target : {"/api/health", "/", "/index.html", "/api/nope"}) {
    SCOPED_TRACE(target);
    testing::HttpClient client(server.port());
    const auto get = client.request("GET", target);
    const auto head = client.request("HEAD", target);
    EXPECT_EQ(head.status, get.status);
    EXPECT_TRUE(head.body.empty());
    EXPECT_EQ(head.header("content-length"), std::to_string(get.body.size()));
    EXPECT_EQ(head.header("content-type"), get.header("content-type"));
    EXPECT_EQ(head.header("cache-control"), get.header("cache-control"));
    // The connection stays usable after a bodiless answer.
    EXPECT_EQ(client.request("GET", target).body, get.body);
  }
}

TEST_F(RouterTest, BoundAndExtraRoutesPassEveryLayer) {
  RouterOptions options;
  std::vector<std::string> seen;
  options.handlers["schema::list_columns"] = [&](const AppState& state, Request& request,
                                                 RouteInput& input) -> boost::asio::awaitable<Response> {
    seen = input.captures;
    seen.push_back(state.instance_id);
    seen.push_back(std::string(request.matched_route));
    co_return Response::text(200, "columns");
  };
  options.handlers["schema::list_tables"] = [](const AppState&, Request&,
                                               RouteInput&) -> boost::asio::awaitable<Response> {
    throw std::runtime_error("driver exploded");
    co_return Response::empty(200);
  };
  options.extra_routes.push_back({Method::Post, "/api/desktop/bridge/{command}",
                                  [](const AppState&, Request&, RouteInput& input) -> boost::asio::awaitable<Response> {
                                    co_return Response::text(200, "bridge " + input.captures.at(0));
                                  }});
  const auto router = build_router(testing::signed_in_desktop_state(), std::move(options));
  EXPECT_FALSE(router->routes()[20].placeholder);
  TestServer server(router);

  const auto columns =
      fetch(server.port(), "GET", "/api/schemas/my%20schema/tables/t%2Fx/columns", testing::signed_in_headers());
  EXPECT_EQ(columns.body, "columns");
  EXPECT_EQ(seen, (std::vector<std::string>{"my schema", "t/x", testing::desktop_state().instance_id,
                                            "/api/schemas/{schema}/tables/{table}/columns"}));
  EXPECT_EQ(columns.header("x-frame-options"), "DENY");

  const auto failed = fetch(server.port(), "GET", "/api/schemas/public/tables", testing::signed_in_headers());
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.body, R"({"error":{"code":"INTERNAL_ERROR","message":"Internal error","status":500}})");

  const auto bridge = fetch(server.port(), "POST", "/api/desktop/bridge/mint", testing::signed_in_headers());
  EXPECT_EQ(bridge.body, "bridge mint");
  EXPECT_EQ(bridge.header("x-content-type-options"), "nosniff");
  EXPECT_EQ(fetch(server.port(), "GET", "/api/desktop/bridge/mint", testing::signed_in_headers()).header("allow"),
            "POST");
}

}  // namespace
}  // namespace zevrindb::server
