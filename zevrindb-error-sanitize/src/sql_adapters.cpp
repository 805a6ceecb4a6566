/*
 * Sorts the reports of libpq, MariaDB Connector/C and SQLite into SqlError kinds that the
 * classifying and sanitising code can switch on. MySQL and SQLite errors are sorted by number,
 * while libpq connection failures have no SQLSTATE and are recognised by searching their text. The
 * order of those searches matters, because one text can match several rules. Each result also
 * carries its library's name, by which trailing library detail is later found and cut.
 */
#include "zevrindb/error_sanitize/sql_adapters.hpp"

#include <string>

#include "text_rules.hpp"

namespace zevrindb::error_sanitize {

namespace {

constexpr std::string_view kLibpq = "libpq";
constexpr std::string_view kMariadb = "mariadb";
constexpr std::string_view kSqlite = "sqlite";

std::string_view trim_end(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '\t')) {
    text.remove_suffix(1);
  }
  return text;
}

// The server's message inside a libpq connect text: the rest of the line after "FATAL:  ".
std::string server_message(std::string_view text) {
  // A connect text can hold the address before the server's part and further lines after it. From
  // 'failed: FATAL:  database "shop" does not exist' this keeps 'database "shop" does not exist'.
  // Without the marker the whole trimmed text is kept.
  constexpr std::string_view kFatal = "FATAL:  ";
  const auto at = text.find(kFatal);
  if (at == std::string_view::npos) return std::string(trim_end(text));
  std::string_view rest = text.substr(at + kFatal.size());
  return std::string(trim_end(rest.substr(0, rest.find('\n'))));
}

SqlError pg_database(std::string code, std::string message) {
  // The aggregate takes the message before the code, the reverse of the parameters here. With no
  // MySQL number, display() later shows the bare message.
  return SqlError::database_error({std::move(message), std::move(code), std::nullopt}, std::string(kLibpq));
}

struct TextRule {
  std::string_view needle;
  IoKind kind;
};

// libpq's texts for a lost connection, most specific first.
constexpr TextRule kLostConnection[] = {
    {"Connection reset by peer", IoKind::ConnectionReset},
    {"Broken pipe", IoKind::BrokenPipe},
    {"server closed the connection unexpectedly", IoKind::UnexpectedEof},
    {"SSL SYSCALL error: EOF detected", IoKind::UnexpectedEof},
    {"SSL connection has been closed unexpectedly", IoKind::UnexpectedEof},
    {"no connection to the server", IoKind::UnexpectedEof},
    {"connection not open", IoKind::UnexpectedEof},
    {"could not receive data from server", IoKind::UnexpectedEof},
};

// Tried after the lost-connection and TLS rules, so a text that mentions both SSL and "timeout
// expired" is a TLS error.
constexpr TextRule kTransport[] = {
    {"could not translate host name", IoKind::NotFound},
    {"Connection refused", IoKind::ConnectionRefused},
    {"timeout expired", IoKind::TimedOut},
    {"No route to host", IoKind::HostUnreachable},
    {"Network is unreachable", IoKind::NetworkUnreachable},
};

}  // namespace

SqlError pg_command_error(const char* sqlstate, const char* primary, std::string_view error_message) {
  // An empty SQLSTATE counts as absent, like a null one. With a SQLSTATE but no primary message,
  // the full error text stands in for it.
  if (sqlstate != nullptr && *sqlstate != '\0') {
    std::string message = primary != nullptr ? std::string(primary) : std::string(trim_end(error_message));
    return pg_database(sqlstate, std::move(message));
  }
  return pg_connection_error(error_message);
}

SqlError pg_connection_error(std::string_view error_message) {
  const std::string_view text = trim_end(error_message);
  // The code is supplied here because the text has none; classify_sql_database then reads 28P01 as
  // invalid credentials.
  if (text_rules::contains(text, "password authentication failed")) return pg_database("28P01", server_message(text));
  // The 10 is the length of 'database "', so the search for the closing quote starts at the name
  // itself.
  if (const auto at = text.find("database \"");
      at != std::string_view::npos && text.find("\" does not exist", at + 10) != std::string_view::npos) {
    return pg_database("3D000", server_message(text));
  }
  // The first match wins: "could not receive data from server: Connection reset by peer" fits two
  // rules and becomes ConnectionReset. This loop must stay ahead of the SSL test, which would
  // otherwise take "SSL SYSCALL error: EOF detected" as a TLS failure.
  for (const auto& rule : kLostConnection) {
    if (text_rules::contains(text, rule.needle)) return SqlError::io(rule.kind, std::string(text), std::string(kLibpq));
  }
  if (text_rules::contains(text, "SSL") || text_rules::contains(text, "certificate")) {
    return SqlError::of_kind(SqlErrorKind::Tls, std::string(text), std::string(kLibpq));
  }
  for (const auto& rule : kTransport) {
    if (text_rules::contains(text, rule.needle)) return SqlError::io(rule.kind, std::string(text), std::string(kLibpq));
  }
  return SqlError::of_kind(SqlErrorKind::OtherDriver, std::string(text), std::string(kLibpq));
}

SqlError mysql_error(unsigned int number, std::string_view sqlstate, std::string_view message) {
  switch (number) {
    case 2013:  // lost connection during a query
    case 2055:  // lost connection, with the system error
      return SqlError::io(IoKind::UnexpectedEof, std::string(message), std::string(kMariadb));
    case 2026:  // TLS set-up failed
      return SqlError::of_kind(SqlErrorKind::Tls, std::string(message), std::string(kMariadb));
    default:
      break;
  }
  SqlDatabaseError database{std::string(message), std::nullopt, std::nullopt};
  // "00000" is the SQLSTATE for success and says nothing about a failure, so it is dropped, as is
  // a state of the wrong length.
  if (sqlstate.size() == 5 && sqlstate != "00000") database.code = std::string(sqlstate);
  // A number too large for 16 bits is left out rather than cut down to a wrong one; the error then
  // displays as its message alone.
  if (number <= 65535) database.mysql_number = static_cast<std::uint16_t>(number);
  return SqlError::database_error(std::move(database), std::string(kMariadb));
}

SqlError sqlite_error(int extended_code, std::string_view message) {
  // The numeric result code is stored as decimal text, so 2067 becomes "2067" in the field that
  // holds the SQLSTATE for other databases.
  return SqlError::database_error({std::string(message), std::to_string(extended_code), std::nullopt},
                                  std::string(kSqlite));
}

}  // namespace zevrindb::error_sanitize
