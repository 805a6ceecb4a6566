/*
 * Serves the browser's own session: describing it, opening one without a database, listing its
 * connection group and disconnecting. In standalone mode the x-connection-id header can point a
 * request at a member of the caller's group, which the connection-group service looks up from the
 * caller's token. The session token reaches the browser in a cookie, so handlers that start,
 * switch or end its session pass their finished answer through the cookie helpers as the last
 * step.
 */
#include "routes/session.hpp"

#include <optional>
#include <string>
#include <utility>

#include "middleware/auth_tokens.hpp"
#include "routes/answers.hpp"
#include "zevrindb/core/json/writer.hpp"
#include "zevrindb/sdk/connection_groups.hpp"
#include "zevrindb/sdk/session_services.hpp"
#include "zevrindb/sdk/zevrindb.hpp"

namespace zevrindb::server::routes::session {

namespace asio = boost::asio;
namespace json = core::json;

namespace {

// The connection a request names in standalone mode; a value with a byte
// outside tab and visible ASCII counts as no header.
std::optional<std::string> named_connection(const AppState& state, const Request& request) {
  // Outside standalone mode the header is ignored and the request acts on its own token.
  if (!state.standalone) return std::nullopt;
  const auto value = readable_header(request.headers, "x-connection-id");
  if (!value || value->empty()) return std::nullopt;
  return std::string(*value);
}

Response disconnected_answer() { return data_answer(R"({"disconnected":true})"); }

Response with_cookie_header(Response answer, std::expected<std::string, core::ZevrinDbError> cookie) {
  // The cookie's error takes the place of the whole answer, which is dropped.
  if (!cookie) return error_answer(std::move(cookie.error()));
  answer.headers.add("set-cookie", std::move(*cookie));
  return answer;
}

Response with_cleared_cookie(Response answer, const Request& request) {
  return with_cookie_header(std::move(answer), clear_cookie_header(cookie_secure(request.headers)));
}

}  // namespace

Response with_session_cookie(Response answer, const Request& request, std::string_view token) {
  return with_cookie_header(std::move(answer), session_cookie_header(token, cookie_secure(request.headers)));
}

asio::awaitable<Response> get_session(const AppState& state, Request& request, RouteInput&) {
  auto token = extract_bearer_token(request);
  if (!token) co_return error_answer(std::move(token.error()));
  auto engine = engine_of(state);
  if (!engine) co_return error_answer(std::move(engine.error()));
  if (auto connection_id = named_connection(state, request)) {
    // The member's token replaces the caller's, so the summary below describes the named
    // connection. The caller's token goes into the lookup together with the id.
    auto member = (*engine)->connection_groups().resolve_connection(*token, *connection_id);
    if (!member) co_return error_answer(std::move(member.error()));
    token = std::move(*member);
  }
  auto summary = co_await (*engine)->session_services().session_summary(std::move(*token));
  if (!summary) co_return error_answer(std::move(summary.error()));
  co_return data_answer_of(*summary);
}

asio::awaitable<Response> create_app_session(const AppState& state, Request& request, RouteInput&) {
  // Both flags are needed; otherwise the route answers as not found.
  if (!state.standalone || !state.desktop_app) {
    co_return error_answer(core::ZevrinDbError::not_found("/api/session/app"));
  }
  auto engine = engine_of(state);
  if (!engine) co_return error_answer(std::move(engine.error()));
  auto token = co_await (*engine)->session_services().create_app_session();
  if (!token) co_return error_answer(std::move(token.error()));
  // The new session replaces the browser's earlier one, only once it exists.
  if (auto earlier = extract_bearer_from_headers(request.headers)) {
    (void)co_await (*engine)->teardown().disconnect(std::move(*earlier));
  }
  // The result of closing the earlier session is discarded above, so the new cookie is sent
  // whether or not that succeeded.
  co_return with_session_cookie(data_answer(R"({"kind":"app"})"), request, *token);
}

asio::awaitable<Response> list_group(const AppState& state, Request& request, RouteInput&) {
  if (!state.standalone) co_return error_answer(core::ZevrinDbError::not_found("not available"));
  auto token = extract_bearer_token(request);
  if (!token) co_return error_answer(std::move(token.error()));
  auto engine = engine_of(state);
  if (!engine) co_return error_answer(std::move(engine.error()));
  co_return data_answer_of((*engine)->connection_groups().list_group_connections(*token));
}

asio::awaitable<Response> disconnect(const AppState& state, Request& request, RouteInput&) {
  auto engine = engine_of(state);
  if (!engine) co_return error_answer(std::move(engine.error()));

  // With a named connection only that member is closed; without one, the session of the request's
  // own token is.
  if (auto connection_id = named_connection(state, request)) {
    // The caller is the browser's own session, whichever member the gate chose.
    auto caller = extract_bearer_from_headers(request.headers);
    if (!caller) co_return error_answer(core::errors::SessionNotFound{});
    auto closed =
        co_await (*engine)->connection_groups().disconnect_connection(std::move(*caller), std::move(*connection_id));
    if (!closed) co_return error_answer(std::move(closed.error()));
    // The cookie changes only when the browser's own session was closed. Say it is on A and B is
    // in the same group: closing B leaves the cookie alone, closing A moves the cookie to the
    // token in next_token, and closing A with no member left clears it.
    if (!closed->closed_own) co_return disconnected_answer();
    // The browser moves to a remaining member of its group, else has none.
    if (closed->next_token) co_return with_session_cookie(disconnected_answer(), request, *closed->next_token);
    co_return with_cleared_cookie(disconnected_answer(), request);
  }

  // No connection was named: the session is torn down and the cookie cleared, without moving to
  // another member of the group.
  auto token = extract_bearer_token(request);
  if (!token) co_return error_answer(std::move(token.error()));
  auto closed = co_await (*engine)->teardown().disconnect(std::move(*token));
  if (!closed) co_return error_answer(std::move(closed.error()));
  co_return with_cleared_cookie(disconnected_answer(), request);
}

}  // namespace zevrindb::server::routes::session
