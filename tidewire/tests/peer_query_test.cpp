// Queries, DML and LOGOFF against the scripted Oracle peer, which decodes
// every request on its own and answers from its script.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <thread>

#include "connection/inner.hpp"
#include "tidewire/dbobject.hpp"
#include "peer_fixture.hpp"
#include "tidewire/connection.hpp"
#include "zevrindb/testing/thread_parked.hpp"

namespace tidewire {
namespace {

using testing::json;
using testing::logged_on;
using testing::OraclePeer;
using testing::PeerOptions;
using testing::serving;

// Column descriptions for the peer's script. Type 2 is NUMBER and type 1 is VARCHAR2; tests that
// need other types write the object out themselves.
json number_column(const std::string& name) { return {{"name", name}, {"type", 2}, {"size", 22}, {"precision", 10}}; }
json text_column(const std::string& name, int size = 40) {
  return {{"name", name}, {"type", 1}, {"size", size}, {"csfrm", 1}};
}

// Rows "1".."n" in a NUMBER column and "row i" in a VARCHAR2 column.
json numbered_rows(int n) {
  // Starting from json::array() keeps the result an empty list for n = 0, where a default json
  // would be null.
  json rows = json::array();
  for (int i = 1; i <= n; ++i) rows.push_back({std::to_string(i), "row " + std::to_string(i)});
  return rows;
}

// A value that is no string turns into its kind in angle brackets, so a wrong type shows up as a
// readable mismatch instead of a null dereference.
std::string text(const Value& v) {
  const auto* s = v.get_if<std::string>();
  return s != nullptr ? *s : fmt::format("<{}>", value_kind_name(v.kind()));
}

// The first round parses and describes, the later ones use the cursor that the first left in the
// cache. The columns are checked in every round because a re-execution brings no new description,
// so they have to come from the cache.
TEST(TidewireQueryTest, RunsAQueryAndCachesItsCursor) {
  json answers = json::array({{{"sql", "SELECT id, name FROM t"},
                               {"columns", {number_column("ID"), text_column("NAME")}},
                               {"rows", numbered_rows(3)}}});
  OraclePeer peer(serving(answers));
  Connection conn = logged_on(peer);
  for (int round = 0; round < 3; ++round) {
    auto result = conn.query("SELECT id, name FROM t");
    ASSERT_TRUE(result) << result.error();
    ASSERT_EQ(result->columns.size(), 2u);
    EXPECT_EQ(result->columns[0].name, "ID");
    EXPECT_EQ(result->columns[1].oracle_type, OracleType::Varchar);
    ASSERT_EQ(result->rows.size(), 3u);
    EXPECT_EQ(text(result->rows[2].values[0]), "3");
    EXPECT_EQ(text(result->rows[2].values[1]), "row 3");
    EXPECT_FALSE(result->has_more_rows);
    EXPECT_NE(result->cursor_id, 0);
    const json call = peer.event("call");
    EXPECT_EQ(call["seq_ok"], true);
    if (round == 0) {
      EXPECT_EQ(call["function"], 94);
      EXPECT_EQ(call["options"], 0x8061);
      // The client asks for 100 rows along with the execute. The three rows and the end of data
      // fit in that answer, so one call per round is enough.
      EXPECT_EQ(call["rows_field"], 100);
    } else {
      // The cached cursor is run again: no parse, no describe, same columns.
      EXPECT_EQ(call["function"], 78);
      EXPECT_EQ(call["rows_field"], 100);
      EXPECT_EQ(call["fetch_flag"], 0x20);
    }
  }
}

// How an answer is cut into packets must not change the result. Each case carries its own rows,
// and the loop at the end compares every value with what the script holds.
TEST(TidewireQueryTest, SplitAnswersGiveTheSameResult) {
  // The same answer in one packet, in three, a byte at a time, with empty
  // continuations, and in one packet above 64 KiB.
  json big_rows = json::array();
  // 700 rows of 120 characters make 84000 bytes of text alone, which is above 65536. The packet
  // size of 200000 then keeps the answer in one packet.
  for (int i = 0; i < 700; ++i) big_rows.push_back({std::to_string(i), std::string(120, 'x')});
  struct Case {
    const char* sql;
    json packets;
    json rows;
  };
  const Case cases[] = {
      {"Q one", json::object(), numbered_rows(20)},  {"Q three", {{"cuts", {40, 150}}}, numbered_rows(20)},
      {"Q bytes", {{"size", 1}}, numbered_rows(20)}, {"Q blank", {{"size", 64}, {"blank", 3}}, numbered_rows(20)},
      {"Q big", {{"size", 200000}}, big_rows},
  };
  json answers = json::array();
  for (const Case& c : cases) {
    answers.push_back({{"sql", c.sql},
                       {"kind", "query"},
                       {"columns", {number_column("ID"), text_column("NAME", 200)}},
                       {"rows", c.rows},
                       {"packets", c.packets}});
  }
  OraclePeer peer(serving(answers));
  Connection conn = logged_on(peer);
  for (const Case& c : cases) {
    auto result = conn.query(c.sql);
    ASSERT_TRUE(result) << c.sql << ": " << result.error();
    ASSERT_EQ(result->rows.size(), c.rows.size()) << c.sql;
    for (std::size_t i = 0; i < c.rows.size(); ++i) {
      EXPECT_EQ(text(result->rows[i].values[0]), c.rows[i][0].get<std::string>()) << c.sql << " row " << i;
      EXPECT_EQ(text(result->rows[i].values[1]), c.rows[i][1].get<std::string>()) << c.sql << " row " << i;
    }
  }
}

// Each case damages the answer in one way. The exact message shows which limit or check ended the
// reading, and the connection has to be closed afterwards whatever the cause was.
TEST(TidewireQueryTest, BrokenAnswersFailAndCloseTheConnection) {
  struct Case {
    const char* sql;
    json controls;
    std::string message;
  };
  // The flood of 5000 is above the limit of 4096 packets, and the huge header announces far more
  // than the 8 MiB (8388608 bytes) allowed for one packet. Opcode 6 is the one left out of the
  // list in MessagesAroundTheRowsAreSkipped, where its neighbours are skipped without an error.
  const Case cases[] = {
      {"Q empty", {{"empty", true}}, "protocol error: Empty query response"},
      {"Q truncated",
       {{"truncated", true}, {"packets", {{"size", 30}}}},
       "protocol error: Truncated continuation packet in query response"},
      {"Q flood", {{"flood", 5000}}, "protocol error: query response exceeded 4096 packets; peer may be misbehaving"},
      {"Q huge",
       {{"huge_header", true}},
       "protocol error: packet length 4294967040 exceeds the limit of 8388608 bytes"},
      {"Q stop", {{"extras", {"type:5"}}}, "protocol error: unexpected message type 5 in query response"},
      {"Q opcode", {{"extras", {"piggyback:6"}}}, "protocol error: unknown server-side piggyback opcode 6"},
  };
  json answers = json::array();
  for (const Case& c : cases) {
    // The controls come first and the common fields are added to the copy, so all the cases
    // describe the same valid query apart from the damage.
    json a = c.controls;
    a["sql"] = c.sql;
    a["kind"] = "query";
    a["columns"] = {number_column("ID"), text_column("NAME")};
    a["rows"] = numbered_rows(5);
    answers.push_back(a);
  }
  OraclePeer peer(serving(answers));
  for (const Case& c : cases) {
    Connection conn = logged_on(peer);
    auto result = conn.query(c.sql);
    ASSERT_FALSE(result) << c.sql;
    EXPECT_EQ(result.error().message(), c.message) << c.sql;
    // What is left of the answer on the stream is unknown: the session is over.
    EXPECT_TRUE(conn.is_closed()) << c.sql;
    // A statement that would succeed on a fresh connection must fail here with ConnectionClosed,
    // not with a leftover of the broken answer.
    auto again = conn.query("SELECT 1 FROM DUAL");
    ASSERT_FALSE(again);
    EXPECT_TRUE(again.error().is<errors::ConnectionClosed>()) << again.error();
  }
}

// A query with a LOB column takes two calls: one that executes and describes, and one that defines
// the columns on the same cursor. A second thread tries to get its query in between. The order of
// the calls at the peer shows whether the lock was held across both.
TEST(TidewireQueryTest, LobColumnsAreDefinedUnderOneHoldingOfTheLock) {
  json answers =
      json::array({{{"sql", "SELECT id, doc FROM docs"},
                    {"columns", {number_column("ID"), {{"name", "DOC"}, {"type", 112}, {"size", 4000}, {"csfrm", 1}}}},
                    {"rows", json::array({json::array({"1", {{"locator", "aabbcc"}, {"size", 10}, {"chunk", 8132}}}),
                                          json::array({"2", nullptr})})},
                    {"delay", 2}},
                   {{"sql", "SELECT n, v FROM plain"},
                    {"columns", {number_column("N"), text_column("V")}},
                    {"rows", numbered_rows(2)}}});
  OraclePeer peer(serving(answers));
  Connection conn = logged_on(peer);
  // Starts out as a failure, so the check after the join fails unless the other thread has stored
  // a real result.
  Result<QueryResult> other = fail(errors::Internal{"not run"});
  // Taken before the thread starts, because inside the lambda the same call would name the racer
  // itself.
  const pid_t first_caller = zevrindb::testing::current_thread_id();
  // The two-second delay in the script keeps the first query waiting for its answer, which gives
  // the racer time to see that thread blocked and start its own query.
  std::thread racer([&] {
    // Starts while the first query waits for its first answer.
    EXPECT_TRUE(zevrindb::testing::wait_until_blocked_on_io(first_caller));
    other = conn.query("SELECT n, v FROM plain");
  });
  auto result = conn.query("SELECT id, doc FROM docs");
  // Joined before the first ASSERT. An early return with a joinable std::thread would end the
  // program through std::terminate, and other may not be read while the racer can still write it.
  racer.join();
  ASSERT_TRUE(result) << result.error();
  ASSERT_TRUE(other) << other.error();

  const json first = peer.event("call");
  EXPECT_EQ(first["sql"], "SELECT id, doc FROM docs");
  EXPECT_EQ(first["options"], 0x8061);
  const json second = peer.event("call");
  EXPECT_EQ(second["sql"], "SELECT id, doc FROM docs");
  EXPECT_EQ(second["function"], 94);
  // This call runs on the cursor opened by the first one, so it has neither the parse bit 0x01 nor
  // the rest of 0x8061 apart from 0x8000. The describe list must cover both columns, the plain
  // NUMBER too.
  EXPECT_EQ(second["options"], 0x8010);
  EXPECT_EQ(second["cursor"], first["open_cursors"].back());
  ASSERT_EQ(second["defines"].size(), 2u);
  EXPECT_EQ(second["defines"][0]["type"], 2);
  EXPECT_EQ(second["defines"][0]["size"], 22);
  EXPECT_EQ(second["defines"][1]["type"], 112);
  EXPECT_EQ(second["defines"][1]["continuation"], 0x2000000);
  EXPECT_EQ(second["defines"][1]["charset"], 873);
  // With the lock released between the two calls, this statement could have turned up as the
  // second call.
  const json third = peer.event("call");
  EXPECT_EQ(third["sql"], "SELECT n, v FROM plain");
  EXPECT_EQ(third["options"], 0x8061);

  ASSERT_EQ(result->rows.size(), 2u);
  // std::get_if returns null for a null pointer as well as for another alternative, so one check
  // covers a value that is no LOB and a LOB of another form.
  const auto* lob = std::get_if<LobLocator>(result->rows[0].values[1].get_if<LobValue>());
  ASSERT_NE(lob, nullptr) << result->rows[0].values[1];
  EXPECT_EQ(*lob->locator, (Bytes{0xAA, 0xBB, 0xCC}));
  EXPECT_EQ(lob->size, 10u);
  EXPECT_EQ(lob->chunk_size, 8132u);
  EXPECT_EQ(lob->csfrm, 1);
  EXPECT_EQ(lob->oracle_type, OracleType::Clob);
  // A null in a LOB column is a LobValue holding lob::Null, not a plain null Value.
  EXPECT_TRUE(std::holds_alternative<lob::Null>(*result->rows[1].values[1].get_if<LobValue>()));
  EXPECT_EQ(other->rows.size(), 2u);
}

// Three limits against 250 rows: far above, below, and exactly the number there is. The client
// fetches in steps of 100 and has to tell a reached limit from the end of the data.
TEST(TidewireQueryTest, FetchesUntilTheLimitOrTheEndOfData) {
  json answers = json::array({{{"sql", "SELECT id, name FROM big"},
                               {"columns", {number_column("ID"), text_column("NAME")}},
                               {"rows", numbered_rows(250)},
                               {"compress", true}}});
  OraclePeer peer(serving(answers));
  Connection conn = logged_on(peer);

  auto all = conn.query("SELECT id, name FROM big", {}, 10000);
  ASSERT_TRUE(all) << all.error();
  EXPECT_EQ(all->rows.size(), 250u);
  EXPECT_FALSE(all->has_more_rows);
  EXPECT_EQ(text(all->rows[249].values[0]), "250");
  EXPECT_EQ(text(all->rows[249].values[1]), "row 250");
  std::vector<int> asked;
  std::vector<int> functions;
  for (int i = 0; i < 3; ++i) {
    const json call = peer.event("call");
    functions.push_back(call["function"]);
    asked.push_back(call["rows_field"]);
  }
  // The execute brings rows 1 to 100, the first fetch 101 to 200 and the second the last 50 with
  // the end of data.
  EXPECT_EQ(functions, (std::vector<int>{94, 5, 5}));
  EXPECT_EQ(asked, (std::vector<int>{100, 100, 100}));

  auto limited = conn.query("SELECT id, name FROM big", {}, 100);
  ASSERT_TRUE(limited) << limited.error();
  EXPECT_EQ(limited->rows.size(), 100u);
  EXPECT_TRUE(limited->has_more_rows);
  EXPECT_EQ(text(limited->rows[99].values[0]), "100");
  const json reexecute = peer.event("call");
  EXPECT_EQ(reexecute["function"], 78);
  // The limit of 100 is met by the re-execution alone. One more row is fetched just to learn
  // whether there is any; row 101 sets has_more_rows and is not returned.
  const json one_more = peer.event("call");
  EXPECT_EQ(one_more["function"], 5);
  EXPECT_EQ(one_more["rows_field"], 1);

  // All 250 rows are returned, and since nothing follows them has_more_rows has to be false
  // although the limit was reached.
  auto exact = conn.query("SELECT id, name FROM big", {}, 250);
  ASSERT_TRUE(exact) << exact.error();
  EXPECT_EQ(exact->rows.size(), 250u);
  EXPECT_FALSE(exact->has_more_rows);
}

// The same error comes in two ways, after a break exchange and inside a normal answer, and both
// must look alike to the caller. The blanks and the line break around the first message are
// trimmed. The failing text is run again at the end to show that the failure left no stale cursor
// behind.
TEST(TidewireQueryTest, ServerErrorsAfterABreakKeepTheSessionUsable) {
  json answers = json::array(
      {{{"sql", "SELECT * FROM missing"},
        {"kind", "query"},
        {"error", {{"code", 942}, {"message", "  ORA-00942: table or view does not exist\n"}, {"via", "break"}}}},
       {{"sql", "SELECT * FROM gone"},
        {"kind", "query"},
        {"error", {{"code", 942}, {"message", "ORA-00942: table or view does not exist"}}}}});
  OraclePeer peer(serving(answers));
  Connection conn = logged_on(peer);
  for (const char* sql : {"SELECT * FROM missing", "SELECT * FROM gone", "SELECT * FROM missing"}) {
    auto result = conn.query(sql);
    ASSERT_FALSE(result) << sql;
    const auto* oracle = result.error().get_if<errors::Oracle>();
    ASSERT_NE(oracle, nullptr) << result.error();
    EXPECT_EQ(oracle->code, 942u);
    EXPECT_EQ(result.error().message(), "ORA-00942: ORA-00942: table or view does not exist");
    EXPECT_FALSE(conn.is_closed());
    // A good query after each error proves that the stream is still in step.
    auto fine = conn.query("SELECT 1 FROM DUAL");
    ASSERT_TRUE(fine) << fine.error();
    EXPECT_EQ(text(fine->rows.at(0).values.at(0)), "1");
  }
  EXPECT_EQ(peer.event("reset")["from_client"], "0000000b0c000000010002");
}

// The socket is lost in two ways: in the middle of an answer cut into packets of 100 bytes, and on
// a statement that matches close_on. The loss may show up as Io or as ConnectionClosed, so both
// are accepted, but the connection must be closed in either case.
TEST(TidewireQueryTest, ATransportFailureClosesTheConnection) {
  json answers = json::array({{{"sql", "SELECT id, name FROM t"},
                               {"columns", {number_column("ID"), text_column("NAME")}},
                               {"rows", numbered_rows(50)},
                               {"packets", {{"size", 100}}},
                               {"close", "mid_response"}}});
  OraclePeer peer(serving(answers, {{"close_on", "V$"}}));
  for (const char* sql : {"SELECT id, name FROM t", "SELECT banner FROM v$version WHERE ROWNUM <= 1"}) {
    Connection conn = logged_on(peer);
    auto result = conn.query(sql);
    ASSERT_FALSE(result) << sql;
    EXPECT_TRUE(result.error().is<errors::Io>() || result.error().is<errors::ConnectionClosed>()) << result.error();
    EXPECT_TRUE(conn.is_closed());
    auto next = conn.query("SELECT 1 FROM DUAL");
    ASSERT_FALSE(next);
    EXPECT_TRUE(next.error().is<errors::ConnectionClosed>());
  }
}

// The cache holds two statements and the server allows three open cursors, which leaves room for
// the one being executed. With 12 different texts a client that closed evicted cursors too late
// would run into the limit.
TEST(TidewireQueryTest, CursorsAreClosedBeforeTheServerLimit) {
  OraclePeer peer(serving(
      json::array(
          {{{"sql", "SELECT .* FROM dual"}, {"match", "regex"}, {"columns", {number_column("N")}}, {"rows", {{"7"}}}}}),
      {{"open_cursor_limit", 3}}));
  Connection conn = logged_on(peer, 2);
  // In the second round each text has been pushed out by the eleven others, so it is parsed again
  // and needs a new cursor.
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 12; ++i) {
      const std::string sql = "SELECT " + std::to_string(i) + " FROM dual";
      auto result = conn.query(sql);
      ASSERT_TRUE(result) << sql << ": " << result.error();
    }
  }
  // The last text is still cached: running it again re-executes its cursor.
  ASSERT_TRUE(conn.query("SELECT 11 FROM dual"));
  json call;
  // Skips the calls of both rounds. There "SELECT 11" was parsed anew, so only the last run,
  // straight after the same text, has function 78.
  do {
    call = peer.event("call");
  } while (call["sql"] != "SELECT 11 FROM dual" || call["function"] != 78);
  EXPECT_LE(call["open_cursors"].size(), 3u);
  auto& inner = ConnectionAccess::state(conn).inner;
  EXPECT_LE(inner.statement_cache.size(), 2u);
}

// The sequence number is one byte and goes from 255 to 1, leaving out 0. The logon takes 1 and 2,
// so query i has number i + 3: i = 252 gives 255, and i = 253 is the first after the wrap.
TEST(TidewireQueryTest, SequenceNumbersRunPast255) {
  OraclePeer peer(serving(json::array()));
  Connection conn = logged_on(peer);
  for (int i = 0; i < 300; ++i) {
    auto result = conn.query("SELECT 1 FROM DUAL");
    ASSERT_TRUE(result) << i << ": " << result.error();
  }
  int checked = 0;
  for (int i = 0; i < 300; ++i) {
    const json call = peer.event("call");
    EXPECT_EQ(call["seq_ok"], true) << i;
    if (i == 252) {
      EXPECT_EQ(call["seq"], 255);
    }
    if (i == 253) {
      EXPECT_EQ(call["seq"], 1);
    }
    ++checked;
  }
  EXPECT_EQ(checked, 300);
}

// One row with a column for each case of the decoder. Position i in columns, in row and in v
// belong together, so an entry added in the middle shifts the checks that follow.
TEST(TidewireQueryTest, ColumnValuesAreDecoded) {
  // The fields in extra are laid over the defaults, so a column can override the size or set
  // csfrm, the character set form that marks national columns with 2.
  auto col = [](const char* name, int type, json extra = json::object()) {
    json c = {{"name", name}, {"type", type}, {"size", 30}};
    c.update(extra);
    return c;
  };
  const json columns = {
      col("V", 1, {{"csfrm", 1}}),
      col("BAD", 1),
      col("C", 96),
      col("N", 2),
      col("NEG", 2),
      col("D", 12),
      col("TS7", 180),
      col("TS11", 180),
      col("TSTZ", 181),
      col("R", 23),
      col("BF", 100),
      col("BD", 101),
      col("BT", 252),
      col("BFALSE", 252),
      col("RID", 11),
      col("DS", 183),
      col("YM", 182),
      col("UR", 208),
      col("NUL", 1),
      col("ARR", 109),
      col("OBJ", 109),
      col("RC", 102),
      col("NV", 1, {{"csfrm", 2}}),
      col("NC", 96, {{"csfrm", 2}}),
  };
  const json row = {
      "h\u00e9llo",
      {{"raw", "0361ff62"}},
      "x ",
      "1",
      "-123.45",
      "2024-03-05 14:07:09",
      {{"at", "2024-03-05 14:07:09"}},
      {{"at", "2024-03-05 14:07:09"}, {"nanos", 123456000}},
      {{"at", "2024-03-05 14:07:09"}, {"nanos", 0}, {"tz", {2, 30}}},
      {{"hex", "0102ff"}},
      1.5,
      -2.25,
      true,
      false,
      {73000, 7, 1234, 5},
      {2, 3, 4, 5, 100},
      {-1, -6},
      {{"hex", "0a0b"}},
      nullptr,
      {{"image", "88010e010103020141ff"}},
      {{"image", "00aabb"}},
      {{"cursor", 42}, {"columns", {col("X", 2)}}},
      "n\u00e4me \u6f22 \U0001F600",
      {{"raw", "05d800004100"}},
  };
  // The braces around row make a list with one row, since "rows" holds a list of rows.
  OraclePeer peer(serving(json::array({{{"sql", "SELECT * FROM everything"}, {"columns", columns}, {"rows", {row}}}})));
  Connection conn = logged_on(peer);
  auto result = conn.query("SELECT * FROM everything");
  ASSERT_TRUE(result) << result.error();
  ASSERT_EQ(result->rows.size(), 1u);
  const std::vector<Value>& v = result->rows[0].values;
  ASSERT_EQ(v.size(), columns.size());
  EXPECT_EQ(v[0], Value::string("h\u00e9llo"));
  // The raw bytes are a length of 3 and then 61 ff 62. The middle byte is not valid UTF-8 and is
  // replaced, while the text around it is kept.
  EXPECT_EQ(v[1], Value::string("a\uFFFDb"));
  // The trailing blank of a CHAR column is kept.
  EXPECT_EQ(v[2], Value::string("x "));
  EXPECT_EQ(v[3], Value::string("1"));
  EXPECT_EQ(v[4], Value::string("-123.45"));
  EXPECT_EQ(v[5], Value::date(OracleDate{2024, 3, 5, 14, 7, 9}));
  EXPECT_EQ(v[6], Value::timestamp(OracleTimestamp{2024, 3, 5, 14, 7, 9, 0, 0, 0}));
  // The script gives nanoseconds and the value holds microseconds, so 123456000 becomes 123456.
  EXPECT_EQ(v[7], Value::timestamp(OracleTimestamp{2024, 3, 5, 14, 7, 9, 123456, 0, 0}));
  // The last two fields are the hours and minutes of the time zone offset, taken from the script's
  // {2, 30}.
  EXPECT_EQ(v[8], Value::timestamp(OracleTimestamp{2024, 3, 5, 14, 7, 9, 0, 2, 30}));
  EXPECT_EQ(v[9], Value::bytes({0x01, 0x02, 0xFF}));
  EXPECT_EQ(v[10], Value::floating(1.5));
  EXPECT_EQ(v[11], Value::floating(-2.25));
  EXPECT_EQ(v[12], Value::boolean(true));
  EXPECT_EQ(v[13], Value::boolean(false));
  ASSERT_TRUE(v[14].get_if<RowId>()) << v[14];
  // The parts are written in base 64 with 6, 3, 6 and 3 characters. For example, 73000 = 17 * 4096
  // + 52 * 64 + 40, which gives R, 0 and o, padded in front to AAAR0o.
  EXPECT_EQ(v[14].get_if<RowId>()->to_string(), "AAAR0oAAHAAAATSAAF");
  // Day intervals get a sign and nine digits of fraction, so 100 nanoseconds read .000000100.
  EXPECT_EQ(v[15], Value::string("+2 03:04:05.000000100"));
  // Both parts are negative in the script, but the text has one sign in front and the months
  // padded to two digits.
  EXPECT_EQ(v[16], Value::string("-1-06"));
  EXPECT_EQ(v[17], Value::bytes({0x0A, 0x0B}));
  EXPECT_TRUE(v[18].is_null());
  const DbObject* array = v[19].as_collection();
  ASSERT_NE(array, nullptr) << v[19];
  ASSERT_EQ(array->elements.size(), 2u);
  EXPECT_EQ(array->elements[0], Value::string("A"));
  EXPECT_TRUE(array->elements[1].is_null());
  const DbObject* object = v[20].as_collection();
  ASSERT_NE(object, nullptr) << v[20];
  // An object image that cannot be taken apart is not an error: its bytes are kept under
  // "_raw_data" for the caller.
  EXPECT_EQ(object->type_name, "UNKNOWN");
  ASSERT_NE(object->get("_raw_data"), nullptr);
  EXPECT_EQ(*object->get("_raw_data"), Value::bytes({0x00, 0xAA, 0xBB}));
  const auto* cursor = v[21].get_if<RefCursor>();
  ASSERT_NE(cursor, nullptr) << v[21];
  EXPECT_EQ(cursor->cursor_id, 42);
  ASSERT_EQ(cursor->columns.size(), 1u);
  EXPECT_EQ(cursor->columns[0].name, "X");
  // National columns come in UTF-16: a pair for the emoji, a lone surrogate replaced.
  EXPECT_EQ(v[22], Value::string("n\u00e4me \u6f22 \U0001F600"));
  // The five raw bytes are d800, 0041 and a single 00. The lone surrogate and the odd byte at the
  // end are each replaced, with the A between them intact.
  EXPECT_EQ(v[23], Value::string("\uFFFDA\uFFFD"));
}

// Covers LOB, JSON, VECTOR and LONG columns, with a null among the LOBs and one among the LONGs to
// show that they come out differently.
TEST(TidewireQueryTest, DefinedColumnValuesAreDecoded) {
  auto col = [](const char* name, int type, int csfrm = 0) {
    return json{{"name", name}, {"type", type}, {"size", 4000}, {"csfrm", csfrm}};
  };
  const json columns = {col("BF", 114), col("BL", 113), col("J", 119),      col("VEC", 127),
                        col("L", 8, 1), col("LR", 24),  col("LNULL", 8, 1), col("BADJ", 119)};
  const json row = {
      {{"locator", "cc"}},
      nullptr,
      {{"locator", "01"}, {"size", 3}, {"chunk", 8}, {"image", "ff4a5a01001200033301 41"}},
      {{"locator", "02"}, {"size", 3}, {"chunk", 8}, {"image", "db00001202000000020000000000000000bf800000c0000000"}},
      "long text",
      {{"hex", "0a0b0c"}},
      nullptr,
      {{"locator", "03"}, {"size", 3}, {"chunk", 8}, {"image", "ff4a5b"}},
  };
  json answer = {{"sql", "SELECT * FROM lobs"}, {"columns", columns}, {"rows", {row}}};
  std::string image = answer["rows"][0][2]["image"];
  // The image is written with a blank in it, which has to go before the peer gets the text as hex
  // digits.
  image.erase(std::remove(image.begin(), image.end(), ' '), image.end());
  answer["rows"][0][2]["image"] = image;
  OraclePeer peer(serving(json::array({answer})));
  Connection conn = logged_on(peer);
  auto result = conn.query("SELECT * FROM lobs");
  ASSERT_TRUE(result) << result.error();
  const std::vector<Value>& v = result->rows.at(0).values;
  const auto* bfile = std::get_if<LobLocator>(v[0].get_if<LobValue>());
  ASSERT_NE(bfile, nullptr) << v[0];
  // The script gives this BFILE a locator but no size, and the client reports the missing size as
  // 0.
  EXPECT_EQ(bfile->size, 0u);
  EXPECT_EQ(bfile->oracle_type, OracleType::Bfile);
  EXPECT_TRUE(std::holds_alternative<lob::Null>(*v[1].get_if<LobValue>()));
  ASSERT_NE(v[2].get_if<JsonDocument>(), nullptr) << v[2];
  EXPECT_EQ(v[2].get_if<JsonDocument>()->get(), nlohmann::ordered_json("A"));
  ASSERT_NE(v[3].get_if<OracleVector>(), nullptr) << v[3];
  EXPECT_EQ(*v[3].get_if<OracleVector>(), OracleVector(DenseVector(std::vector<float>{1.0F, 2.0F})));
  EXPECT_EQ(v[4], Value::string("long text"));
  EXPECT_EQ(v[5], Value::bytes({0x0A, 0x0B, 0x0C}));
  // A null LONG is a plain null Value, unlike the null BLOB above, which is a LobValue holding
  // lob::Null.
  EXPECT_TRUE(v[6].is_null());
  // An image that does not decode becomes JSON null; the row goes on.
  ASSERT_NE(v[7].get_if<JsonDocument>(), nullptr) << v[7];
  EXPECT_TRUE(v[7].get_if<JsonDocument>()->get().is_null());
}

// The describe layout depends on the field version, yet the ColumnInfo read from it must be the
// same for all of them. Fields of a layout that are misread by a single byte would spoil the names
// and sizes of the columns after them.
TEST(TidewireQueryTest, DescribeLayoutsOfEveryFieldVersion) {
  const json columns = {
      {{"name", "ID"},
       {"type", 2},
       {"size", 22},
       {"precision", 10},
       {"scale", 2},
       {"domain_schema", "S"},
       {"domain_name", "D"},
       {"annotations", json::array({json::array({"K", "V"}), json::array({"L", ""})})}},
      {{"name", "NAME"}, {"type", 1}, {"size", 80}, {"buffer_size", 320}, {"csfrm", 1}},
      {{"name", "ODD"}, {"type", 99}, {"size", 5}},
  };
  // Even versions get the chunked describe prefix and odd ones the plain bytes, so each form is
  // run with four versions.
  for (int version : {7, 8, 16, 17, 19, 20, 23, 24}) {
    OraclePeer peer(serving(json::array({{{"sql", "SELECT * FROM t"},
                                          {"columns", columns},
                                          {"describe_prefix", version % 2 == 0 ? "chunked" : "bytes"},
                                          {"rows", {{"5", "five", "odd"}}}}}),
                            json::object(), {{"protocol", {{"field_version", version}}}}));
    Connection conn = logged_on(peer);
    // None of the versions is above the client's 24, so the agreed one is the server's.
    EXPECT_EQ(ConnectionAccess::state(conn).inner.capabilities.ttc_field_version, version);
    auto result = conn.query("SELECT * FROM t");
    ASSERT_TRUE(result) << version << ": " << result.error();
    ASSERT_EQ(result->columns.size(), 3u) << version;
    const ColumnInfo& id = result->columns[0];
    EXPECT_EQ(id.name, "ID");
    EXPECT_EQ(id.oracle_type, OracleType::Number);
    EXPECT_EQ(id.precision, 10);
    EXPECT_EQ(id.scale, 2);
    EXPECT_EQ(id.data_size, 22u);
    EXPECT_TRUE(id.nullable);
    const ColumnInfo& name = result->columns[1];
    EXPECT_EQ(name.data_size, 80u);
    EXPECT_EQ(name.buffer_size, 320u);
    EXPECT_EQ(name.csfrm, 1);
    // Type 99 is unknown to the client. Such a column is treated as Varchar, and its value is read
    // as text.
    EXPECT_EQ(result->columns[2].oracle_type, OracleType::Varchar);
    ASSERT_EQ(result->rows.size(), 1u) << version;
    EXPECT_EQ(result->rows[0].values[2], Value::string("odd"));
  }
}

// Server messages that carry nothing for the result must be read to their exact end and dropped,
// or the rows after them would be decoded from the wrong place.
TEST(TidewireQueryTest, MessagesAroundTheRowsAreSkipped) {
  json extras = {"warning", "return", "status", "row_header"};
  for (int opcode : {1, 2, 3, 4, 5, 7, 8, 9, 10}) extras.push_back("piggyback:" + std::to_string(opcode));
  // With compression a row can leave out values equal to those of the row before. The second row
  // repeats both columns, the third changes just A, the fourth just B, and the last ends in a null
  // that must not be filled from the previous row.
  json rows = json::array({{"1", "same"}, {"1", "same"}, {"2", "same"}, {"2", "other"}, {"3", nullptr}});
  OraclePeer peer(serving(json::array({{{"sql", "SELECT a, b FROM t"},
                                        {"columns", {number_column("A"), text_column("B")}},
                                        {"rows", rows},
                                        {"compress", true},
                                        {"extras", extras}}})));
  Connection conn = logged_on(peer);
  auto result = conn.query("SELECT a, b FROM t");
  ASSERT_TRUE(result) << result.error();
  ASSERT_EQ(result->rows.size(), 5u);
  const char* expected[5][2] = {{"1", "same"}, {"1", "same"}, {"2", "same"}, {"2", "other"}, {"3", nullptr}};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(result->rows[i].values[0], Value::string(expected[i][0])) << i;
    // nullptr stands for a null value and is tested first, because building a std::string from a
    // null pointer is undefined.
    EXPECT_EQ(result->rows[i].values[1], expected[i][1] ? Value::string(expected[i][1]) : Value::null()) << i;
  }
}

// The peer waits three seconds and the client gives up after half a second. A run time below three
// seconds shows that the timeout ended the call and not the late answer. The connection is closed
// because that answer could still arrive and be taken for the reply to a later call.
TEST(TidewireQueryTest, ASilentServerEndsTheCallInATimeOut) {
  OraclePeer peer(serving(json::array(
      {{{"sql", "SELECT n FROM slow"}, {"columns", {number_column("N")}}, {"rows", numbered_rows(1)}, {"delay", 3}}})));
  Config config = peer.config();
  config.read_timeout = std::chrono::milliseconds(500);
  auto conn = Connection::connect_with_config(config);
  ASSERT_TRUE(conn) << conn.error();
  const auto started = std::chrono::steady_clock::now();
  auto result = conn->query("SELECT n FROM slow");
  ASSERT_FALSE(result);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
  const auto* io = result.error().get_if<errors::Io>();
  ASSERT_NE(io, nullptr) << result.error();
  EXPECT_EQ(io->code, std::make_error_code(std::errc::timed_out));
  EXPECT_TRUE(conn->is_closed());
}

}  // namespace
}  // namespace tidewire
