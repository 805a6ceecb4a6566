#pragma once

#include <cstdint>
#include <string>

#include "zevrindb/base/io_kind.hpp"

namespace tds {

enum class ErrorKind : std::uint8_t {
  Io,          // the socket failed, timed out or was interrupted
  Protocol,    // the server's bytes broke the protocol, or the client refuses the request
  Encoding,    // text that cannot be put into the server's code page
  Conversion,  // a value read in a form it cannot take
  Utf8,        // text handed to the client that is not valid UTF-8
  Utf16,
  ParseInt,
  Server,  // an ERROR token
  Tls,
  Routing,  // the server sent the client elsewhere
  BulkInput,
};

// Kinds of the platform's I/O errors that callers classify on.
using IoKind = zevrindb::base::IoKind;
using zevrindb::base::describe;

struct ServerError {
  std::int32_t number = 0;
  std::uint8_t state = 0;
  std::uint8_t severity = 0;  // the class of the ERROR token
  std::string message;
  std::string server;
  std::string procedure;
  std::uint32_t line = 0;
};

class Error {
 public:
  static Error io(IoKind kind, std::string message);
  static Error protocol(std::string text);
  // A response that cannot be decoded: truncated, an unknown token, an absurd length.
  static Error malformed(std::string text);
  static Error tls(std::string text);
  static Error server(ServerError details);
  static Error routing(std::string host, std::uint16_t port);
  static Error other(ErrorKind kind, std::string text);

  ErrorKind kind() const noexcept { return kind_; }
  IoKind io_kind() const noexcept { return io_kind_; }
  // The text without the kind's prefix: the I/O message, the protocol text, the TLS text.
  const std::string& text() const noexcept { return text_; }
  bool is_malformed_response() const noexcept { return malformed_; }
  const ServerError& server_error() const noexcept { return server_; }  // meaningful for Server only
  const std::string& routing_host() const noexcept { return routing_host_; }
  std::uint16_t routing_port() const noexcept { return routing_port_; }

  // Whether any byte of the failed request reached the socket. A request that
  // failed before writing cannot have reached the server and is safe to repeat.
  bool request_written() const noexcept { return request_written_; }
  Error& set_request_written(bool written) noexcept {
    request_written_ = written;
    return *this;
  }

  // The display text: what a user reads when nothing else rewrites the error.
  std::string display() const;

 private:
  ErrorKind kind_ = ErrorKind::Protocol;
  IoKind io_kind_ = IoKind::Other;
  bool malformed_ = false;
  bool request_written_ = false;
  std::string text_;
  ServerError server_;
  std::string routing_host_;
  std::uint16_t routing_port_ = 0;
};

// Texts produced on purpose, because callers recognise them.
inline constexpr std::string_view kEncryptionNotAllowed = "Server does not allow the requested encryption level";
inline constexpr std::string_view kExpectedPreloginPacket = "expected a pre-login packet during the TLS handshake";
inline constexpr std::string_view kNeverGotDone = "Never got DONE token.";
inline constexpr std::string_view kCancelledWrite =
    "connection was left in an inconsistent state by a cancelled write and can no longer be used; open a new "
    "connection";
inline constexpr std::string_view kOutOfSync =
    "connection was left out of sync with the server by a command timeout (the previous response is only partly "
    "read) and can no longer be used; open a new connection";

}  // namespace tds
