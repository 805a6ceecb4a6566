#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "support/http_client.hpp"

namespace zevrindb::server::testing {

// What a client read: a message, or how the socket ended.
struct WsRead {
  bool ended = false;                       // the socket ended instead of giving a message
  std::optional<std::uint16_t> close_code;  // the server's close frame, when it sent one
  bool text = false;
  std::string data;
};

// A Beast WebSocket client for the tests, able to send what browsers would
// not (binary, pings, fragments, frames of any size). Every wait has a
// generous deadline and fails the test when it passes.
class WsClient {
 public:
  // The handshake with the given headers (a Host header is always sent; an
  // "origin" of the server's own address unless given).
  static std::unique_ptr<WsClient> open(std::uint16_t port, std::string_view target, std::vector<Header> headers,
                                        ClientResponse* refusal = nullptr);

  void send_text(std::string_view text);
  void send_binary(std::string_view data);
  void ping();
  // One message in several frames of the given sizes.
  void send_fragmented(std::string_view text, std::size_t frame_size);
  // One message as one frame, however large.
  void send_single_frame(std::string_view text);

  WsRead read();
  // Reads until the socket ends; the messages read before that.
  std::vector<std::string> read_until_end(WsRead* end = nullptr);
  // Runs SQL and collects frames up to and including one of type "complete",
  // "affected", "documents" or "error".
  std::vector<std::string> run(std::string_view message);

 private:
  WsClient();
  void wait(bool& done);

  boost::asio::io_context io_;
  boost::beast::websocket::stream<boost::beast::tcp_stream> ws_;
  boost::beast::flat_buffer buffer_;
};

}  // namespace zevrindb::server::testing
