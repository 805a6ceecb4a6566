// Connections the server ends under the program (a restart, an
// administrator's kill): a session that rested on one gets a fresh one before
// its next statement goes out, and a statement that was running when its
// connection died answers the server's error and is never sent again.

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include "integration/route_test_base.hpp"
#include "zevrindb/testing/wait_until.hpp"

namespace zevrindb::server::testing {
namespace {

using namespace std::chrono_literals;

class LostConnectionRoutesTest : public RouteTest {
 protected:
  ClientResponse query(const std::string& sql) { return post("/api/query", Json{{"sql", sql}}.dump()); }

  // Ends, on the server, every connection to the fixture database but the
  // one asking (with `running`, only those running a statement that starts
  // so and has reached its sleep: the counter before it has then been
  // taken); how many it ended.
  int end_connections(const std::string& running_text = {}) {
    std::string running;
    for (const char c : running_text) running += c == '\'' ? std::string("''") : std::string(1, c);
    if (GetParam() == Kind::Postgres) {
      std::string sql =
          "SELECT COUNT(pg_terminate_backend(pid)) FROM pg_stat_activity WHERE datname = current_database() "
          "AND pid <> pg_backend_pid()";
      if (!running.empty()) {
        sql += " AND state = 'active' AND wait_event = 'PgSleep' AND query LIKE '" + running + "%'";
      }
      return std::stoi(db.scalar(sql));
    }
    std::string sql =
        "SELECT COALESCE(GROUP_CONCAT(ID), '') FROM information_schema.PROCESSLIST WHERE DB = DATABASE() "
        "AND ID <> CONNECTION_ID()";
    if (!running.empty()) sql += " AND STATE = 'User sleep' AND INFO LIKE '" + running + "%'";
    const std::string ids = db.scalar(sql);
    int ended = 0;
    std::size_t from = 0;
    while (from < ids.size()) {
      const std::size_t comma = std::min(ids.find(',', from), ids.size());
      db.run("KILL CONNECTION " + ids.substr(from, comma - from));
      ++ended;
      from = comma + 1;
    }
    return ended;
  }

  // Waits until the ended connections are gone from the server (an end is
  // asynchronous: the server only signals the session to go).
  bool others_gone() {
    const std::string others = GetParam() == Kind::Postgres
                                   ? "SELECT COUNT(*) FROM pg_stat_activity WHERE datname = current_database() "
                                     "AND pid <> pg_backend_pid()"
                                   : "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE DB = DATABASE() "
                                     "AND ID <> CONNECTION_ID()";
    return zevrindb::testing::wait_until([&] { return db.scalar(others) == "0"; }, 20s);
  }

  // A counter that no rollback takes back.
  std::string counter() const { return table("attempts"); }
  std::string next_count_sql() const {
    return GetParam() == Kind::Postgres ? "nextval('" + counter() + "')" : "NEXTVAL(" + counter() + ")";
  }
  std::string sleep_sql() const { return GetParam() == Kind::Postgres ? "pg_sleep(30)" : "SLEEP(30)"; }
};

TEST_P(LostConnectionRoutesTest, RestedSessionGetsAFreshConnectionBeforeItsStatement) {
  ASSERT_EQ(query("SELECT 1").status, 200u);
  ASSERT_GE(end_connections(), 1);
  ASSERT_TRUE(others_gone());

  const ClientResponse next = query("SELECT 2");
  ASSERT_EQ(next.status, 200u) << next.body;
  EXPECT_EQ(body_of(next)["data"]["rows"][0][0], 2);
}

TEST_P(LostConnectionRoutesTest, StatementWhoseConnectionDiesIsNotSentAgain) {
  db.run("CREATE SEQUENCE " + counter());
  const std::string statement = "SELECT " + next_count_sql() + " AS attempt, " + sleep_sql() + " AS pause";

  ClientResponse answer;
  std::thread user([&] { answer = query(statement); });
  int ended = 0;
  zevrindb::testing::wait_until(
      [&] {
        ended = end_connections("SELECT " + next_count_sql());
        return ended != 0;
      },
      20s);
  user.join();
  ASSERT_EQ(ended, 1);

  Json error = api_error(answer, 400);
  EXPECT_EQ(error.value("code", ""), "QUERY_FAILED");
  if (GetParam() == Kind::Postgres) {
    EXPECT_NE(error.value("message", "").find("terminating connection due to administrator command"), std::string::npos)
        << error.dump();
  }
  // The next statement runs on a fresh connection; the lost one ran once.
  const ClientResponse next = query("SELECT 3");
  ASSERT_EQ(next.status, 200u) << next.body;
  EXPECT_EQ(db.scalar("SELECT " + next_count_sql()), "2");
}

INSTANTIATE_TEST_SUITE_P(Servers, LostConnectionRoutesTest, ::testing::Values(Kind::Postgres, Kind::MariaDb),
                         test_name);

}  // namespace
}  // namespace zevrindb::server::testing
