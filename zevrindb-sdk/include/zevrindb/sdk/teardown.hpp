#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "zevrindb/core/error.hpp"
#include "zevrindb/core/json/value.hpp"
#include "zevrindb/sdk/active_session.hpp"
#include "zevrindb/sdk/engine_service.hpp"

namespace zevrindb::sdk {

class Teardown : public detail::EngineService {
 public:
  using EngineService::EngineService;

  // The session manager's record of the token; the lookup restarts its idle
  // time and removes a record whose time has run out (SessionNotFound).
  Result<core::json::JsonValue> get_session(std::string token);
  // Whether the record is live, without restarting its idle time.
  boost::asio::awaitable<bool> session_exists(std::string token);
  // A clone of the live session's active flag; it reads false once the
  // session is torn down.
  std::expected<std::shared_ptr<std::atomic<bool>>, core::ZevrinDbError> session_active_flag(
      std::string_view token) const;
  // Places a session just opened: into the anchor's connection group when
  // `additive` and the anchor has one, else in a new group (with `grouping`),
  // replacing the anchor unless `additive`. Returns the connection identifier
  // (none without `grouping`); a failed addition disconnects `token` and is
  // returned. The disconnects it makes never fail it.
  Result<std::optional<std::string>> attach_session(std::optional<std::string> anchor, std::string token, bool additive,
                                                    bool grouping);

  // Ends the token's session and everything the engine holds for it: audit
  // entry, live session (under its execution guard), driver (closed in the
  // background), secrets, group membership, Entra borrowers, ephemeral
  // storage or the workspace write-back, and the session manager's record.
  // Any token succeeds; only the session store's removal can fail.
  Result<void> disconnect(std::string token);
  // When no session lends its Entra sign-in to that SQL Server any more,
  // disconnects every session that borrowed it.
  boost::asio::awaitable<void> close_borrowers_if_last_lender(std::string host, std::optional<std::uint16_t> port);

  // Delete an incognito namespace ("_i_…") or an instance workspace
  // ("inst_…") from the repository's cache and storage; other names are
  // refused with a warning. Nothing happens without a repository; failures
  // are logged, never returned.
  boost::asio::awaitable<void> wipe_incognito_namespace(std::string storage_namespace);
  boost::asio::awaitable<void> wipe_inst_workspace(std::string storage_namespace, std::string workspace_key);
  // Whether a live session uses that (namespace, workspace key) slot.
  bool workspace_slot_still_live(std::string_view storage_namespace, std::string_view workspace_key) const;

  // Tears down every live session whose browser record has lapsed, settles
  // their storage, then wipes ephemeral storage that no live session holds.
  // Returns how many sessions it tore down; never fails.
  boost::asio::awaitable<std::uint64_t> cleanup_expired_drivers();
  boost::asio::awaitable<void> sweep_orphan_ephemeral_storage();

  // Moves a live session to another database on the same server with a new,
  // tested driver; nothing of the session changes before that driver exists.
  Result<void> switch_database(std::string token, std::string database);
  // How long a switch waits for the driver settings, the new driver and its test.
  struct SwitchLimits {
    std::chrono::milliseconds resolve{30'000};
    std::chrono::milliseconds create{90'000};
    std::chrono::milliseconds test{30'000};
  };
  void set_switch_limits(SwitchLimits limits) noexcept;

 private:
  // Removes the live session under its execution guard, marking it inactive.
  boost::asio::awaitable<std::optional<ActiveSession>> take_live_session(std::string token);
};

template <>
Teardown& service_of<Teardown>(ZevrinDb& engine) noexcept;

}  // namespace zevrindb::sdk
