/*
 * A blocking WebSocket client for tests. The handshake and reads start asynchronously and are
 * driven by wait() on the calling thread, which gives them a deadline; sends block directly.
 * open() yields a connected client, and read() is the base of read_until_end() and run().
 */
#include "support/ws_client.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>

#include <boost/asio/connect.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/websocket.hpp>

namespace zevrindb::server::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;

namespace {
// Far beyond anything the tests wait for; reaching it means a hang.
constexpr std::chrono::seconds kDeadline{30};
}  // namespace

WsClient::WsClient() : ws_(io_) {}

void WsClient::wait(bool& done) {
  // A context that ran out of work stays stopped until restarted, so each operation needs this.
  io_.restart();
  const auto until = std::chrono::steady_clock::now() + kDeadline;
  while (!done && std::chrono::steady_clock::now() < until) io_.run_one_for(std::chrono::milliseconds(200));
  if (!done) {
    // The pending handler refers to locals of the caller. Cancelling and running the context for
    // up to a second lets it finish before the exception unwinds them.
    beast::get_lowest_layer(ws_).cancel();
    io_.restart();
    io_.run_for(std::chrono::seconds(1));
    throw std::runtime_error("websocket operation did not complete in time");
  }
}

std::unique_ptr<WsClient> WsClient::open(std::uint16_t port, std::string_view target, std::vector<Header> headers,
                                         ClientResponse* refusal) {
  std::unique_ptr<WsClient> client(new WsClient());
  const std::string host = "127.0.0.1:" + std::to_string(port);
  bool has_origin = false;
  // Names are compared exactly, so only a lower-case "origin" replaces the default, which is the
  // server's own address.
  for (const auto& header : headers) has_origin = has_origin || header.name == "origin";
  if (!has_origin) headers.push_back({"origin", "http://" + host});
  beast::get_lowest_layer(client->ws_).connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  std::string host_header = host;
  std::vector<Header> extra;
  for (auto& header : headers) {
    // The host goes to the handshake call as its own argument; the other headers are added by the
    // decorator.
    if (header.name == "host")
      host_header = header.value;
    else
      extra.push_back(header);
  }
  client->ws_.set_option(websocket::stream_base::decorator([extra](websocket::request_type& request) {
    for (const auto& header : extra) request.insert(header.name, header.value);
  }));
  client->ws_.read_message_max(64 * 1024 * 1024);
  websocket::response_type response;
  bool done = false;
  beast::error_code ec;
  client->ws_.async_handshake(response, host_header, target, [&](beast::error_code e) {
    ec = e;
    done = true;
  });
  client->wait(done);
  if (ec) {
    // A caller that passes `refusal` expects that the handshake may fail and gets the answer;
    // otherwise the test is marked failed. Both ways return null.
    if (refusal != nullptr) {
      refusal->status = response.result_int();
      refusal->body = response.body();
      for (const auto& field : response)
        refusal->headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    } else {
      ADD_FAILURE() << "handshake refused: " << response.result_int() << " " << response.body();
    }
    return nullptr;
  }
  if (refusal != nullptr) refusal->status = response.result_int();
  return client;
}

// A failed send is not reported here: the server may end the socket while
// the client still writes, and the next read shows how it ended.
void WsClient::send_text(std::string_view text) {
  beast::error_code ignored;
  ws_.text(true);
  ws_.write(asio::buffer(text.data(), text.size()), ignored);
}

void WsClient::send_binary(std::string_view data) {
  beast::error_code ignored;
  ws_.binary(true);
  ws_.write(asio::buffer(data.data(), data.size()), ignored);
}

void WsClient::ping() {
  beast::error_code ignored;
  ws_.ping({}, ignored);
}

// With frame_size 4, ten bytes go out as frames of 4, 4 and 2, the last one marked final. Empty
// text sends nothing, and frame_size must be above zero for the loop to advance.
void WsClient::send_fragmented(std::string_view text, std::size_t frame_size) {
  ws_.text(true);
  ws_.auto_fragment(false);
  beast::error_code ec;
  while (!text.empty() && !ec) {
    const std::size_t n = std::min(frame_size, text.size());
    ws_.write_some(n == text.size(), asio::buffer(text.data(), n), ec);
    text.remove_prefix(n);
  }
}

void WsClient::send_single_frame(std::string_view text) {
  ws_.text(true);
  // Stops Beast from splitting the message. The setting stays off for later sends on this client.
  ws_.auto_fragment(false);
  beast::error_code ignored;
  ws_.write(asio::buffer(text.data(), text.size()), ignored);
}

WsRead WsClient::read() {
  bool done = false;
  beast::error_code ec;
  buffer_.clear();
  ws_.async_read(buffer_, [&](beast::error_code e, std::size_t) {
    ec = e;
    done = true;
  });
  wait(done);
  WsRead out;
  if (ec) {
    out.ended = true;
    // Only a close handshake gives a close code; after any other error the read counts as ended
    // without one.
    if (ec == websocket::error::closed) out.close_code = ws_.reason().code;
    return out;
  }
  out.text = ws_.got_text();
  out.data = beast::buffers_to_string(buffer_.data());
  return out;
}

// Messages received before the end are returned; how it ended goes to `end` when given.
std::vector<std::string> WsClient::read_until_end(WsRead* end) {
  std::vector<std::string> messages;
  for (;;) {
    WsRead next = read();
    if (next.ended) {
      if (end != nullptr) *end = next;
      return messages;
    }
    messages.push_back(std::move(next.data));
  }
}

// Returns all frames of one statement, the closing one included, and throws if the socket ends
// before it.
std::vector<std::string> WsClient::run(std::string_view message) {
  send_text(message);
  std::vector<std::string> frames;
  for (;;) {
    WsRead next = read();
    if (next.ended) throw std::runtime_error("the socket ended while a statement's frames were awaited");
    frames.push_back(next.data);
    // Frames are compact with "type" first.
    for (std::string_view last : {"complete", "affected", "documents", "error"}) {
      // Matches up to the closing quote of the type, so `{"type":"complete","rows":3}` ends the
      // loop whatever fields follow.
      if (next.data.starts_with("{\"type\":\"" + std::string(last) + "\"")) return frames;
    }
  }
}

}  // namespace zevrindb::server::testing
