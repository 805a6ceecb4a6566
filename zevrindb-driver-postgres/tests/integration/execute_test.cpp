/*
 * Sends SQL text through PostgresDriver to a live PostgreSQL server and checks the answer's shape,
 * the affected count, the error text and the rows left in a table. The base fixture gives each
 * test a role whose schema holds `items`; the driver logs in as that role, while a separate admin
 * connection reads the outcome, so the driver's own word is not the proof. A derived fixture puts
 * a relay in between to lose the connection at a chosen statement. Tables of writes run top to
 * bottom on one driver, so their expected counts build on earlier cases.
 */
#include <chrono>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "pg_test_support.hpp"
#include "zevrindb/core/logging.hpp"
#include "zevrindb/core/query_redaction.hpp"
#include "zevrindb/driver_postgres/factory.hpp"
#include "zevrindb/driver_postgres/statement.hpp"
#include "zevrindb/testing/scripted_peer.hpp"

namespace zevrindb::driver_postgres {
namespace {

using core::CellValue;
using core::QueryResult;
using test::eventually;

// A role with its own table, and a driver (normal or read-only) over it.
class Execute : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ::setenv("LC_MESSAGES", "C", 1); }

  // The role's own schema, first on its search path, holds its table "items".
  void SetUp() override { test::give_own_schema(admin_, role_); }

  // An empty host means that no connection was given, and the role's own is used. The helper
  // returns a value, so it cannot use a fatal ASSERT; a failed build is recorded and yields null.
  std::unique_ptr<PostgresDriver> driver(bool read_only = false, core::ConnectionInfo info = {}) {
    if (info.host.empty()) info = role_.info();
    auto made = PostgresDriverFactory::build(info, read_only);
    EXPECT_TRUE(made) << made.error().message();
    return made ? std::move(*made) : nullptr;
  }

  // Reads over the admin's session, which sees only committed rows: an insert still held in an
  // open transaction of the driver counts as absent.
  std::string count_items() { return admin_.scalar(fmt::format("SELECT count(*) FROM {}.items", role_.name())); }

  test::TestRole role_;
  test::Admin admin_;
};

// The reference points into `result`, which must outlive it. Callers assert success first; a
// result of another kind makes std::get throw, which fails the test.
const QueryResult& rows_of(const core::DbResult<core::ExecutionResult>& result) {
  return std::get<QueryResult>(result->value);
}

TEST_F(Execute, RowCapsAndShapesOfResults) {
  auto pg = driver();
  // `rows` is the number kept, not the number the statement could give. With cap 3, three rows
  // leave `truncated` false and a fourth sets it; with cap 0 neither rows nor column list are
  // kept, but `truncated` is still true.
  struct Case {
    std::string sql;
    std::uint32_t cap;
    std::size_t rows;
    bool truncated;
    std::size_t columns;
  };
  const std::vector<Case> cases = {
      {"SELECT generate_series(1, 3) AS n", 3, 3, false, 1},
      {"SELECT generate_series(1, 4) AS n", 3, 3, true, 1},
      {"SELECT generate_series(1, 3) AS n", 0, 0, true, 0},
      {"select 1 where false", 10, 0, false, 0},
      {"  \n with t as (select 1 as a, 2 as b) select * from t", 10, 1, false, 2},
      {"SELECT generate_series(1, 10000000)", 100, 100, true, 1},
      // The answer decides, not the first word.
      {"-- report\n/* more */ SELECT generate_series(1, 3)", 10, 3, false, 1},
      {"(SELECT 1) UNION (SELECT 2)", 10, 2, false, 1},
      {"VALUES (1, 2), (3, 4)", 1, 1, true, 2},
  };
  for (const Case& c : cases) {
    auto result = pg->execute_with_max_rows(c.sql, c.cap);
    ASSERT_TRUE(result) << c.sql << ": " << result.error().message();
    const QueryResult& rows = rows_of(result);
    EXPECT_EQ(rows.rows.size(), c.rows) << c.sql;
    EXPECT_EQ(rows.total_rows, c.rows) << c.sql;
    EXPECT_EQ(rows.truncated, c.truncated) << c.sql;
    EXPECT_EQ(rows.columns.size(), c.columns) << c.sql;
  }
}

// Rows of two statements never share one column list: the last one answers.
TEST_F(Execute, TwoSelectsInOneTextAnswerTheLastOnesRows) {
  auto pg = driver();
  auto result = pg->execute("SELECT 1 AS a; SELECT 'x'::text AS b");
  ASSERT_TRUE(result) << result.error().message();
  const QueryResult& rows = rows_of(result);
  ASSERT_EQ(rows.columns.size(), 1u);
  EXPECT_EQ(rows.columns[0].name, "b");
  EXPECT_EQ(rows.columns[0].data_type, "TEXT");
  EXPECT_EQ(rows.rows, (std::vector<core::Row>{{CellValue::text("x")}}));
  EXPECT_EQ(rows.statement_count, 2u);
}

TEST_F(Execute, StatementsWithoutRowsReportTheirCount) {
  auto pg = driver();
  struct Case {
    std::string sql;
    std::optional<std::uint64_t> affected;  // none: refused with `error`
    std::string items_after;
    std::string error;
  };
  // Ids go 1, 2, then 11, 12 after the update; COPY out reports its two rows and changes none. The
  // two-insert text adds 1 + 2 rows, making 5, but reports 2. The refused COPY leaves those 5 for
  // the DELETE, which also shows that the session takes statements again.
  const std::vector<Case> cases = {
      {"INSERT INTO items VALUES (1), (2)", 2, "2", ""},
      {"-- shift\nUPDATE items SET id = id + 10", 2, "2", ""},
      {"COPY (SELECT * FROM items) TO STDOUT", 2, "2", ""},
      // The last statement's count.
      {"INSERT INTO items VALUES (3); INSERT INTO items VALUES (4), (5)", 2, "5", ""},
      {"COPY items FROM STDIN", std::nullopt, "5",
       "Query failed: COPY from stdin failed: COPY FROM STDIN is not supported here"},
      {"DELETE FROM items", 5, "0", ""},
  };
  for (const Case& c : cases) {
    auto result = pg->execute(c.sql);
    if (c.affected) {
      ASSERT_TRUE(result) << c.sql << ": " << result.error().message();
      EXPECT_EQ(std::get<core::StatementResult>(result->value).affected_rows, *c.affected) << c.sql;
    } else {
      ASSERT_FALSE(result) << c.sql;
      EXPECT_EQ(result.error().message(), c.error) << c.sql;
    }
    EXPECT_EQ(count_items(), c.items_after) << c.sql;
  }
  EXPECT_TRUE(pg->execute("SELECT 1")) << "the connection is usable after COPY";
}

// RETURNING and OUT parameters answer rows; a write's rows come with its
// count, and a capped one still ran to its end.
TEST_F(Execute, WritesThatReturnRowsShowThemAndTheirCount) {
  auto pg = driver();
  ASSERT_TRUE(pg->execute("CREATE PROCEDURE bump(INOUT n int) LANGUAGE plpgsql AS $$ BEGIN n := n + 1; END $$"));
  struct Case {
    std::string sql;
    std::uint32_t cap;
    std::vector<core::Row> rows;
    // None means the answer carries no count, as expected where the cap cut the rows and for CALL;
    // 0 is a real count, of a write that matched nothing.
    std::optional<std::uint64_t> affected;
    std::string items_after;
  };
  // The third case inserts 100 rows but keeps one, so `items` grows from 2 to 102; the next
  // deletes those 100 again under cap 0 and keeps none. Ids 1 and 12 remain to the end.
  const std::vector<Case> cases = {
      {"INSERT INTO items VALUES (1), (2) RETURNING id",
       10,
       {{CellValue::integer(1)}, {CellValue::integer(2)}},
       2,
       "2"},
      {"/* move */ UPDATE items SET id = id + 10 WHERE id = 2 RETURNING id", 10, {{CellValue::integer(12)}}, 1, "2"},
      {"INSERT INTO items SELECT generate_series(100, 199) RETURNING id", 1, {{CellValue::integer(100)}}, {}, "102"},
      {"DELETE FROM items WHERE id >= 100 RETURNING id", 0, {}, {}, "2"},
      {"CALL bump(41)", 10, {{CellValue::integer(42)}}, {}, "2"},
      {"DELETE FROM items WHERE id = 99 RETURNING id", 10, {}, 0, "2"},
  };
  for (const Case& c : cases) {
    auto result = pg->execute_with_max_rows(c.sql, c.cap);
    ASSERT_TRUE(result) << c.sql << ": " << result.error().message();
    ASSERT_EQ(result->kind(), core::ExecutionResult::Kind::Rows) << c.sql;
    EXPECT_EQ(rows_of(result).rows, c.rows) << c.sql;
    EXPECT_EQ(rows_of(result).affected_rows, c.affected) << c.sql;
    EXPECT_EQ(count_items(), c.items_after) << c.sql;
  }
}

TEST_F(Execute, ReadOnlyDriverRefusesEveryWayOfWriting) {
  admin_.exec(fmt::format("INSERT INTO {}.items VALUES (1)", role_.name()));
  auto pg = driver(true);
  struct Case {
    std::string sql;
    std::string error;
  };
  // The server refuses the first and the last; it names the last SELECT after its outer command.
  // The driver refuses the second itself, because a COMMIT inside the text would end the read-only
  // transaction and leave the later statements outside it.
  const std::vector<Case> cases = {
      {"DELETE FROM items", "Query failed: cannot execute DELETE in a read-only transaction"},
      {"SELECT 1; COMMIT; SET SESSION CHARACTERISTICS AS TRANSACTION READ WRITE; DELETE FROM items",
       "Query failed: a read-only connection runs one statement at a time: send the statements one by one"},
      {"WITH gone AS (DELETE FROM items RETURNING id) SELECT * FROM gone",
       "Query failed: cannot execute SELECT in a read-only transaction"},
  };
  for (const Case& c : cases) {
    auto result = pg->execute(c.sql);
    ASSERT_FALSE(result) << c.sql;
    EXPECT_EQ(result.error().message(), c.error) << c.sql;
  }
  // A lone COMMIT ends the statement's own transaction only; the next statement has its own again.
  ASSERT_TRUE(pg->execute("COMMIT"));
  // Accepted, but without effect on the next statement: the session's default must not decide
  // whether a later statement may write.
  ASSERT_TRUE(pg->execute("SET SESSION CHARACTERISTICS AS TRANSACTION READ WRITE"));
  EXPECT_FALSE(pg->execute("DELETE FROM items"));
  EXPECT_EQ(count_items(), "1");

  // Reads work, and a capped long answer is stopped on the server.
  const auto start = std::chrono::steady_clock::now();
  // Three seconds for a series of fifty million is the sign that the server stopped early. A read
  // loses nothing by being stopped; the normal driver lets a capped statement run to its end,
  // since it may be a write.
  auto capped = pg->execute_with_max_rows("SELECT generate_series(1, 50000000)", 5);
  ASSERT_TRUE(capped) << capped.error().message();
  EXPECT_TRUE(rows_of(capped).truncated);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  EXPECT_TRUE(pg->execute("SELECT 1"));
}

TEST_F(Execute, TextsHoldingNulAreRefusedBeforeSending) {
  // libpq would send the text up to the NUL and silently run its first part.
  std::string text = "INSERT INTO items VALUES (1) -- ";
  // Added on its own because a string literal is read only up to its first NUL. The part before it
  // is a whole INSERT, so a cut text would leave one row.
  text.push_back('\0');
  text += "\nINSERT INTO items VALUES (2)";
  for (bool read_only : {false, true}) {
    auto target = driver(read_only);
    auto result = target->execute(text);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "Query failed: text values cannot contain NUL (0x00) characters");
  }
  EXPECT_EQ(count_items(), "0");
}

// An earlier statement cut at the cap does not stop the text: the last
// statement runs and answers.
TEST_F(Execute, CappedAnswerStillRunsTheWholeTextOnTheServer) {
  auto pg = driver();
  // Cap 1 cuts the series, whose rows are then dropped: the text's answer is the INSERT's count,
  // not the one row kept so far.
  auto result = pg->execute_with_max_rows("SELECT generate_series(1, 200000); INSERT INTO items VALUES (42)", 1);
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(std::get<core::StatementResult>(result->value).affected_rows, 1u);
  EXPECT_EQ(count_items(), "1");
  auto last = pg->execute_with_max_rows("SELECT generate_series(1, 200000); SELECT 'end' AS e", 1);
  ASSERT_TRUE(last) << last.error().message();
  // The flag belongs to the last answer alone, whose single row fits the cap.
  EXPECT_FALSE(rows_of(last).truncated);
  EXPECT_EQ(rows_of(last).rows, (std::vector<core::Row>{{CellValue::text("end")}}));
}

TEST_F(Execute, ConnectionLeftInATransactionIsNotLentAgain) {
  auto pg = driver();
  // BEGIN leaves its session inside a transaction. If the INSERT got that same session, it would
  // stay uncommitted and the admin would count 0.
  ASSERT_TRUE(pg->execute("BEGIN"));
  ASSERT_TRUE(pg->execute("INSERT INTO items VALUES (7)"));
  EXPECT_EQ(count_items(), "1") << "the insert ran inside the earlier statement's transaction";
  EXPECT_EQ(admin_.scalar(fmt::format(
                "SELECT count(*) FROM pg_stat_activity WHERE usename = '{}' AND state = 'idle in transaction'",
                role_.name())),
            "0");
}

TEST_F(Execute, StatementAfterItsIdleConnectionWasKilledSucceeds) {
  auto pg = driver();
  // The driver connects before its first statement. Waiting for exactly one idle backend makes
  // sure that the pid killed is the one it would use next.
  ASSERT_TRUE(eventually([&] { return role_.idle_backends().size() == 1; }));
  const std::string killed = role_.idle_backends().front();
  admin_.exec(fmt::format("SELECT pg_terminate_backend({})", killed));
  // pg_terminate_backend only sends the signal, so wait until the backend is gone; otherwise the
  // statement could still meet it alive.
  ASSERT_TRUE(eventually([&] { return role_.backends() == 0; }));
  auto result = pg->execute("SELECT pg_backend_pid()");
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_NE(rows_of(result).rows[0][0], CellValue::integer(std::stoll(killed)));
}

class ThroughRelay : public Execute {
 protected:
  // Relays to the test server and cuts the connection that sends `marker`.
  testing::ScriptedPeer relay(std::string_view marker) {
    const auto server = test::test_server();
    return testing::ScriptedPeer({testing::python_interpreter(),
                                  zevrindb::driver_postgres::test::peers_dir() + "/cutting_relay.py", server.host,
                                  std::to_string(server.port), std::string(marker)});
  }
  core::ConnectionInfo via(const testing::ScriptedPeer& peer) {
    // Only the port changes, so the relay must be reachable at the host that the role's info
    // names.
    auto info = role_.info();
    info.port = peer.port();
    return info;
  }
};

TEST_F(ThroughRelay, InsertLostAfterSendingIsReportedNotRepeated) {
  auto peer = relay("zevrindb-cut-insert");
  auto pg = driver(false, via(peer));
  // The condition is true, so the marker rides along and the statement still inserts exactly one
  // row.
  auto result = pg->execute("INSERT INTO items SELECT 1 WHERE 'zevrindb-cut-insert' <> ''");
  EXPECT_EQ(peer.read_line(), "CUT");
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().is<core::errors::Query>());
  EXPECT_TRUE(result.error().message().starts_with(
      "Query failed: the connection to the server was lost while the statement ran; it may have been applied: "))
      << result.error().message();
  EXPECT_TRUE(eventually([&] { return count_items() == "1"; }));
  EXPECT_TRUE(pg->execute("SELECT 1")) << "the driver goes on with a new connection";
  // Once no backend holds the insert any more, the count is final.
  EXPECT_TRUE(eventually([&] {
    return admin_.scalar(
               "SELECT count(*) FROM pg_stat_activity WHERE query LIKE 'INSERT INTO items%zevrindb-cut-insert%' "
               "AND pid <> pg_backend_pid()") == "0";
  }));
  // A second sending would have made this 2.
  EXPECT_EQ(count_items(), "1");
}

TEST_F(ThroughRelay, ReadOnlyStatementLostOnTheWayRunsAgain) {
  auto peer = relay("zevrindb-cut-select");
  // Running a read twice changes nothing, so the loss stays hidden from the caller. The same text
  // is sent again, so this needs a relay that cuts only the first time.
  auto pg = driver(true, via(peer));
  auto result = pg->execute("SELECT 'zevrindb-cut-select' AS marker");
  EXPECT_EQ(peer.read_line(), "CUT");
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(rows_of(result).rows[0][0], CellValue::text("zevrindb-cut-select"));
}

TEST_F(Execute, StatementsAreLoggedWithCredentialsRedacted) {
  auto pg = driver();
  core::logging::LogCapture capture;
  ASSERT_TRUE(pg->execute("SELECT 'password=hunter2' AS secret"));
  ASSERT_TRUE(pg->execute("SELECT 2 AS plain"));
  const auto events = capture.events("zevrindb_driver_postgres::statement");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].level, core::logging::Level::Debug);
  // The whole text is withheld, not just the value after `password=`.
  EXPECT_EQ(events[0].field("statement"), core::logging::quoted(core::kWithheldQueryText));
  EXPECT_EQ(events[1].field("statement"), core::logging::quoted("SELECT 2 AS plain"));
  EXPECT_EQ(events[1].field("rows"), "1");
}

}  // namespace
}  // namespace zevrindb::driver_postgres
