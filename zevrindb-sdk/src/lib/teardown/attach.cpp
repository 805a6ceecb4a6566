#include <utility>

#include "zevrindb/sdk/connection_groups.hpp"
#include "zevrindb/sdk/teardown.hpp"
#include "zevrindb/sdk/zevrindb.hpp"

namespace zevrindb::sdk {

Teardown::Result<std::optional<std::string>> Teardown::attach_session(std::optional<std::string> anchor,
                                                                      std::string token, bool additive, bool grouping) {
  bool replace_anchor = !additive;
  std::optional<std::string> connection_id;
  if (grouping) {
    if (anchor && additive && db_.connection_groups().anchor_has_group(*anchor)) {
      auto added = db_.connection_groups().add_connection_to_group(*anchor, token);
      if (!added) {
        // The anchor and its group stay as they were; the new session goes.
        (void)co_await disconnect(std::move(token));
        co_return std::unexpected(std::move(added.error()));
      }
      connection_id = std::move(*added);
    } else {
      connection_id = db_.connection_groups().register_connection_group(token);
      replace_anchor = true;
    }
  }
  if (anchor && replace_anchor) (void)co_await disconnect(std::move(*anchor));
  co_return connection_id;
}

}  // namespace zevrindb::sdk
