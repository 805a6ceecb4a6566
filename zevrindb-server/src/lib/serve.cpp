// The connection loop: the one translation unit that speaks Beast and sockets.
#include "zevrindb/server/serve.hpp"

#include <chrono>
#include <limits>
#include <set>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/url/parse.hpp>

#include "zevrindb/core/logging.hpp"

namespace zevrindb::server {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace logging = core::logging;
using tcp = asio::ip::tcp;

constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);
constexpr std::string_view kTarget = "zevrindb_server::serve";

constexpr std::chrono::seconds kIdleTimeout{60};
constexpr std::chrono::seconds kIoTimeout{60};
// How long, and how much, to keep dropping an unread body before closing.
constexpr std::chrono::seconds kLingerTimeout{2};
constexpr std::uint64_t kLingerLimit = 64ull << 20;
constexpr std::uint32_t kHeaderLimit = 32 * 1024;
// An unread body up to this size is read and dropped to keep the connection.
constexpr std::uint64_t kDrainLimit = 64 * 1024;

using Parser = http::request_parser<http::string_body>;

struct Connection {
  explicit Connection(tcp::socket socket) : stream(std::move(socket)) {}

  beast::tcp_stream stream;
  beast::flat_buffer buffer;
  SocketAddress peer;
  // Both touched only on the connection's strand.
  bool idle = true;
  bool stopping = false;
};

bool expects_continue(const Parser& parser) {
  return beast::iequals(parser.get()[http::field::expect], "100-continue");
}

class BeastBodySource final : public BodySource {
 public:
  BeastBodySource(Connection& connection, Parser& parser) : connection_(connection), parser_(parser) {}

  asio::awaitable<std::expected<std::string, BodyError>> read(std::size_t limit) override {
    if (parser_.is_done()) co_return std::move(parser_.get().body());
    if (const auto length = parser_.content_length(); length && *length > limit) {
      broken_ = true;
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
    parser_.body_limit(limit);
    connection_.stream.expires_after(kIoTimeout);
    auto [ec, n] = co_await http::async_read(connection_.stream, connection_.buffer, parser_, kNoThrow);
    connection_.stream.expires_never();
    if (ec) {
      broken_ = true;
      co_return std::unexpected(ec == http::error::body_limit ? BodyError::TooLarge : BodyError::ReadFailed);
    }
    co_return std::move(parser_.get().body());
  }

  // The stream is no longer at a message boundary.
  bool broken() const noexcept { return broken_; }

 private:
  Connection& connection_;
  Parser& parser_;
  bool broken_ = false;
};

// Absolute-form targets ("http://host/path?q") are routed by their path and query.
std::string origin_form(std::string_view target) {
  if (target.starts_with('/')) return std::string(target);
  auto uri = boost::urls::parse_absolute_uri(target);
  if (!uri) return std::string(target);
  std::string out(uri->encoded_path());
  if (out.empty()) out = "/";
  if (uri->has_query()) out.append("?").append(uri->encoded_query());
  return out;
}

Request to_request(const http::request<http::string_body>& message, const SocketAddress& peer) {
  Request request;
  request.method_text = std::string(message.method_string());
  request.method = parse_method(request.method_text);
  request.target = origin_form(message.target());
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

asio::awaitable<bool> write_response(Connection& connection, Response& response, unsigned version, bool head,
                                     bool keep_alive) {
  connection.stream.expires_after(kIoTimeout);
  if (head) {
    http::response<http::empty_body> message;
    message.version(version);
    message.result(response.status);
    copy_headers(response, message);
    message.set(http::field::content_length, std::to_string(response.body.size()));
    message.keep_alive(keep_alive);
    auto [ec, n] = co_await http::async_write(connection.stream, message, kNoThrow);
    co_return !ec;
  }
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

asio::awaitable<void> run_connection(std::shared_ptr<const Router> router, std::shared_ptr<Connection> connection) {
  for (;;) {
    Parser parser;
    parser.header_limit(kHeaderLimit);
    parser.body_limit(boost::none);  // each reader of the body sets its own

    connection->idle = true;
    if (connection->stopping) break;
    connection->stream.expires_after(kIdleTimeout);
    auto [ec, n] =
        co_await http::async_read_header(connection->stream, connection->buffer, parser, kNoThrow);
    connection->idle = false;
    if (ec) {
      if (ec != http::error::end_of_stream && ec != beast::error::timeout && ec != asio::error::operation_aborted &&
          ec != asio::error::connection_reset && ec != asio::error::eof) {
        co_await answer_malformed(*connection, ec);
      }
      break;
    }
    connection->stream.expires_never();

    const bool head = parser.get().method() == http::verb::head;
    const unsigned version = parser.get().version();
    bool keep_alive = parser.get().keep_alive();
    Request request = to_request(parser.get(), connection->peer);
    auto body_source = std::make_shared<BeastBodySource>(*connection, parser);
    request.set_body_source(body_source);

    Response response = co_await router->handle(request);

    bool drain = false;
    keep_alive = keep_alive && !connection->stopping && !body_source->broken();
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
      parser.body_limit(kDrainLimit);
      connection->stream.expires_after(kIoTimeout);
      auto [drain_ec, drained] = co_await http::async_read(connection->stream, connection->buffer, parser, kNoThrow);
      if (drain_ec) break;
    }
  }
  beast::error_code ignored;
  connection->stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
  connection->stream.socket().close(ignored);
}

}  // namespace

struct HttpServer::Impl : std::enable_shared_from_this<HttpServer::Impl> {
  Impl(asio::any_io_executor ex, std::shared_ptr<const Router> r)
      : executor(std::move(ex)),
        strand(asio::make_strand(executor)),
        acceptor(strand),
        router(std::move(r)),
        all_closed(strand) {}

  asio::any_io_executor executor;
  asio::strand<asio::any_io_executor> strand;
  tcp::acceptor acceptor;
  std::shared_ptr<const Router> router;
  SocketAddress local;
  // Touched only on `strand`.
  std::set<std::shared_ptr<Connection>> connections;
  bool stopped = false;
  asio::steady_timer all_closed;

  void forget(const std::shared_ptr<Connection>& connection) {
    connections.erase(connection);
    if (stopped && connections.empty()) all_closed.cancel();
  }

  asio::awaitable<void> accept_loop() {
    auto self = shared_from_this();
    while (!stopped) {
      auto [ec, socket] = co_await acceptor.async_accept(asio::make_strand(executor), kNoThrow);
      if (ec) {
        if (stopped || ec == asio::error::operation_aborted) break;
        // Out of descriptors and the like: let the moment pass.
        logging::warn(kTarget, "accept failed", {logging::field("error", ec.message())});
        asio::steady_timer pause(strand, std::chrono::milliseconds(100));
        co_await pause.async_wait(kNoThrow);
        continue;
      }
      auto connection = std::make_shared<Connection>(std::move(socket));
      beast::error_code peer_ec;
      const auto remote = connection->stream.socket().remote_endpoint(peer_ec);
      if (!peer_ec) connection->peer = {remote.address().to_string(), remote.port()};
      connections.insert(connection);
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
                                                                         std::shared_ptr<const Router> router) {
  auto impl = std::make_unique<Impl>(std::move(executor), std::move(router));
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

void HttpServer::stop() {
  auto impl = impl_;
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
      });
    }
  });
}

}  // namespace zevrindb::server
