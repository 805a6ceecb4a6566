/*
 * Answers the gate's session and connection lookups from memory. open_session fills the store and,
 * when a group is given, the token-to-group map; register_connection fills the connection map.
 * resolve_connection reads just the two maps, under mutex_, so it does not notice whether a
 * session has expired.
 */
#include "support/fake_auth_engine.hpp"

#include "zevrindb/auth/token.hpp"
#include "zevrindb/testing/run_sync.hpp"

namespace zevrindb::server::testing {

FakeAuthEngine::FakeAuthEngine(std::shared_ptr<const core::Clock> clock)
    : sessions_(std::make_shared<auth::InMemorySessionStore>(120, std::move(clock))) {}

std::string FakeAuthEngine::open_session(std::optional<std::string> group, std::uint64_t ttl_secs, std::string token) {
  if (token.empty()) token = auth::generate_session_token();
  // The store's coroutine is run to its end here, and value() throws if the session could not be
  // stored, so a failed setup does not go on to record a group.
  zevrindb::testing::run_sync(
      sessions_->put_with_ttl(core::SessionToken(token), core::json::JsonObject{{"kind", "app"}}, ttl_secs))
      .value();
  std::lock_guard lock(mutex_);
  // Without a group no entry is written, and resolve_connection refuses a token that has none,
  // both as caller and as owner.
  if (group) group_of_[token] = *group;
  return token;
}

void FakeAuthEngine::register_connection(std::string connection_id, std::string token) {
  std::lock_guard lock(mutex_);
  connections_[std::move(connection_id)] = std::move(token);
}

AuthEngineView::Result<core::json::JsonValue> FakeAuthEngine::get_session(core::SessionToken token) {
  auto value = co_await sessions_->get(std::move(token));
  if (!value) co_return std::unexpected(core::errors::SessionNotFound{});
  co_return std::move(*value);
}

AuthEngineView::Result<core::SessionToken> FakeAuthEngine::resolve_connection(core::SessionToken token,
                                                                              std::string connection_id) {
  // Nothing below awaits, so the lock is not held across a suspension.
  std::lock_guard lock(mutex_);
  const auto caller = group_of_.find(token.value());
  const auto connection = connections_.find(connection_id);
  if (caller == group_of_.end() || connection == connections_.end()) {
    co_return std::unexpected(core::errors::SessionNotFound{});
  }
  const auto owner = group_of_.find(connection->second);
  // A caller in group "a" asking for a connection owned by group "b" gets the same SessionNotFound
  // as for an unknown identifier.
  if (owner == group_of_.end() || owner->second != caller->second) {
    co_return std::unexpected(core::errors::SessionNotFound{});
  }
  co_return core::SessionToken(connection->second);
}

}  // namespace zevrindb::server::testing
