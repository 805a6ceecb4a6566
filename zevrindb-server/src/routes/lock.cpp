#include "routes/lock.hpp"

#include <optional>
#include <string>

#include "middleware/auth_tokens.hpp"
#include "routes/answers.hpp"
#include "zevrindb/core/blocking_pool.hpp"
#include "zevrindb/core/logging.hpp"
#include "zevrindb/sdk/master_key.hpp"
#include "zevrindb/sdk/mcp_state.hpp"
#include "zevrindb/sdk/session_services.hpp"
#include "zevrindb/sdk/storage_repo.hpp"
#include "zevrindb/sdk/zevrindb.hpp"
#include "zevrindb/server/desktop_hooks.hpp"

namespace zevrindb::server::routes::lock {

namespace asio = boost::asio;
namespace logging = core::logging;

namespace {

constexpr std::string_view kTarget = "zevrindb_server::routes::lock";
constexpr std::uint32_t kDefaultIdleMinutes = 10;
constexpr std::string_view kNoSecretService =
    "No Secret Service is running, so the key of your saved secrets cannot be read. Start a Secret Service "
    "(such as GNOME Keyring or KeePassXC) and unlock again, or restart ZevrinDB with ZEVRINDB_KEYCHAIN=file.";

// The idle-lock minutes of the caller's namespace ("shared" without a
// session); the default when they cannot be read.
asio::awaitable<std::uint32_t> idle_timeout_minutes(sdk::ZevrinDb& engine, const Request& request) {
  const auto& repository = engine.storage_repo();
  if (!repository) co_return kDefaultIdleMinutes;
  std::string storage_namespace = "shared";
  if (auto token = extract_bearer_token(request)) {
    auto found = co_await engine.session_services().storage_namespace(std::move(*token));
    if (found) {
      storage_namespace = std::move(*found);
    } else {
      logging::debug(kTarget, "/api/lock: falling back to 'shared' namespace for idle-timeout read");
    }
  }
  auto profile = co_await repository->load_profile(std::move(storage_namespace));
  co_return profile ? profile->settings.idle_timeout_minutes : kDefaultIdleMinutes;
}

// What stands in the way of any unlock: no keychain service to ask.
asio::awaitable<std::optional<std::string>> keychain_missing(const AppState& state) {
  const auto& hooks = state.desktop_hooks;
  if (!hooks || !hooks->keychain_missing) co_return std::nullopt;
  // A bus call that can wait on D-Bus time-outs: off the server's threads.
  auto checking = core::run_blocking([check = hooks->keychain_missing] { return check(); });
  co_return co_await std::move(checking);
}

}  // namespace

asio::awaitable<Response> get_lock(const AppState& state, Request& request, RouteInput&) {
  if (auto refused = unless_standalone(state, "/api/lock")) co_return std::move(*refused);
  auto engine = engine_of(state);
  if (!engine) co_return error_answer(std::move(engine.error()));
  const bool locked = (*engine)->master_key().is_locked();
  const std::uint32_t idle_minutes = co_await idle_timeout_minutes(**engine, request);
  const bool mcp_works = co_await (*engine)->mcp().mcp_works_while_locked();

  std::string out;
  core::json::TextWriter w(out);
  w.begin_object();
  w.key("locked");
  w.boolean(locked);
  w.key("has_biometric");
  w.boolean((*engine)->master_key().has_biometric());
  w.key("idle_timeout_minutes");
  w.unsigned_integer(idle_minutes);
  w.key("mcp_last_activity_secs_ago");
  if (const auto ago = (*engine)->mcp().mcp_last_activity_secs_ago()) {
    w.floating(*ago);
  } else {
    w.null();
  }
  w.key("mcp_works_while_locked");
  w.boolean(mcp_works);
  // Present while locked: why the secrets did not open, with what to do.
  if (locked) {
    w.key("locked_reason");
    if (const auto reason = (*engine)->master_key().unlock_failure()) {
      w.string(core::ZevrinDbError(core::errors::SecretsUnreadable{*reason}).message());
    } else {
      w.null();
    }
  }
  if (state.desktop_hooks && !state.desktop_hooks->keychain_kind.empty()) {
    w.key("keychain");
    w.string(state.desktop_hooks->keychain_kind);
    std::optional<std::string> missing;
    if (locked) missing = co_await keychain_missing(state);
    w.key("keychain_missing");
    if (missing) {
      w.string(*missing);
    } else {
      w.null();
    }
  }
  w.end_object();
  co_return data_answer(out);
}

asio::awaitable<Response> lock_now(const AppState& state, Request&, RouteInput&) {
  if (auto refused = unless_standalone(state, "/api/lock")) co_return std::move(*refused);
  auto engine = engine_of(state);
  if (!engine) co_return error_answer(std::move(engine.error()));
  co_await (*engine)->master_key().lock();
  co_return data_answer(R"({"locked":true})");
}

asio::awaitable<Response> unlock(const AppState& state, Request&, RouteInput&) {
  if (auto refused = unless_standalone(state, "/api/lock/unlock")) co_return std::move(*refused);
  auto engine = engine_of(state);
  if (!engine) co_return error_answer(std::move(engine.error()));
  if (auto missing = co_await keychain_missing(state)) {
    logging::warn(kTarget, "Lock-screen unlock refused: no Secret Service answered",
                  {logging::quoted_field("error", *missing)});
    co_return error_answer(core::ZevrinDbError::bad_request(std::string(kNoSecretService)));
  }
  auto unlocked = co_await (*engine)->master_key().unlock("Unlock ZevrinDB");
  if (!unlocked) {
    logging::warn(kTarget, "Lock-screen unlock failed: " + unlocked.error().debug());
    co_return error_answer(std::move(unlocked.error()));
  }
  co_return data_answer(R"({"unlocked":true})");
}

}  // namespace zevrindb::server::routes::lock
