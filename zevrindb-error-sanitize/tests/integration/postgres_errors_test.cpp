/*
 * Provokes real failures on a PostgreSQL server named by environment variables and checks what the
 * adapters, the classifier and the sanitiser make of them. Failed connects go through
 * pg_connection_error, which gets only libpq's message text; failed statements go through
 * pg_command_error, which also gets the SQLSTATE and the primary message. Tests own the
 * connections they open and have to finish them, while results passed to command_error are cleared
 * there.
 */
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include "loopback_socket.hpp"
#include "zevrindb/error_sanitize/connect_classify.hpp"
#include "zevrindb/error_sanitize/sql_adapters.hpp"
#include "zevrindb/error_sanitize/sql_sanitize.hpp"
#include "zevrindb/testing/test_env.hpp"
#include "zevrindb/testing/wait_until.hpp"

namespace zevrindb::error_sanitize {
namespace {

using testing::require_env;

class PostgresErrors : public ::testing::Test {
 protected:
  // libpq texts are read in the C locale.
  static void SetUpTestSuite() { ::setenv("LC_MESSAGES", "C", 1); }

  std::string host = require_env("ZEVRINDB_TEST_PG_HOST");
  std::uint16_t port = static_cast<std::uint16_t>(std::stoi(require_env("ZEVRINDB_TEST_PG_PORT")));
  std::string user = require_env("ZEVRINDB_TEST_PG_USER");
  std::string password = require_env("ZEVRINDB_TEST_PG_PASSWORD");
  std::string database = require_env("ZEVRINDB_TEST_PG_DB");

  // The overrides come last because libpq uses the last value when a keyword is repeated:
  // "password=wrong" replaces the real password, and "connect_timeout=1" replaces the 5.
  std::string conninfo(std::string_view overrides) const {
    return fmt::format("host={} port={} user={} password={} dbname={} connect_timeout=5 {}", host, port, user, password,
                       database, overrides);
  }

  // Connects, expecting failure, and classifies it as a driver would.
  core::ZevrinDbError connect_failure(const std::string& info, std::string_view at_host, std::uint16_t at_port,
                                      std::uint64_t timeout_secs) {
    PGconn* conn = PQconnectdb(info.c_str());
    // A non-fatal check, so that the connection object is still released below when the connect
    // succeeds by surprise.
    EXPECT_NE(PQstatus(conn), CONNECTION_OK) << info;
    // The message belongs to the connection object, so it is read before PQfinish frees it.
    const SqlError error = pg_connection_error(PQerrorMessage(conn));
    PQfinish(conn);
    return classify_sql_connect(error, at_host, at_port, timeout_secs);
  }

  // The caller has to call PQfinish on the result, even after a failed connect, because libpq
  // returns an object in that case too.
  PGconn* connect() {
    PGconn* conn = PQconnectdb(conninfo("").c_str());
    EXPECT_EQ(PQstatus(conn), CONNECTION_OK) << PQerrorMessage(conn);
    return conn;
  }
};

TEST_F(PostgresErrors, ClassifiesFailedConnects) {
  // These results rest on libpq's wording alone, as no SQLSTATE is passed on for a failed connect.
  EXPECT_EQ(connect_failure(conninfo("password=wrong"), host, port, 5).debug(), "InvalidCredentials");
  EXPECT_EQ(connect_failure(conninfo("dbname=no_such_db"), host, port, 5).debug(),
            R"x(DatabaseNotFound { database: "no_such_db" })x");

  const LoopbackSocket closed(LoopbackSocket::Mode::Closed);
  EXPECT_EQ(connect_failure(conninfo(fmt::format("port={}", closed.port())), host, closed.port(), 5).debug(),
            fmt::format(R"x(HostUnreachable {{ host: "{}", port: {} }})x", host, closed.port()));

  // The top-level domain .invalid is reserved and never registered, so looking up this host is
  // bound to fail.
  EXPECT_EQ(connect_failure(conninfo("host=zevrindb-test.invalid"), "zevrindb-test.invalid", port, 5).debug(),
            R"x(HostNotFound { host: "zevrindb-test.invalid" })x");

  // The silent socket listens on loopback only, so this case needs a test server host that leads
  // to this machine. The TCP connect succeeds and then no reply comes, so the wait ends by
  // timeout. The final argument 1 repeats connect_timeout, since the classifier prints the seconds
  // it is given.
  const LoopbackSocket silent(LoopbackSocket::Mode::Silent);
  EXPECT_EQ(connect_failure(conninfo(fmt::format("port={} connect_timeout=1 sslmode=disable", silent.port())), host,
                            silent.port(), 1)
                .debug(),
            fmt::format(R"x(ConnectTimeout {{ host: "{}", port: {}, timeout_secs: 1 }})x", host, silent.port()));

  // The test server runs without TLS.
  const auto tls = connect_failure(conninfo("sslmode=require"), host, port, 5);
  const auto* tls_error = tls.get_if<core::errors::TlsError>();
  ASSERT_NE(tls_error, nullptr) << tls.debug();
  EXPECT_TRUE(tls_error->message.starts_with(fmt::format("TLS handshake against {}:{} failed (", host, port)))
      << tls_error->message;
  // Only the telling part of the reason is looked for, which leaves room for other words around it
  // in libpq's message.
  EXPECT_NE(tls_error->message.find("server does not support SSL"), std::string::npos) << tls_error->message;
}

// Takes over the result and clears it, so the caller must not use it afterwards. A null result is
// allowed: libpq then gives null for both fields and PQclear does nothing, and the text comes from
// the connection instead.
SqlError command_error(PGconn* conn, PGresult* result) {
  SqlError error = pg_command_error(PQresultErrorField(result, PG_DIAG_SQLSTATE),
                                    PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY),
                                    result != nullptr ? PQresultErrorMessage(result) : PQerrorMessage(conn));
  PQclear(result);
  return error;
}

TEST_F(PostgresErrors, TellsATerminatedBackendFromASyntaxError) {
  PGconn* victim = connect();
  PGconn* admin = connect();

  PGresult* syntax = PQexec(victim, "SELEC 1");
  ASSERT_EQ(PQresultStatus(syntax), PGRES_FATAL_ERROR);
  const SqlError syntax_error = command_error(victim, syntax);
  EXPECT_FALSE(is_dead_pg_connection(syntax_error));
  // The text is the primary message alone, without the "ERROR:" prefix and the position marker
  // that libpq puts in its full message.
  EXPECT_EQ(sanitize_sql_error(syntax_error, SanitizeMode::Sanitized), "syntax error at or near \"SELEC\"");

  const std::string pid = std::to_string(PQbackendPID(victim));
  // PQsendQuery returns without waiting for the statement, which leaves this thread free to
  // terminate the backend while it sleeps.
  ASSERT_EQ(PQsendQuery(victim, "SELECT pg_sleep(30)"), 1);
  // The filter matches no row until the victim is active with pg_sleep, so no signal is sent
  // before then. Otherwise the backend could be ended while idle, and the test would not see a
  // running statement being cut off.
  const std::string kill = "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE pid = " + pid +
                           " AND state = 'active' AND query LIKE '%pg_sleep%'";
  // Terminated once the statement is seen running.
  const bool terminated = zevrindb::testing::wait_until(
      [&] {
        PGresult* r = PQexec(admin, kill.c_str());
        // The row count is tested first, because an empty result has no value to read. A single
        // "t" means that the signal was sent, and the polling stops there.
        const bool done = PQntuples(r) == 1 && std::string(PQgetvalue(r, 0, 0)) == "t";
        PQclear(r);
        return done;
      },
      std::chrono::seconds(10));
  ASSERT_TRUE(terminated);

  PGresult* result = PQgetResult(victim);
  ASSERT_NE(PQresultStatus(result), PGRES_TUPLES_OK);
  // Read before the remaining results are drained: command_error falls back to the connection's
  // message when the result is null. The loop that follows runs until libpq returns null, which
  // marks the end of the command.
  const SqlError lost = command_error(victim, result);
  while (PGresult* rest = PQgetResult(victim)) PQclear(rest);
  EXPECT_TRUE(is_dead_pg_connection(lost)) << lost.display();

  PQfinish(victim);
  PQfinish(admin);
}

}  // namespace
}  // namespace zevrindb::error_sanitize
