/*
 * Opens a session from a saved connection and gives its token to the browser as a cookie. Both
 * handlers take an optional access token or password from a JSON body, wipe the body, ask the
 * connector for a new session token, attach that session through the teardown service, and only
 * then answer with the connection id. The public handler works in the "shared" namespace, with or
 * without a caller, and can add the session to the caller's group. The other handler needs a
 * caller and takes the namespace and user id from that caller's session.
 */
#include <string>

#include "lib/text.hpp"
#include "middleware/auth_tokens.hpp"
#include "routes/answers.hpp"
#include "routes/settings.hpp"
#include "zevrindb/core/json/reader.hpp"
#include "zevrindb/sdk/connection_groups.hpp"
#include "zevrindb/sdk/connector.hpp"
#include "zevrindb/sdk/master_key.hpp"
#include "zevrindb/sdk/session_services.hpp"
#include "zevrindb/sdk/teardown.hpp"
#include "zevrindb/sdk/zevrindb.hpp"
#include "zevrindb/core/json/value.hpp"

namespace zevrindb::server::routes::settings {

namespace asio = boost::asio;
namespace json = core::json;
using core::SecretString;
using core::ZevrinDbError;

namespace {

// 64 KiB (64 * 1024 = 65'536 bytes). Going over it does not fail the request; the connection is
// then tried without an override.
constexpr std::size_t kCredentialBodyLimit = 65'536;

// The body is looked at only when the declared type starts with exactly
// these bytes; a value with parameters after them qualifies.
bool json_content_type(const Request& request) {
  const auto value = readable_header(request.headers, "content-type");
  return value && value->starts_with("application/json");
}

// The body, when the request declares JSON; a body that cannot be read or
// is too long counts as none.
asio::awaitable<std::string_view> credential_body(Request& request) {
  if (!json_content_type(request)) co_return std::string_view();
  auto body = co_await read_whole_body(request, kCredentialBodyLimit);
  co_return body.value_or(std::string_view());
}

// Passing no token leaves the browser's cookie as it is. With a token, a cookie that cannot be
// built replaces the whole answer with the error, so the connection id is not reported.
Response connected_answer(std::string_view json_data, const Request& request, const std::optional<std::string>& token) {
  Response answer = data_answer(json_data);
  if (!token) return answer;
  auto cookie = session_cookie_header(*token, cookie_secure(request.headers));
  if (!cookie) return error_answer(std::move(cookie.error()));
  answer.headers.add("set-cookie", std::move(*cookie));
  return answer;
}

}  // namespace

// There are three outcomes: an error when both credentials are sent, the secret when one is, and
// an empty optional when there is nothing to override. {"access_token":"","password":"x"} yields
// x, because empty strings and values that are not strings count as absent.
Expected<std::optional<SecretString>> parse_credential_override(std::string_view body) {
  auto value = json::parse(body);
  // Text that is not a JSON object is a success without an override, not an error.
  if (!value || !value->is_object()) return std::nullopt;
  const auto text_of = [&](std::string_view key) -> std::optional<SecretString> {
    const json::JsonValue* member = value->as_object().find(key);
    if (member == nullptr || !member->is_string() || member->as_string().empty()) return std::nullopt;
    return SecretString(member->as_string());
  };
  std::optional<SecretString> token = text_of("access_token");
  std::optional<SecretString> password = text_of("password");
  if (token && password) {
    return std::unexpected(
        ZevrinDbError::query("Invalid request body: supply either access_token or password, not both"));
  }
  return token ? std::move(token) : std::move(password);
}

// Succeeds on the first piece that sets the flag; a piece with another value does not stop the
// search, so additive=0&additive=1 is true. A bare additive counts, additive= does not. In
// x=1&additive=TRUE the first '&' is at 3, four characters are dropped, and the rest matches once
// its value is lowercased. Names are compared as sent, without decoding.
bool query_flag_additive(std::string_view query) {
  while (true) {
    const auto amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    const auto equals = piece.find('=');
    if (equals == std::string_view::npos) {
      if (piece == "additive") return true;
    } else if (piece.substr(0, equals) == "additive") {
      const std::string_view value = piece.substr(equals + 1);
      if (value == "1") return true;
      if (ascii_lower(value) == "true") return true;
    }
    if (amp == std::string_view::npos) return false;
    query.remove_prefix(amp + 1);
  }
}

asio::awaitable<Response> connect_saved_public(const AppState& state, Request& request, RouteInput& input) {
  if (auto refused = unless_standalone(state, "/api/connections/saved-public")) co_return std::move(*refused);
  auto engine = engine_of(state);
  if (!engine) co_return error_answer(std::move(engine.error()));
  // The gate lets this path through while locked: no secret may be read then.
  if ((*engine)->master_key().is_locked()) co_return error_answer(core::errors::Locked{});

  auto caller = extract_bearer_token(request);
  // A failed token extraction is no error on this route; it only means there is no session to
  // attach to.
  const std::optional<std::string> anchor = caller ? std::optional<std::string>(std::move(*caller)) : std::nullopt;
  const bool additive = json_content_type(request) && query_flag_additive(request.query().value_or(""));
  auto override_password = parse_credential_override(co_await credential_body(request));
  // Runs before the result is checked, so the body is wiped on the refusal path too. The override
  // no longer needs the body by then.
  wipe_body(request);
  if (!override_password) co_return error_answer(std::move(override_password.error()));

  auto token = co_await (*engine)->connector().connect_saved("shared", input.captures.at(0), std::nullopt,
                                                             std::move(*override_password));
  if (!token) co_return error_answer(std::move(token.error()));
  auto connection_id = co_await (*engine)->teardown().attach_session(anchor, *token, additive, true);
  if (!connection_id) co_return error_answer(std::move(connection_id.error()));
  // Attaching can succeed without giving an id; the answer then carries an empty string.
  const std::string id = connection_id->value_or("");
  // Joined to the caller's group, the new session stays a member there and
  // the browser keeps its own cookie; anything else makes it the browser's.
  const bool joined = additive && anchor && (*engine)->connection_groups().resolve_connection(*anchor, id).has_value();
  co_return connected_answer(json::to_compact(json::JsonValue(json::JsonObject{{"connection_id", id}})), request,
                             joined ? std::nullopt : std::optional<std::string>(*token));
}

asio::awaitable<Response> connect_saved_connection(const AppState& state, Request& request, RouteInput& input) {
  if (auto refused = unless_standalone(state, "/api/connections/saved/{id}/connect")) co_return std::move(*refused);
  auto caller = extract_bearer_token(request);
  if (!caller) co_return error_answer(std::move(caller.error()));
  auto engine = engine_of(state);
  if (!engine) co_return error_answer(std::move(engine.error()));
  auto storage_namespace = co_await (*engine)->session_services().storage_namespace(*caller);
  if (!storage_namespace) co_return error_answer(std::move(storage_namespace.error()));
  auto record = co_await (*engine)->teardown().get_session(*caller);
  if (!record) co_return error_answer(std::move(record.error()));
  // Stays empty when the session record is not an object or has no string user_id; the connection
  // is tried all the same.
  std::optional<std::string> user_id;
  if (record->is_object()) {
    const json::JsonValue* user = record->as_object().find("user_id");
    if (user != nullptr && user->is_string()) user_id = user->as_string();
  }

  auto override_password = parse_credential_override(co_await credential_body(request));
  wipe_body(request);
  if (!override_password) co_return error_answer(std::move(override_password.error()));
  auto token = co_await (*engine)->connector().connect_saved(std::move(*storage_namespace), input.captures.at(0),
                                                             std::move(user_id), std::move(*override_password));
  if (!token) co_return error_answer(std::move(token.error()));
  // The public route passes its additive flag in the third place; here it is fixed to false, and
  // the new token is always offered as the cookie.
  auto connection_id = co_await (*engine)->teardown().attach_session(*caller, *token, false, true);
  if (!connection_id) co_return error_answer(std::move(connection_id.error()));
  const json::JsonValue data(json::JsonObject{{"connected", true}, {"connection_id", connection_id->value_or("")}});
  co_return connected_answer(json::to_compact(data), request, *token);
}

}  // namespace zevrindb::server::routes::settings
