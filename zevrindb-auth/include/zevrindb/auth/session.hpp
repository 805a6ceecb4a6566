#pragma once

#include <cstdint>
#include <expected>
#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "zevrindb/auth/auth_mode.hpp"
#include "zevrindb/core/clock.hpp"
#include "zevrindb/auth/store.hpp"
#include "zevrindb/core/error.hpp"
#include "zevrindb/core/json/value.hpp"
#include "zevrindb/core/session_token.hpp"
#include "zevrindb/core/spawned_task.hpp"

namespace zevrindb::auth {

// Creates, reads, rewrites and ends browser sessions, and stages and redeems
// one-shot hand-off tokens. Session values are opaque JSON chosen by the
// callers. A background task sweeps both stores every 60 seconds, the first
// time at once.
//
// The browser-session store is the in-memory store itself (not the general
// interface) because rewriting a session must check and replace in one step,
// which the general interface cannot express.
class SessionManager {
 public:
  template <typename T>
  using Result = boost::asio::awaitable<std::expected<T, core::ZevrinDbError>>;

  // Spawns the cleanup task on `executor`. The hand-off store is the
  // manager's own, with `handoff_ttl_secs` as its default limit.
  SessionManager(boost::asio::any_io_executor executor, std::shared_ptr<InMemorySessionStore> sessions,
                 AuthConfig config, std::shared_ptr<const core::Clock> handoff_clock = core::system_clock());
  // Stops the cleanup task; the run time must still exist.
  ~SessionManager();
  SessionManager(const SessionManager&) = delete;
  SessionManager& operator=(const SessionManager&) = delete;

  Result<core::SessionToken> create_session_with_ttl(core::json::JsonValue value, std::uint64_t ttl_secs);
  // Renews the session's idle limit; SessionNotFound when no live session.
  Result<core::json::JsonValue> get_session(core::SessionToken token);
  // Replaces the value of a live session and restarts it under the store's
  // default limit; SessionNotFound (nothing stored) when it has ended.
  Result<void> update_session(core::SessionToken token, core::json::JsonValue value);
  // Succeeds for an unknown token too.
  Result<void> destroy_session(core::SessionToken token);
  // Does not renew.
  boost::asio::awaitable<bool> session_exists(core::SessionToken token);
  // Browser sessions only.
  Result<std::uint32_t> force_cleanup_expired();

  Result<core::SessionToken> create_handoff(core::json::JsonValue value);
  Result<core::SessionToken> create_handoff_with_ttl(core::json::JsonValue value, std::uint64_t ttl_secs);
  // The staged value, once.
  Result<core::json::JsonValue> exchange_handoff(core::SessionToken token);

  // Decodes with the configured mode. Plain blobs are readable by anyone,
  // so they may not carry an Entra password or access token.
  std::expected<CredentialPayload, core::ZevrinDbError> decode_url_credentials(std::string_view blob) const;

  const AuthConfig& config() const noexcept { return config_; }

 private:
  AuthConfig config_;
  std::shared_ptr<InMemorySessionStore> sessions_;
  std::shared_ptr<InMemorySessionStore> handoffs_;
  // Aborted with the manager; it holds the stores, never the manager.
  core::SpawnedTask<> cleanup_;
};

}  // namespace zevrindb::auth
