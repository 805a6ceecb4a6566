#include <string>

#include <gtest/gtest.h>

#include "zevrindb/error_sanitize/connect_classify.hpp"
#include "zevrindb/error_sanitize/sql_adapters.hpp"
#include "zevrindb/error_sanitize/sql_sanitize.hpp"

namespace zevrindb::error_sanitize {
namespace {

// libpq's C-locale texts, as PQerrorMessage gives them.
TEST(PgConnectionError, ReadsLibpqTexts) {
  struct Case {
    const char* text;
    std::string classified;
  };
  const Case cases[] = {
      {"connection to server at \"127.0.0.1\", port 5432 failed: FATAL:  password authentication failed for user "
       "\"zevrin\"\n",
       "InvalidCredentials"},
      {"connection to server at \"127.0.0.1\", port 5432 failed: FATAL:  database \"nope\" does not exist\n",
       R"x(DatabaseNotFound { database: "nope" })x"},
      {"connection to server at \"127.0.0.1\", port 1 failed: Connection refused\n\tIs the server running on that host "
       "and accepting TCP/IP connections?\n",
       R"x(HostUnreachable { host: "h", port: 5432 })x"},
      {"could not translate host name \"x.invalid\" to address: Name or service not known\n",
       R"x(HostNotFound { host: "h" })x"},
      {"connection to server at \"127.0.0.1\", port 5 failed: timeout expired\n",
       R"x(ConnectTimeout { host: "h", port: 5432, timeout_secs: 3 })x"},
      {"connection to server at \"10.1.1.1\", port 5432 failed: No route to host\n",
       R"x(HostUnreachable { host: "h", port: 5432 })x"},
      {"server closed the connection unexpectedly\n\tThis probably means the server terminated abnormally\n",
       R"x(Connection { message: "I/O error: unexpected end of file" })x"},
      {"could not receive data from server: Connection reset by peer\n",
       R"x(Connection { message: "I/O error: connection reset" })x"},
      {"invalid sslmode value: \"sometimes\"\n", R"x(Connection { message: "invalid sslmode value: \"sometimes\"" })x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(classify_sql_connect(pg_connection_error(c.text), "h", 5432, 3).debug(), c.classified) << c.text;
  }

  const auto tls = pg_connection_error(
      "connection to server at \"127.0.0.1\", port 5432 failed: server does not support SSL, but SSL was required\n");
  EXPECT_EQ(tls.kind, SqlErrorKind::Tls);
  EXPECT_EQ(pg_connection_error("SSL SYSCALL error: EOF detected\n").io_kind, IoKind::UnexpectedEof);

  const auto denied = pg_connection_error(
      "connection to server at \"h\", port 1 failed: FATAL:  password authentication failed for user \"u\"\n");
  EXPECT_EQ(denied.database.code, "28P01");
  EXPECT_EQ(denied.database.message, "password authentication failed for user \"u\"");
}

TEST(PgCommandError, PrefersTheResultsSqlstate) {
  const auto terminated = pg_command_error("57P01", "terminating connection due to administrator command",
                                           "FATAL:  terminating connection due to administrator command\n");
  EXPECT_TRUE(is_dead_pg_connection(terminated));
  EXPECT_EQ(sanitize_sql_error(terminated, SanitizeMode::Sanitized),
            "terminating connection due to administrator command");

  const auto lost = pg_command_error(nullptr, nullptr, "server closed the connection unexpectedly\n");
  EXPECT_TRUE(is_dead_pg_connection(lost));
  const auto syntax = pg_command_error("42601", "syntax error at or near \"SELEC\"", "ERROR:  syntax error...\n");
  EXPECT_FALSE(is_dead_pg_connection(syntax));
}

TEST(MysqlError, MapsConnectorNumbers) {
  const auto lost = mysql_error(2013, "HY000", "Lost connection to server during query");
  EXPECT_EQ(lost.kind, SqlErrorKind::Io);
  EXPECT_TRUE(is_dead_mysql_connection(lost));
  EXPECT_EQ(mysql_error(2026, "HY000", "TLS/SSL error: SSL is required").kind, SqlErrorKind::Tls);

  const auto denied = mysql_error(1045, "28000", "Access denied for user 'u'@'h' (using password: YES)");
  EXPECT_EQ(denied.database.display(), "1045 (28000): Access denied for user 'u'@'h' (using password: YES)");
  EXPECT_EQ(mysql_error(1045, "00000", "x").database.display(), "1045: x");
  EXPECT_TRUE(is_dead_mysql_connection(mysql_error(2006, "HY000", "Server has gone away")));
}

TEST(SqliteError, KeepsTheMessage) {
  const auto error = sqlite_error(1, "near \"SELEC\": syntax error");
  EXPECT_EQ(sanitize_sql_error(error, SanitizeMode::Sanitized), "near \"SELEC\": syntax error");
  EXPECT_EQ(classify_sql_connect(sqlite_error(14, "unable to open database file"), "", 0, 0).debug(),
            R"x(Connection { message: "unable to open database file" })x");
}

}  // namespace
}  // namespace zevrindb::error_sanitize
