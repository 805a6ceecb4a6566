#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "zevrindb/core/error.hpp"
#include "zevrindb/sdk/connection_registry.hpp"
#include "zevrindb/sdk/engine_service.hpp"

namespace zevrindb::sdk {

class ConnectionGroups : public detail::EngineService {
 public:
  using EngineService::EngineService;

  // Restarts the idle time of the caller's group members: every member when
  // `connection_ids` is empty, else those named (exact match). Members whose
  // session has ended are skipped; never fails.
  boost::asio::awaitable<void> touch_group(std::string token, std::vector<std::string> connection_ids);

  static constexpr std::size_t kConnectionGroupLimit = 16;

  ConnectionRegistry& connections() noexcept;
  const ConnectionRegistry& connections() const noexcept;

  // Opens a group with this session as its first member; returns the
  // member's connection identifier.
  std::string register_connection_group(std::string_view token);
  bool anchor_has_group(std::string_view token) const;
  // Adds the new session to the anchor's group (16 members at most) and
  // stores its workspace key: its conn_hash, or a fresh "inst_" key when a
  // member is already connected to the same target. A failure changes nothing.
  std::expected<std::string, core::ZevrinDbError> add_connection_to_group(std::string_view anchor_token,
                                                                          std::string_view new_token);
  // The conn_hash of every member of the anchor's group with an open session.
  std::unordered_set<std::string> group_conn_hashes(std::string_view anchor_token) const;
  // The token's group in the registry's order; members whose session has
  // ended are left out; empty without a group.
  std::vector<ConnectionSummary> list_group_connections(std::string_view token) const;
  // The session token of a connection of the caller's own group.
  std::expected<std::string, core::ZevrinDbError> resolve_connection(std::string_view caller_token,
                                                                     std::string_view connection_id) const;

  struct DisconnectedConnection {
    bool closed_own = false;                // the caller's own connection was closed
    std::optional<std::string> next_token;  // then: a remaining member of its group
  };
  // Closes a connection of the caller's group, the caller's own included.
  Result<DisconnectedConnection> disconnect_connection(std::string caller_token, std::string connection_id);
};

template <>
ConnectionGroups& service_of<ConnectionGroups>(ZevrinDb& engine) noexcept;

}  // namespace zevrindb::sdk
