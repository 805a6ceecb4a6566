#pragma once

// General settings and saved connections: GET/POST /api/settings, GET
// /api/settings-public, and the saved-connection list, save, save-from-session,
// delete and connect routes. The saved-connection routes, and the public
// settings read, exist only on the desktop program's own server.

#include <chrono>
#include <expected>
#include <optional>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "zevrindb/core/error.hpp"
#include "zevrindb/core/json/value.hpp"
#include "zevrindb/core/secret_string.hpp"
#include "zevrindb/sdk/ai_settings_ops.hpp"
#include "zevrindb/server/router.hpp"

namespace zevrindb::server::routes::settings {

boost::asio::awaitable<Response> get_settings(const AppState& state, Request& request, RouteInput& input);
boost::asio::awaitable<Response> get_settings_public(const AppState& state, Request& request, RouteInput& input);
// The body is a patch: its top-level members replace the stored ones (null
// restores a member's default). A body that is not a JSON object, or a member
// of the wrong type, is refused with 400 and changes nothing.
boost::asio::awaitable<Response> save_settings(const AppState& state, Request& request, RouteInput& input);

boost::asio::awaitable<Response> list_saved_connections(const AppState& state, Request& request, RouteInput& input);
boost::asio::awaitable<Response> list_saved_connections_public(const AppState& state, Request& request,
                                                               RouteInput& input);
boost::asio::awaitable<Response> save_saved_connection(const AppState& state, Request& request, RouteInput& input);
boost::asio::awaitable<Response> save_current_connection(const AppState& state, Request& request, RouteInput& input);
boost::asio::awaitable<Response> delete_saved_connection(const AppState& state, Request& request, RouteInput& input);
// Open a saved connection by its id, then place the new session: the public
// route joins the caller's connection group when asked ("additive"), the
// session route always makes it the browser's own session.
boost::asio::awaitable<Response> connect_saved_public(const AppState& state, Request& request, RouteInput& input);
boost::asio::awaitable<Response> connect_saved_connection(const AppState& state, Request& request, RouteInput& input);

// The AI settings screen: reading, saving, deleting and trying provider
// configurations. Secrets come back only from the desktop-only secrets route.
boost::asio::awaitable<Response> get_ai_settings(const AppState& state, Request& request, RouteInput& input);
boost::asio::awaitable<Response> get_ai_settings_public(const AppState& state, Request& request, RouteInput& input);
boost::asio::awaitable<Response> get_ai_provider_secret(const AppState& state, Request& request, RouteInput& input);
boost::asio::awaitable<Response> save_ai_settings(const AppState& state, Request& request, RouteInput& input);
boost::asio::awaitable<Response> save_ai_preferences(const AppState& state, Request& request, RouteInput& input);
boost::asio::awaitable<Response> delete_ai_settings(const AppState& state, Request& request, RouteInput& input);
boost::asio::awaitable<Response> delete_all_ai_settings(const AppState& state, Request& request, RouteInput& input);
boost::asio::awaitable<Response> delete_ai_provider_settings(const AppState& state, Request& request,
                                                             RouteInput& input);
boost::asio::awaitable<Response> test_ai_settings(const AppState& state, Request& request, RouteInput& input);
boost::asio::awaitable<Response> discover_ai_models(const AppState& state, Request& request, RouteInput& input);
boost::asio::awaitable<Response> list_bedrock_models(const AppState& state, Request& request, RouteInput& input);
// The test and listing routes under other time limits than the 60 and 30
// seconds the route table binds them with.
Handler test_ai_settings_within(std::chrono::milliseconds limit);
Handler discover_ai_models_within(std::chrono::milliseconds limit);
// Rebuilds the caller's AI registry from the saved settings (emptied when
// nothing can be registered) and answers whether AI is now enabled.
boost::asio::awaitable<Response> reload_ai(const AppState& state, Request& request, RouteInput& input);
// The connection test's answer: a report for a reply or a failure, an error
// answer for a BadRequest.
Response probe_report(std::string_view provider, const std::optional<std::string>& requested_model,
                      std::expected<sdk::AiProbeOutcome, core::ZevrinDbError> outcome);

// The one-time credential of a connect body: a non-empty "access_token" or
// "password" string; both at once is a Query error. A body that is not a
// JSON object carries none.
std::expected<std::optional<core::SecretString>, core::ZevrinDbError> parse_credential_override(std::string_view body);
// Whether the raw query asks for an additive connect: a piece "additive", or
// "additive=" with "1" or "true" in any letter case; not percent-decoded.
bool query_flag_additive(std::string_view query);

// Shallow merge: each member of an object patch replaces the target's member
// of that name whole, or removes it when null. Nothing happens unless both
// are objects and the patch has members.
void merge_json(core::json::JsonValue& target, const core::json::JsonValue& patch);

}  // namespace zevrindb::server::routes::settings
