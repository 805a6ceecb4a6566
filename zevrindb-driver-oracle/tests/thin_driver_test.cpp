// The thin driver's statements against the scripted Oracle peer: routing and
// text, row caps, commits, reconnects, the banner and value conversion.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <stdexcept>
#include <thread>

#include <fmt/format.h>

#include "thin_peer_support.hpp"
#include <nlohmann/json.hpp>

#include "zevrindb/core/json/reader.hpp"
#include "zevrindb/core/logging.hpp"
#include "zevrindb/core/query_redaction.hpp"
#include "zevrindb/core/sql_lex_white_space.hpp"
#include "zevrindb/core/unicode.hpp"
#include "zevrindb/driver_oracle/factory.hpp"
#include "zevrindb/driver_oracle/thin.hpp"
#include "zevrindb/driver_oracle/types.hpp"
#include "zevrindb/testing/thread_parked.hpp"

namespace {
// A one-shot switch: a test sets it, and the next wire call clears it and throws.
std::atomic<bool> throw_in_wire_call{false};
}  // namespace

// The hook the driver calls before each wire call in test programs.
extern "C" void zevrindb_oracle_test_before_wire_call() {
  // exchange reads and clears in one step, so exactly one call throws even if several threads
  // reach the hook together, and later calls run normally.
  if (throw_in_wire_call.exchange(false)) throw std::runtime_error("injected into the wire call");
}

namespace zevrindb::driver_oracle {
namespace {

using core::CellValue;
using testing::next_sql;
using testing::number_column;
using testing::text_column;
using tidewire::testing::json;
using tidewire::testing::OraclePeer;
using tidewire::testing::PeerOptions;
using tidewire::testing::serving;

// Values count up from 1, so the last row of a result holds the number of rows read: after a cap
// of 3 it must be 3. Tests use this to check order and count at once.
json numbered_rows(int count) {
  json rows = json::array();
  for (int i = 1; i <= count; ++i) rows.push_back(json::array({std::to_string(i)}));
  return rows;
}

std::unique_ptr<core::DatabaseDriver> connect(const OraclePeer& peer) { return testing::connect_thin(peer); }

TEST(OracleThinDriverTest, RowsOrCountByWhatTheServerDescribes) {
  // The peer describes columns for what a server parses as a query; the
  // driver must show rows for those whatever leads the text, and capped.
  struct Case {
    const char* typed;
    const char* sent;
    int affected;  // -1: the server describes columns
  };
  // The sent text loses outer white space and the closing ";", but nothing inside: in the first
  // case the blank before the ";" stays, and leading comments are kept. The PL/SQL block keeps its
  // final ";", which belongs to the block. EXPLAIN PLAN contains a SELECT but describes no
  // columns, so it reports a count.
  const Case cases[] = {
      {"  select n from five ;  ", "select n from five ", -1},
      {"-- monthly report\nSELECT n FROM five", "-- monthly report\nSELECT n FROM five", -1},
      {"/* c */ SELECT n FROM five", "/* c */ SELECT n FROM five", -1},
      {"(SELECT n FROM five)", "(SELECT n FROM five)", -1},
      {"(SELECT n FROM five) UNION (SELECT n FROM six)", "(SELECT n FROM five) UNION (SELECT n FROM six)", -1},
      {"WITH x AS (SELECT n FROM five) SELECT n FROM x", "WITH x AS (SELECT n FROM five) SELECT n FROM x", -1},
      {" -- a\n /* b */ ( WITH x AS (SELECT n FROM five) SELECT n FROM x);",
       "-- a\n /* b */ ( WITH x AS (SELECT n FROM five) SELECT n FROM x)", -1},
      {"-- fix\nUPDATE t SET n = 0", "-- fix\nUPDATE t SET n = 0", 3},
      {"/* purge */ DELETE FROM t WHERE n > 1;", "/* purge */ DELETE FROM t WHERE n > 1", 2},
      {"\n begin null; end;  ", "begin null; end;", 0},
      {"-- plan\nEXPLAIN PLAN FOR SELECT n FROM five", "-- plan\nEXPLAIN PLAN FOR SELECT n FROM five", 0},
  };
  json answers = json::array();
  // One answer per case is enough although each text runs twice below, because the peer looks
  // answers up by their SQL text.
  for (const Case& c : cases) {
    if (c.affected < 0) {
      answers.push_back({{"sql", c.sent}, {"columns", json::array({number_column("N")})}, {"rows", numbered_rows(5)}});
    } else {
      answers.push_back({{"sql", c.sent}, {"row_count", c.affected}});
    }
  }
  OraclePeer peer(serving(answers));
  auto driver = connect(peer);
  for (const Case& c : cases) {
    // Five rows are served. A cap of 3 cuts the result and must say so; a cap of 5 fits exactly
    // and must not be reported as truncated, so the driver has to tell "full" from "more to come".
    for (const std::uint32_t cap : {3U, 5U}) {
      SCOPED_TRACE(fmt::format("{} cap {}", c.typed, cap));
      auto result = driver->execute_with_max_rows(c.typed, cap);
      ASSERT_TRUE(result) << result.error().message();
      // This takes one statement off the peer's record on each pass. Skipping it for one case
      // would shift all later comparisons by one.
      EXPECT_EQ(next_sql(peer), c.sent);
      if (c.affected >= 0) {
        ASSERT_EQ(result->kind(), core::ExecutionResult::Kind::Affected);
        // The cast to unsigned is valid here because the branch has already ruled out -1.
        EXPECT_EQ(std::get<core::StatementResult>(result->value).affected_rows, static_cast<std::uint64_t>(c.affected));
        continue;
      }
      ASSERT_EQ(result->kind(), core::ExecutionResult::Kind::Rows);
      const auto& rows = std::get<core::QueryResult>(result->value);
      EXPECT_EQ(rows.rows.size(), cap);
      EXPECT_EQ(rows.truncated, cap < 5);
      ASSERT_EQ(rows.columns.size(), 1U);
      EXPECT_EQ(rows.columns[0].name, "N");
    }
  }
}

TEST(OracleThinDriverTest, CapsRowsAndCommitsOnlyTheStatementPath) {
  OraclePeer peer(serving(json::array({
      {{"sql", "select n from many"}, {"columns", json::array({number_column("N")})}, {"rows", numbered_rows(250)}},
      {{"sql", "select n from five"}, {"columns", json::array({number_column("N")})}, {"rows", numbered_rows(5)}},
      {{"sql", "select n from t for update"},
       {"columns", json::array({number_column("N")})},
       {"rows", numbered_rows(1)}},
      {{"sql", "update t set n = n + 1"}, {"row_count", 3}, {"effect", "update"}},
  })));
  // One session runs the whole test, so the commit read at the end is the first one since logon.
  auto driver = connect(peer);
  struct Case {
    const char* sql;
    std::uint32_t cap;
    std::size_t rows;
    bool truncated;
  };
  // The three caps on five rows cover below, exactly at and zero. A cap of 0 returns no rows yet
  // still reports truncation, as rows exist on the server. The 250 rows under a cap of 10000 must
  // arrive complete.
  const Case cases[] = {
      {"select n from many", 10000, 250, false},
      {"select n from five", 3, 3, true},
      {"select n from five", 5, 5, false},
      {"select n from five", 0, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} cap {}", c.sql, c.cap));
    auto result = driver->execute_with_max_rows(c.sql, c.cap);
    ASSERT_TRUE(result) << result.error().message();
    const auto& rows = std::get<core::QueryResult>(result->value);
    EXPECT_EQ(rows.rows.size(), c.rows);
    // total_rows counts the rows handed back, not those on the server: with five rows and a cap of
    // 3 it is 3.
    EXPECT_EQ(rows.total_rows, c.rows);
    EXPECT_EQ(rows.truncated, c.truncated);
    ASSERT_EQ(rows.columns.size(), 1U);
    EXPECT_EQ(rows.columns[0].data_type, "NUMBER");
    // back() on an empty vector is undefined, so the zero cap skips this check. Elsewhere the last
    // value equals the row count, for example 250 for the long result.
    if (c.rows > 0) {
      EXPECT_EQ(rows.rows.back(), core::Row{CellValue::integer(static_cast<std::int64_t>(c.rows))});
    }
  }

  // A locking query describes columns and so takes the row path. A commit there would release the
  // row locks it was run to obtain.
  ASSERT_TRUE(driver->execute_with_max_rows("select n from t for update", 10));
  auto updated = driver->execute_with_max_rows("update t set n = n + 1", 10);
  ASSERT_TRUE(updated) << updated.error().message();
  EXPECT_EQ(std::get<core::StatementResult>(updated->value).affected_rows, 3U);
  // The first commit carries the update: the locking query committed nothing.
  EXPECT_EQ(peer.event("commit")["effects"], json::array({"update"}));
}

// A call carries one statement and answers one result, so a text of several
// is refused before anything is sent; a PL/SQL block, a ";" in a literal or
// a comment, and trailing ones are one statement.
TEST(OracleThinDriverTest, TextsOfSeveralStatementsAreRefusedUnsent) {
  // Only texts that may be sent have an answer here; the two refused ones have none.
  OraclePeer peer(serving(json::array({
      {{"sql", "select n from five"}, {"columns", json::array({number_column("N")})}, {"rows", numbered_rows(5)}},
      {{"sql", "select ';' from dual"}, {"columns", json::array({text_column("S")})}, {"rows", json::array()}},
      {{"sql", "select n from five -- a; b"}, {"columns", json::array({number_column("N")})}, {"rows", json::array()}},
      {{"sql", "begin delete from t; commit; end;"}, {"row_count", 0}},
  })));
  auto driver = connect(peer);
  struct Case {
    const char* sql;
    const char* sent;  // none: refused
  };
  // A ";" splits the text only when another statement follows it. Inside the literal ';' or after
  // "--" it is plain text, and two trailing ones are both dropped. In the block the inner ones
  // separate PL/SQL statements and the last one ends the block, so that text goes out unchanged.
  const Case cases[] = {
      {"select n from five; select 'x' as b, 'y' as c from dual", nullptr},
      {"update t set n = 0;\nselect n from five;", nullptr},
      {"select ';' from dual;", "select ';' from dual"},
      {"select n from five -- a; b", "select n from five -- a; b"},
      {"select n from five;;", "select n from five"},
      {"begin delete from t; commit; end;", "begin delete from t; commit; end;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    auto result = driver->execute_with_max_rows(c.sql, 10);
    if (c.sent != nullptr) {
      ASSERT_TRUE(result) << result.error().message();
      EXPECT_EQ(next_sql(peer), c.sent);
      continue;
    }
    // The refusal is a BadRequest, not a query or connection error, because the driver decides it
    // from the text alone.
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), core::ErrorKind::BadRequest);
    EXPECT_EQ(result.error().message(),
              "an Oracle connection runs one statement at a time: send the statements one by one");
  }
  // Nothing of the refused texts reached the server: the next statement is the next one it sees.
  ASSERT_TRUE(driver->execute_with_max_rows("select n from five", 10));
  EXPECT_EQ(next_sql(peer), "select n from five");
}

TEST(OracleThinDriverTest, TableDdlSendsTheTransformsThenReadsTheWholeText) {
  // Over 32 KB, with characters of two and three bytes; each piece holds
  // 1,000 characters, as DBMS_LOB.SUBSTR cuts them.
  std::u32string wide;
  while (wide.size() < 30000) wide += U"CREATE \"ÄÖ€\" ";
  std::string text;
  // The pieces are the rows the peer will serve, and `text` is their concatenation, built side by
  // side so that the expected result does not depend on how the driver joins them.
  std::vector<std::string> pieces;
  // The cut counts code points, not bytes, so no character is split between two pieces. The
  // pattern has 13 characters and 17 bytes in UTF-8; 2308 repeats give 30004 characters, hence 30
  // pieces of 1000 and a last one of 4, with 39236 bytes in total.
  for (std::size_t at = 0; at < wide.size(); at += 1000) {
    std::string piece;
    for (const char32_t cp : wide.substr(at, 1000)) core::append_utf8(piece, cp);
    text += piece;
    pieces.push_back(piece);
  }
  // Guards the test's own premise: if the pattern were shortened until the text fitted in 32 KB,
  // the large case would no longer be tested.
  ASSERT_GT(text.size(), 32768U);
  // Added after `text` was built, so the served DDL starts with white space that the expected
  // result lacks. The driver has to trim the joined text, while blanks at the borders between
  // pieces must survive.
  pieces.front() = "\n  " + pieces.front();
  json whole = json::array();
  for (const std::string& piece : pieces) whole.push_back(json::array({piece}));
  const json piece_column = {{"name", "PIECE"}, {"type", 1}, {"size", 4000}, {"csfrm", 1}};
  const std::string ddl_prefix = "WITH d AS (SELECT /*+ MATERIALIZE */ DBMS_METADATA.GET_DDL('TABLE', :1, :2)";
  struct Case {
    std::string name;
    json answer;
    std::string result;
  };
  // A null answer is a success with empty text, whereas a locator in place of text is an error
  // that names the table in upper case. Server errors pass through with their ORA number.
  const Case cases[] = {
      {"whole", {{"rows", whole}}, std::string(core::trim_white_space(text))},
      {"null", {{"rows", json::array({json::array({nullptr})})}}, ""},
      // A piece that is not text is a fault, never an empty success.
      {"locator",
       {{"columns", json::array({{{"name", "PIECE"}, {"type", 112}, {"size", 4000}, {"csfrm", 1}}})},
        {"rows", json::array({json::array({json{{"locator", "0102030405"}, {"size", 10}, {"chunk", 8132}}})})}},
       "Query failed: the DDL text of HR.EMP_V could not be read"},
      {"view",
       {{"error", {{"code", 31603}, {"message", "object \"EMP_V\" of type TABLE not found in schema \"HR\""}}}},
       "Query failed: ORA-31603: object \"EMP_V\" of type TABLE not found in schema \"HR\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json answer = c.answer;
    answer["sql"] = ddl_prefix;
    // Only the start of the statement is fixed by the test; the part that cuts the text into
    // pieces may change freely.
    answer["match"] = "prefix";
    answer["kind"] = "query";
    // Only the locator case brings its own column type. The others get the plain text column.
    if (!answer.contains("columns")) answer["columns"] = json::array({piece_column});
    OraclePeer peer(serving(json::array({answer})));
    auto driver = connect(peer);
    auto ddl = driver->get_table_ddl("hr", "emp_v");
    // Success and failure are compared through one string: the DDL if there is one, otherwise the
    // error message.
    EXPECT_EQ(ddl ? *ddl : ddl.error().message(), c.result);
    // The transform statements must be the first ones after logon, in the order of the array,
    // since they shape what GET_DDL returns later in the same session.
    for (const std::string_view transform : kDdlTransforms) EXPECT_EQ(next_sql(peer), transform);
    // Other calls may lie between the transforms and the DDL query, some without SQL text, so the
    // loop skips ahead until a text starts with the expected prefix.
    for (;;) {
      const json call = peer.event("call");
      if (!call.contains("sql") || !call["sql"].is_string() ||
          !call["sql"].get<std::string>().starts_with(ddl_prefix)) {
        continue;
      }
      // The binds follow the order :1 then :2, so the table name comes before the schema. Both
      // were typed in lower case and must arrive in upper case, as the dictionary stores unquoted
      // names.
      EXPECT_EQ(call["values"].dump(), json::array({json::array({"EMP_V", "HR"})}).dump());
      break;
    }
  }
}

TEST(OracleThinDriverTest, ServerDropsAndLostSessionsReconnectOnTheNextStatement) {
  // As Oracle does on a refused V$ view: a break, the reset, then the socket closes.
  const json vstar = {
      {"sql", "SELECT * FROM V$SESSION"},
      {"error", {{"code", 1031}, {"message", "insufficient privileges"}, {"via", "break"}, {"close", "after_reset"}}}};
  // For these two errors the script asks for no socket close; the driver must conclude from the
  // codes 28 and 3113 alone that the session is gone.
  const json killed = {{"sql", "select killed"},
                       {"error", {{"code", 28}, {"message", "your session has been killed"}}}};
  const json eof = {{"sql", "select eof"},
                    {"error", {{"code", 3113}, {"message", "end-of-file on communication channel"}}}};
  // The counterexample: a normal statement error, after which the session must be kept.
  const json missing = {{"sql", "select missing"},
                        {"error", {{"code", 942}, {"message", "table or view does not exist"}}}};
  json serve_steps = tidewire::testing::accepted();
  serve_steps.push_back({{"op", "session"}});
  serve_steps.push_back({{"op", "serve"}, {"answers", json::array({vstar, killed, eof, missing})}});
  // The peer expects a password the driver does not have, so this logon fails with invalid
  // credentials.
  json refused_steps = tidewire::testing::accepted();
  refused_steps.push_back({{"op", "session"}, {"password", "not-tiger"}});
  // Connection 2 (the first reconnect) is refused; every later one is served.
  OraclePeer peer(PeerOptions(json{{"connections", json::array({serve_steps, refused_steps, serve_steps})}}));
  auto driver = connect(peer);

  auto dropped = driver->execute_with_max_rows("SELECT * FROM V$SESSION", 10);
  ASSERT_FALSE(dropped);
  EXPECT_THAT(dropped.error().message(),
              ::testing::StartsWith("Query failed: Insufficient privileges: Oracle closed the connection ("));
  // The reconnect happens inside this call. When it fails, the message carries both the reason for
  // the earlier drop and the reason for the failed reconnect, so the user sees why a reconnect was
  // needed at all.
  auto refused = driver->execute_with_max_rows("select 1 from dual", 10);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "Query failed: Insufficient privileges: Oracle closed the connection due to V$ access denial; transparent "
            "reconnect failed: Connection failed: Oracle authentication failed: invalid credentials");
  // A failed reconnect is not final: the next call tries again and succeeds.
  ASSERT_TRUE(driver->test_connection());  // connection 3
  EXPECT_EQ(driver->default_schema(), "SCOTT");

  // The statement that loses the session fails and is not repeated by the driver, as it cannot
  // know whether the server ran it. The following test_connection logs on afresh: connection 4
  // after the killed session, connection 5 after the end-of-file.
  for (const char* sql : {"select killed", "select eof"}) {
    SCOPED_TRACE(sql);
    auto lost = driver->execute_with_max_rows(sql, 10);
    ASSERT_FALSE(lost);
    EXPECT_TRUE(lost.error().is<core::errors::Connection>()) << lost.error().message();
    EXPECT_TRUE(driver->test_connection());
  }
  auto ordinary = driver->execute_with_max_rows("select missing", 10);
  ASSERT_FALSE(ordinary);
  EXPECT_EQ(ordinary.error().message(), "Query failed: ORA-00942: table or view does not exist");
  ASSERT_TRUE(driver->test_connection());

  // Connections 1 to 5 logged on; the ORA-00942 kept the fifth session.
  EXPECT_TRUE(driver->disconnect());
  // A second disconnect finds nothing to close and still succeeds.
  EXPECT_TRUE(driver->disconnect());
  json logoff = peer.event("logoff");
  // This is the first logoff on the peer's record, and it comes from the last session; the lost
  // ones ended without one.
  EXPECT_EQ(logoff["conn"], 5);
  // After a deliberate disconnect a statement does not reconnect by itself, but test_connection
  // does, which gives connection 6.
  auto closed = driver->execute_with_max_rows("select 1 from dual", 10);
  ASSERT_FALSE(closed);
  EXPECT_TRUE(closed.error().is<core::errors::Connection>());
  ASSERT_TRUE(driver->test_connection());
  // Works through the recorded connections until number 6 turns up, which shows that the last
  // test_connection really opened a new one.
  for (int conn = 0; conn != 6;) conn = peer.event("accepted")["conn"].get<int>();
}

TEST(OracleThinDriverTest, StatementEventsWithholdCredentials) {
  OraclePeer peer(serving(json::array()));
  auto driver = connect(peer);
  core::logging::LogCapture capture;
  // The results are ignored on purpose: the log event is what counts, whether the statement
  // succeeds or not.
  for (const char* sql : {"SELECT 1 FROM DUAL", "select password from dba_users"})
    (void)driver->execute_with_max_rows(sql, 1);
  std::vector<std::string> logged;
  for (const auto& e : capture.events("zevrindb_driver_oracle::thin")) {
    // A missing "sql" field becomes "?" and so fails the comparison below instead of being passed
    // over.
    if (e.message == "oracle run_query") logged.push_back(e.field("sql").value_or("?"));
  }
  EXPECT_THAT(logged, ::testing::ElementsAre("SELECT 1 FROM DUAL", std::string(core::kWithheldQueryText)));
}

TEST(OracleThinDriverTest, AnExceptionInTheWireCallPoisonsForGood) {
  OraclePeer peer(serving(json::array()));
  auto driver = connect(peer);
  // Set only after connect, so that the logon cannot use up the single throw.
  throw_in_wire_call = true;
  EXPECT_THROW((void)driver->test_connection(), std::runtime_error);
  // The switch is already cleared, so these refusals come from the driver's own state. Two rounds
  // show that the first refusal does not lift it. Unlike a lost session, an interrupted wire call
  // leaves unknown how much was sent or read, so the driver asks the user to reconnect rather than
  // doing so itself.
  for (int i = 0; i < 2; ++i) {
    auto refused = driver->execute_with_max_rows("select 1 from dual", 10);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(),
              "Connection failed: Oracle thin connection was reset by a cancelled or failed operation and can no "
              "longer be reused; please reconnect");
  }
}

TEST(OracleThinDriverTest, ServerVersionFromTheBanner) {
  struct Case {
    const char* banner;
    const char* version;
  };
  // The version is the word after "Release", put in brackets behind the product name, from which
  // "Edition" is dropped; what follows the number, such as "- 64bit", goes too. Without "Release"
  // the banner stays whole, and with nothing after it the brackets are left out, so " Oracle
  // Release " gives "Oracle".
  const Case cases[] = {
      {"Oracle Database 19c Enterprise Edition Release 19.0.0.0.0 - Production",
       "Oracle Database 19c Enterprise (19.0.0.0.0)"},
      {"Oracle Database 23ai Free", "Oracle Database 23ai Free"},
      {"Oracle Database 11g Release 11.2.0.4.0 - 64bit", "Oracle Database 11g (11.2.0.4.0)"},
      {" Oracle Release ", "Oracle"},
  };
  for (const Case& c : cases) EXPECT_EQ(server_version_from_banner(c.banner), c.version) << c.banner;

  OraclePeer peer(serving(json::array({{{"sql", "SELECT banner FROM v$version WHERE ROWNUM <= 1"},
                                        {"columns", json::array({text_column("BANNER")})},
                                        {"rows", json::array({json::array({cases[0].banner})})}}})));
  auto driver = connect(peer);
  EXPECT_EQ(driver->server_version(), cases[0].version);
  EXPECT_EQ(driver->driver_variant(), "thin");
  EXPECT_FALSE(driver->supports_session_pinning());

  json steps = tidewire::testing::accepted();
  steps.push_back({{"op", "session"}});
  // This peer accepts the logon but closes the connection at the banner query. The driver must
  // still come up, with no version instead of an error.
  steps.push_back({{"op", "serve"}, {"close_on", "V$"}});
  OraclePeer closing(PeerOptions{steps});
  auto dropped = connect(closing);
  EXPECT_EQ(dropped->server_version(), std::nullopt);
}

TEST(OracleThinDriverTest, ValuesBecomeCells) {
  const json columns = json::array({
      number_column("N42"),
      number_column("NEG"),
      number_column("FRACTION"),
      number_column("BIG"),
      {{"name", "R"}, {"type", 23}, {"size", 2}},
      {{"name", "D5"}, {"type", 12}, {"size", 7}},
      {{"name", "MIDNIGHT"}, {"type", 12}, {"size", 7}},
      {{"name", "TZ_EAST"}, {"type", 181}, {"size", 13}},
      {{"name", "TZ_WEST"}, {"type", 181}, {"size", 13}},
      {{"name", "TZ_HALF"}, {"type", 181}, {"size", 13}},
      {{"name", "TZ_UTC"}, {"type", 181}, {"size", 13}},
      {{"name", "DOC"}, {"type", 112}, {"size", 4000}, {"csfrm", 1}},
      {{"name", "RID"}, {"type", 11}, {"size", 10}},
      {{"name", "BD"}, {"type", 101}, {"size", 8}},
  });
  // Values match the 14 columns by position, so an entry added to one list needs its partner in
  // the other. Zoned entries give the time in UTC and the offset as hours and minutes.
  const json row = json::array({
      "42",
      "-7",
      "1.5",
      "12345678901234567890",
      {{"hex", "00ab"}},
      "0005-01-02 03:04:05",
      "2024-03-05 00:00:00",
      {{"at", "2024-03-05 14:07:09"}, {"nanos", 250000000}, {"tz", {5, 30}}},
      {{"at", "2024-03-05 14:07:09"}, {"nanos", 0}, {"tz", {-3, -30}}},
      {{"at", "2024-03-05 14:07:09"}, {"nanos", 0}, {"tz", {0, -30}}},
      {{"at", "2024-03-05 14:07:09"}, {"nanos", 0}, {"tz", {0, 0}}},
      {{"locator", "0102030405060708"}, {"size", 12}, {"chunk", 8132}},
      json::array({73, 4, 123, 9}),
      2.5,
  });
  OraclePeer peer(serving(json::array({{{"sql", "select values"}, {"columns", columns}, {"rows", {row}}}})));
  auto driver = connect(peer);
  auto result = driver->execute_with_max_rows("select values", 10);
  ASSERT_TRUE(result) << result.error().message();
  const auto& rows = std::get<core::QueryResult>(result->value);
  std::vector<std::string> types;
  for (const auto& c : rows.columns) types.push_back(c.data_type);
  EXPECT_THAT(types,
              ::testing::ElementsAre("NUMBER", "NUMBER", "NUMBER", "NUMBER", "RAW", "DATE", "DATE", "TIMESTAMPTZ",
                                     "TIMESTAMPTZ", "TIMESTAMPTZ", "TIMESTAMPTZ", "CLOB", "ROWID", "BINARYDOUBLE"));
  ASSERT_EQ(rows.rows.size(), 1U);
  // A number becomes an integer cell only if it is whole and fits in 64 signed bits;
  // 12345678901234567890 exceeds 9223372036854775807 and stays text, so no digit is lost. UTC
  // times are shifted by their offset: 14:07:09 at +05:30 reads 19:37:09, at -03:30 it reads
  // 10:37:09. For an offset of 0 hours and -30 minutes the sign has to come from the minutes, and
  // a zero offset prints no suffix. A LOB shows a placeholder, not its content.
  EXPECT_THAT(
      rows.rows[0],
      ::testing::ElementsAre(
          CellValue::integer(42), CellValue::integer(-7), CellValue::text("1.5"),
          CellValue::text("12345678901234567890"), CellValue::text("00ab"), CellValue::text("0005-01-02T03:04:05"),
          CellValue::text("2024-03-05T00:00:00"), CellValue::text("2024-03-05T19:37:09.250000+05:30"),
          CellValue::text("2024-03-05T10:37:09.000000-03:30"), CellValue::text("2024-03-05T13:37:09.000000-00:30"),
          CellValue::text("2024-03-05T14:07:09.000000"), CellValue::text("<LOB>"),
          CellValue::text("RowId(RowId { rba: 73, partition_id: 4, block_num: 123, slot_num: 9 })"),
          CellValue::floating(2.5)));
}

TEST(OracleThinDriverTest, CellsOfValuesThePeerDoesNotSend) {
  tidewire::OracleNumber number;
  number.value = "-42";
  // These go straight to value_to_cell without a peer. Empty bytes become empty text and stay
  // distinct from null.
  const std::pair<tidewire::Value, CellValue> cells[] = {
      {tidewire::Value::null(), CellValue::null()},
      {tidewire::Value::number(number), CellValue::integer(-42)},
      {tidewire::Value::bytes({}), CellValue::text("")},
      {tidewire::Value::boolean(true), CellValue::boolean(true)},
      {tidewire::Value::json(tidewire::JsonDocument(nlohmann::ordered_json::parse(R"({"a":[1,"x"]})"))),
       CellValue::json(*core::json::parse(R"({"a":[1,"x"]})"))},
  };
  for (const auto& [value, cell] : cells) EXPECT_EQ(value_to_cell(value), cell) << value;

  // The UTC fields of a zoned timestamp cross midnight and the year end at their offset.
  const std::pair<tidewire::OracleTimestamp, std::string> zoned[] = {
      {{2023, 12, 31, 22, 30, 0, 0, 5, 30}, "2024-01-01T04:00:00.000000+05:30"},
      {{2024, 3, 1, 1, 0, 0, 7, -3, -30}, "2024-02-29T21:30:00.000007-03:30"},
  };
  // Adding the offset may carry into day, month and year: 22:30 plus 5:30 is 04:00 on 1 January
  // 2024. In the other direction 01:00 on 1 March minus 3:30 is 21:30 on 29 February, as 2024 is a
  // leap year. The seventh field counts microseconds: 7 prints as .000007.
  for (const auto& [stamp, text] : zoned)
    EXPECT_EQ(value_to_cell(tidewire::Value::timestamp(stamp)), CellValue::text(text));

  // A short row is padded with nulls; extra values are dropped.
  std::vector<tidewire::ColumnInfo> columns(2);
  // Only the number of columns matters to the width of the result; the two column entries are left
  // at their defaults.
  tidewire::Row short_row;
  short_row.values = {tidewire::Value::string("a")};
  tidewire::Row long_row;
  long_row.values = {tidewire::Value::string("a"), tidewire::Value::string("b"), tidewire::Value::string("c")};
  EXPECT_THAT(rows_from({short_row, long_row}, columns),
              ::testing::ElementsAre(core::Row{CellValue::text("a"), CellValue::null()},
                                     core::Row{CellValue::text("a"), CellValue::text("b")}));

  // Text is trimmed before it is read, and fractions are cut toward zero: -3.9 gives -3, where
  // rounding down would give -4. Values beyond 64 bits stop at the nearest limit instead of
  // overflowing. Null and text that is no number give no value.
  const std::pair<tidewire::Value, std::optional<std::int64_t>> numbers[] = {
      {tidewire::Value::string(" 10 "), 10},
      {tidewire::Value::string("3.9"), 3},
      {tidewire::Value::string("-3.9"), -3},
      {tidewire::Value::string("1e30"), std::numeric_limits<std::int64_t>::max()},
      {tidewire::Value::string("word"), std::nullopt},
      {tidewire::Value::null(), std::nullopt},
      {tidewire::Value::floating(-1e30), std::numeric_limits<std::int64_t>::min()},
  };
  for (const auto& [value, expected] : numbers) EXPECT_EQ(num_at_cell(value), expected) << value;
}

TEST(OracleThinDriverTest, StatementsRunOneAtATimeInArrivalOrder) {
  // The delayed answer keeps the driver busy while the ten other threads line up behind it.
  json answers = json::array({{{"sql", "select slow"},
                               {"columns", json::array({number_column("X")})},
                               {"rows", json::array()},
                               {"delay", 5}}});
  for (int i = 0; i < 10; ++i) {
    answers.push_back({{"sql", fmt::format("select {}", i)},
                       {"columns", json::array({number_column("X")})},
                       {"rows", json::array()}});
  }
  OraclePeer peer(serving(answers));
  auto driver = connect(peer);
  std::thread slow([&] { EXPECT_TRUE(driver->execute_with_max_rows("select slow", 1)); });
  // Waiting until the server has seen the slow statement proves that it holds the driver before
  // the first competitor starts.
  EXPECT_EQ(next_sql(peer), "select slow");
  std::vector<std::thread> threads;
  // The zero from the initializer means "not yet known" and is the value that the wait below
  // compares with.
  std::array<std::atomic<pid_t>, 10> tids{};  // outlive the threads that notify them
  for (int i = 0; i < 10; ++i) {
    // `i` is captured by value because the loop moves on while the thread is still running; the
    // other names refer to locals that outlive the joins.
    threads.emplace_back([&, i] {
      // The id is published before the driver call, since the main thread needs it to observe this
      // thread while it is blocked there.
      tids[i] = zevrindb::testing::current_thread_id();
      tids[i].notify_one();
      EXPECT_TRUE(driver->execute_with_max_rows(fmt::format("select {}", i), 1));
    });
    // Each thread waits on the busy driver before the next one starts.
    tids[i].wait(0);
    // Arrival order is defined only if each thread is already queued when the next one starts. The
    // check is EXPECT, not ASSERT: an early return would destroy threads that are still joinable,
    // which ends the whole program.
    EXPECT_TRUE(zevrindb::testing::wait_until_parked(tids[i])) << "statement " << i << " never waited for its turn";
  }
  slow.join();
  for (auto& t : threads) t.join();
  // The peer's record must show 0 to 9 in the order in which the threads queued; a lock without a
  // fair queue could let a later one overtake.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(next_sql(peer), fmt::format("select {}", i));
}

}  // namespace
}  // namespace zevrindb::driver_oracle
