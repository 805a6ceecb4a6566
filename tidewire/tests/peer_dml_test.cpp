// Statements without rows, commits, the break/reset exchange and LOGOFF
// against the scripted Oracle peer.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "connection/inner.hpp"
#include "peer_fixture.hpp"
#include "tidewire/connection.hpp"
#include "tidewire/dbobject.hpp"
#include "tidewire/types/oson.hpp"

namespace tidewire {
namespace {

using testing::json;
using testing::logged_on;
using testing::OraclePeer;
using testing::PeerOptions;
using testing::serving;

constexpr const char* kUpdate = "UPDATE t SET v = 1 WHERE k < 4";

// One connection runs four statements: an update left open, the same update with commit, a fresh
// delete with commit, and an update left open again. The effects lists the peer reports show which
// changes each commit took in.
TEST(TidewireDmlTest, CountsRowsAndCommitsOnlyWhenAsked) {
  json answers = json::array({{{"sql", kUpdate}, {"row_count", 3}, {"effect", "update t"}},
                              {{"sql", "DELETE FROM t WHERE k = 9"}, {"row_count", 1}, {"effect", "delete t"}}});
  OraclePeer peer(serving(answers));
  {
    // The inner block ends the connection's life before the rollback event is read. The destructor
    // has to run first, since dropping the connection is what causes the rollback.
    Connection conn = logged_on(peer);
    auto changed = conn.execute_dml_sql(kUpdate);
    ASSERT_TRUE(changed) << changed.error();
    EXPECT_EQ(*changed, 3u);
    json call = peer.event("call");
    EXPECT_EQ(call["options"], 0x8021);
    EXPECT_EQ(call["rows_field"], 1);
    EXPECT_EQ(call["exec_flags"], 0x8000);

    // The cached cursor is run again, with the commit flag of function 4.
    changed = conn.execute_dml_sql(kUpdate, {}, true);
    ASSERT_TRUE(changed) << changed.error();
    call = peer.event("call");
    EXPECT_EQ(call["function"], 4);
    EXPECT_EQ(call["commit"], 1);
    // Two entries, because the first update was still open when the second one's commit flag
    // covered both.
    EXPECT_EQ(peer.event("commit")["effects"], json({"update t", "update t"}));

    // A fresh statement commits with the commit bit.
    ASSERT_TRUE(conn.execute_dml_sql("DELETE FROM t WHERE k = 9", {}, true));
    call = peer.event("call");
    // 0x8121 is the 0x8021 of the uncommitted update plus 0x100, the commit bit.
    EXPECT_EQ(call["options"], 0x8121);
    EXPECT_EQ(peer.event("commit")["effects"], json({"delete t"}));

    // No commit is asked for, so this change is still open when conn goes out of scope. The single
    // entry in the rollback list also shows that the earlier commits left nothing behind.
    ASSERT_TRUE(conn.execute_dml_sql(kUpdate));
  }
  // Dropped without LOGOFF: the server rolls the open change back.
  EXPECT_EQ(peer.event("rollback")["effects"], json({"update t"}));
}

// Follows cursors that the cache does not keep. The id of a finished DDL cursor waits in the
// client until a later message can carry it: the next execute in the first half, close() in the
// second.
TEST(TidewireDmlTest, CloseClosesCursorsAndLogsOff) {
  json answers = json::array({{{"sql", "CREATE TABLE x (a NUMBER)"}, {"kind", "other"}},
                              {{"sql", kUpdate}, {"row_count", 3}, {"effect", "update t"}}});
  OraclePeer peer(serving(answers));
  Connection conn = logged_on(peer);
  ASSERT_TRUE(conn.execute_dml_sql("CREATE TABLE x (a NUMBER)"));
  const json ddl = peer.event("call");
  ASSERT_TRUE(conn.execute_dml_sql(kUpdate));
  // The DDL statement is not cached: its cursor goes out with the next call.
  json closed = peer.event("close_cursors");
  // The list was taken after the first statement, so it holds the DDL cursor alone and the ids
  // must match it exactly. An empty unknown list means the peer knew every id it was asked to
  // close.
  EXPECT_EQ(closed["ids"], ddl["open_cursors"]);
  EXPECT_EQ(closed["unknown"], json::array());
  EXPECT_EQ(closed["seq_ok"], true);
  // No execute follows this DDL, so no later statement can carry its cursor and close() has to
  // send the request ahead of LOGOFF.
  ASSERT_TRUE(conn.execute_dml_sql("CREATE TABLE x (a NUMBER)"));

  ASSERT_TRUE(conn.close());
  closed = peer.event("close_cursors");
  EXPECT_EQ(closed["ids"].size(), 1u);
  // LOGOFF commits what is open.
  EXPECT_EQ(peer.event("commit")["effects"], json({"update t"}));
  EXPECT_EQ(peer.event("logoff")["seq_ok"], true);
  EXPECT_EQ(peer.event("closed")["reason"], "client closed the connection");

  // Closing twice is allowed. The second close() succeeds, while a statement after it fails with
  // ConnectionClosed.
  EXPECT_TRUE(conn.close());
  EXPECT_TRUE(conn.is_closed());
  auto after = conn.execute_dml_sql(kUpdate);
  ASSERT_FALSE(after);
  EXPECT_TRUE(after.error().is<errors::ConnectionClosed>());
}

TEST(TidewireDmlTest, BindValuesAsTheServerReadsThem) {
  OraclePeer peer(serving(
      json::array({{{"sql", "INSERT INTO t VALUES (:a, :b, :c, :d, :e, :f, :g, :h, :i, :j, :k, :l)"}, {"row_count", 1}},
                   {{"sql", "INSERT INTO t VALUES (:big)"}, {"row_count", 1}}})));
  Connection conn = logged_on(peer);
  DbObject empty_collection("NUMS");
  // The index ties the placeholders, these values, the expected decoding and the type codes
  // together. A new kind of value has to go in at the same position in all four, and bind_count
  // changes with it.
  const std::vector<Value> values = {
      Value::string("abc"),
      Value::integer(42),
      Value::number(OracleNumber{"-1.5", false, false}),
      Value::floating(2.5),
      Value::date(OracleDate{2024, 3, 5, 14, 7, 9}),
      Value::timestamp(OracleTimestamp{2024, 3, 5, 14, 7, 9, 123456, 0, 0}),
      Value::bytes({0x01, 0x02}),
      Value::boolean(true),
      Value::null(),
      Value::json(JsonDocument(nlohmann::ordered_json("A"))),
      Value::vector(OracleVector(DenseVector(std::vector<float>{1.0F, 2.0F}))),
      Value::collection(empty_collection),
  };
  auto changed = conn.execute_dml_sql("INSERT INTO t VALUES (:a, :b, :c, :d, :e, :f, :g, :h, :i, :j, :k, :l)", values);
  ASSERT_TRUE(changed) << changed.error();
  const json call = peer.event("call");
  EXPECT_EQ(call["options"], 0x8029);
  EXPECT_EQ(call["bind_count"], 12);
  // This is what the peer decodes from the wire. The microseconds 123456 come back as nine digits,
  // .123456000, and the empty collection arrives as null.
  const json expected = json::parse(R"([
      "abc", {"number": "42"}, {"number": "-1.5"}, {"double": 2.5}, {"date": "2024-03-05 14:07:09"},
      {"date": "2024-03-05 14:07:09.123456000"}, {"hex": "0102"}, {"boolean": true, "hex": "01"}, null,
      {"image": "ff4a5a01001200033301" }, {"image": "db00001202000000020000000000000000bf800000c0000000"},
      {"collection": null}])");
  ASSERT_EQ(call["values"].size(), 1u);
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i == 9) {
      // The OSON image is the encoder's; the peer only shows its bytes.
      EXPECT_EQ(call["values"][0][i]["image"].get<std::string>().substr(0, 6), "ff4a5a") << values[i];
      continue;
    }
    EXPECT_EQ(call["values"][0][i], expected[i]) << values[i];
  }
  // A null has no type of its own here: index 8 goes out as type 1, like the string at index 0.
  // The integer and the decimal number share type 2.
  const std::vector<int> types = {1, 2, 2, 101, 12, 180, 23, 252, 1, 119, 127, 109};
  for (std::size_t i = 0; i < types.size(); ++i) EXPECT_EQ(call["binds"][i]["type"], types[i]) << i;

  // A value longer than the SDU goes out in several packets, each whole.
  const std::string big(100000, 'z');
  ASSERT_TRUE(conn.execute_dml_sql("INSERT INTO t VALUES (:big)", {Value::string(big)}));
  const json request = peer.event("request");
  // 12 packets of 8192 bytes hold 98304 bytes, too few for a value of 100000, so at least 13 are
  // needed.
  EXPECT_GE(request["packets"], 13);
  for (const json& length : request["lengths"]) EXPECT_LE(length.get<int>(), 8192);
  EXPECT_EQ(peer.event("call")["values"][0][0], big);
}

// A description made for one character would not fit the 19 of the second value. So a cached
// statement with binds goes out through function 94 with new descriptions, not through the
// function 4 that re-runs the unbound update in the first test.
TEST(TidewireDmlTest, BindsOfACachedStatementAreDescribedAgain) {
  OraclePeer peer(serving(json::array({{{"sql", "UPDATE t SET v = :v"}, {"row_count", 2}}})));
  Connection conn = logged_on(peer);
  ASSERT_TRUE(conn.execute_dml_sql("UPDATE t SET v = :v", {Value::string("a")}));
  ASSERT_TRUE(conn.execute_dml_sql("UPDATE t SET v = :v", {Value::string("a much longer value")}));
  const json first = peer.event("call");
  const json second = peer.event("call");
  EXPECT_EQ(first["options"], 0x8029);
  // The same cursor, not parsed again, with descriptions that fit the new value.
  EXPECT_EQ(second["function"], 94);
  // 0x8028 is 0x8029 without its lowest bit, which is what separates the run on an open cursor
  // from the first run that parses.
  EXPECT_EQ(second["options"], 0x8028);
  EXPECT_EQ(second["cursor"], first["open_cursors"].back());
  EXPECT_EQ(second["binds"][0]["size"], 19);
  EXPECT_EQ(second["values"][0][0], "a much longer value");
}

// The peer reports a failure through break markers and each case varies the exchange. If the reset
// completes, the stream is in step again, the ORA error is returned and the session goes on.
// Otherwise the connection has to end up closed.
TEST(TidewireDmlTest, BreaksDuringACall) {
  struct Case {
    const char* sql;
    json error;
    std::string message;
    // True if the connection must survive the error. It decides both the is_closed() check and
    // what the COMMIT afterwards has to return.
    bool usable;
  };
  const json base = {{"code", 1}, {"message", "ORA-00001: unique constraint (S.PK) violated"}, {"via", "break"}};
  // Works on a copy, so the extra keys of one case do not reach the next through base.
  auto with = [&](json extra) {
    json e = base;
    e.update(extra);
    return e;
  };
  // The client puts ORA-00001 in front of a server message that already starts with it, hence the
  // doubled prefix. Four BREAK markers are still accepted and five are fatal, so two of the cases
  // hold that limit from both sides.
  const Case cases[] = {
      {"INSERT INTO t VALUES (1)", base, "ORA-00001: ORA-00001: unique constraint (S.PK) violated", true},
      {"INSERT INTO t VALUES (2)", with({{"breaks", 4}}), "ORA-00001: ORA-00001: unique constraint (S.PK) violated",
       true},
      {"INSERT INTO t VALUES (3)", with({{"short_markers", 2}}),
       "ORA-00001: ORA-00001: unique constraint (S.PK) violated", true},
      {"INSERT INTO t VALUES (4)", with({{"breaks", 5}}),
       "protocol error: Server rejected operation (multiple BREAK markers)", false},
      {"INSERT INTO t VALUES (5)", with({{"close", "after_reset"}}),
       "server closed connection after break/reset handshake (DDL errors and some DML errors cause this on Oracle XE)",
       false},
      {"INSERT INTO t VALUES (6)", with({{"close", "before_reset"}}),
       "protocol error: Server closed connection during error handling: ", false},
  };
  json answers = json::array();
  for (const Case& c : cases) answers.push_back({{"sql", c.sql}, {"error", c.error}});
  OraclePeer peer(serving(answers));
  for (const Case& c : cases) {
    // One peer serves all the cases, but half of them end with a closed connection, so each gets
    // its own.
    Connection conn = logged_on(peer);
    auto result = conn.execute_dml_sql(c.sql);
    ASSERT_FALSE(result) << c.sql;
    // Compared as a prefix, because the last message goes on with a transport error whose text is
    // not fixed here.
    EXPECT_EQ(result.error().message().substr(0, c.message.size()), c.message) << c.sql;
    EXPECT_EQ(conn.is_closed(), !c.usable) << c.sql;
    auto next = conn.execute_dml_sql("COMMIT");
    if (c.usable) {
      EXPECT_TRUE(next) << c.sql << ": " << next.error();
    } else {
      ASSERT_FALSE(next);
      EXPECT_TRUE(next.error().is<errors::ConnectionClosed>()) << c.sql;
    }
  }
}

// The row count has to be found among other messages, and also when the answer is cut into packets
// of three bytes, where a field can run across a packet border.
TEST(TidewireDmlTest, AnswersWithMoreThanTheEndOfCallBlock) {
  json answers = json::array({{{"sql", "DELETE FROM t"},
                               {"row_count", 5},
                               {"end_marker", true},
                               {"extras", {"warning", "piggyback:5", "return", "status", "type:2"}}},
                              {{"sql", "DELETE FROM u"}, {"row_count", 7}, {"packets", {{"size", 3}}}},
                              {{"sql", "BEGIN p(:a); END;"}},
                              {{"sql", "BEGIN NULL; END;"}}});
  OraclePeer peer(serving(answers));
  Connection conn = logged_on(peer);
  auto five = conn.execute_dml_sql("DELETE FROM t");
  ASSERT_TRUE(five) << five.error();
  EXPECT_EQ(*five, 5u);
  auto seven = conn.execute_dml_sql("DELETE FROM u");
  ASSERT_TRUE(seven) << seven.error();
  EXPECT_EQ(*seven, 7u);
  ASSERT_TRUE(conn.execute_dml_sql("BEGIN p(:a); END;", {Value::string("x")}));
  ASSERT_TRUE(conn.execute_dml_sql("BEGIN NULL; END;"));
  // The two DELETE calls are read and dropped to get to the PL/SQL blocks.
  peer.event("call");
  peer.event("call");
  // Blocks go without the 0x8000 seen on plain SQL. With a bind, 0x0408 is added to 0x0021; the
  // 0x08 in it also separates bound from unbound DML, 0x8029 against 0x8021.
  EXPECT_EQ(peer.event("call")["options"], 0x0429);
  EXPECT_EQ(peer.event("call")["options"], 0x0021);
}

// Runs a query, an update and a DDL statement twice through execute(). The calls arrive in order,
// so calls[i] and calls[i + 3] are the same statement before and after the cache could help.
TEST(TidewireDmlTest, ExecuteRunsAnyStatement) {
  json answers = json::array(
      {{{"sql", "SELECT :x FROM dual"}, {"columns", {{{"name", ":X"}, {"type", 2}, {"size", 22}}}}, {"rows", {{"5"}}}},
       {{"sql", kUpdate}, {"row_count", 3}},
       {{"sql", "DROP TABLE x"}, {"kind", "other"}}});
  OraclePeer peer(serving(answers));
  Connection conn = logged_on(peer);
  for (int round = 0; round < 2; ++round) {
    auto rows = conn.execute("SELECT :x FROM dual", {Value::integer(5)});
    ASSERT_TRUE(rows) << rows.error();
    ASSERT_EQ(rows->rows.size(), 1u);
    EXPECT_EQ(rows->rows[0].values[0], Value::string("5"));
    ASSERT_EQ(rows->columns.size(), 1u);
    auto changed = conn.execute(kUpdate);
    ASSERT_TRUE(changed) << changed.error();
    EXPECT_EQ(changed->row_count, 3u);
    EXPECT_TRUE(changed->rows.empty());
    ASSERT_TRUE(conn.execute("DROP TABLE x"));
  }
  std::vector<json> calls;
  for (int i = 0; i < 6; ++i) calls.push_back(peer.event("call"));
  EXPECT_EQ(calls[0]["options"], 0x8069);
  EXPECT_EQ(calls[3]["options"], 0x8068);  // the cached query's cursor, described again with its value
  EXPECT_EQ(calls[4]["function"], 4);      // the cached UPDATE, re-executed
  // DDL is never cached: it is parsed every time.
  EXPECT_EQ(calls[2]["options"], 0x8021);
  EXPECT_EQ(calls[5]["options"], 0x8021);
  // Cursor 0 means that the DDL does not run on a cursor left over from the first round.
  EXPECT_EQ(calls[5]["cursor"], 0);
}

}  // namespace
}  // namespace tidewire
