#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "middleware/auth_engine_view.hpp"
#include "zevrindb/auth/store.hpp"

namespace zevrindb::server::testing {

// The engine as the authentication gate sees it, for tests: real sessions in
// an in-memory store on the given clock, connection groups, and a lock switch.
class FakeAuthEngine final : public AuthEngineView {
 public:
  explicit FakeAuthEngine(std::shared_ptr<const core::Clock> clock);

  // A live session (a fresh token unless one is given), in `group` if set.
  std::string open_session(std::optional<std::string> group = std::nullopt, std::uint64_t ttl_secs = 120,
                           std::string token = {});
  // Registers the session `token` as a connection of its group.
  void register_connection(std::string connection_id, std::string token);
  void set_locked(bool locked) { locked_ = locked; }
  auth::InMemorySessionStore& sessions() { return *sessions_; }

  bool is_locked() const override { return locked_; }
  Result<core::json::JsonValue> get_session(core::SessionToken token) override;
  Result<core::SessionToken> resolve_connection(core::SessionToken token, std::string connection_id) override;

 private:
  std::shared_ptr<auth::InMemorySessionStore> sessions_;
  std::atomic<bool> locked_{false};
  std::mutex mutex_;
  std::map<std::string, std::string> group_of_;     // session token to group
  std::map<std::string, std::string> connections_;  // connection identifier to session token
};

}  // namespace zevrindb::server::testing
