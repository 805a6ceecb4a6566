/*
 * Writes HTTP/1.1 requests as plain text and leaves the parsing of answers to Beast. request
 * composes the bytes, send_raw writes them and read_response takes one answer off the connection;
 * write_raw and read_response can also be called apart. The socket and buffer_ live as long as the
 * client, so bytes read beyond one answer wait in buffer_ for the next read.
 */
#include "support/http_client.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>

#include <boost/asio/connect.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http.hpp>

namespace zevrindb::server::testing {

namespace asio = boost::asio;
namespace http = boost::beast::http;

namespace {

// The unsigned char parameter matters: tolower is undefined for negative values, which bytes above
// 0x7F would become where char is signed.
std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

}  // namespace

// The first match wins when a header is repeated. Stored names are already in lower case, so just
// the name asked for is converted.
std::optional<std::string> ClientResponse::header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (n == lower(name)) return v;
  }
  return std::nullopt;
}

std::size_t ClientResponse::count(std::string_view name) const {
  return static_cast<std::size_t>(
      std::count_if(headers.begin(), headers.end(), [&](const auto& h) { return h.first == lower(name); }));
}

HttpClient::HttpClient(std::uint16_t port) : socket_(io_), port_(port) {
  socket_.connect({asio::ip::make_address("127.0.0.1"), port});
}

ClientResponse HttpClient::request(std::string_view method, std::string_view target, std::vector<Header> headers,
                                   std::string_view body) {
  std::string raw = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\n";
  // A host header with an empty value still counts as the caller's own. The default is then left
  // out, and the loop below skips the empty one, so no host line is sent.
  const bool own_host =
      std::any_of(headers.begin(), headers.end(), [](const Header& h) { return lower(h.name) == "host"; });
  if (!own_host) raw += "host: 127.0.0.1:" + std::to_string(port_) + "\r\n";
  for (const auto& h : headers) {
    if (lower(h.name) == "host" && h.value.empty()) continue;
    raw += h.name + ": " + h.value + "\r\n";
  }
  // POST, PUT and PATCH announce their length even when the body is empty, as "content-length: 0";
  // a GET without a body sends no such line.
  if (!body.empty() || method == "POST" || method == "PUT" || method == "PATCH") {
    raw += "content-length: " + std::to_string(body.size()) + "\r\n";
  }
  raw += "\r\n";
  raw.append(body);
  return send_raw(raw, method == "HEAD");
}

void HttpClient::write_raw(std::string_view bytes) { asio::write(socket_, asio::buffer(bytes.data(), bytes.size())); }

ClientResponse HttpClient::read_response(bool head) {
  http::response_parser<http::string_body> parser;
  // Lifts Beast's default limit on body size, which would make large answers fail.
  parser.body_limit(boost::none);
  // An answer to HEAD may state a content-length without sending a body. Unless told to skip it,
  // the parser would wait for bytes that do not come.
  parser.skip(head);
  http::read(socket_, buffer_, parser);
  ClientResponse out;
  out.status = parser.get().result_int();
  for (const auto& field : parser.get())
    out.headers.emplace_back(lower(field.name_string()), std::string(field.value()));
  out.body = std::move(parser.get().body());
  return out;
}

ClientResponse HttpClient::send_raw(std::string_view bytes, bool head) {
  write_raw(bytes);
  return read_response(head);
}

bool HttpClient::closed_by_server() {
  // Leftovers in the buffer mean the server sent more than one answer.
  if (buffer_.size() > 0) return false;
  std::array<char, 256> scratch;
  boost::system::error_code ec;
  socket_.non_blocking(false);
  // A deadline for the close to arrive, generous for a loaded machine.
  struct timeval tv{20, 0};
  ::setsockopt(socket_.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  const auto n = socket_.read_some(asio::buffer(scratch), ec);
  // An orderly end and a reset both count as closed. A read that delivers data, or fails in
  // another way, gives false.
  return n == 0 && (ec == asio::error::eof || ec == asio::error::connection_reset);
}

ClientResponse fetch(std::uint16_t port, std::string_view method, std::string_view target, std::vector<Header> headers,
                     std::string_view body) {
  HttpClient client(port);
  return client.request(method, target, std::move(headers), body);
}

}  // namespace zevrindb::server::testing
