#pragma once

#include <expected>

#include <boost/asio/awaitable.hpp>

#include "zevrindb/core/json/writer.hpp"
#include "zevrindb/server/websocket.hpp"

namespace zevrindb::server::routes::ws {

// One compact text frame, members in the order they were written. A failed
// send is the caller's to judge.
template <core::json::JsonWritable T>
boost::asio::awaitable<std::expected<void, WsError>> send_json(WebSocket& socket, const T& value) {
  return socket.send_text(core::json::to_compact(value));
}

}  // namespace zevrindb::server::routes::ws
