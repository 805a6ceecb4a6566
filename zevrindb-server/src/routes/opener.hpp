#pragma once

#include <expected>
#include <string>

#include <boost/asio/awaitable.hpp>

namespace zevrindb::server::routes {

// Hands `argument` (an address or a folder) to the desktop's opener:
// ZEVRINDB_OPENER, else xdg-open, started without a shell with exactly that
// one argument and waited for on the blocking pool. The error says what
// failed, for the log.
boost::asio::awaitable<std::expected<void, std::string>> open_with_opener(std::string argument);
// The same opener started without waiting for it (it is reaped when it ends);
// the error says why it could not start.
boost::asio::awaitable<std::expected<void, std::string>> start_opener(std::string argument);

}  // namespace zevrindb::server::routes
