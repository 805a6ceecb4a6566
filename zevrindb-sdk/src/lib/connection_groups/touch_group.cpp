#include <algorithm>
#include <utility>

#include "lib/engine_state.hpp"
#include "zevrindb/auth/session.hpp"
#include "zevrindb/sdk/connection_groups.hpp"
#include "zevrindb/sdk/zevrindb.hpp"

namespace zevrindb::sdk {

boost::asio::awaitable<void> ConnectionGroups::touch_group(std::string token, std::vector<std::string> connection_ids) {
  if (!s_.session_manager) co_return;
  for (auto& [connection_id, member_token] : s_.connections.group_pairs(token)) {
    const bool selected = connection_ids.empty() || std::find(connection_ids.begin(), connection_ids.end(),
                                                              connection_id) != connection_ids.end();
    if (!selected) continue;
    // The lookup itself restarts the member's idle time; an ended member is
    // simply not there any more.
    (void)co_await s_.session_manager->get_session(core::SessionToken(std::move(member_token)));
  }
}

}  // namespace zevrindb::sdk
