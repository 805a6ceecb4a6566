/*
 * Signs a caller in from a credentials blob and answers with a session cookie and a connection id.
 * url_login takes the blob straight from the request or trades a handoff token for it, decodes it
 * into connection settings, checks them, connects, and attaches the new session to the caller's
 * existing one, if any. create_handoff is the other half: it stores a blob and returns the token
 * that url_login later exchanges. When an Entra token is still missing, url_login itself stores
 * the blob the same way and answers with a challenge, so the sign-in finishes in a second request.
 */
#include <optional>
#include <string>
#include <utility>

#include "lib/query_string.hpp"
#include "middleware/auth_tokens.hpp"
#include "routes/answers.hpp"
#include "routes/connection.hpp"
#include "zevrindb/auth/session.hpp"
#include "zevrindb/core/json/reader.hpp"
#include "zevrindb/core/json/record.hpp"
#include "zevrindb/core/json/writer.hpp"
#include "zevrindb/core/logging.hpp"
#include "zevrindb/core/storage_namespace.hpp"
#include "zevrindb/sdk/connector.hpp"
#include "zevrindb/sdk/teardown.hpp"
#include "zevrindb/sdk/url_sign_in.hpp"
#include "zevrindb/sdk/zevrindb.hpp"

namespace zevrindb::server::routes::connection {

namespace asio = boost::asio;
namespace json = core::json;
namespace logging = core::logging;
using core::ConnectionInfo;
using core::SecretString;

namespace {

constexpr std::string_view kTarget = "zevrindb_server::routes::url_login";
// In bytes (64 KiB); applies to the bodies of both routes, through read_body_record.
constexpr std::size_t kBodyLimit = 65'536;
// Ten minutes for the client to obtain an Entra token and come back; after that the exchange fails
// and the sign-in must start again with the original blob.
constexpr std::uint64_t kEntraChallengeTtlSecs = 600;

// Every field may be absent, so {} parses without error. Whether a usable source was sent is
// decided in url_login, because a handoff may also come from the query string.
struct UrlLoginBody {
  std::optional<SecretString> credentials;
  std::optional<std::string> handoff;
  std::optional<SecretString> aad_token;
};

constexpr auto kUrlLoginShape =
    json::record("UrlLoginBody", json::skip_if_absent("credentials", &UrlLoginBody::credentials),
                 json::skip_if_absent("handoff", &UrlLoginBody::handoff),
                 json::skip_if_absent("aad_token", &UrlLoginBody::aad_token));

// Here the field is required: a body without it fails as invalid JSON input, while a blank value
// passes the parse and is refused by create_handoff.
struct HandoffRequest {
  SecretString credentials;
};

constexpr auto kHandoffShape =
    json::record("HandoffRequest", json::required("credentials", &HandoffRequest::credentials));

void read_json(json::Reader& r, UrlLoginBody& body) { json::read_record(r, body, kUrlLoginShape); }
void read_json(json::Reader& r, HandoffRequest& body) { json::read_record(r, body, kHandoffShape); }

core::ZevrinDbError auth_error(std::string message) { return core::errors::Auth{std::move(message)}; }
Response auth_failure(std::string message) { return error_answer(auth_error(std::move(message))); }

// Returns a view into the argument, so the text must outlive the result. For " \tab \n" the first
// kept index is 2 and the last is 3, giving length 2 and "ab". Once a first character is found,
// the search from the end must succeed too, so only the all-blank case needs its own return.
std::string_view trim(std::string_view text) {
  constexpr std::string_view kBlank = " \t\n\v\f\r";
  const auto first = text.find_first_not_of(kBlank);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kBlank) - first + 1);
}

// Copies the text out of its secret wrapper into an ordinary string; an absent value stays absent
// and is not turned into an empty one.
std::optional<std::string> text_of(const std::optional<SecretString>& text) {
  if (!text) return std::nullopt;
  return std::string(text->expose_secret());
}

// The body as UrlLoginBody (or HandoffRequest), with the route's two
// failure texts; the body text is wiped once read.
template <typename T>
asio::awaitable<std::expected<T, Response>> read_body_record(Request& request) {
  if (auto read = co_await request.read_body(kBodyLimit); !read) {
    co_return std::unexpected(
        auth_failure("Failed to read request body: " + std::string(body_error_text(read.error()))));
  }
  // The record is parsed before the wipe and checked after it, so a body that fails to parse is
  // wiped as well.
  auto record = json::from_text<T>(request.body());
  wipe_body(request);
  if (!record) co_return std::unexpected(auth_failure("Invalid JSON body: " + record.error().message));
  co_return std::move(*record);
}

// The connection settings of a decoded payload (steps 7 and 8).
std::expected<ConnectionInfo, Response> connection_info_of(auth::CredentialPayload& payload) {
  // An unknown type name ends the sign-in here, before anything is moved out of the payload.
  auto kind = core::database_type_from_str(payload.type.expose_secret());
  if (!kind) return std::unexpected(auth_failure(std::move(kind.error())));
  ConnectionInfo info;
  info.database_type = *kind;
  info.host = std::string(payload.host.expose_secret());
  info.port = payload.port;
  info.username = std::string(payload.username.expose_secret());
  // Password, hosts and advanced options are moved, so the payload no longer holds them
  // afterwards. url_login still passes it to connect_context_of, which reads only the user id,
  // resource id and persistence mode, and those are left untouched here.
  info.password = std::move(payload.password);
  info.database = std::string(payload.database.expose_secret());
  info.hosts = std::move(payload.hosts);
  info.advanced_options = std::move(payload.advanced_options);
  info.ssl_mode = ssl_mode_of(text_of(payload.ssl_mode));
  return info;
}

// Tests for presence, not content: an override set to an empty string still counts. Options
// belonging to another database type give a null pointer and therefore false.
bool carries_oracle_override(const ConnectionInfo& info) {
  if (!info.advanced_options) return false;
  const auto* oracle = info.advanced_options->get_if<core::OracleAdvancedOptions>();
  return oracle != nullptr && oracle->connection_string_override.has_value();
}

// Where the session's settings live. Only a sealed blob proves who wrote
// it: a plain one is base64 anyone can produce, so its identity is ignored
// (the direct connect's "shared" namespace) except for asking for a private,
// wiped namespace, which only narrows what the session sees.
sdk::ConnectContext connect_context_of(const auth::CredentialPayload& payload, bool origin_proven) {
  sdk::ConnectContext context;
  context.may_lend_entra = true;
  const std::optional<std::string> user_id = text_of(payload.user_id);
  const std::optional<std::string> resource_id = text_of(payload.resource_id);
  // The user id is logged only as a fingerprint; the persistence mode and resource id are logged
  // as they are.
  logging::debug(kTarget, "url_login: decoded credentials payload",
                 {logging::field("user_id_fp", user_id ? core::user_id_fingerprint(*user_id) : "<none>"),
                  logging::field("session_persistence", core::debug_string(payload.session_persistence)),
                  logging::field("resource_id", resource_id.value_or("<none>"))});
  if (origin_proven) {
    context.user_id = user_id;
    context.resource_id = resource_id;
    context.session_persistence = payload.session_persistence;
    return context;
  }
  if (user_id || resource_id) {
    logging::warn(kTarget,
                  "Ignoring user_id/resource_id of a plain-mode URL sign-in — anyone can write a plain blob, so the "
                  "namespace must come from sealed credentials. The session will land in the 'shared' namespace.",
                  {logging::field("user_id_fp", user_id ? core::user_id_fingerprint(*user_id) : "<none>")});
  }
  // Any other requested mode of a plain blob is dropped and the context keeps its default.
  if (payload.session_persistence == core::PersistenceMode::Incognito) {
    context.session_persistence = core::PersistenceMode::Incognito;
  }
  return context;
}

// The status 428 is sent both as the HTTP status and inside the error object. The client returns
// the challenge value as "handoff", together with "aad_token", in a POST body to resume the
// sign-in.
Response entra_challenge(const std::string& token) {
  json::JsonObject error{{"code", "AAD_TOKEN_REQUIRED"},
                         {"message", "This Gateway session requires an Entra ID access token"},
                         {"status", 428},
                         {"aad_token_challenge", token}};
  json::JsonObject body{{"error", json::JsonValue(std::move(error))}};
  return Response::json(428, json::to_compact(json::JsonValue(std::move(body))));
}

}  // namespace

// Changes settings only for MSSQL, in two cases: no advanced options at all, or MSSQL options with
// the flag off and a non-Entra auth mode. With aad_token or aad_password the flag stays as the
// payload set it. Must run after connection_info_of, which fills in the type and options it looks
// at.
void apply_pam_mssql_defaults(ConnectionInfo& info) {
  if (info.database_type != core::DatabaseType::Mssql) return;
  if (!info.advanced_options) {
    core::MssqlAdvancedOptions options;
    options.trust_server_certificate = true;
    info.advanced_options = core::AdvancedOptions(std::move(options));
    logging::info(kTarget,
                  "url-login MSSQL: defaulting trust_server_certificate=true (Gateway did not set advanced_options)",
                  {logging::field("host", info.host)});
    return;
  }
  // Null when the options present belong to a different database type; they are left alone and not
  // replaced.
  auto* mssql = info.advanced_options->get_if<core::MssqlAdvancedOptions>();
  if (mssql == nullptr || mssql->trust_server_certificate) return;
  const bool entra =
      mssql->auth_mode == core::MssqlAuthMode::aad_token || mssql->auth_mode == core::MssqlAuthMode::aad_password;
  if (entra) return;
  mssql->trust_server_certificate = true;
  logging::info(kTarget, "url-login MSSQL: defaulting trust_server_certificate=true (Gateway omitted the field)",
                {logging::field("host", info.host)});
}

asio::awaitable<Response> url_login(const AppState& state, Request& request, RouteInput&) {
  auto engine_or = engine_of(state);
  if (!engine_or) co_return error_answer(std::move(engine_or.error()));
  sdk::ZevrinDb& engine = **engine_or;
  // True only when a session manager exists and runs in symmetric mode. It settles two things
  // below: whether credentials may come in the URL, and whether the payload's identity is
  // believed.
  const bool symmetric =
      engine.session_manager() && engine.session_manager()->config().mode.is<auth::AuthMode::Symmetric>();

  // The session the caller already has, if any. It is read up front and used only at the end, when
  // the new session is attached to it.
  const std::optional<std::string> anchor = caller_token(request);
  const bool secure = cookie_secure(request.headers);
  auto query = read_query_map(request.query());
  if (!query) co_return auth_failure("Invalid query string: " + query.error());
  std::optional<SecretString> query_credentials;
  std::optional<std::string> query_handoff;
  if (auto it = query->find("credentials"); it != query->end()) query_credentials.emplace(it->second);
  if (auto it = query->find("handoff"); it != query->end()) query_handoff = it->second;

  // A plain blob is the password in base64; in a URL it would reach proxy
  // logs and browser history.
  if (query_credentials && !symmetric) {
    co_return auth_failure("Credentials must be sent in the request body, not in the URL");
  }

  // Step 4: the first source present wins.
  std::optional<SecretString> blob = std::move(query_credentials);
  // Filled from the body only. When the query string supplies the credentials the body is not read
  // at all, so a token sent alongside them is not seen.
  std::optional<SecretString> aad_token;
  std::optional<std::string> handoff;
  if (!blob) {
    UrlLoginBody body;
    // A POST body is read even when the query already holds a handoff, since the Entra token can
    // come from nowhere else. The resulting order is query credentials, body credentials, query
    // handoff, body handoff.
    if (request.method == Method::Post) {
      auto read = co_await read_body_record<UrlLoginBody>(request);
      if (!read) co_return std::move(read.error());
      body = std::move(*read);
    }
    aad_token = std::move(body.aad_token);
    if (body.credentials) {
      blob = std::move(body.credentials);
    } else if (query_handoff) {
      handoff = std::move(query_handoff);
    } else if (body.handoff) {
      handoff = std::move(body.handoff);
    } else {
      co_return auth_failure("Missing 'credentials' or 'handoff' (provide as POST JSON body or GET query parameter)");
    }
  }
  if (handoff) {
    auto staged = co_await engine.url_sign_in().exchange_handoff(std::move(*handoff));
    // A failed exchange and a stored value that is not a string get the same answer. Both places
    // here that create a handoff store the blob as a string.
    if (!staged || !staged->is_string()) co_return auth_failure("Invalid or expired handoff token");
    blob.emplace(staged->as_string());
  }

  auto payload = engine.url_sign_in().decode_url_credentials(blob->expose_secret());
  if (!payload) co_return error_answer(std::move(payload.error()));
  auto info_or = connection_info_of(*payload);
  if (!info_or) co_return std::move(info_or.error());
  ConnectionInfo& info = *info_or;
  // The defaults and the checks after it run on each pass, including the one that resumes after an
  // Entra challenge, because that pass decodes the stored blob afresh.
  apply_pam_mssql_defaults(info);
  if (carries_oracle_override(info)) {
    co_return auth_failure(
        "Oracle connection_string_override is not permitted on URL-login credentials \u2014 use /api/connect after "
        "authentication");
  }
  // Stands ahead of the Entra step and the connect, so a refused target ends the request before a
  // challenge is issued or a connection is opened.
  if (auto checked = co_await engine.connector().check_typed_in_target(info); !checked) {
    co_return error_answer(std::move(checked.error()));
  }

  // Step 12: the Entra continuation.
  const std::string_view token_text = aad_token ? trim(aad_token->expose_secret()) : std::string_view();
  const bool token_mode = info.mssql_auth_mode() == core::MssqlAuthMode::aad_token;
  if (!token_text.empty()) {
    // A token is accepted only where it fills a gap: the settings must use aad_token mode and
    // carry no password. Sending one with a SQL login, or with a payload that already has its
    // token, is an error and not silently ignored.
    if (!token_mode || !info.password.empty()) co_return auth_failure("Unexpected Entra token continuation");
    // In aad_token mode the password field carries the access token.
    info.password = SecretString(token_text);
  } else if (token_mode && info.password.empty() && !state.standalone) {
    // Stores the original blob, not the decoded settings, so the continuation repeats the full
    // decoding. A standalone server skips this and goes on to connect with the empty password.
    auto challenge = co_await engine.url_sign_in().create_handoff_with_ttl(
        json::JsonValue(std::string(blob->expose_secret())), kEntraChallengeTtlSecs);
    if (!challenge) co_return error_answer(std::move(challenge.error()));
    co_return entra_challenge(*challenge);
  }

  auto token = co_await engine.connector().connect_with_context_inner(info, connect_context_of(*payload, symmetric));
  if (!token) co_return error_answer(std::move(token.error()));
  // Needs the token of a session that is already connected. The cookie below carries that token,
  // while the answer's body names the connection by the id returned here.
  auto connection_id = co_await engine.teardown().attach_session(anchor, *token, false, state.standalone);
  if (!connection_id) co_return error_answer(std::move(connection_id.error()));

  auto cookie = session_cookie_header(*token, secure);
  if (!cookie) co_return error_answer(std::move(cookie.error()));
  Response answer = connect_answer(info.database_type, *connection_id);
  answer.headers.add("set-cookie", std::move(*cookie));
  co_return answer;
}

asio::awaitable<Response> create_handoff(const AppState& state, Request& request, RouteInput&) {
  auto engine = engine_of(state);
  if (!engine) co_return error_answer(std::move(engine.error()));
  auto body = co_await read_body_record<HandoffRequest>(request);
  if (!body) co_return std::move(body.error());
  // The trimmed text serves only this test; the blob is stored exactly as sent. It is not decoded
  // here, so a malformed one is reported only when url_login exchanges the token.
  if (trim(body->credentials.expose_secret()).empty()) co_return auth_failure("Missing 'credentials'");
  auto token = co_await (*engine)->url_sign_in().create_handoff(std::string(body->credentials.expose_secret()));
  if (!token) co_return error_answer(std::move(token.error()));
  json::JsonObject answer{{"token", *token}};
  co_return Response::json(200, json::to_compact(json::JsonValue(std::move(answer))));
}

}  // namespace zevrindb::server::routes::connection
