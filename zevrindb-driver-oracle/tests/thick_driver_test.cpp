// The thick driver over the stand-in client library, loaded by path in this
// process: the bridge's lost and broken states, pinned sessions, cancels
// that stop only their own statement, statement texts and commits, and the
// fixed dialect answers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "thick_fake_support.hpp"
#include "zevrindb/driver_oracle/driver.hpp"
#include "zevrindb/driver_oracle/thick_connect.hpp"
#include "zevrindb/driver_oracle/types.hpp"

namespace zevrindb::driver_oracle {
namespace {

using ::testing::ElementsAre;
using testing::lines_starting;

// Most tests here write a scenario of canned answers, open a driver on it with connect(), run
// statements and compare two things: the result handed back and the record of calls that reached
// the fake client. connect() starts a fresh record, so counts cover only the latest connection,
// its logon included. The bridge tests replace the client library with a connection whose close
// throws, and the type test calls the type functions with no driver at all. Failures are compared
// by their full message text, so a change of wording in the driver shows up here.
constexpr std::string_view kLostText =
    "Connection failed: Oracle connection was lost (session killed or idle timeout); please reconnect";

class ThickDriverTest : public testing::ThickFakeTest {};

// The result must hold a value, so callers assert on it first. std::get throws if the value holds
// rows, so a statement that took the query path fails the test instead of reading as zero rows.
std::uint64_t affected(const core::DbResult<core::ExecutionResult>& r) {
  return std::get<core::StatementResult>(r->value).affected_rows;
}

// The first half checks the text function alone. The second sends statements through a driver,
// where each one has to reach the client once and be followed by one commit.
TEST_F(ThickDriverTest, StatementTextsAndCommits) {
  struct Case {
    std::string sql;
    std::string sent;
  };
  // A single SQL statement loses its trailing semicolons, while a block opened by begin or declare
  // keeps the one after END, which PL/SQL needs. Several statements in one text are wrapped in
  // BEGIN and END so that one call runs them all. A semicolon inside quotes does not count as a
  // separator: the last case stays a plain UPDATE, and the blank before its removed semicolons
  // remains.
  const Case texts[] = {
      {"SELECT 1 FROM DUAL;", "SELECT 1 FROM DUAL"},
      {"  begin null; end;  ", "begin null; end;"},
      {"declare x number; begin x := 1; end;", "declare x number; begin x := 1; end;"},
      {"INSERT INTO t VALUES (1);\nINSERT INTO t VALUES (2);",
       "BEGIN\nINSERT INTO t VALUES (1);\nINSERT INTO t VALUES (2);\nEND;"},
      {"INSERT INTO t VALUES (1);\nINSERT INTO t VALUES (2)",
       "BEGIN\nINSERT INTO t VALUES (1);\nINSERT INTO t VALUES (2)\nEND;"},
      {"UPDATE t SET a = ';' ;;", "UPDATE t SET a = ';' "},
  };
  for (const Case& c : texts) EXPECT_EQ(thick_statement_text(c.sql), c.sent) << c.sql;

  // A query line answers statements that begin with its text. The block and the commented INSERT
  // below match neither line and are expected to report 0 affected rows.
  auto driver = connect("query UPDATE count 3\nquery CREATE count 0\n");
  ASSERT_TRUE(driver);
  struct Run {
    std::string sql;
    std::uint64_t affected;
  };
  const Run runs[] = {
      {"begin null; end;", 0},
      {"UPDATE t SET a = 1 WHERE b < 4", 3},
      {"CREATE TABLE t2 (a NUMBER)", 0},
      {"-- a comment first\nINSERT INTO t VALUES (1)", 0},
  };
  for (const Run& r : runs) {
    SCOPED_TRACE(r.sql);
    // The record grows through the loop, so the check after the run is for one commit more than
    // before, not for one in total.
    const std::size_t commits = count("commit");
    auto result = driver->execute_with_max_rows(r.sql, 10);
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(affected(result), r.affected);
    EXPECT_EQ(count("commit"), commits + 1);
    // For the INSERT that starts with a comment only "-- a comment first" is compared, since the
    // rest of that statement lies on a second line.
    EXPECT_EQ(count("execute " + r.sql.substr(0, r.sql.find('\n'))), 1U);  // the record keeps one line a call
  }
}

// The reference points into the result, which must outlive it. Like affected(), this throws when
// the value is of the other kind.
const core::QueryResult& rows_of(const core::DbResult<core::ExecutionResult>& r) {
  return std::get<core::QueryResult>(r->value);
}

TEST_F(ThickDriverTest, QueriesAnswerRowsUpToTheCapAndAreNotCommitted) {
  // A query line ties the start of a statement to a named result, and the column and row lines
  // after it fill that result. The last three results exist to show that a leading comment or
  // parenthesis still leads to the query path.
  auto driver = connect(
      "query SELECT 1 result one\ncolumn one 1 number 22 0 -127 0 0\nrow one 1\n"
      "query SELECT a result three\ncolumn three A varchar2 10 0 0 0 0\n"
      "row three x\nrow three y\nrow three z\n"
      "query /* c */ SELECT a result led\ncolumn led A varchar2 10 0 0 0 0\nrow led x\n"
      "query (SELECT a result paren\ncolumn paren A varchar2 10 0 0 0 0\nrow paren x\n"
      "query -- c result line\ncolumn line A varchar2 10 0 0 0 0\nrow line x\n");
  ASSERT_TRUE(driver);
  auto one = driver->execute_with_max_rows("SELECT 1 FROM DUAL;", 10);
  ASSERT_TRUE(one) << one.error().message();
  EXPECT_EQ(rows_of(one).columns.front().name, "1");
  EXPECT_EQ(rows_of(one).columns.front().data_type, "NUMBER");
  // Precision 0 with scale -127 is Oracle's description of a NUMBER without limits. The value 1
  // still becomes an integer cell, because the cell follows the value and not the declared scale.
  EXPECT_EQ(rows_of(one).rows, std::vector<core::Row>{{core::CellValue::integer(1)}});
  EXPECT_EQ(rows_of(one).total_rows, 1U);
  EXPECT_FALSE(rows_of(one).truncated);
  // The record has the statement without its semicolon.
  EXPECT_EQ(count("execute SELECT 1 FROM DUAL"), 1U);

  struct Cap {
    std::uint32_t cap;
    std::size_t rows;
    bool truncated;
    std::size_t fetches;  // at most one past the cap
  };
  // The result has three rows. With cap 2 the driver keeps two and makes a third fetch to learn
  // that more follows, so the answer is truncated. With cap 3 the fourth fetch finds the end, so
  // the answer is complete. Cap 0 still costs one fetch and gives an empty, truncated result.
  for (const Cap c : {Cap{0, 0, true, 1}, Cap{2, 2, true, 3}, Cap{3, 3, false, 4}, Cap{10, 3, false, 4}}) {
    SCOPED_TRACE(c.cap);
    const std::size_t fetches = count("fetch");
    auto result = driver->execute_with_max_rows("SELECT a FROM t", c.cap);
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(rows_of(result).rows.size(), c.rows);
    // total_rows counts the rows handed back, not the rows the query would have: with cap 2 it is
    // 2 although three exist.
    EXPECT_EQ(rows_of(result).total_rows, c.rows);
    EXPECT_EQ(rows_of(result).truncated, c.truncated);
    EXPECT_EQ(count("fetch") - fetches, c.fetches);
  }

  // The query path is taken by the first keyword after comments and
  // parentheses; none of it is committed.
  for (const char* sql : {"SELECT a FROM t FOR UPDATE", "WITH q AS (SELECT 1 FROM DUAL) SELECT * FROM q",
                          "EXPLAIN PLAN FOR SELECT * FROM t", "/* c */ SELECT a FROM t",
                          "(SELECT a FROM t) UNION (SELECT a FROM u)", "-- c\nSELECT a FROM t"}) {
    auto result = driver->execute_with_max_rows(sql, 10);
    ASSERT_TRUE(result) << sql << ": " << result.error().message();
    EXPECT_EQ(result->kind(), core::ExecutionResult::Kind::Rows) << sql;
  }
  // One connection serves the whole test, so this covers every statement above, including SELECT
  // FOR UPDATE, whose row locks a commit would release.
  EXPECT_EQ(count("commit"), 0U);
}

TEST_F(ThickDriverTest, QueryFailuresGoThroughTheErrorMapping) {
  // The fail lines break the fetching of a named result partway: flaky with ORA-01555, silent with
  // code 0, which leaves no Oracle error to quote.
  auto driver = connect(
      "query SELECT * FROM missing ora 942 table or view does not exist\n"
      "query SELECT * FROM gone ora 3113 end-of-file on communication channel\n"
      "query SELECT a FROM flaky result flaky\ncolumn flaky A varchar2 10 0 0 0 0\n"
      "row flaky x\nrow flaky y\nrow flaky z\nfail flaky 3 1555 snapshot too old\n"
      "query SELECT a FROM silent result silent\ncolumn silent A varchar2 10 0 0 0 0\n"
      "row silent x\nfail silent 2 0\n");
  ASSERT_TRUE(driver);
  // A fetch error drops the rows gathered so far; one past the cap is never examined.
  EXPECT_EQ(message(driver->execute_with_max_rows("SELECT a FROM flaky", 10)),
            "Query failed: ORA-01555: snapshot too old");
  // The same query that failed under cap 10 succeeds under cap 2: the two rows are already
  // gathered, and the failure behind them only shows as truncation.
  auto capped = driver->execute_with_max_rows("SELECT a FROM flaky", 2);
  ASSERT_TRUE(capped) << capped.error().message();
  EXPECT_EQ(rows_of(capped).rows.size(), 2U);
  EXPECT_TRUE(rows_of(capped).truncated);
  // With no error record to quote, the message gives the status of the call, so the failure still
  // has a text.
  EXPECT_EQ(message(driver->execute_with_max_rows("SELECT a FROM silent", 10)),
            "Query failed: Oracle client call failed (status -1) without an error record");
  EXPECT_EQ(message(driver->execute_with_max_rows("SELECT * FROM missing", 10)),
            "Query failed: ORA-00942: table or view does not exist");
  // ORA-03113 means the link is gone, so the prefix changes from "Query failed" to "Connection
  // failed" and the driver is lost from here on. Cases that need an answer from the client have to
  // come before this one.
  EXPECT_EQ(message(driver->execute_with_max_rows("SELECT * FROM gone", 10)),
            "Connection failed: ORA-03113: end-of-file on communication channel");
  EXPECT_EQ(message(driver->execute_with_max_rows("SELECT 1 FROM DUAL", 10)), kLostText);
}

// One row carries a column for each case, so type text, flags and cell are all checked by the same
// index.
TEST_F(ThickDriverTest, ValuesBecomeCellsByTheirColumnType) {
  // Multi-byte text past the room of a VARCHAR2 value.
  std::string long_text;
  // Each round adds 1 + 2 + 3 = 6 bytes of UTF-8, so the text grows to 90000 bytes. That is far
  // beyond the 4000 of the VARCHAR2 column, while the CLOB column has to return all of it.
  for (int i = 0; i < 15000; ++i) long_text += "zß€";
  struct Value {
    // After name and type come size, precision, scale, fractional digits and leading digits.
    // "interval_ds 11 0 0 2 3" thus reads as INTERVAL DAY(3) TO SECOND(2). An object column adds
    // its owner and type name.
    std::string column;  // the stand-in's column line after its result name
    std::string given;   // the client's text form, hex for binary columns
    std::string type;
    core::CellValue cell;
  };
  // NUMBER cells follow the value: -7 in a NUMBER(10,2) is an integer, 1.5 is floating. FLOAT
  // stays text, while BINARY_DOUBLE becomes floating. With zero fractional digits the client's
  // text has a bare dot after the seconds, and the driver drops it, also in front of a time zone:
  // "14:07:09. -03:00" becomes "14:07:09 -03:00". RAW and BLOB give bytes, but LONG RAW gives
  // upper-case hex text. "\N" stands for NULL.
  const Value values[] = {
      {"N number 22 0 -127 0 0", "1.5", "NUMBER", core::CellValue::floating(1.5)},
      {"I number 22 10 0 0 0", "42", "NUMBER(10)", core::CellValue::integer(42)},
      {"M number 22 10 2 0 0", "-7", "NUMBER(10,2)", core::CellValue::integer(-7)},
      {"NL number 22 0 0 0 0", "\\N", "NUMBER", core::CellValue::null()},
      {"S varchar2 20 0 0 0 0", "\\N", "VARCHAR2(20)", core::CellValue::null()},
      {"F float 22 63 0 0 0", "1.25", "FLOAT(63)", core::CellValue::text("1.25")},
      {"BD binary_double 8 0 0 0 0", "2.5", "BINARY_DOUBLE", core::CellValue::floating(2.5)},
      {"D date 7 0 0 0 0", "2024-03-05 14:07:09", "DATE", core::CellValue::text("2024-03-05 14:07:09")},
      {"T timestamp 11 0 0 3 0", "2024-03-05 14:07:09.123", "TIMESTAMP(3)",
       core::CellValue::text("2024-03-05 14:07:09.123")},
      {"T0 timestamp 11 0 0 0 0", "2024-03-05 14:07:09.", "TIMESTAMP(0)", core::CellValue::text("2024-03-05 14:07:09")},
      {"TZ0 timestamp_tz 13 0 0 0 0", "2024-03-05 14:07:09. -03:00", "TIMESTAMP(0) WITH TIME ZONE",
       core::CellValue::text("2024-03-05 14:07:09 -03:00")},
      {"TZ timestamp_tz 13 0 0 6 0", "2024-03-05 14:07:09.000001 +05:30", "TIMESTAMP WITH TIME ZONE",
       core::CellValue::text("2024-03-05 14:07:09.000001 +05:30")},
      {"IV interval_ds 11 0 0 2 3", "+001 02:03:04.50", "INTERVAL DAY(3) TO SECOND(2)",
       core::CellValue::text("+001 02:03:04.50")},
      {"R raw 4 0 0 0 0", "deadBEEF", "RAW(4)", core::CellValue::bytes({0xde, 0xad, 0xbe, 0xef})},
      {"B blob 4000 0 0 0 0", "00ff", "BLOB", core::CellValue::bytes({0x00, 0xff})},
      {"LR long_raw 0 0 0 0 0", "0aff10", "LONG RAW", core::CellValue::text("0AFF10")},
      {"C clob 4000 0 0 0 0", long_text, "CLOB", core::CellValue::text(long_text)},
      // Cut to its buffer, a value would pass for the whole: unreadable instead.
      {"X varchar2 4000 0 0 0 0", long_text, "VARCHAR2(4000)", core::CellValue::null()},
      {"O object 0 0 0 0 0 MDSYS SDO_GEOMETRY", "MDSYS.SDO_GEOMETRY(2001, NULL)", "MDSYS.SDO_GEOMETRY",
       core::CellValue::text("MDSYS.SDO_GEOMETRY(2001, NULL)")},
  };
  std::string scenario = "query SELECT result v\n";
  std::string row = "row v ";
  for (const Value& v : values) {
    scenario += "column v " + v.column + "\n";
    // Comparing addresses finds the first element, which gets no bar in front. The bar separates
    // the values of a row line, so no sample value may contain one.
    row += (&v == values ? "" : "|") + v.given;
  }
  auto driver = connect(scenario + row + "\n");
  ASSERT_TRUE(driver);
  auto result = driver->execute_with_max_rows("SELECT * FROM v", 10);
  ASSERT_TRUE(result) << result.error().message();
  const core::QueryResult& rows = rows_of(result);
  ASSERT_EQ(rows.rows.size(), 1U);
  // This has to stop the test on a mismatch, because the loop below indexes the columns and cells
  // by the position in values.
  ASSERT_EQ(rows.columns.size(), std::size(values));
  for (std::size_t i = 0; i < std::size(values); ++i) {
    SCOPED_TRACE(values[i].column);
    EXPECT_EQ(rows.columns[i].data_type, values[i].type);
    // A column line has no field for nullability or keys, and the expected answer is the same for
    // every type: nullable, and not a primary key.
    EXPECT_TRUE(rows.columns[i].nullable);
    EXPECT_FALSE(rows.columns[i].is_primary_key);
    EXPECT_EQ(rows.rows[0][i], values[i].cell);
  }
}

TEST_F(ThickDriverTest, TableDdlSetsTheTransformsThenAsksDbmsMetadata) {
  // One transform is refused with ORA-01031. The call must still succeed and still send the
  // others, since a transform only shapes the text and is not needed to get it.
  auto driver = connect(
      "query SELECT OBJECT_TYPE row TABLE\n"
      "query BEGIN DBMS_METADATA.SET_TRANSFORM_PARAM(DBMS_METADATA.SESSION_TRANSFORM, 'SEGMENT_ATTRIBUTES' ora 1031 "
      "insufficient privileges\n"
      "query SELECT DBMS_METADATA row  \t CREATE TABLE \"HR\".\"EMP\" (\"ID\" NUMBER);  \n");
  ASSERT_TRUE(driver);
  auto ddl = driver->get_table_ddl("hr", "emp");
  ASSERT_TRUE(ddl) << ddl.error().message();
  // The scenario row has blanks and a tab around the statement, and the answer has none.
  EXPECT_EQ(*ddl, "CREATE TABLE \"HR\".\"EMP\" (\"ID\" NUMBER);");
  std::vector<std::string> sent;
  for (const std::string& line : calls()) {
    // Keeping only statements, binds and commits in record order leaves out calls such as fetches,
    // while an unexpected commit between the statements would still break the comparison.
    if (line.starts_with("execute ") || line.starts_with("bind ") || line == "commit") sent.push_back(line);
  }
  std::vector<std::string> expected{
      "execute SELECT OBJECT_TYPE FROM ALL_OBJECTS WHERE OWNER = :1 AND OBJECT_NAME = :2 AND OBJECT_TYPE IN (:3, :4)",
      "bind 1 HR", "bind 2 EMP", "bind 3 TABLE", "bind 4 VIEW"};
  // The list is the driver's own, so a transform added there needs no change here. Each one must
  // be sent, in list order, between the type lookup and GET_DDL.
  for (const std::string_view transform : kDdlTransforms) expected.push_back("execute " + std::string(transform));
  // GET_DDL takes the object name before the schema, so the binds are EMP, HR here but HR, EMP in
  // the lookup.
  for (const char* line :
       {"execute SELECT DBMS_METADATA.GET_DDL('TABLE', :1, :2) FROM dual", "bind 1 EMP", "bind 2 HR"}) {
    expected.push_back(line);
  }
  // Whatever was recorded before the lookup, such as statements of the logon, is skipped. If the
  // lookup was never sent, the range is empty and the comparison fails.
  const auto after_logon = std::ranges::find(sent, expected.front());
  EXPECT_EQ(std::vector<std::string>(after_logon, sent.end()), expected);
}

TEST_F(ThickDriverTest, TableDdlFailuresAndViews) {
  struct Case {
    std::string scenario;
    std::string answer;
  };
  // A VIEW answer leads the driver to read the view's text and put CREATE VIEW in front of it
  // itself. The last case has no line for the TEXT query, so the object is known as a view but no
  // text comes back, which is an error of its own. When the lookup fails, the object is treated as
  // a table.
  const Case cases[] = {
      // The lookup fails: the table path, and the client's full text.
      {"query SELECT OBJECT_TYPE ora 942 table or view does not exist\n"
       "query SELECT DBMS_METADATA ora 31603 object \"EMP_V\" of type TABLE not found in schema \"HR\"\n",
       "Query failed: OCI Error: ORA-31603: object \"EMP_V\" of type TABLE not found in schema \"HR\""},
      {"query SELECT OBJECT_TYPE row VIEW\nquery SELECT TEXT row select id from emp\n",
       "CREATE VIEW \"HR\".\"EMP_V\" AS\nselect id from emp"},
      {"query SELECT OBJECT_TYPE row VIEW\n",
       "Query failed: view HR.EMP_V exists in ALL_OBJECTS but ALL_VIEWS has no TEXT (internal inconsistency)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scenario);
    // Connecting anew for each case replaces the scenario and empties the record, so the count
    // below sees only the calls of this case.
    auto driver = connect(c.scenario);
    ASSERT_TRUE(driver);
    auto ddl = driver->get_table_ddl("hr", "emp_v");
    EXPECT_EQ(ddl ? *ddl : ddl.error().message(), c.answer);
    const bool view = c.scenario.find("row VIEW") != std::string::npos;
    // The first transform shows which path was taken: it is sent once on the table path and not at
    // all for a view.
    EXPECT_EQ(count("execute " + std::string(kDdlTransforms[0])), view ? 0U : 1U);
  }

  auto driver = connect("query SELECT TEXT row select 1 from dual\n");
  ASSERT_TRUE(driver);
  EXPECT_EQ(driver->get_view_definition("app", "totals").value(),
            "CREATE VIEW \"APP\".\"TOTALS\" AS\nselect 1 from dual");
  // The caller passed "app", so the schema was upper-cased before it was bound.
  EXPECT_EQ(count("bind 1 APP"), 1U);
  auto missing = connect("query SELECT TEXT ora 942 table or view does not exist\n");
  ASSERT_TRUE(missing);
  // ORA-00942 reads as a success without a definition, not as an error. On an error value() would
  // throw.
  EXPECT_EQ(missing->get_view_definition("app", "totals").value(), std::nullopt);
}

TEST_F(ThickDriverTest, ALinkLossMakesTheDriverLostWithoutCallingTheClientAgain) {
  auto driver = connect(
      "query UPDATE ora 3113 end-of-file on communication channel\n"
      "query SELECT row Oracle Database 19c Enterprise Edition Release 19.0.0.0.0 - Production\n");
  ASSERT_TRUE(driver);
  // The banner is shortened: "Edition Release" and "- Production" go, and the version number moves
  // into parentheses.
  EXPECT_EQ(driver->server_version(), "Oracle Database 19c Enterprise (19.0.0.0.0)");
  EXPECT_TRUE(driver->test_connection());
  auto failed = driver->execute_with_max_rows("UPDATE t SET a = 1", 10);
  EXPECT_EQ(message(failed), "Connection failed: ORA-03113: end-of-file on communication channel");
  EXPECT_EQ(count("commit"), 0U);  // nothing after a failed statement, nothing rolled back

  // The whole record is kept for comparison, so that no further call of any kind can slip in once
  // the driver is lost, not even a logoff.
  const auto before = calls();
  EXPECT_EQ(driver->test_connection().error().message(), kLostText);
  EXPECT_EQ(message(driver->execute_with_max_rows("UPDATE t SET a = 2", 10)), kLostText);
  EXPECT_EQ(driver->disconnect().error().message(), kLostText);
  // The version was known a moment ago, but a lost driver does not hand it out.
  EXPECT_EQ(driver->server_version(), std::nullopt);
  EXPECT_EQ(calls(), before);

  // A session opened now still sends its statements to the client.
  auto session = driver->open_session();
  ASSERT_TRUE(session);
  // This is not the lost text of the driver, because the session does not consult that state. The
  // answer names the code that closed the connection, 3113.
  EXPECT_EQ(message((*session)->execute_with_max_rows("UPDATE t SET a = 3", 10)),
            "Connection failed: DPI-1080: connection was closed by ORA-3113");
}

TEST_F(ThickDriverTest, ASessionsLinkLossPoisonsOnlyThatSession) {
  auto driver = connect("query UPDATE ora 3113 end-of-file on communication channel\n");
  ASSERT_TRUE(driver);
  auto first = driver->open_session();
  auto second = driver->open_session();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(message((*first)->execute_with_max_rows("UPDATE t SET a = 1", 10)),
            "Connection failed: ORA-03113: end-of-file on communication channel");
  EXPECT_FALSE((*first)->is_alive());
  // is_alive() tells what the session itself has met, not the state of the link. No statement has
  // failed on the second session, so it still reads as alive on the closed connection.
  EXPECT_TRUE((*second)->is_alive());
  // The driver was not marked lost by the session: it asks the client, which
  // knows the session is gone.
  EXPECT_EQ(driver->test_connection().error().message(),
            "Connection failed: DPI-1080: connection was closed by ORA-3113");
  (*second)->mark_poisoned();
  // A caller can also retire a session by hand, with no failed statement behind it.
  EXPECT_FALSE((*second)->is_alive());
}

TEST_F(ThickDriverTest, ACancelStopsOnlyItsOwnRunningStatement) {
  // The block answer holds the UPDATE inside the client until a break arrives, so the test decides
  // how long it runs.
  auto driver = connect("query UPDATE block\n");
  ASSERT_TRUE(driver);
  auto mine = driver->open_session();
  auto other = driver->open_session();
  ASSERT_TRUE(mine && other);
  const auto idle_handle = (*other)->cancel_handle();
  idle_handle->cancel();  // nothing running anywhere
  EXPECT_EQ(count("break"), 0U);

  const auto handle = (*mine)->cancel_handle();
  // This starting value is an error whose text no check accepts, so a thread that never stored its
  // result cannot pass.
  core::DbResult<core::ExecutionResult> result = std::unexpected(core::ZevrinDbError::internal("not run"));
  std::thread running([&] { result = (*mine)->execute_with_max_rows("UPDATE slow SET a = 1", 10); });
  // Once "blocked" is in the record, the statement is inside the client, so the cancels below meet
  // a running statement and not one still on its way.
  wait_for("blocked");
  (*other)->cancel_handle()->cancel();  // another session's handle
  idle_handle->cancel();
  // A statement is running on the same driver, yet handles of the idle session send no break,
  // whether taken before the statement began or after.
  EXPECT_EQ(count("break"), 0U);
  handle->cancel();
  // The join has to come before result is read, because the other thread writes it.
  running.join();
  EXPECT_EQ(message(result), "Query failed: ORA-01013: user requested cancel of current operation");
  // ORA-01013 ends the statement only, so unlike a lost link it leaves the session usable.
  EXPECT_TRUE((*mine)->is_alive());
  EXPECT_EQ(count("break"), 1U);

  handle->cancel();  // its statement has ended
  // A break sent now could hit whatever statement runs next, so a handle that outlives its
  // statement must do nothing.
  EXPECT_EQ(count("break"), 1U);
}

TEST_F(ThickDriverTest, ASessionAfterDisconnectGetsNotConnected) {
  auto driver = connect("");
  ASSERT_TRUE(driver);
  auto session = driver->open_session();
  ASSERT_TRUE(session);
  ASSERT_TRUE(driver->disconnect());
  // This is the length of the whole record, not a count of executes, so the comparison at the end
  // rules out calls of every kind.
  const std::size_t executes = calls().size();
  EXPECT_EQ(message((*session)->execute_with_max_rows("UPDATE t SET a = 1", 10)),
            "Connection failed: DPI-1010: not connected");
  EXPECT_FALSE((*session)->is_alive());
  EXPECT_EQ(calls().size(), executes);  // the client library is not called
}

TEST_F(ThickDriverTest, DisconnectWaitsForTheRunningStatement) {
  auto driver = connect("query UPDATE block\n");
  ASSERT_TRUE(driver);
  auto session = driver->open_session();
  ASSERT_TRUE(session);
  const auto handle = (*session)->cancel_handle();
  std::thread running([&] { (void)(*session)->execute_with_max_rows("UPDATE slow SET a = 1", 10); });
  wait_for("blocked");
  // The disconnect has to wait for the statement, so it runs on a thread of its own. Called here,
  // it would keep this thread from reaching the cancel that ends the statement.
  std::thread closing([&] { EXPECT_TRUE(driver->disconnect()); });
  handle->cancel();
  running.join();
  closing.join();
  const auto record = calls();
  const auto broken = std::ranges::find(record, "broken");
  const auto logoff = std::ranges::find(record, "logoff");
  ASSERT_NE(logoff, record.end());
  // Both iterators point into the same copy of the record, so the comparison is one of position.
  // If "broken" was never recorded, its iterator is the end, which is not before the logoff, and
  // the check fails as well.
  EXPECT_LT(broken, logoff);
}

// A client whose close throws: the exclusive holder ends abnormally.
class ThrowingClose final : public oci::Connection {
 public:
  oci::ClientResult<std::unique_ptr<oci::Rows>> query(std::string_view, const std::vector<std::string>&) override {
    return std::unexpected(oci::not_connected());
  }
  oci::ClientResult<std::uint64_t> execute(std::string_view, bool) override { return 0; }
  oci::ClientResult<void> commit() override { return {}; }
  oci::ClientResult<void> break_execution() override { return {}; }
  // The other failures of this interface are returned as values. Throwing instead shows what the
  // driver does with an exception raised inside its task.
  oci::ClientResult<void> close() override { throw std::runtime_error("close blew up"); }
};

TEST(ThickDriverBridge, AnAbnormalDisconnectBreaksTheLockOnceThenTheDriverIsLost) {
  OracleDriver driver(std::make_unique<ThrowingClose>(), "SCOTT");
  // The exception does not leave disconnect(). Its text ends up in the returned error.
  EXPECT_EQ(driver.disconnect().error().message(), "Query failed: Oracle task failed: close blew up");
  // The first call after the throw reports the broken state and moves the driver on to lost, so
  // the same call right after it gets a different message. The order of these checks matters.
  EXPECT_EQ(driver.test_connection().error().message(),
            "Connection failed: Oracle connection is no longer usable (a prior operation panicked); please reconnect");
  EXPECT_EQ(driver.test_connection().error().message(), kLostText);
  EXPECT_EQ(driver.server_version(), std::nullopt);
}

TEST(ThickDriverBridge, FixedAnswers) {
  OracleDriver driver(std::make_unique<ThrowingClose>(), "SCOTT");
  EXPECT_EQ(driver.driver_variant(), "thick");
  EXPECT_EQ(driver.default_schema(), "SCOTT");
  EXPECT_EQ(driver.schema_context_sql("hr"), "ALTER SESSION SET CURRENT_SCHEMA = \"HR\"");
  // The name is upper-cased and its inner quote doubled, as a quoted Oracle identifier requires:
  // My"Schema becomes "MY""SCHEMA".
  EXPECT_EQ(driver.schema_context_sql("My\"Schema"), "ALTER SESSION SET CURRENT_SCHEMA = \"MY\"\"SCHEMA\"");
  // The clause starts on a new line, so it still takes effect when the statement ends in a --
  // comment.
  EXPECT_EQ(driver.apply_limit("SELECT * FROM t", 5), "SELECT * FROM t\nFETCH FIRST 5 ROWS ONLY");

  const core::DatabaseMetadata metadata = driver.database_metadata();
  EXPECT_EQ(metadata.database_type, "oracle");
  std::vector<std::string> ids;
  for (const auto& t : metadata.type_definitions) ids.push_back(t.id);
  EXPECT_THAT(ids, ElementsAre("NUMBER", "BINARY_FLOAT", "BINARY_DOUBLE", "VARCHAR2", "NVARCHAR2", "CHAR", "CLOB",
                               "DATE", "TIMESTAMP", "BLOB", "RAW"));
  // This and the next check rely on the order asserted above, with NUMBER first and RAW last.
  EXPECT_TRUE(metadata.type_definitions.front().has_precision);
  EXPECT_TRUE(metadata.type_definitions.back().has_length);
  EXPECT_THAT(metadata.operators, ElementsAre("=", "!=", "<", ">", "<=", ">=", "LIKE", "NOT LIKE", "IN", "NOT IN",
                                              "IS NULL", "IS NOT NULL", "BETWEEN"));
  EXPECT_TRUE(metadata.capabilities.supports_schemas);
  EXPECT_FALSE(metadata.capabilities.supports_database_switch);
  EXPECT_TRUE(metadata.capabilities.supports_create_table);
  EXPECT_TRUE(metadata.capabilities.supports_foreign_keys);
  EXPECT_FALSE(metadata.capabilities.has_separate_databases_and_schemas);
}

TEST(ThickTypes, TypeTextsAndValueClasses) {
  using oci::ColumnType;
  // The arguments are positional: size, precision, scale, fractional digits, leading digits. The
  // owner and name of an object type stay empty and are set afterwards for the one column that
  // needs them.
  const auto col = [](ColumnType type, std::uint32_t size = 0, std::int16_t precision = 0, std::int8_t scale = 0,
                      std::uint8_t fractional = 0, std::uint8_t leading = 0) {
    return oci::ColumnDescription{"C", type, size, precision, scale, fractional, leading, "", ""};
  };
  oci::ColumnDescription shape = col(ColumnType::Object);
  shape.object_owner = "MDSYS";
  shape.object_name = "SDO_GEOMETRY";
  // Values equal to Oracle's defaults are left out of the text: 126 for FLOAT, 6 fractional
  // digits, 2 leading day digits. A NUMBER shows its precision only when it is not 0, and its
  // scale only when that is not 0 either.
  const std::pair<oci::ColumnDescription, std::string> texts[] = {
      {col(ColumnType::Varchar2, 40), "VARCHAR2(40)"},
      {col(ColumnType::Raw, 16), "RAW(16)"},
      {col(ColumnType::Number), "NUMBER"},
      {col(ColumnType::Number, 22, 10), "NUMBER(10)"},
      {col(ColumnType::Number, 22, 10, 2), "NUMBER(10,2)"},
      {col(ColumnType::Float, 22, 126), "FLOAT"},
      {col(ColumnType::Float, 22, 63), "FLOAT(63)"},
      {col(ColumnType::Timestamp, 11, 0, 0, 6), "TIMESTAMP"},
      {col(ColumnType::Timestamp, 11, 0, 0, 3), "TIMESTAMP(3)"},
      {col(ColumnType::TimestampTz, 13, 0, 0, 3), "TIMESTAMP(3) WITH TIME ZONE"},
      {col(ColumnType::TimestampLtz, 11, 0, 0, 6), "TIMESTAMP WITH LOCAL TIME ZONE"},
      {col(ColumnType::IntervalDs, 11, 0, 0, 6, 2), "INTERVAL DAY TO SECOND"},
      {col(ColumnType::IntervalDs, 11, 0, 0, 2, 3), "INTERVAL DAY(3) TO SECOND(2)"},
      {col(ColumnType::IntervalYm, 5, 0, 0, 0, 4), "INTERVAL YEAR(4) TO MONTH"},
      {col(ColumnType::LongRaw), "LONG RAW"},
      {shape, "MDSYS.SDO_GEOMETRY"},
  };
  for (const auto& [column, text] : texts) EXPECT_EQ(thick_type_text(column), text);

  // Case, outer blanks and anything in parentheses are ignored, so " number(10,2) " is Numeric.
  // Names must match as a whole: NUMBERS is Other, and LONG RAW is Binary although LONG alone is
  // Text. Empty and blank names fall to Other.
  const std::pair<const char*, ColumnClass> classes[] = {
      {" number(10,2) ", ColumnClass::Numeric},
      {"TIMESTAMP(6) WITH TIME ZONE", ColumnClass::Text},
      {"LONG RAW", ColumnClass::Binary},
      {"long", ColumnClass::Text},
      {"SDO_GEOMETRY", ColumnClass::Other},
      {"", ColumnClass::Other},
      {"   ", ColumnClass::Other},
      {"boolean", ColumnClass::Boolean},
      {"VARCHAR2(20 CHAR)", ColumnClass::Text},
      {"RAW(16)", ColumnClass::Binary},
      {"NUMBERS", ColumnClass::Other},
  };
  for (const auto& [name, expected] : classes) EXPECT_EQ(classify_oracle_type(name), expected) << name;
}

}  // namespace
}  // namespace zevrindb::driver_oracle
