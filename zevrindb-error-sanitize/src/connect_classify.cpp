/*
 * Turns a failed connection attempt, reported by an SQL, TDS or Oracle client, into a
 * ZevrinDbError for the user. One entry function per family switches on the error's kind and, for
 * server errors, on its code or number. For I/O errors the io_kind is tried first, and the message
 * text is searched when that settles nothing. Host, port, timeout and database name are passed in
 * by the caller and go into the results that name them. What no case recognises becomes a general
 * Connection error with a readable text. No state is kept between calls.
 */
#include "zevrindb/error_sanitize/connect_classify.hpp"

#include <fmt/format.h>

#include "tds_texts.hpp"
#include "text_rules.hpp"
#include "zevrindb/error_sanitize/sql_sanitize.hpp"

namespace zevrindb::error_sanitize {

namespace errors = core::errors;
using core::ZevrinDbError;

namespace {

ZevrinDbError host_unreachable(std::string_view host, std::uint16_t port) {
  return errors::HostUnreachable{std::string(host), port};
}

ZevrinDbError host_not_found(std::string_view host) { return errors::HostNotFound{std::string(host)}; }

// The quoted name in a server message, or "(unknown)".
std::string quoted_or_unknown(std::string_view message, char quote) {
  const auto name = text_rules::between_quotes(message, quote);
  return name ? std::string(*name) : std::string("(unknown)");
}

// Both callers lower-case the text first, so needles must be written in lower case to match. One
// hit is enough, and an empty list gives false.
bool contains_any(std::string_view text, std::initializer_list<std::string_view> needles) {
  for (std::string_view needle : needles) {
    if (text_rules::contains(text, needle)) return true;
  }
  return false;
}

ZevrinDbError classify_sql_database(const SqlDatabaseError& database, std::string_view host, std::uint16_t port) {
  // A SQLSTATE has five characters, so codes of another length, such as SQLite result code "1",
  // skip this block. MySQL errors can carry a SQLSTATE too: 1045 with 28000 is settled here, while
  // 1049 with 42000 matches nothing and goes on to the number switch below.
  if (database.code && database.code->size() == 5) {
    const std::string& code = *database.code;
    if (code == "28P01" || code == "28000") return errors::InvalidCredentials{};
    // PostgreSQL puts the name in double quotes: database "shop" does not exist gives shop. MySQL
    // uses single quotes, hence the other quote character under 1049.
    if (code == "3D000") return errors::DatabaseNotFound{quoted_or_unknown(database.message, '"')};
  }
  // For MySQL errors display() puts the number first, so "1049 (42000): Unknown database 'shop'"
  // leads to case 1049 and the name shop. This switch therefore depends on the format that
  // SqlDatabaseError::display() writes. When no number is found, 0 stands in and reaches the
  // default, which keeps the whole display text.
  const std::string display = database.display();
  switch (text_rules::first_word_number(display).value_or(0)) {
    case 1044:
    case 1045:
      return errors::InvalidCredentials{};
    case 1049:
      return errors::DatabaseNotFound{quoted_or_unknown(database.message, '\'')};
    case 2002:
    case 2003:
      return host_unreachable(host, port);
    case 2005:
      return host_not_found(host);
    default:
      return ZevrinDbError::connection(display);
  }
}

ZevrinDbError classify_sql_io(const SqlError& error, std::string_view host, std::uint16_t port,
                              std::uint64_t timeout_secs) {
  switch (error.io_kind) {
    case IoKind::NotFound:
      return host_not_found(host);
    case IoKind::ConnectionRefused:
    case IoKind::HostUnreachable:
    case IoKind::NetworkUnreachable:
      return host_unreachable(host, port);
    case IoKind::TimedOut:
      return timeout_to_error(host, port, timeout_secs);
    default:
      break;
  }
  // A failed name lookup can arrive under a kind without a case above, so the wording used by the
  // various platforms is tried as well. An error with an empty text displays as "I/O error" and
  // matches none of these.
  const std::string text = text_rules::lower(error.display());
  if (contains_any(text, {"name or service", "nodename nor servname", "failed to lookup", "no such host"})) {
    return host_not_found(host);
  }
  // The kind's description alone is passed on here; the library's own text served for the matching
  // and is left out of the message.
  return ZevrinDbError::connection("I/O error: " + std::string(describe(error.io_kind)));
}

ZevrinDbError classify_tds_io(const TdsError& error, std::string_view host, std::uint16_t port,
                              std::uint64_t timeout_secs) {
  switch (error.io_kind) {
    case IoKind::NotFound:
      return host_not_found(host);
    case IoKind::ConnectionRefused:
      return host_unreachable(host, port);
    case IoKind::TimedOut:
      return timeout_to_error(host, port, timeout_secs);
    default:
      break;
  }
  // The unreachable kinds have no case in this switch, so such errors are recognised by the word
  // "unreachable" in their text. Lookup wording is tested first and wins if a text holds both. The
  // lowered copy is for matching; the final fallback returns the text in its original case.
  const std::string text = text_rules::lower(error.text);
  if (contains_any(text, {"name or service", "failed to lookup", "no such host"})) return host_not_found(host);
  if (contains_any(text, {"refused", "unreachable"})) return host_unreachable(host, port);
  return ZevrinDbError::connection(error.text);
}

// The argument unless it is missing or blank.
std::optional<std::string> unless_blank(std::optional<std::string_view> value) {
  // Blankness decides only whether there is a value: a name with outer spaces, such as " shop ",
  // is returned with them.
  if (!value || text_rules::is_blank(*value)) return std::nullopt;
  return std::string(*value);
}

// The database of a 12514 error: a quoted name in the message, else the configured service.
std::string oracle_missing_service(std::string_view message, std::optional<std::string_view> service) {
  // Single quotes are tried first, then double quotes if they gave nothing or an empty name. A
  // name made of white space is dropped as well, so the configured service takes its place, and
  // "(service)" appears when that is missing or blank too.
  auto candidate = text_rules::between_quotes(message, '\'');
  if (!candidate || candidate->empty()) candidate = text_rules::between_quotes(message, '"');
  if (candidate && !candidate->empty() && !text_rules::is_blank(*candidate)) return std::string(*candidate);
  return unless_blank(service).value_or("(service)");
}

}  // namespace

// Shared by the SQL and TDS paths, so both give the same advice on trusting a CA. The detail goes
// into the parentheses unchanged, so callers choose which text the user sees.
std::string tls_handshake_text(std::string_view host, std::uint16_t port, std::string_view detail) {
  return fmt::format(
      "TLS handshake against {}:{} failed ({}). To trust a custom CA: on Windows, install it into the Windows "
      "certificate store (certlm.msc or `certutil -addstore Root <cert.crt>`); on macOS, point the SSL_CERT_FILE "
      "env var at a PEM bundle that includes the CA; on Linux/Docker, mount it at "
      "/etc/pki/ca-trust/source/anchors/<name>.crt (read-only volume) or pass the PEM content in the "
      "CA_CERTIFICATES env var.",
      host, port, detail);
}

// The SQL, TDS and Oracle paths all build their timeout error here. The seconds are reported to
// the user; nothing is waited for or measured.
ZevrinDbError timeout_to_error(std::string_view host, std::uint16_t port, std::uint64_t timeout_secs) {
  return errors::ConnectTimeout{std::string(host), port, timeout_secs};
}

ZevrinDbError classify_sql_connect(const SqlError& error, std::string_view host, std::uint16_t port,
                                   std::uint64_t timeout_secs) {
  switch (error.kind) {
    case SqlErrorKind::Configuration:
      // The library's text is replaced by a fixed one, so details of the configuration do not
      // appear in the message.
      return ZevrinDbError::connection("Invalid connection configuration");
    case SqlErrorKind::Database:
      return classify_sql_database(error.database, host, port);
    case SqlErrorKind::Io:
      return classify_sql_io(error, host, port, timeout_secs);
    case SqlErrorKind::Tls:
      // display() rather than the bare text, so that an empty library text still puts "TLS error"
      // in the parentheses.
      return errors::TlsError{tls_handshake_text(host, port, error.display())};
    case SqlErrorKind::PoolTimedOut:
    case SqlErrorKind::PoolClosed:
      // A pool that timed out or closed gives no cause of its own, so the user is pointed to the
      // host and port.
      return host_unreachable(host, port);
    default:
      // Sanitized is used whatever the process-wide mode is, so the library's trailing detail is
      // cut from connect errors of these kinds.
      return ZevrinDbError::connection(sanitize_sql_error(error, SanitizeMode::Sanitized));
  }
}

ZevrinDbError malformed_tds_response_error(std::string_view host, std::uint16_t port) {
  return ZevrinDbError::connection(fmt::format(
      "{}:{} sent a malformed SQL Server (TDS) response during the connection handshake \u2014 the endpoint may "
      "not be a SQL Server, or a proxy in the path is corrupting the protocol",
      host, port));
}

ZevrinDbError classify_tds_connect(const TdsError& error, std::string_view host, std::uint16_t port,
                                   std::uint64_t timeout_secs, std::optional<std::string_view> database) {
  switch (error.kind) {
    case TdsErrorKind::Io:
      return classify_tds_io(error, host, port, timeout_secs);
    case TdsErrorKind::Protocol:
      // This protocol text means that the two sides could not agree on encryption, so it is
      // reported as a TLS error with the two ways out. Other protocol texts leave the switch and
      // end as the client's display text.
      if (text_rules::contains(error.text, "Server does not allow the requested encryption level")) {
        return errors::TlsError{fmt::format(
            "{}:{} does not support encrypted connections, but this connection requires encryption. Enable TLS "
            "on the SQL Server, or turn off encryption for this connection (credentials would then cross the "
            "network unencrypted).",
            host, port)};
      }
      break;
    case TdsErrorKind::Server:
      // Every branch of this inner switch returns, so control cannot run on into the Tls case. A
      // new branch must return as well.
      switch (error.server.number) {
        case 4060:
          // The name comes from the caller's setting, not from the server's message;
          // "(configured)" stands in when the setting is missing or blank.
          return errors::DatabaseNotFound{unless_blank(database).value_or("(configured)")};
        case 18456:
          return errors::InvalidCredentials{};
        case 40613:
          return errors::AzureDatabaseUnavailable{unless_blank(database).value_or("(configured)")};
        case 40615:
          return ZevrinDbError::connection(std::string(tds_texts::kAzureFirewall));
        default:
          return ZevrinDbError::connection(fmt::format("{}: {}", error.server.number, error.server.message));
      }
    case TdsErrorKind::Tls:
      // This text arrives as a TLS error although the peer sent something other than the expected
      // TDS packet. It must be tested before the general return below, which would give advice
      // about certificates instead.
      if (text_rules::contains(error.text, "expected a pre-login packet during the TLS handshake")) {
        return malformed_tds_response_error(host, port);
      }
      return errors::TlsError{tls_handshake_text(host, port, error.text)};
    case TdsErrorKind::Routing:
      return ZevrinDbError::connection(
          fmt::format("SQL Server requested redirect to {}:{} but the connection could not be established",
                      error.routing_host, error.routing_port));
    default:
      break;
  }
  return ZevrinDbError::connection(error.display);
}

ZevrinDbError classify_oracle_connect(const OracleError& error, std::string_view host, std::uint16_t port,
                                      std::uint64_t timeout_secs, std::optional<std::string_view> service) {
  // Errors of kind Other are settled before the switch, so their ora_code is not consulted. Their
  // display text goes out as it is.
  if (error.kind == OracleErrorKind::Other) {
    return ZevrinDbError::connection(sanitize_oracle_error(error, SanitizeMode::Sanitized));
  }
  switch (error.ora_code) {
    case 1017:
      return errors::InvalidCredentials{};
    case 12154:
    case 12545:
      return host_not_found(host);
    case 12170:
      return timeout_to_error(host, port, timeout_secs);
    case 12514:
      return errors::DatabaseNotFound{oracle_missing_service(error.message, service)};
    case 12541:
      return host_unreachable(host, port);
    default:
      // For the remaining codes the message goes out without the "OCI Error: " or "DPI Error: "
      // prefix that display() would add.
      return ZevrinDbError::connection(sanitize_oracle_error(error, SanitizeMode::Sanitized));
  }
}

}  // namespace zevrindb::error_sanitize
