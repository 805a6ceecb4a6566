/*
 * Carries a browser sign-in across three requests that share the flow manager held in AppState.
 * The first registers a flow and returns its id and sign-in URL, the second passes the redirect's
 * state and code to the manager, and the third asks by flow id whether a token is there. Each
 * handler first gives unless_standalone the chance to refuse. The code and the token are
 * overwritten in the buffers handled here once they have been passed on.
 */
#include "routes/entra.hpp"

#include <openssl/crypto.h>

#include <utility>
#include <variant>

#include "middleware/host_guard.hpp"
#include "routes/answers.hpp"
#include "routes/entra_records.hpp"
#include "routes/opener.hpp"
#include "zevrindb/auth/entra.hpp"
#include "zevrindb/core/json/writer.hpp"

namespace zevrindb::server::routes::entra {

namespace asio = boost::asio;

namespace {

// The pointer is borrowed: state keeps ownership. A missing manager becomes an internal error that
// the handlers send as their answer.
Expected<auth::EntraFlowManager*> manager_of(const AppState& state) {
  if (!state.entra) return std::unexpected(core::ZevrinDbError::internal("Entra sign-in is not set up"));
  return state.entra.get();
}

// The request records keep their own copy of what was read; it held the code.
void wipe_text(const std::string& text) {
  // The records reach the handlers as const, hence the cast; it is valid only for strings that
  // were not themselves created const. The length stays as it was, only the bytes are overwritten,
  // and OPENSSL_cleanse is not optimized away as a plain memset could be.
  auto& owned = const_cast<std::string&>(text);
  if (!owned.empty()) OPENSSL_cleanse(owned.data(), owned.size());
}

}  // namespace

std::expected<std::string, core::ZevrinDbError> redirect_uri_from_host(const Headers& headers) {
  const auto host = headers.get("host");
  if (!host || !is_visible_ascii(*host)) return std::unexpected(core::errors::Auth{"missing Host header"});
  std::string_view value = *host;
  std::string uri = "http://";
  if (value.size() >= 9 && value.starts_with("127.0.0.1")) {
    uri += "localhost";
    value.remove_prefix(9);
  }
  uri += value;
  uri += '/';
  return uri;
}

asio::awaitable<Response> start(const AppState& state, Request& request, RouteInput&,
                                const JsonBody<StartRequest>& json_body) {
  if (auto refused = unless_standalone(state, "/api/auth/entra/start")) co_return std::move(*refused);
  const bool open_browser = json_body->open_browser;
  auto flows = manager_of(state);
  if (!flows) co_return error_answer(std::move(flows.error()));
  auto redirect_uri = redirect_uri_from_host(request.headers);
  if (!redirect_uri) co_return error_answer(std::move(redirect_uri.error()));
  // Has to come before the browser step, since the URL to open is part of the result.
  auto started = (*flows)->start_flow(*redirect_uri);
  if (!started) co_return error_answer(std::move(started.error()));

  // The flow stays registered whatever happens to the browser; it expires.
  if (open_browser) {
    // A set log_dir is taken as the sign of the desktop app.
    if (!state.log_dir) {
      co_return error_answer(core::errors::NotSupported{"open_browser is only available in the desktop app"});
    }
    auto opened = co_await open_with_opener(started->auth_url);
    if (!opened) {
      co_return error_answer(core::ZevrinDbError::internal("failed to open the default browser: " + opened.error()));
    }
  }

  std::string out;
  core::json::TextWriter w(out);
  w.begin_object();
  w.key("flow_id");
  w.string(started->flow_id);
  w.key("auth_url");
  w.string(started->auth_url);
  w.key("opened");
  // True also means that the opener succeeded, because a refusal or failure has already returned
  // above.
  w.boolean(open_browser);
  w.end_object();
  co_return data_answer(out);
}

asio::awaitable<Response> callback(const AppState& state, Request& request, RouteInput&,
                                   const JsonBody<CallbackRequest>& json_body) {
  if (auto refused = unless_standalone(state, "/api/auth/entra/callback")) co_return std::move(*refused);
  const auto& body = *json_body;
  core::SecretString code(body.code);
  // The secret is taken before both wipes; the other way round complete_flow would get blanked
  // bytes. Wiping ahead of the manager lookup covers its error path too.
  wipe_text(body.code);
  wipe_body(request);
  auto flows = manager_of(state);
  if (!flows) co_return error_answer(std::move(flows.error()));
  auto completing = (*flows)->complete_flow(body.state, std::move(code));
  auto completed = co_await std::move(completing);
  if (!completed) co_return error_answer(std::move(completed.error()));
  co_return data_answer(R"({"ok":true})");
}

asio::awaitable<Response> poll(const AppState& state, Request&, RouteInput&, const JsonBody<PollRequest>& json_body) {
  if (auto refused = unless_standalone(state, "/api/auth/entra/poll")) co_return std::move(*refused);
  auto flows = manager_of(state);
  if (!flows) co_return error_answer(std::move(flows.error()));
  auto polled = (*flows)->poll_flow(json_body->flow_id);
  if (!polled) co_return error_answer(std::move(polled.error()));

  std::string out;
  core::json::TextWriter w(out);
  w.begin_object();
  w.key("status");
  if (std::holds_alternative<auth::FlowPending>(*polled)) {
    w.string("pending");
  } else if (auto* failed = std::get_if<auth::FlowFailed>(&*polled)) {
    w.string("failed");
    w.key("error");
    w.string(failed->message);
  } else {
    // std::get throws for any other alternative, so a further flow state needs its own branch
    // above.
    const auth::FlowResult& result = std::get<auth::FlowReady>(*polled).result;
    // Sized up front so that no outgrown copy of the token is left behind.
    out.reserve(result.access_token.size() * 2 + 512);
    w.string("ready");
    w.key("token");
    w.string(result.access_token.expose_secret());
    w.key("upn");
    // The name and the lifetime are written as null when unknown, so the members are present in
    // each ready answer.
    if (result.upn) {
      w.string(*result.upn);
    } else {
      w.null();
    }
    w.key("expires_in_secs");
    if (result.expires_in) {
      w.unsigned_integer(*result.expires_in);
    } else {
      w.null();
    }
  }
  w.end_object();
  Response answer = data_answer(out);
  // Must follow data_answer, which still reads the buffer; the answer itself goes on carrying the
  // token to the client.
  OPENSSL_cleanse(out.data(), out.size());
  co_return answer;
}

}  // namespace zevrindb::server::routes::entra
