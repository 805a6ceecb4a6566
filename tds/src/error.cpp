/*
 * Builds an Error through one maker for each cause and renders it as text. A maker sets the kind
 * and only the fields that belong to it, so the I/O kind, server details and routing target have
 * meaning only under their own kind. display chooses its wording by that kind.
 */
#include "tds/error.hpp"

#include <fmt/format.h>

namespace tds {

Error Error::io(IoKind kind, std::string message) {
  Error e;
  e.kind_ = ErrorKind::Io;
  e.io_kind_ = kind;
  e.text_ = std::move(message);
  return e;
}

Error Error::protocol(std::string text) { return other(ErrorKind::Protocol, std::move(text)); }

// The kind stays Protocol, so code that tests the kind treats both alike; only the flag tells them
// apart.
Error Error::malformed(std::string text) {
  Error e = protocol(std::move(text));
  e.malformed_ = true;
  return e;
}

Error Error::tls(std::string text) { return other(ErrorKind::Tls, std::move(text)); }

Error Error::server(ServerError details) {
  Error e;
  e.kind_ = ErrorKind::Server;
  // Copied before details is moved away on the next line; the other order would read a moved-from
  // string.
  e.text_ = details.message;
  e.server_ = std::move(details);
  return e;
}

Error Error::routing(std::string host, std::uint16_t port) {
  Error e;
  e.kind_ = ErrorKind::Routing;
  e.routing_host_ = std::move(host);
  e.routing_port_ = port;
  // Uses the field because host has already been moved from.
  e.text_ = fmt::format("server requested a redirect to {}:{}", e.routing_host_, port);
  return e;
}

Error Error::other(ErrorKind kind, std::string text) {
  Error e;
  e.kind_ = kind;
  e.text_ = std::move(text);
  return e;
}

std::string Error::display() const {
  switch (kind_) {
    case ErrorKind::Io:
      return fmt::format("I/O error: {}", text_);
    case ErrorKind::Protocol:
      return fmt::format("Protocol error: {}", text_);
    case ErrorKind::Encoding:
      return fmt::format("Encoding error: {}", text_);
    case ErrorKind::Conversion:
      return fmt::format("Conversion error: {}", text_);
    case ErrorKind::Utf8:
      return fmt::format("UTF-8 error: {}", text_);
    case ErrorKind::Utf16:
      return fmt::format("UTF-16 error: {}", text_);
    case ErrorKind::ParseInt:
      return fmt::format("Error parsing an integer: {}", text_);
    case ErrorKind::Server: {
      // Empty parts are left out: server "db1" and procedure "p" give " on server db1 executing
      // p", and with neither the text runs straight on to the line number.
      std::string where = server_.server.empty() ? std::string() : fmt::format(" on server {}", server_.server);
      if (!server_.procedure.empty()) where += fmt::format(" executing {}", server_.procedure);
      return fmt::format("Server error {} (state {}, class {}){} line {}: {}", server_.number, server_.state,
                         server_.severity, where, server_.line, server_.message);
    }
    case ErrorKind::Tls:
      return fmt::format("TLS error: {}", text_);
    case ErrorKind::Routing:
      return fmt::format("Routing error: {}", text_);
    case ErrorKind::BulkInput:
      return fmt::format("Bulk input error: {}", text_);
  }
  // Reached only by a kind without a case above, which then shows its bare text.
  return text_;
}

}  // namespace tds
