#pragma once

// Steps shared by disconnect and the expiry sweep once a session has left the
// active-session map: closing its driver and settling its storage.

#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "lib/teardown/ephemeral_keys.hpp"
#include "zevrindb/core/traits/driver.hpp"

namespace zevrindb::sdk {
class ZevrinDb;
}

namespace zevrindb::sdk::teardown {

// Before a session is taken down: its flag is cleared, so that statements
// queued on it refuse when their turn comes, and the statement it runs is
// cancelled on the server, so that the teardown does not wait for its end.
boost::asio::awaitable<void> stop_statements(const ZevrinDb& engine, std::string token);

// Calls the driver's `disconnect` on the blocking pool without waiting for
// it; the task's reference is normally the driver's last. With `log_failure`
// a failed close is a warning "background driver disconnect failed".
void close_driver_in_background(std::shared_ptr<const core::DatabaseDriver> driver, bool log_failure);

// Wipes, or writes back (flush while another live session shares the slot,
// else evict), as the action says. A failed write-back is logged as a
// warning with `failure_message`; nothing is returned.
boost::asio::awaitable<void> settle_storage(ZevrinDb& engine, StorageAction action, std::string_view failure_message);

}  // namespace zevrindb::sdk::teardown
