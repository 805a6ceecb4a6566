#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "zevrindb/core/clock.hpp"
#include "zevrindb/server/http.hpp"
#include "zevrindb/server/router.hpp"

namespace zevrindb::server {

// How long a connection may wait for its client: a kept-alive connection for
// the next request's first byte, a request for the rest of its head once it
// began, and a body between two bytes of it. Past any of them it closes.
// They run on the clock the server is bound with.
struct ReadTimeouts {
  std::chrono::milliseconds idle{std::chrono::seconds(60)};
  std::chrono::milliseconds head{std::chrono::seconds(30)};
  std::chrono::milliseconds body_stall{std::chrono::seconds(30)};
};

// Serves a router over HTTP/1.1 on one listening socket. Each connection is
// one coroutine on its own strand; the peer's address goes with every request.
// A 101 answer carrying a `WebSocketUpgrade` turns the connection into a
// WebSocket that runs the answer's task.
class HttpServer {
 public:
  struct Impl;

  // Binds and listens; the error text of a failed resolve or bind otherwise.
  static std::expected<std::shared_ptr<HttpServer>, std::string> bind(
      boost::asio::any_io_executor executor, const std::string& host, std::uint16_t port,
      std::shared_ptr<const Router> router, ReadTimeouts timeouts = {},
      std::shared_ptr<core::Clock> clock = core::system_clock());

  explicit HttpServer(std::unique_ptr<Impl> impl);
  ~HttpServer();

  // The address actually bound (never port 0).
  SocketAddress local_address() const;

  // Accepts connections until `stop`, then waits for the open ones to end.
  boost::asio::awaitable<void> serve();

  // Stops accepting and closes connections waiting for their next request;
  // requests in flight are answered first. Upgraded sockets get a close
  // frame (1001, going away) and their tasks are ended. Safe from any thread.
  void stop();

  // The part of `stop` that concerns upgraded sockets, ahead of it: each gets
  // its 1001 close and its task is ended, and from the call on no socket
  // sends anything else. Completes once every socket open at the call has
  // finished its close (bounded by the close time-out). Requests go on being
  // served. Safe from any thread.
  boost::asio::awaitable<void> close_sockets();

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace zevrindb::server
