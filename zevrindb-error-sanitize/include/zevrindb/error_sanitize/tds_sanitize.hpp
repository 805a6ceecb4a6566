#pragma once

// Errors of the SQL Server (TDS) client, in a form each driver fills from its
// own client's error.

#include <cstdint>
#include <string>

#include "zevrindb/error_sanitize/io_kind.hpp"
#include "zevrindb/error_sanitize/sanitize_mode.hpp"

namespace zevrindb::error_sanitize {

enum class TdsErrorKind : std::uint8_t {
  Io,
  Protocol,
  Encoding,
  Conversion,
  Utf8,
  Utf16,
  ParseInt,
  Server,  // an ERROR token
  Tls,
  Routing,  // the server sent the client elsewhere
  BulkInput,
};

struct TdsServerError {
  std::int32_t number = 0;
  std::uint8_t state = 0;
  std::uint8_t severity = 0;  // the class of the ERROR token
  std::string message;
  std::string server;
  std::string procedure;
  std::uint32_t line = 0;
};

struct TdsError {
  TdsErrorKind kind = TdsErrorKind::Protocol;
  IoKind io_kind = IoKind::Other;  // Io only
  std::string text;                // the I/O message, the protocol or TLS text
  TdsServerError server;           // Server only
  std::string routing_host;        // Routing only
  std::uint16_t routing_port = 0;
  std::string display;  // the client's own display text of the error
};

// Raw: the display text. Sanitized: fixed texts for Azure errors 40613 and
// 40615, "{number}: {message}" for other server errors, the display text
// for everything else.
std::string sanitize_tds_error(const TdsError& error, SanitizeMode mode);

// A server error above severity 19, the protocol texts "Never got DONE token."
// and "... can no longer be used; open a new connection", or a reset,
// aborted, broken or cut-off connection.
bool is_dead_tds_connection(const TdsError& error);

}  // namespace zevrindb::error_sanitize
