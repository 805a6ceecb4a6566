// The WebSocket layer against RFC 6455 framing: control frames between the
// fragments of a message, close codes, and the close that ends every socket.
// The client speaks raw frames, so it can send what no library would.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <future>
#include <optional>
#include <stdexcept>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>

#include "support/signed_in.hpp"
#include "support/test_server.hpp"
#include "zevrindb/server/websocket.hpp"

namespace zevrindb::server {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

constexpr std::uint8_t kContinuation = 0x0;
constexpr std::uint8_t kText = 0x1;
constexpr std::uint8_t kClose = 0x8;
constexpr std::uint8_t kPing = 0x9;
constexpr std::uint8_t kPong = 0xA;

// One frame as read from the server, with the payload length already resolved.
struct Frame {
  std::uint8_t opcode = 0;
  bool fin = false;
  std::string payload;

  std::optional<std::uint16_t> close_code() const {
    // A close frame may come without a code, and a code takes two bytes; anything shorter gives no
    // value.
    if (opcode != kClose || payload.size() < 2) return std::nullopt;
    // The code is in network byte order: bytes 0x03 0xE8 give 3 * 256 + 232 = 1000. Without the
    // unsigned casts, 0xE8 could be negative as a plain char and spoil the result.
    return static_cast<std::uint16_t>(static_cast<unsigned char>(payload[0]) << 8 |
                                      static_cast<unsigned char>(payload[1]));
  }
};

// A client frame: masked, as RFC 6455 5.3 requires of clients.
std::string client_frame(std::uint8_t opcode, bool fin, std::string_view payload) {
  std::string out;
  out.push_back(static_cast<char>((fin ? 0x80 : 0) | opcode));
  // Up to 125 bytes the length fits beside the mask bit. Above that the marker 126 is written and
  // the length follows in two bytes, which is enough for payloads up to 65535 bytes.
  if (payload.size() < 126) {
    out.push_back(static_cast<char>(0x80 | payload.size()));
  } else {
    out.push_back(static_cast<char>(0x80 | 126));
    out.push_back(static_cast<char>(payload.size() >> 8));
    out.push_back(static_cast<char>(payload.size() & 0xff));
  }
  // The key can be constant because the receiver takes it from the frame and applies the same XOR
  // to get the payload back.
  const std::array<unsigned char, 4> mask = {0x37, 0xfa, 0x21, 0x3d};
  out.append(reinterpret_cast<const char*>(mask.data()), mask.size());
  for (std::size_t i = 0; i < payload.size(); ++i) out.push_back(static_cast<char>(payload[i] ^ mask[i % 4]));
  return out;
}

// High byte first, so 1000 becomes 0x03 0xE8. Codes that are illegal on the wire are built just
// the same, as the tests need them.
std::string close_payload(std::uint16_t code) { return {static_cast<char>(code >> 8), static_cast<char>(code & 0xff)}; }

// One upgraded connection, read with a deadline on every wait.
class RawSocket {
 public:
  // Connects and completes the upgrade before returning, so a constructed object is ready for
  // frames. A refusal throws and fails the test that made it.
  explicit RawSocket(std::uint16_t port) : socket_(io_) {
    socket_.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    const std::string host = "127.0.0.1:" + std::to_string(port);
    write("GET /api/ws/query HTTP/1.1\r\nhost: " + host + "\r\norigin: http://" + host +
          "\r\nupgrade: websocket\r\nconnection: Upgrade\r\nsec-websocket-key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
          "sec-websocket-version: 13\r\n" +
          testing::signed_in_header_lines() + "\r\n");
    // Read byte by byte up to the blank line. Nothing keeps surplus bytes for later, so a larger
    // read could swallow the start of the first frame.
    std::string head;
    while (head.find("\r\n\r\n") == std::string::npos) head += take(1);
    if (!head.starts_with("HTTP/1.1 101")) throw std::runtime_error("upgrade refused: " + head);
  }

  void write(std::string_view bytes) { asio::write(socket_, asio::buffer(bytes.data(), bytes.size())); }
  void send(std::uint8_t opcode, bool fin, std::string_view payload) { write(client_frame(opcode, fin, payload)); }

  // Returns a single frame as it came and does not join fragments or answer control frames, so
  // tests see the exact order in which the server sent them. No mask key is read, because servers
  // send unmasked frames.
  Frame read() {
    const std::string head = take(2);
    Frame frame;
    frame.fin = (head[0] & 0x80) != 0;
    frame.opcode = head[0] & 0x0f;
    // Seven bits hold the length itself up to 125. The value 126 means two more bytes follow and
    // 127 means eight, high byte first: 126 followed by 0x01 0x00 is 256.
    std::uint64_t length = head[1] & 0x7f;
    if (length == 126) {
      const std::string ext = take(2);
      length = static_cast<unsigned char>(ext[0]) << 8 | static_cast<unsigned char>(ext[1]);
    } else if (length == 127) {
      const std::string ext = take(8);
      length = 0;
      for (char c : ext) length = length << 8 | static_cast<unsigned char>(c);
    }
    frame.payload = take(length);
    return frame;
  }

  // Ends the client's side of the TCP stream, as a client does once the
  // closing handshake is through.
  void finish() { socket_.shutdown(tcp::socket::shutdown_send); }

  // Whether the server ended the TCP stream (after what it had sent).
  bool ended() {
    try {
      // A byte that does arrive is consumed, so this belongs at the end of a test, after the
      // expected frames have been read.
      take(1);
      return false;
    } catch (const std::runtime_error&) {
      // A timeout throws the same exception type as a closed stream. Only the flag tells them
      // apart, so a server that merely stays silent yields false.
      return eof_;
    }
  }

 private:
  // Returns exactly n bytes or throws. The 20 seconds cover the whole call and do not start afresh
  // with each chunk.
  std::string take(std::size_t n) {
    std::string out;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (out.size() < n) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd fd{socket_.native_handle(), POLLIN, 0};
      // The remaining time is tested first because poll takes a negative timeout as waiting
      // without limit.
      if (left.count() <= 0 || ::poll(&fd, 1, static_cast<int>(left.count())) <= 0) {
        throw std::runtime_error("nothing arrived in time");
      }
      char chunk[4096];
      // Capped at what is still missing, so bytes of the next frame stay in the kernel's buffer
      // for the next call.
      const ssize_t got = ::recv(socket_.native_handle(), chunk, std::min(sizeof chunk, n - out.size()), 0);
      if (got <= 0) {
        // A failed recv, such as a connection reset, counts as the end of the stream just like an
        // orderly close.
        eof_ = true;
        throw std::runtime_error("the server ended the stream");
      }
      out.append(chunk, static_cast<std::size_t>(got));
    }
    return out;
  }

  asio::io_context io_;
  // Built on the context above, so it has to be declared after it.
  tcp::socket socket_;
  bool eof_ = false;
};

// A socket task that names what reaches it: "text <data>", "ping", "pong";
// a text "end" makes it return.
RouterOptions echo_socket() {
  RouterOptions options;
  options.replace(Method::Get, "/api/ws/query",
                  [](const AppState&, Request&, RouteInput&) -> asio::awaitable<Response> {
                    // The task runs for as long as its socket does, and returning from it makes
                    // the layer close the connection.
                    co_return websocket_upgrade([](std::shared_ptr<WebSocket> socket) -> asio::awaitable<void> {
                      for (;;) {
                        auto message = co_await socket->receive();
                        // Receiving gives nothing or a close once the peer is done, and either
                        // ends the loop.
                        if (!message || message->kind == WsMessageKind::Close) co_return;
                        if (message->kind == WsMessageKind::Text && message->data == "end") co_return;
                        std::string seen = message->kind == WsMessageKind::Text   ? "text " + message->data
                                           : message->kind == WsMessageKind::Ping ? "ping"
                                           : message->kind == WsMessageKind::Pong ? "pong"
                                                                                  : "binary";
                        (void)co_await socket->send_text(std::move(seen));
                      }
                    });
                  });
  return options;
}

class WebSocketFramesTest : public ::testing::Test {
 protected:
  testing::TestServer server{build_router(testing::signed_in_desktop_state(), echo_socket())};
};

TEST_F(WebSocketFramesTest, ControlFramesBetweenFragmentsLeaveTheMessageWhole) {
  RawSocket socket(server.port());
  // Ping: answered with its payload at once, and the message still arrives whole.
  socket.send(kText, false, R"({"sql":)");
  socket.send(kPing, true, "between");
  socket.send(kContinuation, false, R"("SELECT)");
  // Only this fragment has the final bit, so the message becomes complete here.
  socket.send(kContinuation, true, R"( 1"})");
  // The order of the reads is part of the check: the pong arrives before the echo. No "ping" text
  // comes between them, so a ping amid fragments is answered without reaching the task.
  const Frame pong = socket.read();
  EXPECT_EQ(pong.opcode, kPong);
  EXPECT_EQ(pong.payload, "between");
  const Frame echoed = socket.read();
  EXPECT_EQ(echoed.opcode, kText);
  EXPECT_EQ(echoed.payload, R"(text {"sql":"SELECT 1"})");

  // An unsolicited pong between fragments is ignored.
  socket.send(kText, false, "two ");
  socket.send(kPong, true, "");
  socket.send(kContinuation, true, "parts");
  // The very next frame is the echo, so the pong was neither answered nor reported as "pong".
  EXPECT_EQ(socket.read().payload, "text two parts");

  // Between messages a ping is still reported to the task.
  socket.send(kPing, true, "alone");
  // Two frames come back for one ping: the automatic pong, then the text the task sends on seeing
  // it.
  EXPECT_EQ(socket.read().opcode, kPong);
  EXPECT_EQ(socket.read().payload, "ping");
}

TEST_F(WebSocketFramesTest, CloseCodesOutsideTheProtocolAreAnsweredWithProtocolError) {
  struct Case {
    std::uint16_t sent;
    std::uint16_t answered;
  };
  const Case cases[] = {
      // Never on the wire (RFC 6455 7.4.1), reserved, under 1000, or undefined.
      {1005, 1002},
      {1006, 1002},
      {1015, 1002},
      {1004, 1002},
      {999, 1002},
      {0, 1002},
      {2999, 1002},
      {5000, 1002},
      {65535, 1002},
      // Defined: echoed.
      {1000, 1000},
      {1001, 1001},
      {1011, 1011},
      {3000, 3000},
      {4999, 4999},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sent);
    // A close ends the connection, so each code needs one of its own.
    RawSocket socket(server.port());
    socket.send(kClose, true, close_payload(c.sent));
    const Frame answer = socket.read();
    EXPECT_EQ(answer.opcode, kClose);
    EXPECT_EQ(answer.close_code(), std::optional<std::uint16_t>(c.answered));
    // The server ends the stream by itself after its answer; the client has not shut down its
    // side.
    EXPECT_TRUE(socket.ended());
  }
}

TEST_F(WebSocketFramesTest, ATaskThatEndsClosesWithACloseFrame) {
  RawSocket socket(server.port());
  socket.send(kText, true, "hello");
  EXPECT_EQ(socket.read().payload, "text hello");
  socket.send(kText, true, "end");
  // The word "end" is not echoed, so the next frame is already the close, with the normal code
  // 1000.
  const Frame close = socket.read();
  EXPECT_EQ(close.opcode, kClose);
  EXPECT_EQ(close.close_code(), std::optional<std::uint16_t>(1000));
  // The client's half of the closing handshake, after which the server ends the stream.
  socket.send(kClose, true, close_payload(1000));
  EXPECT_TRUE(socket.ended());
}

// Shutdown cancels what socket tasks wait on only once this has completed,
// so it must not complete before each socket's going-away close is through.
TEST_F(WebSocketFramesTest, ClosingSocketsCompletesOnlyOnceEachSocketHasClosedGoingAway) {
  RawSocket first(server.port());
  RawSocket second(server.port());
  for (auto* socket : {&first, &second}) {
    // The echo proves that both socket tasks are running before the close begins.
    socket->send(kText, true, "hello");
    EXPECT_EQ(socket->read().payload, "text hello");
  }
  // Runs on the server's own context and hands back a future, which leaves this thread free to
  // play both clients while the close is under way.
  auto closing = asio::co_spawn(server.io(), server.http().close_sockets(), asio::use_future);
  for (auto* socket : {&first, &second}) {
    const Frame close = socket->read();
    EXPECT_EQ(close.opcode, kClose);
    EXPECT_EQ(close.close_code(), std::optional<std::uint16_t>(1001));
    socket->send(kClose, true, close_payload(1001));
    EXPECT_TRUE(socket->ended());
    socket->finish();
  }
  // Checked before get, which would otherwise block the test without limit if the close never
  // completed.
  ASSERT_EQ(closing.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  // An exception thrown inside the coroutine would surface here.
  EXPECT_NO_THROW(closing.get());
}

}  // namespace
}  // namespace zevrindb::server
