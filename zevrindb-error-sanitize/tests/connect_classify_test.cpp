/*
 * Checks how failed connects and failed statements from the SQL, TDS and Oracle drivers are turned
 * into ZevrinDbError values, display texts and a dead-or-alive answer. No server is needed: small
 * builders make the driver errors by hand, and table-driven tests compare the debug() text of each
 * result with a literal. The builders give the raw text and the display text different prefixes,
 * so an expected string also shows which of them the code under test used.
 */
#include <string>

#include <gtest/gtest.h>

#include "zevrindb/error_sanitize/connect_classify.hpp"

namespace zevrindb::error_sanitize {
namespace {

using core::ZevrinDbError;

// The initialiser takes message, code, number in that order, so the arguments are swapped on the
// way in. PostgreSQL errors have a SQLSTATE but no number.
SqlError pg_db(std::optional<std::string> code, std::string message) {
  return SqlError::database_error({std::move(message), std::move(code), std::nullopt}, "libpq");
}

// Sets both the server's number and, when given, the SQLSTATE. With both, the display text starts
// like "1040 (08004): ", so its first word is a plain number.
SqlError mysql_db(std::uint16_t number, std::optional<std::string> code, std::string message) {
  return SqlError::database_error({std::move(message), std::move(code), number}, "mariadb");
}

// Gives each row the same endpoint and timeout, which is why 5432 and 7 also turn up in the
// results expected for MariaDB errors.
std::string sql(const SqlError& error) { return classify_sql_connect(error, "db", 5432, 7).debug(); }

// Server errors are told apart by code or number, I/O errors by their kind, and kind Other by
// words in the text, whatever their case ("No Such Host is known"). What matches no rule becomes a
// Connection error with a cleaned message: the "(libpq: state 3)" tail is dropped, and a reset
// reads "connection reset" instead of the text it was built with.
TEST(ClassifySqlConnect, FollowsTheRuleTable) {
  // A missing database is named from the quotes in the message, "sales" or 'shop', and "(unknown)"
  // stands in when there are none. The "+1045" row has no code, so its first word is read as a
  // number even though the error came from libpq; 65536 does not fit in 16 bits, so that row keeps
  // its message, leading blanks included.
  const std::pair<SqlError, std::string> cases[] = {
      {SqlError::of_kind(SqlErrorKind::Configuration, "bad url", "libpq"),
       R"x(Connection { message: "Invalid connection configuration" })x"},
      {pg_db("28P01", "password authentication failed"), "InvalidCredentials"},
      {pg_db("28000", "no pg_hba.conf entry"), "InvalidCredentials"},
      {pg_db("3D000", R"x(database "sales" does not exist)x"), R"x(DatabaseNotFound { database: "sales" })x"},
      {pg_db("3D000", "database does not exist"), R"x(DatabaseNotFound { database: "(unknown)" })x"},
      {pg_db("3D00", "database \"x\""), R"x(Connection { message: "database \"x\"" })x"},  // not five characters
      {mysql_db(1045, "28000", "Access denied"), "InvalidCredentials"},
      {mysql_db(1044, "42000", "Access denied to database"), "InvalidCredentials"},
      // Without a code "1045:" is the first word and does not parse.
      {mysql_db(1045, std::nullopt, "Access denied"), R"x(Connection { message: "1045: Access denied" })x"},
      {mysql_db(1049, "42000", "Unknown database 'shop'"), R"x(DatabaseNotFound { database: "shop" })x"},
      {mysql_db(1049, "42000", "Unknown database"), R"x(DatabaseNotFound { database: "(unknown)" })x"},
      {mysql_db(2002, "HY000", "Can't connect to server on 'db' (115)"),
       R"x(HostUnreachable { host: "db", port: 5432 })x"},
      {mysql_db(2003, "HY000", "Can't connect"), R"x(HostUnreachable { host: "db", port: 5432 })x"},
      {mysql_db(2005, "HY000", "Unknown server host 'db' (-2)"), R"x(HostNotFound { host: "db" })x"},
      {mysql_db(1040, "08004", "Too many connections"),
       R"x(Connection { message: "1040 (08004): Too many connections" })x"},
      {pg_db(std::nullopt, "+1045 in a PostgreSQL message"), "InvalidCredentials"},
      {pg_db(std::nullopt, "  65536 is too large"), R"x(Connection { message: "  65536 is too large" })x"},
      {SqlError::io(IoKind::NotFound, "x", ""), R"x(HostNotFound { host: "db" })x"},
      {SqlError::io(IoKind::ConnectionRefused, "x", ""), R"x(HostUnreachable { host: "db", port: 5432 })x"},
      {SqlError::io(IoKind::HostUnreachable, "x", ""), R"x(HostUnreachable { host: "db", port: 5432 })x"},
      {SqlError::io(IoKind::NetworkUnreachable, "x", ""), R"x(HostUnreachable { host: "db", port: 5432 })x"},
      {SqlError::io(IoKind::TimedOut, "x", ""), R"x(ConnectTimeout { host: "db", port: 5432, timeout_secs: 7 })x"},
      {SqlError::io(IoKind::Other, "failed to lookup address: nodename nor servname", ""),
       R"x(HostNotFound { host: "db" })x"},
      {SqlError::io(IoKind::Other, "No Such Host is known", ""), R"x(HostNotFound { host: "db" })x"},
      {SqlError::io(IoKind::ConnectionReset, "reset by peer", ""),
       R"x(Connection { message: "I/O error: connection reset" })x"},
      {SqlError::of_kind(SqlErrorKind::PoolTimedOut, "", ""), R"x(HostUnreachable { host: "db", port: 5432 })x"},
      {SqlError::of_kind(SqlErrorKind::PoolClosed, "", ""), R"x(HostUnreachable { host: "db", port: 5432 })x"},
      {SqlError::of_kind(SqlErrorKind::Protocol, "unexpected message (libpq: state 3)", "libpq"),
       R"x(Connection { message: "unexpected message" })x"},
  };
  // Printing the display text on failure tells which row broke, since the rows have no names.
  for (const auto& [error, expected] : cases) EXPECT_EQ(sql(error), expected) << error.display();
}

// The advice must name the endpoint passed to the classifier and quote the driver's own reason in
// brackets, so a user sees both what failed and where.
TEST(ClassifySqlConnect, NamesHostAndPortInTheTlsAdvice) {
  const auto error = classify_sql_connect(
      SqlError::of_kind(SqlErrorKind::Tls, "server does not support SSL, but SSL was required", "libpq"), "pg.local",
      6543, 5);
  // get_if gives null when the error holds another type, so the assertion has to come before the
  // message is read.
  const auto* tls = error.get_if<core::errors::TlsError>();
  ASSERT_NE(tls, nullptr) << error.debug();
  // The whole text is compared, so a changed word in the advice for one platform fails here.
  EXPECT_EQ(tls->message,
            "TLS handshake against pg.local:6543 failed (server does not support SSL, but SSL was required). To trust "
            "a custom CA: on Windows, install it into the Windows certificate store (certlm.msc or `certutil "
            "-addstore Root <cert.crt>`); on macOS, point the SSL_CERT_FILE env var at a PEM bundle that includes the "
            "CA; on Linux/Docker, mount it at /etc/pki/ca-trust/source/anchors/<name>.crt (read-only volume) or pass "
            "the PEM content in the CA_CERTIFICATES env var.");
  // The timeout helper is also called directly, with values unlike those above, to pin its
  // message() wording as opposed to the debug() form.
  EXPECT_EQ(timeout_to_error("h", 1, 30).message(), "Connection to h:1 timed out after 30s");
}

// Only display gets the "I/O: " prefix. The table expects "no route" without it, so an I/O failure
// that fits no rule must be reported from text.
TdsError tds_io(IoKind kind, std::string text) {
  TdsError error;
  error.kind = TdsErrorKind::Io;
  error.io_kind = kind;
  error.text = std::move(text);
  error.display = "I/O: " + error.text;
  return error;
}

// For the kinds that carry just a text. Here the fallback is the other way round from I/O errors:
// the table expects "display: cannot encode", prefix included.
TdsError tds_text(TdsErrorKind kind, std::string text) {
  TdsError error;
  error.kind = kind;
  error.text = std::move(text);
  error.display = "display: " + error.text;
  return error;
}

// The number is left out of display on purpose for the comparison: "208: Invalid object name 't'."
// can only have been built from the server fields, while "Token error: ..." is the display text
// passed through.
TdsError tds_server(std::int32_t number, std::uint8_t severity, std::string message) {
  TdsError error;
  error.kind = TdsErrorKind::Server;
  error.server.number = number;
  error.server.severity = severity;
  error.server.message = std::move(message);
  error.display = "Token error: " + error.server.message;
  return error;
}

// Names sql.example:1433, the endpoint the TDS table passes in, so this constant fits only calls
// made with that host and port.
const std::string kMalformed =
    "sql.example:1433 sent a malformed SQL Server (TDS) response during the connection handshake \u2014 the endpoint "
    "may not be a SQL Server, or a proxy in the path is corrupting the protocol";
// Written out again instead of being taken from tds_texts, so that an accidental edit of the
// product text fails a test. The line breaks differ from those in the header, but the joined
// literals are the same string.
const std::string kFirewall =
    "Azure SQL blocked this client because its IP address is not allowed by the server firewall (Azure error 40615). "
    "Add this machine's public IP to the SQL server firewall or use the required private network route, then retry.";
// Used for the statement path only. On the connect path the same number, 40613, is expected to
// become the typed AzureDatabaseUnavailable error, which carries the database name instead of this
// text.
const std::string kUnavailable =
    "Azure SQL database is currently unavailable (Azure error 40613). It may be paused, restarting, or undergoing "
    "failover. Check the database status in Azure Portal, then retry.";

// Unlike the SQL table, the database name comes from the caller and not from the server's message,
// so each row also says which database was configured.
TEST(ClassifyTdsConnect, FollowsTheRuleTable) {
  // A redirect has its target in fields of its own, which the builder does not set. The text stays
  // empty, so the expected message can only come from the host and port filled in here.
  TdsError routing = tds_text(TdsErrorKind::Routing, "");
  routing.routing_host = "node7.example";
  routing.routing_port = 11000;
  struct Case {
    TdsError error;
    // Nullopt means that no database was configured. The rows with {} and with "  " expect the
    // same "(configured)", so a blank name has to be treated as a missing one.
    std::optional<std::string_view> database;
    std::string expected;
  };
  // Some rows differ from the SQL table: IoKind::HostUnreachable ends as a plain Connection error
  // here, not as HostUnreachable. "Network Unreachable" in mixed case shows that the words are
  // matched without regard to case. A Tls error that mentions a pre-login packet is expected to
  // give the malformed-response text and not the advice on certificates, so that check has to win
  // over the general TLS rule.
  const Case cases[] = {
      {tds_io(IoKind::NotFound, "x"), {}, R"x(HostNotFound { host: "sql.example" })x"},
      {tds_io(IoKind::ConnectionRefused, "x"), {}, R"x(HostUnreachable { host: "sql.example", port: 1433 })x"},
      {tds_io(IoKind::TimedOut, "x"), {}, R"x(ConnectTimeout { host: "sql.example", port: 1433, timeout_secs: 15 })x"},
      {tds_io(IoKind::Other, "failed to lookup address: nodename nor servname"),
       {},
       R"x(HostNotFound { host: "sql.example" })x"},
      {tds_io(IoKind::Other, "Network Unreachable"), {}, R"x(HostUnreachable { host: "sql.example", port: 1433 })x"},
      {tds_io(IoKind::HostUnreachable, "no route"), {}, R"x(Connection { message: "no route" })x"},
      {tds_io(IoKind::ConnectionReset, "Reset By Peer"), {}, R"x(Connection { message: "Reset By Peer" })x"},
      {tds_server(4060, 11, "Cannot open database"), "sales", R"x(DatabaseNotFound { database: "sales" })x"},
      {tds_server(4060, 11, "Cannot open database"), {}, R"x(DatabaseNotFound { database: "(configured)" })x"},
      {tds_server(4060, 11, "Cannot open database"), "  ", R"x(DatabaseNotFound { database: "(configured)" })x"},
      {tds_server(18456, 14, "Login failed"), "sales", "InvalidCredentials"},
      {tds_server(40613, 17, "unavailable"), "sales", R"x(AzureDatabaseUnavailable { database: "sales" })x"},
      {tds_server(40613, 17, "unavailable"), {}, R"x(AzureDatabaseUnavailable { database: "(configured)" })x"},
      {tds_server(40615, 14, "firewall"), {}, core::ZevrinDbError::connection(kFirewall).debug()},
      {tds_server(2714, 16, "There is already an object"),
       {},
       R"x(Connection { message: "2714: There is already an object" })x"},
      {tds_text(TdsErrorKind::Tls, "expected a pre-login packet during the TLS handshake"),
       {},
       core::ZevrinDbError::connection(kMalformed).debug()},
      {routing,
       {},
       R"x(Connection { message: "SQL Server requested redirect to node7.example:11000 but the connection could not be established" })x"},
      {tds_text(TdsErrorKind::Protocol, "unexpected token 0x42"),
       {},
       R"x(Connection { message: "display: unexpected token 0x42" })x"},
      {tds_text(TdsErrorKind::Encoding, "cannot encode"), {}, R"x(Connection { message: "display: cannot encode" })x"},
  };
  // The expected value is debug() text. For the long messages it is made by running
  // ZevrinDbError::connection through debug() as well, which saves writing out the quoting by
  // hand.
  for (const auto& c : cases) {
    EXPECT_EQ(classify_tds_connect(c.error, "sql.example", 1433, 15, c.database).debug(), c.expected)
        << c.error.display;
  }
  // The public builder, called directly, has to give the same error as the classifier does for the
  // pre-login row.
  EXPECT_EQ(malformed_tds_response_error("sql.example", 1433).debug(),
            core::ZevrinDbError::connection(kMalformed).debug());
}

// Covers two failures that both end as a TlsError but need different advice: a server without
// encryption, and a handshake that failed on the certificate.
TEST(ClassifyTdsConnect, ExplainsEncryptionAndTlsFailures) {
  // The kind is Protocol, not Tls, so only the text can tell the classifier that encryption was
  // refused. Without that rule the error would end as a generic Connection message like the
  // "unexpected token" row.
  auto refused = classify_tds_connect(
      tds_text(TdsErrorKind::Protocol, "Server does not allow the requested encryption level"), "sql", 1433, 15, {});
  ASSERT_TRUE(refused.is<core::errors::TlsError>());
  EXPECT_EQ(refused.get_if<core::errors::TlsError>()->message,
            "sql:1433 does not support encrypted connections, but this connection requires encryption. Enable TLS on "
            "the SQL Server, or turn off encryption for this connection (credentials would then cross the network "
            "unencrypted).");

  // Only the start is compared, up to the advice on a custom CA.
  auto handshake = classify_tds_connect(tds_text(TdsErrorKind::Tls, "certificate verify failed"), "sql", 1433, 15, {});
  ASSERT_TRUE(handshake.is<core::errors::TlsError>());
  EXPECT_TRUE(handshake.get_if<core::errors::TlsError>()->message.starts_with(
      "TLS handshake against sql:1433 failed (certificate verify failed). To trust a custom CA:"));
}

// The first half pins the text for each mode, the second the verdict on the connection. A wrong
// verdict costs either way: a dead connection would be used again, or a healthy one given up.
TEST(TdsStatementErrors, SanitiseAndTellDeadConnections) {
  EXPECT_EQ(sanitize_tds_error(tds_server(40613, 17, "x"), SanitizeMode::Sanitized), kUnavailable);
  EXPECT_EQ(sanitize_tds_error(tds_server(40615, 14, "x"), SanitizeMode::Sanitized), kFirewall);
  EXPECT_EQ(sanitize_tds_error(tds_server(208, 16, "Invalid object name 't'."), SanitizeMode::Sanitized),
            "208: Invalid object name 't'.");
  EXPECT_EQ(sanitize_tds_error(tds_server(208, 16, "Invalid object name 't'."), SanitizeMode::Raw),
            "Token error: Invalid object name 't'.");
  // Sanitized mode changes server errors only, so a protocol error keeps its display text.
  EXPECT_EQ(sanitize_tds_error(tds_text(TdsErrorKind::Protocol, "p"), SanitizeMode::Sanitized), "display: p");

  // The rows sit on the edges of the rules. Severity 20 is dead and 19 is not. "Never got DONE
  // token." has to match exactly, so the same text without its full stop is not dead, while the
  // cancelled-write message is matched by its ending, whatever stands before it. A timeout and a
  // TLS error leave the connection counted as alive.
  const std::pair<TdsError, bool> cases[] = {
      {tds_server(596, 20, "session killed"), true},
      {tds_server(50000, 19, "raised"), false},
      {tds_text(TdsErrorKind::Protocol, "Never got DONE token."), true},
      {tds_text(TdsErrorKind::Protocol, "Never got DONE token"), false},
      {tds_text(TdsErrorKind::Protocol,
                "connection was left in an inconsistent state by a cancelled write and can no longer be used; open a "
                "new connection"),
       true},
      {tds_io(IoKind::ConnectionReset, "x"), true},
      {tds_io(IoKind::ConnectionAborted, "x"), true},
      {tds_io(IoKind::BrokenPipe, "x"), true},
      {tds_io(IoKind::UnexpectedEof, "x"), true},
      {tds_io(IoKind::TimedOut, "x"), false},
      {tds_text(TdsErrorKind::Tls, "close_notify"), false},
  };
  for (const auto& [error, dead] : cases) EXPECT_EQ(is_dead_tds_connection(error), dead) << error.display;
}

// Leaves the fourth field empty. Rows of kind Other are built without this helper, because their
// text goes in that field and the message stays empty.
OracleError ora(OracleErrorKind kind, std::int32_t code, std::string message) {
  return OracleError{kind, code, std::move(message), {}};
}

// The Oracle code decides the result, and the table uses it from both layers: 12154 arrives as a
// Dpi error, the others as Oci errors. Code 28000 is a locked account and stays a Connection
// error; it must not be confused with SQLSTATE 28000, which means InvalidCredentials in the SQL
// table.
TEST(ClassifyOracleConnect, FollowsTheRuleTable) {
  const auto oci = OracleErrorKind::Oci;
  struct Case {
    OracleError error;
    // The service name from the configuration, used only when the message has no usable name of
    // its own.
    std::optional<std::string_view> service;
    std::string expected;
  };
  // The 12514 rows fix the order in which a service name is looked for. 'SALES' in single quotes
  // wins over the configured "X"; an empty '' is passed over for "ORCLPDB" in double quotes; a
  // blank ' ' with no double quotes falls back to FROM_CONFIG; and when the configured name is
  // missing or blank too, "(service)" is shown.
  const Case cases[] = {
      {ora(oci, 1017, "ORA-01017: invalid username/password; logon denied"), {}, "InvalidCredentials"},
      {ora(OracleErrorKind::Dpi, 12154, "ORA-12154: could not resolve"), {}, R"x(HostNotFound { host: "ora" })x"},
      {ora(oci, 12545, "ORA-12545: target host does not exist"), {}, R"x(HostNotFound { host: "ora" })x"},
      {ora(oci, 12170, "ORA-12170: timeout"), {}, R"x(ConnectTimeout { host: "ora", port: 1521, timeout_secs: 9 })x"},
      {ora(oci, 12541, "ORA-12541: no listener"), {}, R"x(HostUnreachable { host: "ora", port: 1521 })x"},
      {ora(oci, 12514, "ORA-12514: listener does not know of service 'SALES' requested"), "X",
       R"x(DatabaseNotFound { database: "SALES" })x"},
      {ora(oci, 12514, "ORA-12514: service '' unknown, see \"ORCLPDB\""),
       {},
       R"x(DatabaseNotFound { database: "ORCLPDB" })x"},
      {ora(oci, 12514, "ORA-12514: service ' ' unknown"), "FROM_CONFIG",
       R"x(DatabaseNotFound { database: "FROM_CONFIG" })x"},
      {ora(oci, 12514, "ORA-12514: no name here"), "   ", R"x(DatabaseNotFound { database: "(service)" })x"},
      {ora(oci, 12514, "ORA-12514: no name here"), {}, R"x(DatabaseNotFound { database: "(service)" })x"},
      {ora(oci, 28000, "ORA-28000: the account is locked"),
       {},
       R"x(Connection { message: "ORA-28000: the account is locked" })x"},
      {OracleError{OracleErrorKind::Other, 0, {}, "null value found"},
       {},
       R"x(Connection { message: "null value found" })x"},
  };
  // For the row of kind Other the message printed on failure is empty, as its text is in the
  // fourth field.
  for (const auto& c : cases) {
    EXPECT_EQ(classify_oracle_connect(c.error, "ora", 1521, 9, c.service).debug(), c.expected) << c.error.message;
  }
}

// Sanitising is expected to drop the layer prefix "OCI Error: " and keep the ORA number, which
// users need to look the error up.
TEST(OracleStatementErrors, SanitiseAndTellDeadConnections) {
  const auto table_missing = ora(OracleErrorKind::Oci, 942, "ORA-00942: table or view does not exist");
  EXPECT_EQ(sanitize_oracle_error(table_missing, SanitizeMode::Sanitized), "ORA-00942: table or view does not exist");
  EXPECT_EQ(sanitize_oracle_error(table_missing, SanitizeMode::Raw),
            "OCI Error: ORA-00942: table or view does not exist");
  EXPECT_EQ(sanitize_oracle_error(OracleError{OracleErrorKind::Other, 0, {}, "bind error"}, SanitizeMode::Sanitized),
            "bind error");

  const auto dpi = OracleErrorKind::Dpi;
  // For a Dpi error, a number that can be read between "DPI-" and ":" settles the matter, so 1067
  // is alive despite code 3113. When no such number can be read, for lack of digits or of the
  // colon, the code is used and 3113 makes it dead. An error of kind Other is alive even with code
  // 3113.
  const std::pair<OracleError, bool> cases[] = {
      {ora(dpi, 0, "DPI-1010: not connected"), true},
      {ora(dpi, 0, "DPI-1080: connection was closed by ORA-3113"), true},
      {ora(dpi, 3113, "DPI-1067: call timeout exceeded"), false},  // a DPI number decides alone
      {ora(dpi, 3113, "DPI-: no digits"), true},
      {ora(dpi, 3113, "DPI-1010 without colon"), true},
      {ora(OracleErrorKind::Oci, 0, "DPI-1010: looks like one"), false},  // only the driver layer has DPI numbers
      {ora(OracleErrorKind::Oci, 3113, "ORA-03113: end-of-file on communication channel"), true},
      {ora(OracleErrorKind::Oci, 28, "ORA-00028: your session has been killed"), true},
      {ora(OracleErrorKind::Oci, 12571, "ORA-12571: TNS:packet writer failure"), true},
      {ora(OracleErrorKind::Oci, 942, "ORA-00942"), false},
      {OracleError{OracleErrorKind::Other, 3113, {}, "x"}, false},
  };
  for (const auto& [error, dead] : cases) EXPECT_EQ(is_dead_oracle_error(error), dead) << error.message;
}

}  // namespace
}  // namespace zevrindb::error_sanitize
