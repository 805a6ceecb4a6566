#pragma once

#include <expected>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "zevrindb/server/state.hpp"

namespace zevrindb::server {

// Builds the long-lived objects (drivers, engine, limiters, shared state),
// starts the background tasks, binds the listener and starts serving. Returns
// as soon as the listener is bound; only a failed bind is an error (its text).
boost::asio::awaitable<std::expected<ServerHandle, std::string>> start_server(ServerConfig config);

}  // namespace zevrindb::server
