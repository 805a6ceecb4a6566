/*
 * Lets a paired client manage its database session. Each handler passes the tool guard first and
 * from then on works with the client id the guard returned, not with an id from the request.
 * Listing connections, connecting and disconnecting ask the session service directly by that id.
 * Listing and switching databases need a live session, so they hand a callable to
 * on_client_session, which supplies the token.
 */
#include "routes/mcp/tool_connections.hpp"

#include <string>
#include <utility>
#include <vector>

#include "routes/answers.hpp"
#include "routes/mcp/guard.hpp"
#include "routes/mcp/tool_session.hpp"
#include "routes/mcp_records.hpp"
#include "routes/one_member.hpp"
#include "zevrindb/core/json/writer.hpp"
#include "zevrindb/sdk/mcp_sessions.hpp"
#include "zevrindb/sdk/query_execution.hpp"
#include "zevrindb/sdk/teardown.hpp"
#include "zevrindb/sdk/zevrindb.hpp"

namespace zevrindb::server::routes::mcp {

namespace asio = boost::asio;

asio::awaitable<Response> tool_list_connections(const AppState& state, Request& request, RouteInput&) {
  auto context = co_await authorize_mcp_tool_request(state, request.headers, "/api/mcp/connections");
  if (!context) co_return error_answer(std::move(context.error()));
  // The client id goes along with the call, so the listing is made for this client.
  auto listing = state.engine->mcp_sessions().mcp_list_connections(context->client_id);
  auto connections = co_await std::move(listing);
  if (!connections) co_return error_answer(std::move(connections.error()));
  co_return data_answer(one_member("connections", *connections));
}

asio::awaitable<Response> tool_connect(const AppState& state, Request& request, RouteInput&,
                                       const JsonBody<ToolConnectRequest>& json_body) {
  const std::string connection_id = json_body->connection_id;
  auto context = co_await authorize_mcp_tool_request(state, request.headers, "/api/mcp/connect");
  if (!context) co_return error_answer(std::move(context.error()));
  auto connecting = state.engine->mcp_sessions().mcp_connect(context->client_id, connection_id);
  // The token is checked for success and then dropped: the client is told the connection id it
  // asked for, and the session token stays on the server.
  if (auto token = co_await std::move(connecting); !token) co_return error_answer(std::move(token.error()));

  std::string out;
  core::json::TextWriter w(out);
  w.begin_object();
  w.key("connected");
  w.boolean(true);
  w.key("connection_id");
  w.string(connection_id);
  w.end_object();
  co_return data_answer(out);
}

asio::awaitable<Response> tool_disconnect(const AppState& state, Request& request, RouteInput&) {
  auto context = co_await authorize_mcp_tool_request(state, request.headers, "/api/mcp/disconnect");
  if (!context) co_return error_answer(std::move(context.error()));
  auto closing = state.engine->mcp_sessions().mcp_disconnect(context->client_id);
  // No result of the close is looked at, and nothing here asks whether a session was open. An
  // authorised call therefore ends in {"disconnected":true} once the close has finished.
  co_await std::move(closing);
  co_return data_answer(one_member("disconnected", true));
}

asio::awaitable<Response> tool_list_databases(const AppState& state, Request& request, RouteInput&) {
  auto context = co_await authorize_mcp_tool_request(state, request.headers, "/api/mcp/databases");
  if (!context) co_return error_answer(std::move(context.error()));
  sdk::ZevrinDb& engine = *state.engine;
  // The callable takes the token as an argument and does not store one, because a reaped session
  // is retried and the second attempt needs the token it is given then. The engine reference stays
  // valid, as the listing is awaited in this function.
  auto list = [&engine](std::string token) { return engine.query_execution().list_databases(std::move(token)); };
  auto listing = on_client_session(engine, context->client_id, std::move(list));
  auto databases = co_await std::move(listing);
  if (!databases) co_return error_answer(std::move(databases.error()));
  co_return data_answer(one_member("databases", *databases));
}

asio::awaitable<Response> tool_switch_database(const AppState& state, Request& request, RouteInput&,
                                               const JsonBody<ToolSwitchDatabaseRequest>& json_body) {
  const std::string database = json_body->database;
  auto context = co_await authorize_mcp_tool_request(state, request.headers, "/api/mcp/database");
  if (!context) co_return error_answer(std::move(context.error()));
  sdk::ZevrinDb& engine = *state.engine;
  // The database name is captured by reference and not moved out: a retry must find it intact, and
  // it is used twice more after the switch. The local it refers to lives until this coroutine
  // ends.
  auto move = [&engine, &database](std::string token) {
    return engine.teardown().switch_database(std::move(token), database);
  };
  auto switching = on_client_session(engine, context->client_id, std::move(move));
  if (auto switched = co_await std::move(switching); !switched) co_return error_answer(std::move(switched.error()));
  // A later reopen comes back to this database, with no schema chosen.
  if (auto remembered = engine.mcp_sessions().mcp_set_context(context->client_id, database, std::nullopt);
      !remembered) {
    co_return error_answer(std::move(remembered.error()));
  }
  co_return data_answer(one_member("database", database));
}

}  // namespace zevrindb::server::routes::mcp
