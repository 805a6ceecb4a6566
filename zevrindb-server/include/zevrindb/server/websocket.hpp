#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "zevrindb/server/http.hpp"

// An upgraded WebSocket as socket tasks see it. The connection loop owns the
// Beast stream; tasks only receive, send and close through this interface.
namespace zevrindb::server {

// What one receive yields. Control frames between messages are reported as
// they arrive (the layer answers pings itself); those between the frames of
// a message are answered and not reported. A close frame ends the socket.
enum class WsMessageKind : std::uint8_t { Text, Binary, Ping, Pong, Close };

struct WsMessage {
  WsMessageKind kind = WsMessageKind::Text;
  std::string data;  // the payload of a text or binary message
};

enum class WsError : std::uint8_t {
  Closed,    // the peer went away or the socket was closed
  TooLarge,  // a message or frame over the socket's limits
  Failed,    // any other receive or send failure
};

// Received messages may be at most 2 MiB, each of their frames at most 1 MiB.
inline constexpr std::size_t kWsMessageLimit = 2 * 1024 * 1024;
inline constexpr std::size_t kWsFrameLimit = 1024 * 1024;

class WebSocket {
 public:
  virtual ~WebSocket() = default;
  // The next message, or a control frame seen while waiting for one.
  virtual boost::asio::awaitable<std::expected<WsMessage, WsError>> receive() = 0;
  // One text message; neither retries nor closes on failure.
  virtual boost::asio::awaitable<std::expected<void, WsError>> send_text(std::string text) = 0;
  // Sends a close frame with `code` and waits briefly for the peer's answer.
  virtual boost::asio::awaitable<void> close(std::uint16_t code) = 0;
};

// A socket task: owns the socket for its life. When it returns, the loop
// closes the socket with a close frame (1000, or 1001 once the server stops)
// unless the task closed it itself.
using WebSocketTask = std::function<boost::asio::awaitable<void>(std::shared_ptr<WebSocket>)>;

// Carried in the extensions of a 101 response: the loop completes the
// handshake and runs the task on the connection.
struct WebSocketUpgrade {
  WebSocketTask task;
};

// The answer of a handler that accepts an upgrade.
Response websocket_upgrade(WebSocketTask task);

}  // namespace zevrindb::server
