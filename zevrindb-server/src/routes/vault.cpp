/*
 * Answers the HTTP routes for attached vaults by passing each request through a few gates and then
 * to the AttachedVaults service. A handler first refuses when the server is not standalone, then
 * settles the storage namespace, either from the caller or as the fixed shared one, and finally
 * calls the matching helper ending in _in. Those helpers hold the work common to both route
 * families: finding the engine, calling the service and turning its result or error into an
 * answer. They do no access checks themselves, so a new handler must run its gates before calling
 * one.
 */
#include "routes/vault.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "middleware/auth_tokens.hpp"
#include "routes/answers.hpp"
#include "zevrindb/core/json/record.hpp"
#include "zevrindb/core/sql_lex_white_space.hpp"
#include "zevrindb/sdk/attached_vaults.hpp"

namespace zevrindb::server::routes::vault {

namespace asio = boost::asio;
namespace json = core::json;
using core::ZevrinDbError;

namespace {

constexpr std::string_view kShared = "shared";

struct AddVaultRequest {
  std::string name;
  std::string token;
};

constexpr auto kAddVaultShape = json::record("AddVaultRequest", json::required("name", &AddVaultRequest::name),
                                             json::required("token", &AddVaultRequest::token));

void read_json(json::Reader& r, AddVaultRequest& request) { json::read_record(r, request, kAddVaultShape); }

// Uses the same trimming as add_in does for the token, so a token that passes this test is still
// non-empty once trimmed.
bool blank(std::string_view text) { return core::trim_white_space(text).empty(); }

// Reads at most one mebibyte and returns a request whose name and token both hold more than white
// space. The token is tested first, so when both are blank the error names the token.
asio::awaitable<Expected<AddVaultRequest>> read_body(Request& request) {
  auto body = co_await read_whole_body(request, kOneMebibyte);
  if (!body) co_return std::unexpected(std::move(body.error()));
  // The parsed strings are copies of their own, which lets the body be wiped straight after,
  // before the parse result is even checked.
  auto parsed = json::from_text<AddVaultRequest>(*body);
  wipe_body(request);  // it holds the token
  if (!parsed)
    co_return std::unexpected(ZevrinDbError::bad_request("Invalid vault request: " + parsed.error().with_path()));
  if (blank(parsed->token)) co_return std::unexpected(ZevrinDbError::bad_request("token must not be empty"));
  if (blank(parsed->name)) co_return std::unexpected(ZevrinDbError::bad_request("name must not be empty"));
  co_return std::move(*parsed);
}

// The namespace is taken by value, as in the other helpers: the coroutine then owns it across its
// suspensions, whatever happens to the caller's string.
asio::awaitable<Response> list_in(const AppState& state, std::string storage_namespace) {
  auto engine = engine_of(state);
  if (!engine) co_return error_answer(std::move(engine.error()));
  auto listed =
      co_await sdk::service_of<sdk::AttachedVaults>(**engine).list_vault_descriptors(std::move(storage_namespace));
  if (!listed) co_return error_answer(std::move(listed.error()));
  co_return data_answer_of(*listed);
}

// The body is read and validated before the engine is looked up, so a malformed request gets its
// own error even when no engine is available.
asio::awaitable<Response> add_in(const AppState& state, Request& request, std::string storage_namespace) {
  auto sent = co_await read_body(request);
  if (!sent) co_return error_answer(std::move(sent.error()));
  auto engine = engine_of(state);
  if (!engine) co_return error_answer(std::move(engine.error()));
  // The trimmed copy must be made before the original is overwritten with zeros; in the other
  // order the service would receive zeros. A token sent as " abc\n" goes on as "abc".
  std::string token(core::trim_white_space(sent->token));
  std::fill(sent->token.begin(), sent->token.end(), '\0');
  // Unlike the token, the name is passed on untrimmed: " Team " keeps its spaces.
  auto added = co_await sdk::service_of<sdk::AttachedVaults>(**engine).add_vault(
      std::move(storage_namespace), std::move(token), std::move(sent->name));
  if (!added) co_return error_answer(std::move(added.error()));
  co_return data_answer_of(*added);
}

// The service's success value is not used; any call that returns without an error gives the same
// fixed answer.
asio::awaitable<Response> remove_in(const AppState& state, std::string storage_namespace, std::string vault_id) {
  auto engine = engine_of(state);
  if (!engine) co_return error_answer(std::move(engine.error()));
  auto removed = co_await sdk::service_of<sdk::AttachedVaults>(**engine).remove_vault(std::move(storage_namespace),
                                                                                      std::move(vault_id));
  if (!removed) co_return error_answer(std::move(removed.error()));
  co_return data_answer(R"({"deleted":true})");
}

// Answers with whatever the service returns for the refreshed vault, as add_in does for a new one.
asio::awaitable<Response> refresh_in(const AppState& state, std::string storage_namespace, std::string vault_id) {
  auto engine = engine_of(state);
  if (!engine) co_return error_answer(std::move(engine.error()));
  auto refreshed = co_await sdk::service_of<sdk::AttachedVaults>(**engine).refresh_vault(std::move(storage_namespace),
                                                                                         std::move(vault_id));
  if (!refreshed) co_return error_answer(std::move(refreshed.error()));
  co_return data_answer_of(*refreshed);
}

}  // namespace

// The standalone test comes first, so on any other server the caller's namespace is not looked up
// at all. The path handed to it is the route's pattern, as in the handlers below, where {vault_id}
// stays a placeholder and is not replaced by the real id.
asio::awaitable<Response> list(const AppState& state, Request& request, RouteInput&) {
  if (auto refused = unless_standalone(state, "/api/zevrin-vault")) co_return std::move(*refused);
  auto storage_namespace = co_await caller_namespace(state, request);
  if (!storage_namespace) co_return error_answer(std::move(storage_namespace.error()));
  co_return co_await list_in(state, std::move(*storage_namespace));
}

// The namespace is resolved before add_in touches the body, so a caller without one is refused
// with the body unread.
asio::awaitable<Response> add(const AppState& state, Request& request, RouteInput&) {
  if (auto refused = unless_standalone(state, "/api/zevrin-vault")) co_return std::move(*refused);
  auto storage_namespace = co_await caller_namespace(state, request);
  if (!storage_namespace) co_return error_answer(std::move(storage_namespace.error()));
  co_return co_await add_in(state, request, std::move(*storage_namespace));
}

// The vault id is the route's first capture. at(0) throws if the route is registered without one,
// so the pattern in the router must keep {vault_id} as its first placeholder.
asio::awaitable<Response> remove(const AppState& state, Request& request, RouteInput& input) {
  if (auto refused = unless_standalone(state, "/api/zevrin-vault/{vault_id}")) co_return std::move(*refused);
  auto storage_namespace = co_await caller_namespace(state, request);
  if (!storage_namespace) co_return error_answer(std::move(storage_namespace.error()));
  co_return co_await remove_in(state, std::move(*storage_namespace), input.captures.at(0));
}

asio::awaitable<Response> refresh(const AppState& state, Request& request, RouteInput& input) {
  if (auto refused = unless_standalone(state, "/api/zevrin-vault/{vault_id}/refresh")) co_return std::move(*refused);
  auto storage_namespace = co_await caller_namespace(state, request);
  if (!storage_namespace) co_return error_answer(std::move(storage_namespace.error()));
  co_return co_await refresh_in(state, std::move(*storage_namespace), input.captures.at(0));
}

// The one public handler without a lock test: it only lists descriptors, and so also answers while
// the program is locked.
asio::awaitable<Response> list_public(const AppState& state, Request&, RouteInput&) {
  if (auto refused = unless_standalone(state, "/api/zevrin-vault-public")) co_return std::move(*refused);
  co_return co_await list_in(state, std::string(kShared));
}

asio::awaitable<Response> add_public(const AppState& state, Request& request, RouteInput&) {
  if (auto refused = unless_standalone(state, "/api/zevrin-vault-public")) co_return std::move(*refused);
  // Has to stay ahead of add_in, whose first step is reading the body with the token in it.
  if (auto locked = refuse_while_locked(state)) co_return std::move(*locked);
  co_return co_await add_in(state, request, std::string(kShared));
}

// The request goes unused: the namespace is fixed and the vault id comes from the route's
// captures.
asio::awaitable<Response> remove_public(const AppState& state, Request&, RouteInput& input) {
  if (auto refused = unless_standalone(state, "/api/zevrin-vault-public/{vault_id}")) co_return std::move(*refused);
  if (auto locked = refuse_while_locked(state)) co_return std::move(*locked);
  co_return co_await remove_in(state, std::string(kShared), input.captures.at(0));
}

asio::awaitable<Response> refresh_public(const AppState& state, Request&, RouteInput& input) {
  if (auto refused = unless_standalone(state, "/api/zevrin-vault-public/{vault_id}/refresh")) {
    co_return std::move(*refused);
  }
  // Tested before the service is called, since a refresh acts on the vault through it; the order
  // matches the other public handlers that change something.
  if (auto locked = refuse_while_locked(state)) co_return std::move(*locked);
  co_return co_await refresh_in(state, std::string(kShared), input.captures.at(0));
}

}  // namespace zevrindb::server::routes::vault
