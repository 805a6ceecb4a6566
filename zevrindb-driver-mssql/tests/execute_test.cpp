// Free SQL through the driver against the scripted peer: the request each
// text travels in, the shaped answers, state left on pooled clients, the one
// retry, every value type, and pinned sessions.
#include <atomic>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "mssql_test_support.hpp"
#include "zevrindb/driver_mssql/session.hpp"
#include "zevrindb/driver_mssql/statement.hpp"

namespace zevrindb::driver_mssql {
namespace {

using core::CellValue;
using Json = nlohmann::json;
using tds_test::Peer;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The reference points into the caller's result, so a test that passes a temporary from run must
// copy, as `const auto x = rows_of(run(...))` does. std::get throws std::bad_variant_access when
// the result holds a count instead of rows, which fails the test.
const core::QueryResult& rows_of(const core::ExecutionResult& result) {
  return std::get<core::QueryResult>(result.value);
}

// The counterpart of rows_of for statements that answer a count; it throws in the same way when
// the server described a result set.
std::uint64_t affected_of(const core::ExecutionResult& result) {
  return std::get<core::StatementResult>(result.value).affected_rows;
}

// For statements that must succeed: an error becomes an exception with the SQL in front, so the
// failing text shows in the test report. Tests that expect an error call execute_with_max_rows
// themselves and inspect the result.
core::ExecutionResult run(const core::DatabaseDriver& driver, std::string_view sql, std::uint32_t max_rows = 1000) {
  auto result = driver.execute_with_max_rows(sql, max_rows);
  if (!result) throw std::runtime_error(std::string(sql) + ": " + result.error().message());
  return std::move(*result);
}

// Goes through the pool, so it tells which database the next borrowed client is in, not the one a
// particular earlier statement ran on.
std::string db_name(const core::DatabaseDriver& driver) {
  const auto result = run(driver, "select db_name() as db");
  return std::string(rows_of(result).rows.at(0).at(0).text());
}

// GoogleTest builds a new fixture for each test, so recorded requests and closed connections start
// empty. The member order matters: the driver connects while it is being initialised, which needs
// the peer running and its CA already in the trust bundle. Destruction runs backwards, so the
// driver goes before the peer it talks to.
class MssqlExecuteTest : public ::testing::Test {
 protected:
  Peer peer;
  mssql_test::TrustPeers trust{{&peer}};
  std::unique_ptr<MssqlDriver> driver = mssql_test::connect_driver(peer);
};

TEST_F(MssqlExecuteTest, EachKindTravelsInItsRequest) {
  struct Case {
    std::string sql;
    std::string kind;
    core::ExecutionResult::Kind result;
  };
  // A lone SELECT, UPDATE or procedure call goes as an RPC, while SET, CREATE VIEW and text with
  // several statements go as a plain batch. The last column is independent of that: a batch may
  // answer rows and an RPC may answer a count.
  const Case cases[] = {
      {"select n from numbers", "rpc", core::ExecutionResult::Kind::Rows},
      {"set nocount on; select * from t", "batch", core::ExecutionResult::Kind::Rows},
      {"set nocount on", "batch", core::ExecutionResult::Kind::Affected},
      {"create view v as select 1 as x", "batch", core::ExecutionResult::Kind::Affected},
      {"update t set a = 1", "rpc", core::ExecutionResult::Kind::Affected},
      {"exec sp_who", "rpc", core::ExecutionResult::Kind::Rows},
      {"sp_helpdb", "rpc", core::ExecutionResult::Kind::Rows},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(run(*driver, c.sql).kind(), c.result) << c.sql;
    // The match is on the whole text, so finding exactly one request shows that the driver sent
    // the SQL unchanged and only once. The ASSERT on the size guards the sent[0] reads below.
    const auto sent = mssql_test::requests_with(peer, c.sql);
    ASSERT_EQ(sent.size(), 1u) << c.sql;
    EXPECT_EQ(sent[0].kind, c.kind) << c.sql;
    // Free SQL has no parameters, so even the RPC form must carry an empty declaration and an
    // empty parameter list.
    EXPECT_EQ(sent[0].decl, "") << c.sql;
    EXPECT_TRUE(sent[0].params.empty()) << c.sql;
  }
}

// A batch of several statements answers its last statement's result with its
// own columns, capped on its own, and the count of the statements it ran.
TEST_F(MssqlExecuteTest, SeveralStatementsAnswerTheLastOnesResult) {
  struct Case {
    std::string sql;
    std::uint32_t cap;
    std::vector<std::string> columns;  // none: the last statement answered a count
    std::vector<core::Row> rows;
    std::uint64_t affected;
  };
  // The cap differs per case to show which statement it applies to. With cap 3 the ten rows of
  // numbers come first and are dropped, and the single row after them is complete. With cap 2 the
  // three rows of t come last, so two are kept and the result is truncated.
  const std::vector<Case> cases = {
      {"select 1 as a; select 2 as b", 10, {"b"}, {{CellValue::integer(2)}}, 0},
      // The first statement's rows pass the cap; the last one's do not.
      {"select n from numbers; select 'x' as b, 'y' as c",
       3,
       {"b", "c"},
       {{CellValue::text("x"), CellValue::text("y")}},
       0},
      {"select 1 as a; update t set a = 1", 10, {}, {}, 4},
      {"set nocount on; select * from t", 2, {"n"}, {{CellValue::integer(1)}, {CellValue::integer(2)}}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    const auto result = run(*driver, c.sql, c.cap);
    const auto sent = mssql_test::requests_with(peer, c.sql);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].kind, "batch") << "only a batch's DONE tokens tell its statements apart";
    if (c.columns.empty()) {
      ASSERT_EQ(result.kind(), core::ExecutionResult::Kind::Affected);
      // The update ran second and touched 4 rows; the row of the SELECT before it is not added to
      // that count, though the SELECT is counted in statement_count.
      const auto& counted = std::get<core::StatementResult>(result.value);
      EXPECT_EQ(counted.affected_rows, c.affected);
      EXPECT_EQ(counted.statement_count, 2u);
      continue;
    }
    ASSERT_EQ(result.kind(), core::ExecutionResult::Kind::Rows);
    const auto& rows = rows_of(result);
    std::vector<std::string> names;
    for (const auto& column : rows.columns) names.push_back(column.name);
    EXPECT_EQ(names, c.columns);
    EXPECT_EQ(rows.rows, c.rows);
    // Catches a result that mixes the cells of one statement with the columns of another, such as
    // one-cell rows under the two columns b and c.
    for (const auto& row : rows.rows) EXPECT_EQ(row.size(), rows.columns.size());
    // The case starting with "set " is the only one whose last statement overruns its cap, 3 rows
    // against 2, so the prefix serves as the expected flag.
    EXPECT_EQ(rows.truncated, c.sql.starts_with("set ")) << "only the last statement's rows count against the cap";
    EXPECT_EQ(rows.statement_count, 2u);
  }
  // One statement keeps the shape it had: no count.
  EXPECT_EQ(rows_of(run(*driver, "select n from numbers")).statement_count, std::nullopt);
}

TEST_F(MssqlExecuteTest, RowsKeepTheFirstSetUpToTheCap) {
  // numbers answers ten rows without a limit. With a cap of 3 the result keeps 1, 2 and 3 and
  // raises truncated, and total_rows is 3, the number kept, not the ten available.
  const auto capped = rows_of(run(*driver, "select n from numbers", 3));
  EXPECT_EQ(capped.rows,
            (std::vector<core::Row>{{CellValue::integer(1)}, {CellValue::integer(2)}, {CellValue::integer(3)}}));
  EXPECT_TRUE(capped.truncated);
  EXPECT_EQ(capped.total_rows, 3u);

  // A cap of 0 drops the column descriptions along with the rows, yet still reports truncated, so
  // the caller can tell that something was withheld.
  const auto none = rows_of(run(*driver, "select n from numbers", 0));
  EXPECT_TRUE(none.rows.empty());
  EXPECT_TRUE(none.columns.empty());
  EXPECT_TRUE(none.truncated);

  // This result has no rows and no columns either, just like the one above; truncated being false
  // is what sets a really empty answer apart from a cap of 0.
  const auto first_empty = rows_of(run(*driver, "select * from first_empty"));
  EXPECT_TRUE(first_empty.rows.empty());
  EXPECT_TRUE(first_empty.columns.empty());
  EXPECT_FALSE(first_empty.truncated);
  EXPECT_EQ(first_empty.total_rows, 0u);
}

TEST_F(MssqlExecuteTest, BatchAnswersZeroAndCountSumsTheServersCounts) {
  EXPECT_EQ(affected_of(run(*driver, "set nocount on")), 0u);
  EXPECT_EQ(rows_of(run(*driver, "set nocount on; select * from t")).rows.size(), 3u) << "a batch's rows are kept";
  // Leading line and block comments must not hide the UPDATE: it still reports its 4 rows, as the
  // same statement does without them.
  EXPECT_EQ(affected_of(run(*driver, " -- lead\n/* block */ update t set a = 1")), 4u);
  EXPECT_EQ(affected_of(run(*driver, "update counts")), 9u);
}

// Rows or affected is what the server answers: a described result set is rows,
// whatever the text starts with; the row cap holds for every one of them, by
// TOP after header comments or, where TOP cannot go, by the driver's own cap.
TEST_F(MssqlExecuteTest, RowsWhereTheServerDescribesThemAndCountsWhereItDoesNot) {
  // Builds the peer's row format, one array per row: ints(1, 3) gives [[1],[2],[3]]. The values
  // start at 1 so that the loop below can check row i against i + 1.
  const auto ints = [](int from, int to) {
    Json rows = Json::array();
    for (int i = from; i <= to; ++i) rows.push_back(Json::array({i}));
    return rows;
  };
  // Teaches the peer an answer of one int column for a given text. It has to run before the
  // statement is executed, which is why all scripting is done ahead of the case loop.
  const auto script = [&](const std::string& sql, const std::string& column, int rows) {
    const Json answer = {
        {"sql", sql}, {"columns", Json::array({Json::array({column, "int"})})}, {"rows", ints(1, rows)}};
    ASSERT_EQ(peer.control("ANSWER " + answer.dump()), "OK");
  };
  struct Case {
    std::string sql;
    int server_rows;                        // what the server sends without a TOP; -1: no result set
    std::optional<std::uint64_t> affected;  // the count shown beside rows, or the affected form's
    bool top_applied = false;
  };
  // An OUTPUT clause makes a data change answer rows and a count together. The INSERT sends 5 rows
  // against a cap of 3: three are kept, truncated is true, and affected is still 5, since the cap
  // limits what is shown and not what was changed. Parenthesised queries and OUTPUT statements get
  // no TOP, so there only the driver's cap holds.
  const std::vector<Case> cases = {
      {"-- monthly report\nSELECT n FROM numbers", 10, std::nullopt, true},
      {"/* c */ SELECT n FROM numbers", 10, std::nullopt, true},
      {"  \n\t-- a\n/* b */\n  select n from numbers;", 10, std::nullopt, true},
      {"(SELECT n FROM numbers)", 10, std::nullopt, false},
      {"(SELECT 1 AS n) UNION (SELECT 2) UNION (SELECT 3) UNION (SELECT 4)", 4, std::nullopt, false},
      {"/* header */ (SELECT 1 AS n) UNION (SELECT 2)", 2, std::nullopt, false},
      {"WITH c AS (SELECT n FROM numbers) SELECT n FROM c", 10, std::nullopt, true},
      {"SELECT n FROM (VALUES (1), (2), (3), (4), (5)) AS v(n)", 5, std::nullopt, true},
      {"INSERT INTO t (a) OUTPUT inserted.a VALUES (1), (2), (3), (4), (5)", 5, 5, false},
      {"-- raise\nUPDATE t SET a = a + 1 OUTPUT inserted.a WHERE a < 3", 2, 2, false},
      {"DELETE FROM t OUTPUT deleted.a WHERE a <= 4", 4, 4, false},
      {"update t set a = 1", -1, 4, false},
      {"-- fix\nUPDATE t SET a = 2", -1, 3, false},
      {"delete from t where id = 1", -1, 1, false},
      {"insert into t values (1)", -1, 1, false},
      {"with c as (select 1 as x) delete from t", -1, 2, false},
  };
  script("(SELECT n FROM numbers)", "n", 10);
  script("(SELECT 1 AS n) UNION (SELECT 2) UNION (SELECT 3) UNION (SELECT 4)", "n", 4);
  script("/* header */ (SELECT 1 AS n) UNION (SELECT 2)", "n", 2);
  script("WITH c AS (SELECT n FROM numbers) SELECT n FROM c", "n", 10);
  script("SELECT n FROM (VALUES (1), (2), (3), (4), (5)) AS v(n)", "n", 5);
  script("INSERT INTO t (a) OUTPUT inserted.a VALUES (1), (2), (3), (4), (5)", "a", 5);
  script("-- raise\nUPDATE t SET a = a + 1 OUTPUT inserted.a WHERE a < 3", "a", 2);
  script("DELETE FROM t OUTPUT deleted.a WHERE a <= 4", "a", 4);
  // Scripted as a count with no columns. The count of 3 differs from the 4 that `update t set a =
  // 1` reports, so the two updates cannot be confused.
  ASSERT_EQ(peer.control(R"(ANSWER {"sql": "-- fix\nUPDATE t SET a = 2", "count": 3})"), "OK");

  constexpr std::uint32_t kCap = 3;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    // As the engine runs it: one row more than the cap asked of the server.
    const std::string sent = driver->apply_limit(c.sql, kCap + 1);
    // With kCap at 3 the limit asked for is 4, hence the literal "TOP (4)"; changing kCap means
    // changing this text too.
    EXPECT_EQ(sent.find("TOP (4)") != std::string::npos, c.top_applied) << sent;
    const auto result = run(*driver, sent, kCap);
    if (c.server_rows < 0) {
      ASSERT_EQ(result.kind(), core::ExecutionResult::Kind::Affected);
      EXPECT_EQ(affected_of(result), *c.affected);
      continue;
    }
    ASSERT_EQ(result.kind(), core::ExecutionResult::Kind::Rows);
    const auto& rows = rows_of(result);
    // The rows kept are the smaller of what the server has and the cap: 10 gives 3, 2 gives 2. A
    // source of 4 rows is the tightest truncated case, as one row beyond the cap is enough to
    // raise the flag.
    const int kept = std::min<int>(c.server_rows, static_cast<int>(kCap));
    ASSERT_EQ(rows.rows.size(), static_cast<std::size_t>(kept));
    for (int i = 0; i < kept; ++i) EXPECT_EQ(rows.rows[i], core::Row{CellValue::integer(i + 1)});
    EXPECT_EQ(rows.truncated, c.server_rows > static_cast<int>(kCap));
    // Compares optionals: a plain SELECT must leave the count unset, which is different from
    // reporting 0.
    EXPECT_EQ(rows.affected_rows, c.affected);
  }
}

TEST_F(MssqlExecuteTest, AClientLeftInAnotherDatabaseOrTransactionIsClosed) {
  // Both statements succeed but change the state of the connection: a later borrower would run in
  // the wrong database, or inside a transaction it never began.
  for (const std::string sql : {"use other", "begin tran"}) {
    run(*driver, sql);
    const auto sent = mssql_test::requests_with(peer, sql);
    ASSERT_EQ(sent.size(), 1u);
    // The peer may notice the end of the connection only after run has returned, so the check
    // polls instead of reading closed_ids once. It looks for the very connection that carried the
    // statement, since others may have closed as well.
    EXPECT_TRUE(mssql_test::eventually([&] {
      const auto closed = mssql_test::closed_ids(peer);
      return std::find(closed.begin(), closed.end(), sent[0].id) != closed.end();
    })) << sql
        << " left connection " << sent[0].id << " open";
    EXPECT_EQ(db_name(*driver), "sales") << "after " << sql;
  }
  // A committed transaction leaves the client as it was: it stays.
  run(*driver, "select 1");
  // The loop above has already closed connections, so the test compares against this baseline and
  // not against zero.
  const auto before = mssql_test::closed_ids(peer).size();
  auto session = driver->open_session().value();
  EXPECT_TRUE(session->execute_with_max_rows("begin tran", 10));
  EXPECT_TRUE(session->execute_with_max_rows("commit", 10));
  EXPECT_EQ(mssql_test::closed_ids(peer).size(), before);
}

// Once the request has been read, the client cannot know whether the insert took effect, and
// sending it again could insert the row twice. The error therefore says that the statement may
// have been applied and leaves the decision to the caller.
TEST_F(MssqlExecuteTest, AStatementTheServerMayHaveReadIsNeverSentTwice) {
  const std::string insert = "insert into reset_after_read values (1)";
  auto lost = driver->execute_with_max_rows(insert, 10);
  ASSERT_FALSE(lost);
  EXPECT_EQ(lost.error().kind(), core::ErrorKind::Query);
  EXPECT_THAT(
      lost.error().message(),
      StartsWith(
          "Query failed: the connection to the server was lost while the statement ran; it may have been applied: "));
  // The peer's record is the proof: a silent retry would show up as a second request with the same
  // text.
  EXPECT_EQ(mssql_test::requests_with(peer, insert).size(), 1u);
  EXPECT_EQ(affected_of(run(*driver, "insert into t values (1)")), 1u) << "the driver goes on with a fresh client";

  // A fatal server error (class 20) ends the connection after the server read the text.
  auto fatal = driver->execute_with_max_rows("select error 4000 20", 10);
  ASSERT_FALSE(fatal);
  EXPECT_THAT(fatal.error().message(), HasSubstr("it may have been applied: 4000: Scripted error 4000 of class 20."));
  EXPECT_EQ(mssql_test::requests_with(peer, "select error 4000 20").size(), 1u);
}

// The opposite case to a lost reply: while no byte has left the client, the server cannot have run
// anything, so a repeat is harmless even for an INSERT.
TEST_F(MssqlExecuteTest, AFailureBeforeAnyByteWasWrittenRunsOnceMoreOnAnotherClient) {
  // One failure uses up the first attempt and the retry gets through, so the caller sees plain
  // success and the peer sees a single request.
  test_seams::fail_before_writing(1);
  EXPECT_EQ(affected_of(run(*driver, "insert into t values (1)")), 1u);
  EXPECT_EQ(mssql_test::requests_with(peer, "insert into t values (1)").size(), 1u);

  // Two failures use up the retry as well, and the write error reaches the caller. The peer's
  // count below is still 1, left from the first half of the test: the second INSERT never arrived.
  test_seams::fail_before_writing(2);
  auto twice = driver->execute_with_max_rows("insert into t values (1)", 10);
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().kind(), core::ErrorKind::Query);
  EXPECT_THAT(twice.error().message(), HasSubstr("Broken pipe"));
  EXPECT_EQ(mssql_test::requests_with(peer, "insert into t values (1)").size(), 1u);
}

// Class 16 is an error in the statement, not in the connection, so the message carries no warning
// about a possibly applied statement and nothing is retried.
TEST_F(MssqlExecuteTest, AnOrdinaryServerErrorReturnsAtOnce) {
  auto error = driver->execute_with_max_rows("select error 50000 16", 10);
  ASSERT_FALSE(error);
  EXPECT_EQ(error.error().kind(), core::ErrorKind::Query);
  EXPECT_EQ(error.error().message(), "Query failed: 50000: Scripted error 50000 of class 16.");
  EXPECT_EQ(mssql_test::requests_with(peer, "select error 50000 16").size(), 1u);
  auto unknown = driver->execute_with_max_rows("select no_such_thing", 10);
  ASSERT_FALSE(unknown);
  EXPECT_THAT(unknown.error().message(), StartsWith("Query failed: 102: Incorrect syntax near"));
}

TEST_F(MssqlExecuteTest, EveryTypeBecomesItsCell) {
  const auto result = rows_of(run(*driver, "select * from all_types"));
  ASSERT_EQ(result.rows.size(), 2u);
  // Looks a column up by name and returns its reported type together with a copy of the cell. Row
  // 0 holds the sample values and row 1 the nulls. A misspelt or missing column throws, so it
  // cannot pass unnoticed.
  auto cell = [&](std::string_view name, std::size_t row = 0) {
    for (std::size_t i = 0; i < result.columns.size(); ++i) {
      if (result.columns[i].name == name) return std::pair(result.columns[i].data_type, result.rows[row].at(i));
    }
    throw std::runtime_error("no column " + std::string(name));
  };
  using Bytes = CellValue::Bytes;
  // MONEY and DECIMAL are expected as text because a double cannot hold all their digits: the
  // largest MONEY is 2^63 - 1 ten-thousandths, 922337203685477.5807. The REAL is 0.1f widened to
  // double, which is not equal to the double 0.1. CHAR keeps its trailing blanks, DATETIME2 is
  // padded to nine decimals, and NCHAR is reported as CHAR.
  const std::pair<std::string_view, std::pair<std::string, CellValue>> want[] = {
      {"c_null", {"NULL", CellValue::null()}},
      {"c_bit", {"BIT", CellValue::boolean(true)}},
      {"c_bitn", {"BIT", CellValue::boolean(false)}},
      {"c_tinyint", {"TINYINT", CellValue::integer(255)}},
      {"c_smallint", {"SMALLINT", CellValue::integer(-32768)}},
      {"c_int", {"INT", CellValue::integer(2147483647)}},
      {"c_bigint", {"BIGINT", CellValue::integer(std::numeric_limits<std::int64_t>::min())}},
      {"c_intn1", {"TINYINT", CellValue::integer(5)}},
      {"c_intn2", {"SMALLINT", CellValue::integer(5)}},
      {"c_intn4", {"INT", CellValue::integer(5)}},
      {"c_intn8", {"BIGINT", CellValue::integer(5)}},
      {"c_real", {"REAL", CellValue::floating(static_cast<double>(0.1f))}},
      {"c_float", {"FLOAT", CellValue::floating(1.5e300)}},
      {"c_fltn4", {"REAL", CellValue::floating(0.5)}},
      {"c_fltn8", {"FLOAT", CellValue::floating(-2.25)}},
      {"c_money", {"MONEY", CellValue::text("922337203685477.5807")}},
      {"c_smallmoney", {"SMALLMONEY", CellValue::text("-0.0001")}},
      {"c_moneyn8", {"MONEY", CellValue::text("-12.34")}},
      {"c_moneyn4", {"MONEY", CellValue::text("214748.3647")}},
      {"c_decimal38", {"DECIMAL", CellValue::text("1000000000000000000000000000000")}},
      {"c_numeric", {"NUMERIC", CellValue::text("1.500")}},
      {"c_decimal_neg", {"DECIMAL", CellValue::text("-12.50")}},
      {"c_smalldatetime", {"SMALLDATETIME", CellValue::text("2024-01-02 03:04:00")}},
      {"c_datetimn4", {"DATETIME", CellValue::text("1999-12-31 23:59:00")}},
      {"c_datetimn8", {"DATETIME", CellValue::text("1900-01-01 00:00:00")}},
      {"c_datetime2", {"DATETIME2", CellValue::text("2024-01-02 03:04:05.123456700")}},
      {"c_date", {"DATE", CellValue::text("2024-02-29")}},
      {"c_time", {"TIME", CellValue::text("13:45:00.500")}},
      {"c_dto", {"DATETIMEOFFSET", CellValue::text("2024-01-02 03:04:05 +02:00")}},
      {"c_guid", {"UNIQUEIDENTIFIER", CellValue::text("6f9619ff-8b86-d011-b42d-00c04fc964ff")}},
      {"c_varbinary", {"VARBINARY", CellValue::bytes(Bytes{0x00, 0xFF})}},
      {"c_binary", {"BINARY", CellValue::bytes(Bytes{0xDE, 0xAD, 0xBE, 0xEF})}},
      {"c_image", {"IMAGE", CellValue::bytes(Bytes{0x01, 0x02})}},
      {"c_varchar", {"VARCHAR", CellValue::text("café")}},
      {"c_char", {"CHAR", CellValue::text("ab   ")}},
      {"c_nvarchar", {"NVARCHAR", CellValue::text("Zürich 東京")}},
      {"c_nchar", {"CHAR", CellValue::text("xyz")}},
      {"c_text", {"TEXT", CellValue::text("legacy text")}},
      {"c_ntext", {"NTEXT", CellValue::text("ntext ü")}},
      {"c_xml", {"XML", CellValue::text("<a>1</a>")}},
      {"c_udt", {"UNKNOWN", CellValue::null()}},
      {"c_variant", {"SQL_VARIANT", CellValue::text("variant text")}},
      {"c_varcharmax", {"VARCHAR", CellValue::text("UTF-8 collation: Grüße")}},
  };
  for (const auto& [name, expected] : want) EXPECT_EQ(cell(name), expected) << name;
  EXPECT_EQ(cell("c_datetime").first, "DATETIME");
  // DATETIME counts in steps of 1/300 second, so its last decimals depend on rounding; the
  // comparison stops at the hundredths.
  EXPECT_THAT(std::string(cell("c_datetime").second.text()), StartsWith("2024-01-02 03:04:05.12"));
  // The size counts UTF-8 bytes, not characters: 5003 here, and 5120 raw bytes for the binary
  // value below. A lost or repeated piece of a long value would change them.
  EXPECT_EQ(std::string(cell("c_nvarcharmax").second.text()).size(), 2500u * 2 + 3);
  EXPECT_EQ(cell("c_varbinarymax").second.bytes().size(), 256u * 20);
  for (const auto& column : result.columns) {
    // These flags are the same for all columns of a free query, including the ones skipped below
    // for having no null form: nothing is claimed about keys or defaults.
    EXPECT_TRUE(column.nullable);
    EXPECT_FALSE(column.is_primary_key);
    EXPECT_FALSE(column.default_value);
    if (column.name == "c_bit" || column.name == "c_tinyint" || column.name == "c_smallint" || column.name == "c_int" ||
        column.name == "c_bigint" || column.name == "c_real" || column.name == "c_float" || column.name == "c_money" ||
        column.name == "c_smallmoney" || column.name == "c_smalldatetime" || column.name == "c_datetime") {
      continue;  // types without a null form
    }
    EXPECT_EQ(cell(column.name, 1).second, CellValue::null()) << column.name << " in the row of nulls";
  }
}

// The smallest MONEY, -2^63 ten-thousandths, has 19 significant digits, more than a double can
// keep, so any detour through floating point would show here. The last decimal checks that the
// sign and the leading zeros of a tiny fraction survive.
TEST_F(MssqlExecuteTest, MoneyAndWideDecimalsAreExact) {
  const auto result = rows_of(run(*driver, "select * from exact_edges"));
  EXPECT_EQ(
      result.rows,
      (std::vector<core::Row>{
          {CellValue::text("-922337203685477.5808"), CellValue::text("0.0001"),
           CellValue::text("1000000000000000000000000000000"), CellValue::text("1.500000000000000000000000000000")},
          {CellValue::text("5"), CellValue::text("12.34"), CellValue::text("-10000000000000000000000000000000000000"),
           CellValue::text("-0.000000000000000000000000000001")},
      }));
  // An expression without an alias has no name on the server; the driver passes the empty name on
  // and does not invent one.
  const auto unnamed = rows_of(run(*driver, "select 1"));
  ASSERT_EQ(unnamed.columns.size(), 1u);
  EXPECT_EQ(unnamed.columns[0].name, "");
  EXPECT_EQ(unnamed.columns[0].data_type, "INT");
}

TEST_F(MssqlExecuteTest, ASessionRunsOnAClientOfItsOwn) {
  auto session = driver->open_session().value();
  EXPECT_EQ(session->cancel_handle(), nullptr);
  // @@spid is the server's number for the connection, so equal values mean the same client and
  // different values mean different clients. The cell is returned by value, since the result it
  // came from may be a temporary.
  const auto spid = [](const core::ExecutionResult& r) { return rows_of(r).rows.at(0).at(0); };
  const auto mine = spid(session->execute_with_max_rows("select @@spid", 10).value());
  EXPECT_EQ(spid(session->execute_with_max_rows("select @@spid", 10).value()), mine);
  EXPECT_NE(spid(run(*driver, "select @@spid")), mine);

  // A statement error leaves the pinned client in use: the session stays alive and the next
  // statement reports the same spid.
  auto error = session->execute_with_max_rows("select error 50000 16", 10);
  ASSERT_FALSE(error);
  EXPECT_EQ(error.error().message(), "Query failed: 50000: Scripted error 50000 of class 16.");
  EXPECT_TRUE(session->is_alive());
  EXPECT_EQ(spid(session->execute_with_max_rows("select @@spid", 10).value()), mine);

  // A class 20 error ends the connection. A session is tied to its one client, so it reports
  // itself dead and does not move to another.
  auto fatal = session->execute_with_max_rows("select error 4000 20", 10);
  ASSERT_FALSE(fatal);
  EXPECT_FALSE(session->is_alive());
}

TEST_F(MssqlExecuteTest, MarkPoisonedFromAnotherThreadEndsTheBlockedCall) {
  auto session = driver->open_session().value();
  const std::string delay = "waitfor delay '00:00:30'";
  std::optional<core::DbResult<core::ExecutionResult>> outcome;
  // The call blocks in its own thread, which is the only writer of outcome; the test reads it only
  // after join, so no lock is needed.
  std::thread blocked([&] { outcome = session->execute_with_max_rows(delay, 10); });
  // Waits until the peer has recorded the statement, so that mark_poisoned meets a call already in
  // flight and not one that has yet to start.
  ASSERT_TRUE(mssql_test::eventually([&] { return !mssql_test::requests_with(peer, delay).empty(); }));
  session->mark_poisoned();
  blocked.join();
  // Had the call waited the delay out, the statement would have succeeded.
  ASSERT_TRUE(outcome.has_value());
  ASSERT_FALSE(*outcome);
  EXPECT_EQ(outcome->error().kind(), core::ErrorKind::Query);
  EXPECT_FALSE(session->is_alive());
  auto next = session->execute_with_max_rows("select 1", 10);
  ASSERT_FALSE(next);
  EXPECT_THAT(next.error().message(), EndsWith("can no longer be used; open a new connection"));
  // The refusal happens on the client side, without a request. Pool validations are sent as
  // "SELECT 1" in capitals and the match is case-sensitive, so they cannot disturb this check.
  EXPECT_TRUE(mssql_test::requests_with(peer, "select 1").empty()) << "the poisoned client was used again";
}

TEST(MssqlSessionOpen, ARefusedTokenGivesTheAccessTokenText) {
  Peer peer;
  mssql_test::TrustPeers trust{{&peer}};
  // The driver is built while the peer still accepts the token; the refusal is switched on
  // afterwards, so it is the connection made for open_session that fails.
  auto driver = build(mssql_test::token_info(peer), mssql_test::fast_timing(), mssql_test::fast_pool()).value();
  ASSERT_EQ(peer.control("REFUSE_TOKEN"), "OK");
  auto session = driver->open_session();
  ASSERT_FALSE(session);
  EXPECT_EQ(session.error().kind(), core::ErrorKind::Connection);
  EXPECT_THAT(session.error().message(), HasSubstr(std::string(kAccessTokenRefused)));
}

// A real SQL Server named by ZEVRINDB_TEST_MSSQL_HOST (with _PORT, _USER,
// _PASSWORD, _TRUST_CERT=1) when there is one, else the scripted peer: texts
// both answer alike.
TEST(MssqlStatements, RunOnTheNamedServerOrThePeer) {
  // Both are declared outside the branch so that the peer and its trust bundle outlive the driver;
  // with a live server they stay null.
  std::unique_ptr<Peer> peer;
  std::unique_ptr<mssql_test::TrustPeers> trust;
  core::ConnectionInfo info;
  if (auto live = mssql_test::live_server_info()) {
    info = std::move(*live);
  } else {
    peer = std::make_unique<Peer>();
    trust = std::make_unique<mssql_test::TrustPeers>(std::vector<const Peer*>{peer.get()});
    info = mssql_test::sql_info(*peer, "");
  }
  auto driver = build(info, mssql_test::fast_timing(), mssql_test::fast_pool());
  ASSERT_TRUE(driver) << driver.error().message();
  const auto two = rows_of(run(**driver, "select 1 as a; select 2 as b"));
  ASSERT_EQ(two.columns.size(), 1u);
  EXPECT_EQ(two.columns[0].name, "b");
  EXPECT_EQ(two.rows, (std::vector<core::Row>{{CellValue::integer(2)}}));
  EXPECT_EQ(two.statement_count, 2u);
  EXPECT_EQ(rows_of(run(**driver, "select cast(-922337203685477.5808 as money) as m")).rows,
            (std::vector<core::Row>{{CellValue::text("-922337203685477.5808")}}));
  auto session = (*driver)->open_session();
  ASSERT_TRUE(session) << session.error().message();
  // Holds the session's spid while the session is still open, so the pooled query below must run
  // on another connection and report a different number.
  const auto pinned = rows_of((*session)->execute_with_max_rows("select @@spid", 10).value()).rows;
  EXPECT_NE(pinned, rows_of(run(**driver, "select @@spid")).rows);
}

}  // namespace
}  // namespace zevrindb::driver_mssql
