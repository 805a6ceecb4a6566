#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "zevrindb/error_sanitize/sql_adapters.hpp"
#include "zevrindb/error_sanitize/sql_sanitize.hpp"

namespace zevrindb::error_sanitize {
namespace {

SqlError postgres_error(std::string code, std::string message) {
  return SqlError::database_error({std::move(message), std::move(code), std::nullopt}, "libpq");
}

SqlError mariadb_error(std::uint16_t number, std::optional<std::string> code, std::string message) {
  return SqlError::database_error({std::move(message), std::move(code), number}, "mariadb");
}

TEST(SanitizeSqlError, GivesTheServersOwnMessage) {
  struct Case {
    SqlError error;
    std::string sanitized;
    std::string raw;
  };
  const Case cases[] = {
      {postgres_error("42P01", "relation \"t\" does not exist"), "relation \"t\" does not exist",
       "database error: relation \"t\" does not exist"},
      {mariadb_error(1146, "42S02", "Table 'db.t' doesn't exist"), "1146 (42S02): Table 'db.t' doesn't exist",
       "database error: 1146 (42S02): Table 'db.t' doesn't exist"},
      {mariadb_error(1045, std::nullopt, "Access denied"), "1045: Access denied",
       "database error: 1045: Access denied"},
      // Cut before the last detail marker; without one the text stays whole.
      {SqlError::of_kind(SqlErrorKind::Protocol, "bad packet (libpq: a) (libpq: b)", "libpq"), "bad packet (libpq: a)",
       "bad packet (libpq: a) (libpq: b)"},
      {SqlError::io(IoKind::ConnectionReset, "reset (by peer)", "libpq"), "reset (by peer)", "reset (by peer)"},
      {SqlError::of_kind(SqlErrorKind::PoolTimedOut, "", "libpq"), "timed out waiting for a pooled connection",
       "timed out waiting for a pooled connection"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sanitize_sql_error(c.error, SanitizeMode::Sanitized), c.sanitized);
    EXPECT_EQ(sanitize_sql_error(c.error, SanitizeMode::Raw), c.raw);
  }
}

TEST(DeadConnection, TellsALostConnectionFromAFailedStatement) {
  struct Case {
    const char* what;
    SqlError error;
    bool pg_dead;
    bool mysql_dead;
  };
  const Case cases[] = {
      {"admin shutdown", postgres_error("57P01", "terminating connection"), true, false},
      {"crash shutdown", postgres_error("57P02", "x"), true, false},
      {"connection failure", postgres_error("08006", "x"), true, false},
      {"syntax error", postgres_error("42601", "syntax error"), false, false},
      {"killed", mariadb_error(1927, "70100", "Connection was killed"), false, true},
      {"gone away", mariadb_error(2006, "HY000", "Server has gone away"), false, true},
      {"idle timeout", mariadb_error(4031, "HY000", "disconnected"), false, true},
      {"duplicate key", mariadb_error(1062, "23000", "Duplicate entry"), false, false},
      {"reset", SqlError::io(IoKind::ConnectionReset, "x", ""), true, true},
      {"broken pipe", SqlError::io(IoKind::BrokenPipe, "x", ""), true, true},
      {"eof", SqlError::io(IoKind::UnexpectedEof, "x", ""), true, true},
      {"aborted", SqlError::io(IoKind::ConnectionAborted, "x", ""), false, false},
      {"other, close_notify", SqlError::io(IoKind::Other, "TLS CLOSE_NOTIFY received", ""), true, true},
      {"other, peer closed", SqlError::io(IoKind::Other, "peer closed connection", ""), true, true},
      {"other, plain", SqlError::io(IoKind::Other, "something", ""), false, false},
      {"tls peer closed", SqlError::of_kind(SqlErrorKind::Tls, "peer closed connection", ""), false, true},
      {"tls unexpected eof", SqlError::of_kind(SqlErrorKind::Tls, "Unexpected EOF", ""), true, false},
      {"tls close_notify", SqlError::of_kind(SqlErrorKind::Tls, "no close_notify", ""), true, true},
      {"protocol", SqlError::of_kind(SqlErrorKind::Protocol, "peer closed", ""), false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_dead_pg_connection(c.error), c.pg_dead) << c.what;
    EXPECT_EQ(is_dead_mysql_connection(c.error), c.mysql_dead) << c.what;
  }
}

TEST(ReadOnlySetupFailure, RecordsTheFirstDatabaseError) {
  ReadOnlySetupFailure failure;
  EXPECT_FALSE(failure.connect_error());

  const SqlError io = SqlError::io(IoKind::ConnectionReset, "reset", "libpq");
  const SqlError passed = failure.record(io);
  EXPECT_EQ(passed.kind, SqlErrorKind::Io);
  EXPECT_EQ(passed.text, "reset");
  EXPECT_FALSE(failure.connect_error());

  const ReadOnlySetupFailure clone = failure;
  const SqlError first = clone.record(mariadb_error(1227, "42000", "Access denied; you need the SUPER privilege"));
  EXPECT_EQ(first.kind, SqlErrorKind::Protocol);
  EXPECT_EQ(first.text,
            "Could not put the session in read-only mode: 1227 (42000): Access denied; you need the SUPER privilege");
  failure.record(postgres_error("25006", "later failure"));
  auto reported = failure.connect_error();
  ASSERT_TRUE(reported);
  EXPECT_EQ(reported->message(), "Connection failed: " + first.text);
}

TEST(ReadOnlySetupFailure, EightConnectionsAtOnceLeaveOneText) {
  ReadOnlySetupFailure failure;
  std::vector<std::string> returned(8);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i, slot = failure] {
      returned[i] = slot.record(postgres_error("25006", "failure " + std::to_string(i))).text;
    });
  }
  for (auto& t : threads) t.join();

  auto reported = failure.connect_error();
  ASSERT_TRUE(reported);
  const auto* connection = reported->get_if<core::errors::Connection>();
  ASSERT_NE(connection, nullptr);
  EXPECT_NE(std::find(returned.begin(), returned.end(), connection->message), returned.end());
  failure.record(postgres_error("25006", "after all"));
  EXPECT_EQ(failure.connect_error()->message(), reported->message());
}

}  // namespace
}  // namespace zevrindb::error_sanitize
