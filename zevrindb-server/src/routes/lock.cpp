#include "routes/lock.hpp"

#include "middleware/auth_tokens.hpp"
#include "routes/answers.hpp"
#include "zevrindb/core/logging.hpp"
#include "zevrindb/sdk/zevrindb.hpp"

namespace zevrindb::server::routes::lock {

namespace asio = boost::asio;
namespace logging = core::logging;

namespace {

constexpr std::string_view kTarget = "zevrindb_server::routes::lock";
constexpr std::uint32_t kDefaultIdleMinutes = 10;

// The idle-lock minutes of the caller's namespace ("shared" without a
// session); the default when they cannot be read.
asio::awaitable<std::uint32_t> idle_timeout_minutes(sdk::ZevrinDb& engine, const Request& request) {
  const auto& repository = engine.storage_repo();
  if (!repository) co_return kDefaultIdleMinutes;
  std::string storage_namespace = "shared";
  if (auto token = extract_bearer_token(request)) {
    auto found = co_await engine.storage_namespace(std::move(*token));
    if (found) {
      storage_namespace = std::move(*found);
    } else {
      logging::debug(kTarget, "/api/lock: falling back to 'shared' namespace for idle-timeout read");
    }
  }
  auto profile = co_await repository->load_profile(std::move(storage_namespace));
  co_return profile ? profile->settings.idle_timeout_minutes : kDefaultIdleMinutes;
}

}  // namespace

asio::awaitable<Response> get_lock(const AppState& state, Request& request, RouteInput&) {
  if (auto refused = unless_standalone(state, "/api/lock")) co_return std::move(*refused);
  auto engine = engine_of(state);
  if (!engine) co_return error_answer(std::move(engine.error()));
  const bool locked = (*engine)->is_locked();
  const std::uint32_t idle_minutes = co_await idle_timeout_minutes(**engine, request);
  const bool mcp_works = co_await (*engine)->mcp_works_while_locked();

  std::string out;
  core::json::TextWriter w(out);
  w.begin_object();
  w.key("locked");
  w.boolean(locked);
  w.key("has_biometric");
  w.boolean((*engine)->has_biometric());
  w.key("idle_timeout_minutes");
  w.unsigned_integer(idle_minutes);
  // No MCP tool call is recorded yet.
  w.key("mcp_last_activity_secs_ago");
  w.null();
  w.key("mcp_works_while_locked");
  w.boolean(mcp_works);
  w.end_object();
  co_return data_answer(out);
}

asio::awaitable<Response> lock_now(const AppState& state, Request&, RouteInput&) {
  if (auto refused = unless_standalone(state, "/api/lock")) co_return std::move(*refused);
  auto engine = engine_of(state);
  if (!engine) co_return error_answer(std::move(engine.error()));
  co_await (*engine)->lock();
  co_return data_answer(R"({"locked":true})");
}

asio::awaitable<Response> unlock(const AppState& state, Request&, RouteInput&) {
  if (auto refused = unless_standalone(state, "/api/lock/unlock")) co_return std::move(*refused);
  auto engine = engine_of(state);
  if (!engine) co_return error_answer(std::move(engine.error()));
  auto unlocked = co_await (*engine)->unlock("Unlock ZevrinDB");
  if (!unlocked) {
    logging::warn(kTarget, "Lock-screen unlock failed: " + unlocked.error().debug());
    co_return error_answer(std::move(unlocked.error()));
  }
  co_return data_answer(R"({"unlocked":true})");
}

}  // namespace zevrindb::server::routes::lock
