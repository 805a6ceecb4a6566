/*
 * Provokes real failures on a MariaDB server named by environment variables and runs them through
 * the adapter, the classifier and the sanitiser. The handle keeps its last error, so each test
 * turns it into a SqlError before the handle is used again or closed. This checks that the numbers
 * and texts assumed by the hand-made tables are what the client library really reports.
 */
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <mysql.h>

#include "loopback_socket.hpp"
#include "zevrindb/error_sanitize/connect_classify.hpp"
#include "zevrindb/error_sanitize/sql_adapters.hpp"
#include "zevrindb/error_sanitize/sql_sanitize.hpp"
#include "zevrindb/testing/test_env.hpp"

namespace zevrindb::error_sanitize {
namespace {

using testing::require_env;

// The unqualified mysql_error is this namespace's adapter, which takes number, SQLSTATE and text;
// the one with "::" is the C client's function. Without the "::" the name lookup would stop at the
// adapter.
SqlError last_error(MYSQL* conn) { return mysql_error(mysql_errno(conn), mysql_sqlstate(conn), ::mysql_error(conn)); }

class MariadbErrors : public ::testing::Test {
 protected:
  std::string host = require_env("ZEVRINDB_TEST_MYSQL_HOST");
  std::uint16_t port = static_cast<std::uint16_t>(std::stoi(require_env("ZEVRINDB_TEST_MYSQL_PORT")));
  std::string user = require_env("ZEVRINDB_TEST_MYSQL_USER");
  std::string password = require_env("ZEVRINDB_TEST_MYSQL_PASSWORD");
  std::string database = require_env("ZEVRINDB_TEST_MYSQL_DB");

  // Null and the classified error, or the open connection and a default error.
  MYSQL* try_connect(const std::string& pw, const std::string& db, std::uint16_t at_port,
                     core::ZevrinDbError* failure) {
    MYSQL* conn = mysql_init(nullptr);
    // The same 5 seconds go to the client library and, on failure, to the classifier, so a
    // reported timeout matches the one in force.
    unsigned int timeout = 5;
    mysql_options(conn, MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
    if (mysql_real_connect(conn, host.c_str(), user.c_str(), pw.c_str(), db.c_str(), at_port, nullptr, 0) != nullptr) {
      return conn;
    }
    // Has to come before mysql_close, which frees the handle that last_error reads from. On
    // success the open handle goes to the caller, who must close it.
    if (failure != nullptr) *failure = classify_sql_connect(last_error(conn), host, at_port, timeout);
    mysql_close(conn);
    return nullptr;
  }

  std::string classify(const std::string& pw, const std::string& db, std::uint16_t at_port) {
    // If the connect succeeds against expectation, this "connected" error is what comes back, so
    // the comparison fails with a telling text.
    core::ZevrinDbError failure = core::ZevrinDbError::internal("connected");
    if (MYSQL* conn = try_connect(pw, db, at_port, &failure)) mysql_close(conn);
    return failure.debug();
  }
};

TEST_F(MariadbErrors, ClassifiesFailedConnects) {
  EXPECT_EQ(classify("wrong", database, port), "InvalidCredentials");
  EXPECT_EQ(classify(password, "no_such_db", port), R"x(DatabaseNotFound { database: "no_such_db" })x");
  // Binding and closing a socket gives a port where nothing listens, so the connect is refused at
  // once instead of running into the timeout.
  const LoopbackSocket closed_socket(LoopbackSocket::Mode::Closed);
  const std::uint16_t closed = closed_socket.port();
  EXPECT_EQ(classify(password, database, closed),
            fmt::format(R"x(HostUnreachable {{ host: "{}", port: {} }})x", host, closed));
}

// Needs two connections, since one has to kill the other from outside.
TEST_F(MariadbErrors, AKilledConnectionReadsAsDead) {
  MYSQL* victim = try_connect(password, database, port, nullptr);
  MYSQL* admin = try_connect(password, database, port, nullptr);
  ASSERT_NE(victim, nullptr);
  ASSERT_NE(admin, nullptr);

  // A syntax error comes first as the counter-example: the statement fails, yet the connection
  // must still count as alive.
  ASSERT_NE(mysql_query(victim, "SELEC 1"), 0);
  const SqlError syntax = last_error(victim);
  EXPECT_FALSE(is_dead_mysql_connection(syntax));
  EXPECT_TRUE(sanitize_sql_error(syntax, SanitizeMode::Sanitized).starts_with("1064 (42000): You have an error"));

  const std::string kill = "KILL CONNECTION " + std::to_string(mysql_thread_id(victim));
  ASSERT_EQ(mysql_query(admin, kill.c_str()), 0) << ::mysql_error(admin);
  // The victim learns of the kill only when it next uses the connection, so this query is expected
  // to fail, and its error is the one to judge.
  ASSERT_NE(mysql_query(victim, "SELECT 1"), 0);
  const SqlError lost = last_error(victim);
  EXPECT_TRUE(is_dead_mysql_connection(lost)) << lost.display();

  mysql_close(victim);
  mysql_close(admin);
}

}  // namespace
}  // namespace zevrindb::error_sanitize
