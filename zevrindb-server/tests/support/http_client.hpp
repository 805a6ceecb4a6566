#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>

namespace zevrindb::server::testing {

struct ClientResponse {
  unsigned status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
  std::string body;

  std::optional<std::string> header(std::string_view name) const;
  std::size_t count(std::string_view name) const;
};

struct Header {
  std::string name;
  std::string value;
};

// A blocking HTTP/1.1 client on one kept-alive connection, writing requests
// byte for byte as given so tests can send what browsers would not.
class HttpClient {
 public:
  explicit HttpClient(std::uint16_t port);

  // Sends the request with a "host: 127.0.0.1:<port>" header first unless
  // `headers` has its own (an empty value leaves it out entirely).
  ClientResponse request(std::string_view method, std::string_view target, std::vector<Header> headers = {},
                         std::string_view body = {});
  // Writes raw bytes, then reads one response (`head`: the answer has no body).
  ClientResponse send_raw(std::string_view bytes, bool head = false);
  void write_raw(std::string_view bytes);
  ClientResponse read_response(bool head = false);
  // Whether the server closed the connection: reads until EOF, or 20 s.
  bool closed_by_server();

  std::uint16_t port() const noexcept { return port_; }

 private:
  boost::asio::io_context io_;
  boost::asio::ip::tcp::socket socket_;
  boost::beast::flat_buffer buffer_;
  std::uint16_t port_;
};

// One request on a fresh connection.
ClientResponse fetch(std::uint16_t port, std::string_view method, std::string_view target,
                     std::vector<Header> headers = {}, std::string_view body = {});

}  // namespace zevrindb::server::testing
