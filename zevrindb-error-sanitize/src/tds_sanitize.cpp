/*
 * Turns a SQL Server (TDS) error into the text to show for it and, separately, decides whether the
 * connection that raised it is finished. Both functions look at the error's kind first, because
 * the server number, the severity and the I/O kind are read only for the kind they belong to.
 */
#include "zevrindb/error_sanitize/tds_sanitize.hpp"

#include <fmt/format.h>

#include "tds_texts.hpp"

namespace zevrindb::error_sanitize {

std::string sanitize_tds_error(const TdsError& error, SanitizeMode mode) {
  if (mode == SanitizeMode::Raw || error.kind != TdsErrorKind::Server) return error.display;
  switch (error.server.number) {
    case 40613:
      return std::string(tds_texts::kAzureUnavailable);
    case 40615:
      return std::string(tds_texts::kAzureFirewall);
    default:
      return fmt::format("{}: {}", error.server.number, error.server.message);
  }
}

bool is_dead_tds_connection(const TdsError& error) {
  switch (error.kind) {
    case TdsErrorKind::Server:
      // Severity 20 is the first that counts as dead: 596 at severity 20 gives true, 50000 at
      // severity 19 gives false.
      return error.server.severity > 19;
    case TdsErrorKind::Protocol:
      return error.text == "Never got DONE token." ||
             error.text.ends_with("can no longer be used; open a new connection");
    case TdsErrorKind::Io:
      return error.io_kind == IoKind::ConnectionReset || error.io_kind == IoKind::ConnectionAborted ||
             error.io_kind == IoKind::BrokenPipe || error.io_kind == IoKind::UnexpectedEof;
    default:
      return false;
  }
}

}  // namespace zevrindb::error_sanitize
