#pragma once

// A statement-like hold on one session: its execution guard taken for
// reading, and the handles seen while holding it.

#include <expected>
#include <optional>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "zevrindb/sdk/zevrindb.hpp"

namespace zevrindb::sdk::session_tools {

struct SessionHold {
  AsyncRwLock::ReadGuard guard;
  SessionHandles handles;
};

// Waits for the session's execution guard (a database switch or a disconnect
// holds it for writing), then looks the session up again: the handles seen
// before the wait may belong to a driver replaced meanwhile.
boost::asio::awaitable<std::expected<SessionHold, core::ZevrinDbError>> hold_for_reading(const ZevrinDb& engine,
                                                                                         std::string_view token);
// hold_for_reading when the guard is free at once; none when it would wait.
std::optional<std::expected<SessionHold, core::ZevrinDbError>> hold_for_reading_now(const ZevrinDb& engine,
                                                                                    std::string_view token);

}  // namespace zevrindb::sdk::session_tools
