/*
 * Issues session and handoff tokens and keeps the JSON value behind each one in an in-memory
 * store. Sessions can be read and updated until they sit idle past their limit, while a handoff is
 * consumed by its first exchange. The two kinds live in separate stores, so a token of one kind is
 * not found in the other. A background coroutine started by the constructor sweeps both stores
 * until the destructor aborts it. Decoding of URL credentials stands apart from the stores and
 * depends only on the configured auth mode.
 */
#include "zevrindb/auth/session.hpp"

#include <chrono>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "zevrindb/auth/token.hpp"
#include "zevrindb/core/logging.hpp"

namespace zevrindb::auth {
namespace {

namespace asio = boost::asio;
namespace logging = core::logging;
using core::SessionToken;
using core::json::JsonValue;

constexpr std::string_view kSessionLogTarget = "zevrindb_auth::session";
// Sets how long expired entries may linger in memory, not when they stop working: lookups check
// the age themselves.
constexpr auto kCleanupPeriod = std::chrono::seconds(60);

core::ZevrinDbError session_auth_error(std::string message) { return core::errors::Auth{std::move(message)}; }

// A failed cleanup is dropped without a log line, so the loop simply tries again next round. The
// store is taken by reference and must outlive the coroutine.
asio::awaitable<void> sweep(InMemorySessionStore& store, std::string_view message) {
  const auto removed = co_await store.cleanup_expired();
  if (removed && *removed > 0) logging::info(kSessionLogTarget, message, {logging::field("expired", *removed)});
}

// The shared pointers are taken by value so that the coroutine frame keeps both stores alive
// across each wait. The loop sweeps before its first wait and has no exit of its own.
asio::awaitable<void> cleanup_loop(std::shared_ptr<InMemorySessionStore> sessions,
                                   std::shared_ptr<InMemorySessionStore> handoffs) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    co_await sweep(*sessions, "Cleaned up expired sessions");
    co_await sweep(*handoffs, "Cleaned up expired handoff tokens");
    timer.expires_after(kCleanupPeriod);
    co_await timer.async_wait(asio::use_awaitable);
  }
}

}  // namespace

// Members initialise in declaration order, so config_ must be declared before handoffs_, which
// reads its TTL, and cleanup_ after both stores, which it copies.
SessionManager::SessionManager(asio::any_io_executor executor, std::shared_ptr<InMemorySessionStore> sessions,
                               AuthConfig config, std::shared_ptr<const core::Clock> handoff_clock)
    : config_(std::move(config)),
      sessions_(std::move(sessions)),
      handoffs_(std::make_shared<InMemorySessionStore>(config_.handoff_ttl_secs, std::move(handoff_clock))),
      cleanup_(core::SpawnedTask<>::spawn(std::move(executor), cleanup_loop(sessions_, handoffs_))) {}

SessionManager::~SessionManager() { cleanup_.abort(); }

SessionManager::Result<SessionToken> SessionManager::create_session_with_ttl(JsonValue value, std::uint64_t ttl_secs) {
  SessionToken token(generate_session_token());
  // Stored before it is logged or returned, so the caller never receives a token whose value was
  // not saved.
  if (auto stored = co_await sessions_->put_with_ttl(token, std::move(value), ttl_secs); !stored) {
    co_return std::unexpected(std::move(stored.error()));
  }
  logging::info(kSessionLogTarget, "Session created",
                {logging::field("token", token.masked()), logging::field("ttl_secs", ttl_secs)});
  co_return token;
}

SessionManager::Result<JsonValue> SessionManager::get_session(SessionToken token) {
  // A successful read also restarts the idle period. Unknown and expired tokens give the same
  // error.
  auto value = co_await sessions_->get(std::move(token));
  if (!value) co_return std::unexpected(core::errors::SessionNotFound{});
  co_return std::move(*value);
}

// Fails for a token that is missing or expired instead of creating a session, and gives the
// session the store's default TTL.
SessionManager::Result<void> SessionManager::update_session(SessionToken token, JsonValue value) {
  co_return co_await sessions_->replace_live(std::move(token), std::move(value));
}

SessionManager::Result<void> SessionManager::destroy_session(SessionToken token) {
  // Logged first because the token is moved into the call below; the line therefore appears even
  // when no such session exists.
  logging::info(kSessionLogTarget, "Session destroyed", {logging::field("token", token.masked())});
  co_return co_await sessions_->remove(std::move(token));
}

asio::awaitable<bool> SessionManager::session_exists(SessionToken token) {
  co_return co_await sessions_->contains(std::move(token));
}

// Sweeps the sessions only; expired handoffs are left to the background loop.
SessionManager::Result<std::uint32_t> SessionManager::force_cleanup_expired() {
  co_return co_await sessions_->cleanup_expired();
}

SessionManager::Result<SessionToken> SessionManager::create_handoff(JsonValue value) {
  co_return co_await create_handoff_with_ttl(std::move(value), config_.handoff_ttl_secs);
}

SessionManager::Result<SessionToken> SessionManager::create_handoff_with_ttl(JsonValue value, std::uint64_t ttl_secs) {
  if (!config_.mode.is<AuthMode::Symmetric>()) {
    co_return std::unexpected(session_auth_error("Handoff not available in current auth mode"));
  }
  // Count, then insert: stagings at the same moment may each pass, so the
  // store can briefly hold a few more than the cap.
  const std::size_t live = handoffs_->live_session_count();
  // Expired handoffs still in memory do not count. With a maximum of 100, a request that finds 99
  // live is accepted and one that finds 100 is refused.
  if (live >= config_.handoff_cache_max) {
    logging::warn(kSessionLogTarget, "Handoff cache full \u2014 staging request rejected",
                  {logging::field("live", live), logging::field("max", config_.handoff_cache_max)});
    co_return std::unexpected(session_auth_error("Handoff staging temporarily unavailable"));
  }
  SessionToken token(generate_handoff_token());
  if (auto stored = co_await handoffs_->put_with_ttl(token, std::move(value), ttl_secs); !stored) {
    co_return std::unexpected(std::move(stored.error()));
  }
  logging::info(kSessionLogTarget, "Handoff token created (TTL: " + std::to_string(ttl_secs) + "s)");
  co_return token;
}

SessionManager::Result<JsonValue> SessionManager::exchange_handoff(SessionToken token) {
  // Taking removes the entry, so a second exchange of the same token fails like an unknown one.
  auto value = co_await handoffs_->take(std::move(token));
  if (!value) co_return std::unexpected(session_auth_error("Invalid or expired handoff token"));
  co_return std::move(*value);
}

std::expected<CredentialPayload, core::ZevrinDbError> SessionManager::decode_url_credentials(
    std::string_view blob) const {
  auto payload = config_.mode.decode_credentials(blob);
  // Decoding errors, other auth modes and payloads without advanced options pass through
  // unchanged.
  if (!payload || !config_.mode.is<AuthMode::Plain>() || !payload->advanced_options) return payload;
  const auto* mssql = payload->advanced_options->get_if<core::MssqlAdvancedOptions>();
  if (mssql == nullptr || !mssql->auth_mode) return payload;
  const bool entra_password = *mssql->auth_mode == core::MssqlAuthMode::aad_password;
  // A token login with an empty password carries no token in that field and is let through,
  // whereas the password mode is refused even when the field is empty.
  const bool entra_token = *mssql->auth_mode == core::MssqlAuthMode::aad_token && !payload->password.empty();
  if (entra_password || entra_token) {
    // Returning the error releases (and so wipes) the payload.
    return std::unexpected(session_auth_error(
        "Azure AD tokens require encrypted credential delivery \u2014 this server is running in plain auth mode"));
  }
  return payload;
}

}  // namespace zevrindb::auth
