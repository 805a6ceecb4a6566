/*
 * Opens or tries a connection typed by the user. Both handlers first go through
 * checked_connection, which turns the body into a ConnectionInfo, wipes the body and checks the
 * target, and then through merge_saved_password, which may add a stored password. After that
 * connect opens a session, attaches it to the caller's and usually sets a cookie, while
 * test_connection only reports the outcome. The order matters: the target is checked before a
 * stored password can enter the record, and that password is looked up only for a record that
 * matches the saved one.
 */
#include "routes/connection.hpp"

#include <array>
#include <utility>

#include <fmt/format.h>

#include "lib/route_inputs.hpp"
#include "middleware/auth_tokens.hpp"
#include "routes/answers.hpp"
#include "routes/connection_records.hpp"
#include "zevrindb/core/entities/connection/host_order.hpp"
#include "zevrindb/core/json/reader.hpp"
#include "zevrindb/core/json/writer.hpp"
#include "zevrindb/core/logging.hpp"
#include "zevrindb/sdk/connection_groups.hpp"
#include "zevrindb/sdk/connector.hpp"
#include "zevrindb/sdk/saved_connections.hpp"
#include "zevrindb/sdk/session_services.hpp"
#include "zevrindb/sdk/storage_repo.hpp"
#include "zevrindb/sdk/teardown.hpp"
#include "zevrindb/sdk/vault.hpp"
#include "zevrindb/sdk/zevrindb.hpp"

namespace zevrindb::server::routes::connection {

namespace asio = boost::asio;
namespace json = core::json;
namespace logging = core::logging;
using core::ConnectionInfo;
using core::DatabaseType;
using core::SslMode;
using core::ZevrinDbError;

namespace {

constexpr std::string_view kTarget = "zevrindb_server::routes::connection";

// The body as the connection record, or the answer that refuses it: the
// JSON-body rejection for options that do not read, 401 for an unknown kind.
std::expected<ConnectionInfo, Response> connection_info_of(const ConnectRequest& body, std::string_view body_text) {
  // Options are read first, so a body with both bad options and an unknown kind gets the JSON
  // rejection.
  ConnectionInfo info;
  if (body.advanced_options) {
    auto options = json::from_value<core::AdvancedOptions>(*body.advanced_options);
    if (!options) {
      json::JsonError error = std::move(options.error());
      // The reader reports paths relative to the options value, so the member name is put in
      // front: "driver" becomes "advanced_options.driver", and an empty path becomes
      // "advanced_options".
      error.path = error.path.empty() ? "advanced_options" : "advanced_options." + error.path;
      return std::unexpected(json_body_rejection(body_text, error).response());
    }
    info.advanced_options = std::move(*options);
  }
  auto kind = core::database_type_from_str(body.type);
  if (!kind) return std::unexpected(error_answer(core::errors::Auth{std::move(kind.error())}));
  info.database_type = *kind;
  info.host = body.host;
  info.username = body.username.value_or("");
  // Without a password in the body the record keeps its default; merge_saved_password later fills
  // the field only while it is empty.
  if (body.password) info.password = *body.password;
  info.database = body.database.value_or("");
  // A missing list stays missing instead of becoming an empty one, because same_target tells
  // "null" from "[]".
  if (body.hosts) {
    std::vector<core::HostEntry> hosts;
    hosts.reserve(body.hosts->size());
    for (const ConnectHost& entry : *body.hosts) hosts.push_back({entry.host, entry.port});
    info.hosts = std::move(hosts);
  }
  info.port = body.port;
  info.ssl_mode = ssl_mode_of(body.ssl_mode);
  return info;
}

// What checked_connection hands on: a plain pointer to the engine, which it does not own, and the
// record, which it does.
struct Checked {
  sdk::ZevrinDb* engine;
  ConnectionInfo info;
};

// What both routes do first: the engine, the record, the target checks.
asio::awaitable<std::expected<Checked, Response>> checked_connection(const AppState& state, Request& request,
                                                                     const ConnectRequest& body) {
  auto engine = engine_of(state);
  if (!engine) co_return std::unexpected(error_answer(std::move(engine.error())));
  // A rejection of the options is built from the body text, so this must run before the wipe. The
  // result is looked at only after the wipe, so a refused body is cleared too.
  auto info = connection_info_of(body, request.body());
  // The password now lives in the record; the copy in the body goes.
  wipe_body(request);
  if (!info) co_return std::unexpected(std::move(info.error()));
  // At this point the record holds only what the caller sent; no stored password has been merged
  // yet.
  if (auto checked = co_await (*engine)->connector().check_typed_in_target(*info); !checked) {
    co_return std::unexpected(error_answer(std::move(checked.error())));
  }
  co_return Checked{*engine, std::move(*info)};
}

// Lets a record without a port equal one that spells out the default port of its kind.
std::optional<std::uint16_t> effective_port(std::optional<std::uint16_t> port, DatabaseType kind) {
  return port ? port : core::default_port(kind);
}

// Absent as null, so that "no list" matches only "no list".
template <typename T>
std::string json_or_null(const std::optional<T>& value) {
  // Comparing the JSON text spares the option types an equality operator of their own.
  return value ? json::to_compact(*value) : std::string("null");
}

// Decides whether a stored password may be used for the typed target. Kind, host, port, user, host
// list and options must all agree; the order of hosts counts, so a,b does not match b,a. Database
// name and TLS mode are not compared, so another database on the same server still matches. A
// saved kind that cannot be read matches nothing, and a record without a stored password is turned
// down here, before the secret store is asked.
bool same_target(const core::SavedConnection& saved, const ConnectionInfo& info) {
  const auto kind = core::database_type_from_str(saved.database_type);
  return kind && *kind == info.database_type && saved.host == info.host &&
         effective_port(saved.port, *kind) == effective_port(info.port, info.database_type) &&
         saved.username == info.username && json_or_null(saved.hosts) == json_or_null(info.hosts) &&
         json_or_null(saved.advanced_options) == json_or_null(info.advanced_options) && saved.has_password;
}

// A password supplied some other way than the secret store: an Oracle
// connect string of its own, or a DynamoDB session token.
bool options_bring_credentials(const ConnectionInfo& info) {
  // Presence alone decides: an override or token that is present but empty still counts as brought
  // along. Options of other drivers never do.
  if (!info.advanced_options) return false;
  if (const auto* oracle = info.advanced_options->get_if<core::OracleAdvancedOptions>()) {
    return oracle->connection_string_override.has_value();
  }
  if (const auto* dynamo = info.advanced_options->get_if<core::DynamoDbAdvancedOptions>()) {
    return dynamo->session_token.has_value();
  }
  return false;
}

bool is_vault_id(std::string_view id) { return sdk::parse_vault_conn_id(id).has_value(); }

// Keeps the key in the answer with a null value, where connect_answer leaves an absent id out.
json::JsonValue text_or_null(const std::optional<std::string>& text) {
  return text ? json::JsonValue(*text) : json::JsonValue();
}

}  // namespace

// An absent text equals neither literal, so it ends as prefer, as does any other word; the match
// is exact and case-sensitive.
SslMode ssl_mode_of(const std::optional<std::string>& text) {
  if (text == "disable") return SslMode::disable;
  if (text == "require") return SslMode::require;
  return SslMode::prefer;
}

// Drops the reason why no token could be read; callers treat that the same as having no session.
std::optional<std::string> caller_token(const Request& request) {
  auto token = extract_bearer_token(request);
  if (!token) return std::nullopt;
  return std::move(*token);
}

Response connect_answer(DatabaseType kind, const std::optional<std::string>& connection_id) {
  json::JsonObject data{{"database_type", std::string(core::json_form(kind))}};
  if (connection_id) data.set("connection_id", *connection_id);
  return data_answer(json::to_compact(json::JsonValue(std::move(data))));
}

// Works through a chain of early returns, and `info` is first written after the last of them, so a
// failure halfway cannot leave it partly changed.
asio::awaitable<void> merge_saved_password(const AppState& state, const Request& request, ConnectionInfo& info,
                                           const std::optional<std::string>& saved_password_id) {
  if (!saved_password_id || !state.standalone || !state.engine) co_return;
  sdk::ZevrinDb& engine = *state.engine;
  // Stays "shared" when the caller has no token or its session yields no namespace.
  std::string storage_namespace = "shared";
  if (auto token = caller_token(request)) {
    auto found = co_await engine.session_services().storage_namespace(std::move(*token));
    if (found) storage_namespace = std::move(*found);
  }
  // A typed password wins over the stored one, and vault ids are not looked up among the saved
  // connections.
  if (!info.password.expose_secret().empty() || is_vault_id(*saved_password_id)) co_return;
  if (options_bring_credentials(info) || !engine.storage_repo()) co_return;
  auto profile = co_await engine.storage_repo()->load_profile(storage_namespace);
  if (!profile) co_return;
  // Points into `profile`, which must stay alive and unmodified until the last use of `saved`
  // below.
  const core::SavedConnection* saved = nullptr;
  for (const core::SavedConnection& candidate : profile->saved_connections) {
    if (candidate.id == *saved_password_id) {
      saved = &candidate;
      break;
    }
  }
  if (saved == nullptr) co_return;
  // Only Postgres may combine a host list with a stored password; for other kinds a list ends the
  // merge even if it equals the saved one.
  if (info.hosts && info.database_type != DatabaseType::Postgres) co_return;
  if (!same_target(*saved, info)) co_return;
  auto password = engine.saved_connections().read_saved_connection_password(storage_namespace, *saved_password_id);
  // Two layers: the read itself may fail, or succeed and find nothing stored.
  if (!password || !*password) co_return;
  info.password = std::move(**password);
  // A saved record without a mode counts as prefer. With saved require and typed prefer the result
  // is require; with saved prefer and typed require nothing changes.
  const SslMode saved_mode = saved->ssl_mode.value_or(SslMode::prefer);
  if (saved_mode > info.ssl_mode) info.ssl_mode = saved_mode;
}

// Opens the session first and attaches it afterwards, so a failed connect returns before
// attach_session has touched the caller's existing session.
asio::awaitable<Response> connect(const AppState& state, Request& request, RouteInput&,
                                  const JsonBody<ConnectRequest>& json_body) {
  const auto& body = *json_body;
  const std::optional<std::string> anchor = caller_token(request);
  auto checked = co_await checked_connection(state, request, body);
  if (!checked) co_return std::move(checked.error());
  sdk::ZevrinDb& engine = *checked->engine;
  ConnectionInfo& info = checked->info;

  // The value is only logged, as a fingerprint, and has no influence on the steps below.
  if (body.user_id) {
    logging::warn(kTarget,
                  "Ignoring client-supplied user_id on /api/connect — namespace must come from an authenticated "
                  "channel (/api/auth/url-login). The session will land in the 'shared' namespace. Update your "
                  "integration to use /api/auth/url-login if per-user namespacing is required.",
                  {logging::field("user_id_fp", core::user_id_fingerprint(*body.user_id))});
  }
  co_await merge_saved_password(state, request, info, body.saved_password_id);

  sdk::ConnectContext context;
  context.may_lend_entra = true;
  // `info` lives in `checked` in this coroutine's frame, so it outlasts the awaited connect and
  // can still supply the kind for the answer.
  auto token = co_await engine.connector().connect_with_context_inner(info, std::move(context));
  if (!token) co_return error_answer(std::move(token.error()));

  // Outside the standalone program the wish to add is ignored, so such a connect also ends with a
  // new cookie.
  const bool additive = body.additive && state.standalone;
  auto connection_id = co_await engine.teardown().attach_session(anchor, *token, additive, state.standalone);
  if (!connection_id) co_return error_answer(std::move(connection_id.error()));

  // A member of the caller's group leaves the browser's cookie alone; any
  // other new session is the browser's from now on.
  const bool joined =
      additive && anchor && *connection_id && engine.connection_groups().resolve_connection(*anchor, **connection_id);
  Response answer = connect_answer(info.database_type, *connection_id);
  if (joined) co_return answer;
  auto cookie = session_cookie_header(*token, cookie_secure(request.headers));
  if (!cookie) co_return error_answer(std::move(cookie.error()));
  answer.headers.add("set-cookie", std::move(*cookie));
  co_return answer;
}

// Leaves no session and sets no cookie. Refusals from checked_connection are error answers, but a
// connection that fails the test is a normal data answer with ok false and the error text.
asio::awaitable<Response> test_connection(const AppState& state, Request& request, RouteInput&,
                                          const JsonBody<ConnectRequest>& json_body) {
  const auto& body = *json_body;
  auto checked = co_await checked_connection(state, request, body);
  if (!checked) co_return std::move(checked.error());
  co_await merge_saved_password(state, request, checked->info, body.saved_password_id);

  auto tested = co_await checked->engine->connector().test_connection(std::move(checked->info));
  json::JsonObject data;
  if (tested) {
    data.set("ok", true);
    data.set("latency_ms", tested->latency_ms);
    data.set("server_version", text_or_null(tested->server_version));
    data.set("driver_mode", text_or_null(tested->driver_mode));
  } else {
    data.set("ok", false);
    data.set("error", tested.error().message());
  }
  co_return data_answer(json::to_compact(json::JsonValue(std::move(data))));
}

}  // namespace zevrindb::server::routes::connection
