/*
 * Closes one connection of the caller's group and, when that was the caller's own, offers the
 * token of a remaining member to carry on with. resolve_connection turns the id into a token and
 * refuses ids outside the group.
 */
#include <optional>
#include <string>
#include <utility>

#include "lib/engine_state.hpp"
#include "zevrindb/sdk/connection_groups.hpp"
#include "zevrindb/sdk/teardown.hpp"
#include "zevrindb/sdk/zevrindb.hpp"

namespace zevrindb::sdk {

ConnectionGroups::Result<ConnectionGroups::DisconnectedConnection> ConnectionGroups::disconnect_connection(
    std::string caller_token, std::string connection_id) {
  auto target = resolve_connection(caller_token, connection_id);
  if (!target) co_return std::unexpected(std::move(target.error()));
  ConnectionGroups::DisconnectedConnection outcome;
  // Compared now, because the teardown call below moves the token out of target.
  outcome.closed_own = *target == caller_token;
  // Taken before the teardown, which removes the member from its group.
  const std::optional<std::string> group = s_.connections.group_of(caller_token);
  auto closing = db_.teardown().disconnect(std::move(*target));
  if (auto closed = co_await std::move(closing); !closed) co_return std::unexpected(std::move(closed.error()));
  // No token is offered when the caller's own connection was the group's last.
  if (outcome.closed_own && group) outcome.next_token = s_.connections.any_member_token(*group);
  co_return outcome;
}

}  // namespace zevrindb::sdk
