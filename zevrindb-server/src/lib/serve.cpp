// The connection loop: the one translation unit that speaks Beast and sockets.
#include "zevrindb/server/serve.hpp"

#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <array>
#include <atomic>
#include <deque>
#include <limits>
#include <map>
#include <set>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/url/parse.hpp>

#include "lib/route_table.hpp"
#include "middleware/trace.hpp"
#include "zevrindb/core/logging.hpp"
#include "zevrindb/server/websocket.hpp"

namespace zevrindb::server {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace logging = core::logging;
using tcp = asio::ip::tcp;

constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);
constexpr std::string_view kTarget = "zevrindb_server::serve";

constexpr std::chrono::seconds kIoTimeout{60};
// How long, and how much, to keep dropping an unread body before closing.
constexpr std::chrono::seconds kLingerTimeout{2};
constexpr std::uint64_t kLingerLimit = 64ull << 20;
constexpr std::uint32_t kHeaderLimit = 32 * 1024;
// An unread body up to this size is read and dropped to keep the connection.
constexpr std::uint64_t kDrainLimit = 64 * 1024;
// How often the watch for a departed client looks whether the handler has
// taken the body yet; until then the socket is the handler's.
constexpr std::chrono::milliseconds kBodyTakenPoll{50};
// How much of a file body is read and written at a time.
constexpr std::size_t kFilePiece = 256 * 1024;

// A body past its reader's limit is still read to its end, counted but not
// held, up to this much: a chunked body announces no length, and its refusal
// should name its size.
constexpr std::uint64_t kCountLimit = 1ull << 30;
// The most a body's announced length reserves ahead of its bytes.
constexpr std::uint64_t kMostReserved = 64ull << 20;

// A request body: its text up to the reader's limit, and the count of every
// byte that arrived.
struct CountedBody {
  struct value_type {
    std::string text;
    std::size_t keep = std::numeric_limits<std::size_t>::max();
    std::uint64_t size = 0;
  };

  class reader {
   public:
    template <bool isRequest, typename Fields>
    reader(http::header<isRequest, Fields>&, value_type& body) : body_(body) {}

    void init(const boost::optional<std::uint64_t>& length, beast::error_code& ec) {
      ec = {};
      length_ = length;
    }

    template <typename Buffers>
    std::size_t put(const Buffers& buffers, beast::error_code& ec) {
      ec = {};
      const std::size_t n = asio::buffer_size(buffers);
      // A body of announced length is held once, without the copies of growing
      // to it; only once it is arriving, and never beyond what is kept.
      if (length_ && body_.size == 0 && body_.text.empty()) {
        body_.text.reserve(static_cast<std::size_t>(std::min<std::uint64_t>({*length_, body_.keep, kMostReserved})));
      }
      body_.size += n;
      for (auto it = asio::buffer_sequence_begin(buffers); it != asio::buffer_sequence_end(buffers); ++it) {
        const asio::const_buffer piece = *it;
        const std::size_t room = body_.keep > body_.text.size() ? body_.keep - body_.text.size() : 0;
        body_.text.append(static_cast<const char*>(piece.data()), std::min(room, piece.size()));
      }
      return n;
    }

    void finish(beast::error_code& ec) { ec = {}; }

   private:
    value_type& body_;
    boost::optional<std::uint64_t> length_;
  };
};

using Parser = http::request_parser<CountedBody>;
using RequestHead = http::request<CountedBody>;

class BeastWebSocket;

// Set, from any thread, once the server begins to stop: from then on no
// socket sends anything but its 1001 close.
using GoingAway = std::shared_ptr<const std::atomic<bool>>;

struct Connection : std::enable_shared_from_this<Connection> {
  Connection(tcp::socket socket, ReadTimeouts read_timeouts, std::shared_ptr<core::Clock> read_clock,
             GoingAway server_going_away, std::shared_ptr<const std::atomic<bool>> server_stopped)
      : stream(std::move(socket)),
        timeouts(read_timeouts),
        clock(std::move(read_clock)),
        going_away(std::move(server_going_away)),
        stopped(std::move(server_stopped)) {}

  // Stop was called: read on any thread, so that an answer that ends after the
  // call closes its connection even before the stop reaches this strand.
  bool closing_for_stop() const noexcept { return stopping || stopped->load(); }

  beast::tcp_stream stream;
  ReadTimeouts timeouts;
  std::shared_ptr<core::Clock> clock;
  GoingAway going_away;
  std::shared_ptr<const std::atomic<bool>> stopped;
  beast::flat_buffer buffer;
  SocketAddress peer;
  // Read by the accept loop to pick a connection to close when the cap is
  // reached: the one idle the longest.
  std::atomic<bool> idle{true};
  std::atomic<std::int64_t> idle_since{std::chrono::steady_clock::now().time_since_epoch().count()};
  std::atomic<bool> evicted{false};
  // Touched only on the connection's strand.
  bool stopping = false;
  // Set while the connection is an upgraded socket, so that stop can close it.
  std::shared_ptr<BeastWebSocket> websocket;
  // Moves on whenever a read deadline is set or lifted; a deadline whose wake
  // was already queued when its read ended finds it moved and does nothing.
  std::uint64_t deadline_epoch = 0;
};

asio::awaitable<void> close_when_due(std::weak_ptr<Connection> weak, std::shared_ptr<core::Clock> clock,
                                     core::Clock::SteadyTime due, std::uint64_t epoch) {
  auto slept = clock->sleep_until(due);
  co_await std::move(slept);
  const auto connection = weak.lock();
  if (!connection || connection->deadline_epoch != epoch) co_return;
  // As the stream's own time-out does: closing ends the pending read, and
  // nothing more is written to a client that let the time pass.
  beast::error_code ignored;
  connection->stream.socket().close(ignored);
}

// The read time-outs run on the server's clock, not on the stream's timer
// (real time only), so that a test can move them: `read` is awaited with the
// socket to be closed once `limit` has passed on that clock. The stream's own
// timer is off meanwhile, so an expiry left over from a write cannot end it.
template <typename T>
asio::awaitable<T> within(Connection& connection, std::chrono::milliseconds limit, asio::awaitable<T> read) {
  connection.stream.expires_never();
  const std::uint64_t epoch = ++connection.deadline_epoch;
  // The signal lives as long as the wait it can cancel.
  auto cancel = std::make_shared<asio::cancellation_signal>();
  asio::co_spawn(connection.stream.get_executor(),
                 close_when_due(connection.weak_from_this(), connection.clock, connection.clock->now() + limit, epoch),
                 asio::bind_cancellation_slot(cancel->slot(), [cancel](std::exception_ptr) {}));
  // Only a read that ends lifts its deadline: a frame torn down with its run
  // time leaves the wait to the run time, which destroys it too.
  T result = co_await std::move(read);
  ++connection.deadline_epoch;
  cancel->emit(asio::cancellation_type::terminal);
  co_return result;
}

// The body's framing is broken (a chunk size that is not one, say), as
// opposed to the client going away or sending too much.
bool framing_error(beast::error_code ec) {
  return ec.category() == make_error_code(http::error::bad_chunk).category() && ec != http::error::body_limit &&
         ec != http::error::partial_message && ec != http::error::end_of_stream;
}

bool expects_continue(const Parser& parser) {
  return beast::iequals(parser.get()[http::field::expect], "100-continue");
}

class BeastBodySource final : public BodySource {
 public:
  BeastBodySource(Connection& connection, Parser& parser) : connection_(connection), parser_(parser) {}

  asio::awaitable<std::expected<std::string, BodyError>> read(std::size_t limit) override {
    auto& body = parser_.get().body();
    if (parser_.is_done()) co_return whole(limit);
    if (const auto length = parser_.content_length(); length && *length > limit) {
      broken_ = true;
      announced_ = *length;
      co_return std::unexpected(BodyError::TooLarge);
    }
    if (expects_continue(parser_)) {
      http::response<http::empty_body> go_on{http::status::continue_, parser_.get().version()};
      connection_.stream.expires_after(kIoTimeout);
      auto [ec, n] = co_await http::async_write(connection_.stream, go_on, kNoThrow);
      if (ec) {
        broken_ = true;
        co_return std::unexpected(BodyError::ReadFailed);
      }
    }
    body.keep = limit;
    parser_.body_limit(kCountLimit);
    // The body must keep coming: each read waits at most the stall time.
    beast::error_code ec;
    while (!ec && !parser_.is_done()) {
      auto reading = within(connection_, connection_.timeouts.body_stall,
                            http::async_read_some(connection_.stream, connection_.buffer, parser_, kNoThrow));
      auto [read_ec, n] = co_await std::move(reading);
      ec = read_ec;
    }
    if (ec) {
      broken_ = true;
      malformed_ = framing_error(ec);
      co_return std::unexpected(ec == http::error::body_limit ? BodyError::TooLarge : BodyError::ReadFailed);
    }
    co_return whole(limit);
  }

  std::uint64_t size() const override { return announced_ ? *announced_ : parser_.get().body().size; }

  // The stream is no longer at a message boundary.
  bool broken() const noexcept { return broken_; }
  // The body's framing was broken: the request is answered 400 whatever its handler made of it.
  bool malformed() const noexcept { return malformed_; }

 private:
  std::expected<std::string, BodyError> whole(std::size_t limit) {
    auto& body = parser_.get().body();
    if (body.size > limit) return std::unexpected(BodyError::TooLarge);
    return std::move(body.text);
  }

  Connection& connection_;
  Parser& parser_;
  std::optional<std::uint64_t> announced_;
  bool broken_ = false;
  bool malformed_ = false;
};

// Absolute-form targets ("http://host/path?q") are routed by their path and
// query; their authority (empty when there is none) is kept for the host guard.
std::string origin_form(std::string_view target, std::optional<std::string>& authority) {
  if (target.starts_with('/')) return std::string(target);
  auto uri = boost::urls::parse_absolute_uri(target);
  if (!uri) return std::string(target);
  authority = std::string(uri->encoded_authority());
  std::string out(uri->encoded_path());
  if (out.empty()) out = "/";
  if (uri->has_query()) out.append("?").append(uri->encoded_query());
  return out;
}

Request to_request(const RequestHead& message, const SocketAddress& peer) {
  Request request;
  request.method_text = std::string(message.method_string());
  request.method = parse_method(request.method_text);
  request.target = origin_form(message.target(), request.target_authority);
  request.version = message.version();
  for (const auto& field : message) request.headers.add(field.name_string(), std::string(field.value()));
  request.peer = peer;
  return request;
}

template <typename Message>
void copy_headers(const Response& response, Message& message) {
  for (const auto& [name, value] : response.headers.entries()) {
    // Framing belongs to this loop, not to handlers.
    if (name == "content-length" || name == "transfer-encoding" || name == "connection") continue;
    message.insert(name, value);
  }
}

// A file body goes out in pieces read from the file, each write with its own
// time-out, so that neither the file nor the socket's backlog is held in memory.
asio::awaitable<bool> write_file_response(Connection& connection, Response& response, unsigned version,
                                          bool keep_alive) {
  const FileBody& file = *response.file;
  http::response<http::empty_body> message;
  message.version(version);
  message.result(response.status);
  copy_headers(response, message);
  message.set(http::field::content_length, std::to_string(file.size()));
  message.keep_alive(keep_alive);
  http::response_serializer<http::empty_body> head{message};
  connection.stream.expires_after(kIoTimeout);
  if (auto [ec, n] = co_await http::async_write_header(connection.stream, head, kNoThrow); ec) co_return false;
  std::vector<char> piece(kFilePiece);
  std::uint64_t sent = 0;
  while (sent < file.size()) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), file.size() - sent));
    const ssize_t got = ::pread(file.fd(), piece.data(), want, static_cast<off_t>(sent));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      logging::warn(kTarget, "a spooled answer could not be read to its end; the connection is closed", {});
      co_return false;
    }
    connection.stream.expires_after(kIoTimeout);
    auto [ec, n] = co_await asio::async_write(connection.stream,
                                              asio::buffer(piece.data(), static_cast<std::size_t>(got)), kNoThrow);
    if (ec) co_return false;
    sent += static_cast<std::uint64_t>(got);
  }
  co_return true;
}

asio::awaitable<bool> write_response(Connection& connection, Response& response, unsigned version, bool head,
                                     bool keep_alive) {
  connection.stream.expires_after(kIoTimeout);
  if (head) {
    http::response<http::empty_body> message;
    message.version(version);
    message.result(response.status);
    copy_headers(response, message);
    message.set(http::field::content_length,
                std::to_string(response.file ? response.file->size() : response.body.size()));
    message.keep_alive(keep_alive);
    auto [ec, n] = co_await http::async_write(connection.stream, message, kNoThrow);
    co_return !ec;
  }
  if (response.file) co_return co_await write_file_response(connection, response, version, keep_alive);
  http::response<http::string_body> message;
  message.version(version);
  message.result(response.status);
  copy_headers(response, message);
  message.body() = std::move(response.body);
  message.prepare_payload();
  message.keep_alive(keep_alive);
  auto [ec, n] = co_await http::async_write(connection.stream, message, kNoThrow);
  co_return !ec;
}

asio::awaitable<void> answer_malformed(Connection& connection, beast::error_code ec) {
  const unsigned status = ec == http::error::header_limit ? 431 : 400;
  Response response = Response::text(status, status == 431 ? "Request header too large" : "Bad request");
  co_await write_response(connection, response, 11, false, false);
}

// Half-closes, then drops what the client still sends until it closes too:
// closing with its unread body still arriving would reset the connection
// under the answer.
asio::awaitable<void> close_gracefully(Connection& connection) {
  beast::error_code ignored;
  connection.stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
  std::array<char, 16384> scratch;
  std::uint64_t dropped = 0;
  connection.stream.expires_after(kLingerTimeout);
  while (dropped < kLingerLimit) {
    auto [ec, n] = co_await connection.stream.async_read_some(asio::buffer(scratch), kNoThrow);
    if (ec) break;
    dropped += n;
  }
  connection.stream.socket().close(ignored);
}

enum class Peek { Closed, Data, Nothing };

Peek peek(tcp::socket& socket) {
  char byte;
  const ssize_t n = ::recv(socket.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  if (n > 0) return Peek::Data;
  if (n == 0) return Peek::Closed;
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return Peek::Nothing;
  return Peek::Closed;  // reset
}

// Completes when the client closes its connection while its request runs
// (the page aborted the fetch, the tab was closed), so that the handler is
// cancelled and what it runs on a database stops; otherwise it waits until
// cancelled itself. A client that already sent its next request is pipelining
// and is not watched.
asio::awaitable<void> client_gone(Connection& connection, const Parser& parser) {
  asio::steady_timer pause(connection.stream.get_executor());
  while (!parser.is_done()) {
    pause.expires_after(kBodyTakenPoll);
    co_await pause.async_wait(asio::use_awaitable);
  }
  bool watching = connection.buffer.size() == 0;
  tcp::socket& socket = connection.stream.socket();
  while (watching) {
    auto [ec] = co_await socket.async_wait(tcp::socket::wait_read, kNoThrow);
    // Cancelled (the handler answered first; this outcome is unused) or the
    // socket failed (nobody is left to answer).
    if (ec) co_return;
    const Peek seen = peek(socket);
    if (seen == Peek::Closed) co_return;
    watching = seen == Peek::Nothing;
  }
  pause.expires_at(asio::steady_timer::time_point::max());
  co_await pause.async_wait(asio::use_awaitable);
}

// The router's answer; none when the client went away first and the
// request's route lets it be cancelled.
asio::awaitable<std::optional<Response>> answer_unless_abandoned(const Router& router, Request& request,
                                                                 Connection& connection, const Parser& parser) {
  if (runs_to_end(request.method, request.path())) {
    auto handling = router.handle(request);
    co_return co_await std::move(handling);
  }
  using namespace asio::experimental::awaitable_operators;
  auto racing = router.handle(request) || client_gone(connection, parser);
  auto outcome = co_await std::move(racing);
  if (outcome.index() != 0) co_return std::nullopt;
  co_return std::move(std::get<0>(outcome));
}

// ---- Upgraded sockets ----

constexpr std::chrono::seconds kWsHandshakeTimeout{30};
// How long a closing handshake, or a peer's own close after ours, may take.
constexpr std::chrono::seconds kWsCloseTimeout{2};
constexpr std::size_t kWsReadChunk = 64 * 1024;

// Beast answers a close frame by echoing its code, and takes every code from
// 3000 up as valid; RFC 6455 defines none from 5000 up, so such a close is a
// protocol error and is answered 1002. Beast writes its echo as one 4-byte
// frame (no reason) right after the control callback has seen the close;
// this layer under it swaps the code of that one frame.
class CloseGuardStream {
 public:
  using executor_type = beast::tcp_stream::executor_type;
  using next_layer_type = beast::tcp_stream;

  explicit CloseGuardStream(beast::tcp_stream stream) : next_(std::move(stream)) {}

  executor_type get_executor() noexcept { return next_.get_executor(); }
  next_layer_type& next_layer() noexcept { return next_; }
  const next_layer_type& next_layer() const noexcept { return next_; }

  void answer_next_close_as_protocol_error() noexcept { rewrite_close_ = true; }

  template <typename Buffers, typename Handler>
  auto async_read_some(const Buffers& buffers, Handler&& handler) {
    return next_.async_read_some(buffers, std::forward<Handler>(handler));
  }

  template <typename Buffers, typename Handler>
  auto async_write_some(const Buffers& buffers, Handler&& handler) {
    if (rewrite_close_ && asio::buffer_size(buffers) == echo_.size()) {
      asio::buffer_copy(asio::buffer(echo_), buffers);
      if (echo_[0] == 0x88 && echo_[1] == 0x02) {
        rewrite_close_ = false;
        echo_[2] = static_cast<unsigned char>(websocket::close_code::protocol_error >> 8);
        echo_[3] = static_cast<unsigned char>(websocket::close_code::protocol_error & 0xff);
        return next_.async_write_some(asio::const_buffer(echo_.data(), echo_.size()), std::forward<Handler>(handler));
      }
    }
    return next_.async_write_some(buffers, std::forward<Handler>(handler));
  }

 private:
  beast::tcp_stream next_;
  bool rewrite_close_ = false;
  std::array<unsigned char, 4> echo_{};
};

template <typename Handler>
void async_teardown(beast::role_type role, CloseGuardStream& stream, Handler&& handler) {
  using beast::websocket::async_teardown;
  async_teardown(role, stream.next_layer(), std::forward<Handler>(handler));
}

// RFC 6455 7.4: codes under 3000 that Beast accepts are the registered ones;
// 3000-4999 are for applications; nothing from 5000 up is defined.
bool defined_close_code(std::uint16_t code) { return code < 5000; }

using WsStream = websocket::stream<CloseGuardStream>;

WsError ws_error_of(beast::error_code ec) {
  if (ec == websocket::error::message_too_big) return WsError::TooLarge;
  if (ec == websocket::error::closed || ec == asio::error::eof || ec == asio::error::connection_reset ||
      ec == asio::error::operation_aborted || ec == asio::error::broken_pipe || ec == beast::error::timeout) {
    return WsError::Closed;
  }
  return WsError::Failed;
}

// A message is read in the background, so that a control frame seen while
// waiting (which Beast handles inside the read) can be reported at once
// without cancelling the read: a cancelled Beast read leaves the stream
// unusable, and the task may still want to answer.
class BeastWebSocket final : public WebSocket, public std::enable_shared_from_this<BeastWebSocket> {
 public:
  BeastWebSocket(beast::tcp_stream stream, GoingAway going_away)
      : ws_(CloseGuardStream(std::move(stream))),
        going_away_(std::move(going_away)),
        wake_(ws_.get_executor()),
        stopped_(ws_.get_executor()),
        closed_signal_(ws_.get_executor()) {
    // One frame per message, written with its header in one gather write:
    // Beast's default cuts a message into frames of its 4 KiB write buffer,
    // one write each.
    ws_.auto_fragment(false);
    ws_.control_callback([this](websocket::frame_type kind, beast::string_view) {
      // A close frame ends the pending read, which reports it.
      if (kind == websocket::frame_type::close) {
        if (!defined_close_code(ws_.reason().code)) ws_.next_layer().answer_next_close_as_protocol_error();
        return;
      }
      // Between two frames of a message a control frame belongs to no
      // message (RFC 6455 5.4): Beast has answered it and the read goes on.
      if (mid_message_) return;
      control_.push_back(kind == websocket::frame_type::ping ? WsMessageKind::Ping : WsMessageKind::Pong);
      wake_.cancel();
    });
  }

  WsStream& stream() noexcept { return ws_; }
  bool closing() const noexcept { return closing_; }
  // The peer's close was read, or the stream failed: nothing can be sent.
  bool ended() const noexcept { return ended_; }
  bool going_away() const noexcept { return going_away_->load(); }

  asio::awaitable<std::expected<WsMessage, WsError>> receive() override {
    auto self = shared_from_this();
    for (;;) {
      if (!control_.empty()) {
        const WsMessageKind kind = control_.front();
        control_.pop_front();
        co_return WsMessage{kind, {}};
      }
      if (finished_) {
        auto outcome = std::move(*finished_);
        finished_.reset();
        co_return outcome;
      }
      // Beast must not be read again once a read failed or the peer closed.
      if (ended_) co_return std::unexpected(WsError::Closed);
      if (!reading_) {
        reading_ = true;
        asio::co_spawn(ws_.get_executor(), read_message(self), asio::detached);
      }
      const auto state = co_await asio::this_coro::cancellation_state;
      if (state.cancelled() != asio::cancellation_type::none) co_return std::unexpected(WsError::Closed);
      wake_.expires_at(asio::steady_timer::time_point::max());
      co_await wake_.async_wait(kNoThrow);
    }
  }

  asio::awaitable<std::expected<void, WsError>> send_text(std::string text) override {
    auto self = shared_from_this();
    if (closing_ || going_away()) co_return std::unexpected(WsError::Closed);
    ws_.text(true);
    auto [ec, n] = co_await ws_.async_write(asio::buffer(text), kNoThrow);
    if (ec) co_return std::unexpected(ws_error_of(ec));
    co_return std::expected<void, WsError>();
  }

  // A second call, while the first is under way, waits for it: the socket
  // must not be dropped under a close frame still being written.
  asio::awaitable<void> close(std::uint16_t code) override {
    auto self = shared_from_this();
    if (closing_) {
      while (!closed_) {
        closed_signal_.expires_at(asio::steady_timer::time_point::max());
        co_await closed_signal_.async_wait(kNoThrow);
      }
      co_return;
    }
    closing_ = true;
    websocket::stream_base::timeout limits{kWsCloseTimeout, websocket::stream_base::none(), false};
    ws_.set_option(limits);
    co_await ws_.async_close(websocket::close_reason(code), kNoThrow);
    closed_ = true;
    closed_signal_.cancel();
  }

  // Server shutdown: the peer is told the server goes away (1001), then the
  // task is ended wherever it waits. Completes once the close is done, so
  // that shutdown cancels what the task waits on only after the peer got it.
  asio::awaitable<void> shut_down() {
    auto self = shared_from_this();
    if (!shutting_down_) {
      shutting_down_ = true;
      co_await close(websocket::close_code::going_away);
      stopped_flag_ = true;
      stopped_.cancel();
      co_return;
    }
    co_await close(websocket::close_code::going_away);
  }

  // Completes once shut_down has closed the socket.
  asio::awaitable<void> until_stopped() {
    auto self = shared_from_this();
    while (!stopped_flag_) {
      const auto state = co_await asio::this_coro::cancellation_state;
      if (state.cancelled() != asio::cancellation_type::none) co_return;  // the task ended first
      stopped_.expires_at(asio::steady_timer::time_point::max());
      co_await stopped_.async_wait(kNoThrow);
    }
  }

 private:
  // `self` is held by the frame only, so the socket outlives the detached read.
  asio::awaitable<void> read_message([[maybe_unused]] std::shared_ptr<BeastWebSocket> self) {
    beast::flat_buffer buffer;
    std::size_t received = 0;
    beast::error_code ec;
    // Beast limits whole messages only. Before each frame the limit is set
    // to what this message may still grow by with one frame, which is the
    // frame limit unless the message limit is nearer; Beast checks it against
    // the frame's announced length, as each read ends at a frame's end.
    do {
      ws_.read_message_max(std::min(kWsMessageLimit, received + kWsFrameLimit));
      auto [read_ec, n] = co_await ws_.async_read_some(buffer, kWsReadChunk, kNoThrow);
      ec = read_ec;
      received += n;
      mid_message_ = !ec && !ws_.is_message_done();
    } while (mid_message_);
    reading_ = false;
    ended_ = ec.failed();
    if (ec == websocket::error::closed) {
      finished_ = WsMessage{WsMessageKind::Close, {}};
    } else if (ec) {
      finished_ = std::unexpected(ws_error_of(ec));
    } else {
      finished_ = WsMessage{ws_.got_text() ? WsMessageKind::Text : WsMessageKind::Binary,
                            beast::buffers_to_string(buffer.data())};
    }
    wake_.cancel();
  }

  WsStream ws_;
  GoingAway going_away_;
  // All of the below touched only on the connection's strand.
  asio::steady_timer wake_;
  asio::steady_timer stopped_;
  std::deque<WsMessageKind> control_;
  std::optional<std::expected<WsMessage, WsError>> finished_;
  bool reading_ = false;
  bool mid_message_ = false;
  bool ended_ = false;
  bool closing_ = false;
  bool shutting_down_ = false;
  bool stopped_flag_ = false;
  bool closed_ = false;
  asio::steady_timer closed_signal_;
};

void copy_upgrade_headers(const Headers& headers, websocket::response_type& message) {
  for (const auto& [name, value] : headers.entries()) {
    if (name == "content-type" || name == "content-length" || name == "transfer-encoding" || name == "connection" ||
        name == "upgrade") {
      continue;
    }
    message.insert(name, value);
  }
}

// Completes the handshake the handler accepted and runs its task on this
// connection's strand until it returns or the server stops.
asio::awaitable<void> run_websocket(std::shared_ptr<Connection> connection, const RequestHead& head,
                                    const Response& response, WebSocketTask task) {
  connection->stream.expires_never();
  auto socket = std::make_shared<BeastWebSocket>(std::move(connection->stream), connection->going_away);
  WsStream& ws = socket->stream();
  ws.set_option(websocket::stream_base::timeout{kWsHandshakeTimeout, websocket::stream_base::none(), false});
  ws.set_option(websocket::stream_base::decorator(
      [headers = response.headers](websocket::response_type& message) { copy_upgrade_headers(headers, message); }));
  ws.read_message_max(kWsMessageLimit);
  auto [ec] = co_await ws.async_accept(head, kNoThrow);
  if (ec) {
    logging::debug(kTarget, "websocket handshake failed", {logging::field("error", ec.message())});
    co_return;
  }
  connection->websocket = socket;
  // A server already going away closes the socket before its task runs.
  if (connection->stopping || socket->going_away()) {
    co_await socket->shut_down();
  } else {
    using namespace asio::experimental::awaitable_operators;
    try {
      co_await (task(socket) || socket->until_stopped());
    } catch (const std::exception& e) {
      logging::warn(kTarget, "websocket task failed", {logging::field("error", std::string(e.what()))});
    }
  }
  // However the task ended (an error reply included), the peer is told with
  // a close frame before the connection goes; a close under way is awaited.
  if (socket->closing() || !socket->ended()) {
    co_await socket->close(socket->going_away() ? websocket::close_code::going_away : websocket::close_code::normal);
  }
  connection->websocket.reset();
  beast::error_code ignored;
  beast::get_lowest_layer(ws).socket().close(ignored);
}

asio::awaitable<void> run_connection(std::shared_ptr<const Router> router, std::shared_ptr<Connection> connection) {
  for (;;) {
    Parser parser;
    parser.header_limit(kHeaderLimit);
    parser.body_limit(boost::none);  // each reader of the body sets its own

    connection->idle_since = std::chrono::steady_clock::now().time_since_epoch().count();
    connection->idle = true;
    if (connection->closing_for_stop() || connection->evicted) break;
    if (connection->buffer.size() == 0) {
      // Kept alive until the next request's first byte, or the idle time.
      auto waiting = within(*connection, connection->timeouts.idle,
                            connection->stream.async_read_some(connection->buffer.prepare(kHeaderLimit), kNoThrow));
      auto [first_ec, first] = co_await std::move(waiting);
      connection->buffer.commit(first);
      if (first_ec) break;
    }
    // Once begun, the head must be complete within its own time. A head that
    // came whole with its first bytes (the usual case) is parsed from the
    // buffer without waiting on the socket, and needs no deadline.
    // Empty lines ahead of the request line end no head.
    std::string_view buffered(static_cast<const char*>(connection->buffer.data().data()), connection->buffer.size());
    buffered.remove_prefix(std::min(buffered.size(), buffered.find_first_not_of("\r\n")));
    auto reading = buffered.find("\r\n\r\n") != std::string_view::npos
                       ? http::async_read_header(connection->stream, connection->buffer, parser, kNoThrow)
                       : within(*connection, connection->timeouts.head,
                                http::async_read_header(connection->stream, connection->buffer, parser, kNoThrow));
    auto [ec, n] = co_await std::move(reading);
    connection->idle = false;
    if (ec) {
      // A read time-out closes the socket: the read ends aborted, or finds it closed.
      if (ec != http::error::end_of_stream && ec != asio::error::operation_aborted &&
          ec != asio::error::bad_descriptor && ec != asio::error::connection_reset && ec != asio::error::eof) {
        co_await answer_malformed(*connection, ec);
      }
      break;
    }

    const bool head = parser.get().method() == http::verb::head;
    const unsigned version = parser.get().version();
    bool keep_alive = parser.get().keep_alive();
    Request request = to_request(parser.get(), connection->peer);
    auto body_source = std::make_shared<BeastBodySource>(*connection, parser);
    request.set_body_source(body_source);

    std::optional<Response> answered = co_await answer_unless_abandoned(*router, request, *connection, parser);
    if (!answered) {
      logging::debug(
          kTarget, "client went away; request cancelled",
          {logging::field("method", request.method_text), logging::field("path", loggable_path(request.path()))});
      break;
    }
    Response response = std::move(*answered);
    if (body_source->malformed()) response = Response::text(400, "Bad request");
    if (const auto* upgrade = response.extensions.get<WebSocketUpgrade>(); upgrade && response.status == 101) {
      co_await run_websocket(connection, parser.get(), response, upgrade->task);
      co_return;
    }

    bool drain = false;
    keep_alive = keep_alive && !connection->closing_for_stop() && !body_source->broken();
    if (keep_alive && !parser.is_done()) {
      const auto length = parser.content_length();
      drain = length && *length <= kDrainLimit && !expects_continue(parser);
      keep_alive = drain;
    }
    if (!co_await write_response(*connection, response, version, head, keep_alive)) break;
    if (!keep_alive) {
      if (!parser.is_done()) co_await close_gracefully(*connection);
      break;
    }
    if (drain) {
      parser.get().body().keep = 0;
      parser.body_limit(kDrainLimit);
      auto draining = within(*connection, connection->timeouts.body_stall,
                             http::async_read(connection->stream, connection->buffer, parser, kNoThrow));
      auto [drain_ec, drained] = co_await std::move(draining);
      if (drain_ec) break;
    }
  }
  beast::error_code ignored;
  connection->stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
  connection->stream.socket().close(ignored);
}

// Descriptors left for everything else the program opens (database
// connections, files, logs) when the connection cap is set from the limit.
std::size_t descriptor_reserve(std::size_t limit) { return std::max<std::size_t>(64, limit / 4); }

// Open connections allowed in total: below the descriptor limit, so that
// accept does not run out of descriptors before the cap is reached.
std::size_t connection_cap() {
  constexpr std::size_t kMost = 16'384;
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return kMost;
  const auto soft = static_cast<std::size_t>(limit.rlim_cur);
  const std::size_t reserve = descriptor_reserve(soft);
  return std::min(kMost, soft > reserve + 16 ? soft - reserve : 16);
}

// Pauses after failed accepts grow from the first to the last; failures are
// logged at most once a minute, with how many went unlogged.
constexpr std::chrono::milliseconds kAcceptPauseFirst{50};
constexpr std::chrono::milliseconds kAcceptPauseLast{2000};
constexpr std::chrono::minutes kAcceptWarningEvery{1};

}  // namespace

struct HttpServer::Impl : std::enable_shared_from_this<HttpServer::Impl> {
  Impl(asio::any_io_executor ex, std::shared_ptr<const Router> r, ReadTimeouts read_timeouts,
       std::shared_ptr<core::Clock> read_clock)
      : executor(std::move(ex)),
        strand(asio::make_strand(executor)),
        acceptor(strand),
        router(std::move(r)),
        timeouts(read_timeouts),
        clock(std::move(read_clock)),
        all_closed(strand) {}

  asio::any_io_executor executor;
  asio::strand<asio::any_io_executor> strand;
  tcp::acceptor acceptor;
  std::shared_ptr<const Router> router;
  ReadTimeouts timeouts;
  std::shared_ptr<core::Clock> clock;
  SocketAddress local;
  std::shared_ptr<std::atomic<bool>> going_away = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> stop_called = std::make_shared<std::atomic<bool>>(false);
  // Touched only on `strand`.
  std::set<std::shared_ptr<Connection>> connections;
  std::map<std::string, std::size_t> per_address;
  std::size_t cap = connection_cap();
  // One address may hold most of the connections, never all of them.
  std::size_t address_cap = std::max<std::size_t>(1, cap * 3 / 4);
  bool stopped = false;
  asio::steady_timer all_closed;

  void forget(const std::shared_ptr<Connection>& connection) {
    if (connections.erase(connection) > 0) {
      if (auto it = per_address.find(connection->peer.ip); it != per_address.end() && --it->second == 0) {
        per_address.erase(it);
      }
    }
    if (stopped && connections.empty()) all_closed.cancel();
  }

  // Closes the connection idle the longest (of `ip` only, when given) to
  // make room; false when every candidate is busy.
  bool evict_idle(const std::string* ip) {
    std::shared_ptr<Connection> oldest;
    for (const auto& connection : connections) {
      if (!connection->idle || connection->evicted) continue;
      if (ip != nullptr && connection->peer.ip != *ip) continue;
      if (!oldest || connection->idle_since < oldest->idle_since) oldest = connection;
    }
    if (!oldest) return false;
    oldest->evicted = true;
    asio::post(oldest->stream.get_executor(), [oldest] {
      if (oldest->idle) oldest->stream.cancel();
    });
    return true;
  }

  std::size_t evicting() const {
    return static_cast<std::size_t>(
        std::count_if(connections.begin(), connections.end(), [](const auto& c) { return c->evicted.load(); }));
  }

  // Whether a new connection from `ip` may be served, closing an idle one
  // to make room when a cap is reached.
  bool admit(const std::string& ip) {
    const std::size_t open = connections.size() - evicting();
    const auto same = per_address.find(ip);
    if (same != per_address.end() && same->second >= address_cap && !evict_idle(&ip)) return false;
    if (open >= cap && !evict_idle(nullptr)) return false;
    return true;
  }

  asio::awaitable<void> accept_loop() {
    auto self = shared_from_this();
    std::chrono::milliseconds pause_for = kAcceptPauseFirst;
    std::size_t unlogged = 0;
    std::optional<std::chrono::steady_clock::time_point> last_warning;
    while (!stopped) {
      auto [ec, socket] = co_await acceptor.async_accept(asio::make_strand(executor), kNoThrow);
      if (ec) {
        if (stopped || ec == asio::error::operation_aborted) break;
        // Out of descriptors and the like: make room if an idle connection
        // can give one back, and let the moment pass, waiting longer each
        // time, so that neither the loop nor its log runs hot.
        const auto now = std::chrono::steady_clock::now();
        if (!last_warning || now - *last_warning >= kAcceptWarningEvery) {
          logging::warn(kTarget, "accept failed",
                        {logging::field("error", ec.message()), logging::field("unlogged_failures", unlogged)});
          last_warning = now;
          unlogged = 0;
        } else {
          ++unlogged;
        }
        evict_idle(nullptr);
        asio::steady_timer pause(strand, pause_for);
        co_await pause.async_wait(kNoThrow);
        pause_for = std::min(pause_for * 2, kAcceptPauseLast);
        continue;
      }
      pause_for = kAcceptPauseFirst;
      // Answers and frames are written whole; Nagle would only hold back their last segment.
      beast::error_code ignored;
      socket.set_option(tcp::no_delay(true), ignored);
      auto connection = std::make_shared<Connection>(std::move(socket), timeouts, clock, going_away, stop_called);
      beast::error_code peer_ec;
      const auto remote = connection->stream.socket().remote_endpoint(peer_ec);
      if (!peer_ec) connection->peer = {remote.address().to_string(), remote.port()};
      if (!admit(connection->peer.ip)) {
        // Every connection is busy: this one is refused rather than queued.
        connection->stream.socket().close(ignored);
        continue;
      }
      connections.insert(connection);
      ++per_address[connection->peer.ip];
      asio::co_spawn(connection->stream.get_executor(), run_connection(router, connection),
                     [self, connection](std::exception_ptr) {
                       asio::post(self->strand, [self, connection] { self->forget(connection); });
                     });
    }
    while (!connections.empty()) {
      all_closed.expires_at(asio::steady_timer::time_point::max());
      co_await all_closed.async_wait(kNoThrow);
    }
  }
};

std::expected<std::shared_ptr<HttpServer>, std::string> HttpServer::bind(asio::any_io_executor executor,
                                                                         const std::string& host, std::uint16_t port,
                                                                         std::shared_ptr<const Router> router,
                                                                         ReadTimeouts timeouts,
                                                                         std::shared_ptr<core::Clock> clock) {
  auto impl = std::make_unique<Impl>(std::move(executor), std::move(router), timeouts, std::move(clock));
  beast::error_code ec;
  tcp::resolver resolver(impl->executor);
  const auto endpoints = resolver.resolve(host, std::to_string(port), tcp::resolver::numeric_service, ec);
  if (ec || endpoints.empty()) return std::unexpected("could not resolve to any address");
  std::string last_error;
  for (const auto& entry : endpoints) {
    beast::error_code bind_ec;
    impl->acceptor.open(entry.endpoint().protocol(), bind_ec);
    if (!bind_ec) impl->acceptor.set_option(asio::socket_base::reuse_address(true), bind_ec);
    if (!bind_ec) impl->acceptor.bind(entry.endpoint(), bind_ec);
    if (!bind_ec) impl->acceptor.listen(asio::socket_base::max_listen_connections, bind_ec);
    if (!bind_ec) {
      const auto bound = impl->acceptor.local_endpoint();
      impl->local = {bound.address().to_string(), bound.port()};
      return std::make_shared<HttpServer>(std::move(impl));
    }
    last_error = bind_ec.message();
    beast::error_code ignored;
    impl->acceptor.close(ignored);
  }
  return std::unexpected(last_error);
}

HttpServer::HttpServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

HttpServer::~HttpServer() = default;

SocketAddress HttpServer::local_address() const { return impl_->local; }

asio::awaitable<void> HttpServer::serve() {
  auto impl = impl_;
  co_await asio::co_spawn(impl->strand, impl->accept_loop(), asio::use_awaitable);
}

asio::awaitable<void> HttpServer::close_sockets() {
  auto impl = impl_;
  impl->going_away->store(true);
  co_await asio::post(impl->strand, asio::use_awaitable);
  // Closed side by side, each on its own strand; this waits for them all.
  auto left = std::make_shared<std::atomic<std::size_t>>(impl->connections.size() + 1);
  auto all_done = std::make_shared<asio::steady_timer>(impl->strand, asio::steady_timer::time_point::max());
  const auto one_done = [left, all_done](std::exception_ptr) {
    if (left->fetch_sub(1) == 1) asio::post(all_done->get_executor(), [all_done] { all_done->cancel(); });
  };
  for (const auto& connection : impl->connections) {
    asio::co_spawn(
        connection->stream.get_executor(),
        [connection]() -> asio::awaitable<void> {
          if (auto socket = connection->websocket) co_await socket->shut_down();
        },
        one_done);
  }
  one_done(nullptr);
  while (left->load() > 0) {
    all_done->expires_at(asio::steady_timer::time_point::max());
    co_await all_done->async_wait(kNoThrow);
  }
}

void HttpServer::stop() {
  auto impl = impl_;
  impl->going_away->store(true);
  impl->stop_called->store(true);
  asio::post(impl->strand, [impl] {
    if (impl->stopped) return;
    impl->stopped = true;
    beast::error_code ignored;
    impl->acceptor.close(ignored);
    if (impl->connections.empty()) impl->all_closed.cancel();
    for (const auto& connection : impl->connections) {
      asio::post(connection->stream.get_executor(), [connection] {
        connection->stopping = true;
        if (connection->idle) connection->stream.cancel();
        if (auto socket = connection->websocket) {
          asio::co_spawn(connection->stream.get_executor(), socket->shut_down(), asio::detached);
        }
      });
    }
  });
}

}  // namespace zevrindb::server
