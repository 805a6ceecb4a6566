// The query socket over real upgrades, on PostgreSQL and SQLite sessions:
// streamed frames, batch sizes, first and later message errors, refused
// statements, the session as it is at each statement, and size limits.

#include <string>
#include <vector>

#include "integration/route_test_base.hpp"
#include "routes/ws/query_socket.hpp"
#include "support/ws_client.hpp"

namespace zevrindb::server::testing {
namespace {

// 250 rows numbered 1..250 on either database.
constexpr std::string_view kRows250 =
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 250) SELECT i FROM n";

// Runs each test on both databases. A test opens a socket with open_socket(), sends a statement
// built by sql_message() through run(), and hands the frames it gets back to types(),
// batch_sizes() or error_of().
class WsQuerySocketTest : public RouteTest {
 protected:
  std::unique_ptr<WsClient> open_socket(std::string_view session = {}) {
    // The two branches have different types, so the result is a temporary string, a copy even when
    // it is the fixture's token. Binding it to a const reference keeps it alive to the end of the
    // function.
    const std::string& chosen = session.empty() ? token : std::string(session);
    auto socket = WsClient::open(env.port(), "/api/ws/query", {{"cookie", "zevrindb_session=" + chosen}});
    // Throws because a gtest ASSERT cannot be used in a function that returns a value. The
    // exception fails the test before a null socket is used.
    if (!socket) throw std::runtime_error("the query socket did not open");
    return socket;
  }
  static std::string sql_message(std::string_view sql, const Json& batch_size = Json()) {
    Json message{{"sql", sql}};
    // A null batch size means the field is left out. A literal JSON null therefore cannot be sent
    // through this helper, and tests that need one write the message by hand.
    if (!batch_size.is_null()) message["batch_size"] = batch_size;
    return message.dump();
  }
  // The row counts of the "batch" frames, checking that they are numbered 1, 2, ...
  static std::vector<std::size_t> batch_sizes(const std::vector<std::string>& frames) {
    std::vector<std::size_t> sizes;
    for (const auto& text : frames) {
      const Json frame = Json::parse(text);
      if (frame["type"] != "batch") continue;
      // The expected number is one more than the batches counted so far, so a skipped, repeated or
      // reordered frame fails here. Frames of other types do not advance the count.
      EXPECT_EQ(frame["batch"], sizes.size() + 1);
      sizes.push_back(frame["rows"].size());
    }
    return sizes;
  }
  static std::vector<std::string> types(const std::vector<std::string>& frames) {
    std::vector<std::string> out;
    for (const auto& text : frames) out.push_back(Json::parse(text)["type"]);
    return out;
  }
  static std::string error_of(const std::vector<std::string>& frames) {
    // Looks at the last frame and needs at least one, as back() on an empty list is undefined.
    // Callers that expect a lone error check the number of frames themselves.
    const Json last = Json::parse(frames.back());
    EXPECT_EQ(last["type"], "error") << frames.back();
    // A frame without a message gives an empty string, which then fails the caller's comparison.
    return last.value("message", "");
  }
};

TEST_P(WsQuerySocketTest, SelectOneStreamsColumnsOneBatchAndComplete) {
  auto socket = open_socket();
  const auto frames = socket->run(sql_message("SELECT 1 AS one"));
  ASSERT_EQ(types(frames), (std::vector<std::string>{"columns", "batch", "complete"}));
  const Json columns = Json::parse(frames[0]);
  EXPECT_EQ(keys_of(columns), (std::vector<std::string>{"type", "data"}));
  ASSERT_EQ(columns["data"].size(), 1u);
  EXPECT_EQ(columns["data"][0]["name"], "one");
  // Compared as text and not as parsed JSON, which pins the order of the fields and shows that a
  // row is an array of cells, not an object keyed by column.
  EXPECT_EQ(frames[1], R"({"type":"batch","rows":[[1]],"batch":1})");
  const Json complete = Json::parse(frames[2]);
  // The list of keys is compared whole. A result that was not cut has no row_cap field, unlike the
  // capped one further down.
  EXPECT_EQ(keys_of(complete), (std::vector<std::string>{"type", "total_rows", "truncated", "execution_time_ms"}));
  EXPECT_EQ(complete["truncated"], false);
  EXPECT_TRUE(complete["execution_time_ms"].is_number_unsigned());
}

TEST_P(WsQuerySocketTest, RowsComeInBatchesOfTheFirstMessagesSize) {
  // What 250 rows become at the default of 100 per batch. Zero, negative, fractional, quoted and
  // null sizes fall back to it just like an absent one.
  const std::vector<std::size_t> hundreds{100, 100, 50};
  struct Case {
    std::string batch_size;  // JSON text; empty: absent
    std::vector<std::size_t> expected;
  };
  const std::vector<Case> cases = {
      {"", hundreds},        {"0", hundreds},    {"-3", hundreds}, {"2.5", hundreds},
      {R"("10")", hundreds}, {"null", hundreds}, {"1000", {250}},  {"120", {120, 120, 10}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("batch_size " + c.batch_size);
    // The message is put together as text so that odd values reach the server exactly as listed.
    // The statement contains no quotes or backslashes, so it needs no escaping.
    std::string message = R"({"sql":")" + std::string(kRows250) + "\"";
    if (!c.batch_size.empty()) message += R"(,"batch_size":)" + c.batch_size;
    message += "}";
    // The first message fixes the batch size for the life of the socket, so each case needs a
    // socket of its own.
    auto socket = open_socket();
    const auto frames = socket->run(message);
    EXPECT_EQ(batch_sizes(frames), c.expected);
    EXPECT_EQ(Json::parse(frames.back())["type"], "complete");
  }

  // One row per frame, and a later message's batch size is not read.
  auto socket = open_socket();
  EXPECT_EQ(batch_sizes(socket->run(sql_message("SELECT 1 UNION ALL SELECT 2 UNION ALL SELECT 3", 1))),
            (std::vector<std::size_t>{1, 1, 1}));
  // Had the 500 been read, the 250 rows would have come in one frame. The size of 1 from the first
  // message still holds, which gives 250 frames.
  EXPECT_EQ(batch_sizes(socket->run(sql_message(kRows250, 500))).size(), 250u);
}

// 50,000 rows: the user's select limit (1000 by default) cuts them, written
// into the statement or, behind a comment that hides nothing, by reading one
// row more; the closing frame says so, as POST /api/query does.
TEST_P(WsQuerySocketTest, ACappedResultSaysSoInItsCompleteFrame) {
  const std::string rows50k =
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 50000) SELECT i FROM n";
  // The plain statement can have the limit written into it, while the two that open with a comment
  // take the other way of cutting. All three must look the same to the client.
  for (const std::string& sql : {rows50k, "-- fifty thousand\n" + rows50k, "/* limit */ " + rows50k}) {
    SCOPED_TRACE(sql.substr(0, 20));
    auto socket = open_socket();
    // The batch size equals the cap, so the result fits one frame. If the extra row read to detect
    // the cut were passed on, it would show up as a second batch.
    const auto frames = socket->run(sql_message(sql, 1000));
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(batch_sizes(frames), std::vector<std::size_t>{1000});
    const Json complete = Json::parse(frames.back());
    EXPECT_EQ(keys_of(complete),
              (std::vector<std::string>{"type", "total_rows", "truncated", "row_cap", "execution_time_ms"}));
    EXPECT_EQ(complete["truncated"], true);
    EXPECT_EQ(complete["row_cap"], 1000);
    // Reading stops at the cap, so the full number of rows is not known, and the field is null
    // rather than 1000.
    EXPECT_TRUE(complete["total_rows"].is_null());

    // The same statement sent over HTTP has to report the same cut, so that both ways of running
    // it agree.
    const Json posted = body_of(post("/api/query", Json{{"sql", sql}}.dump()))["data"];
    EXPECT_EQ(posted["rows"].size(), 1000u);
    EXPECT_EQ(posted["truncated"], complete["truncated"]);
    EXPECT_EQ(posted["row_cap"], complete["row_cap"]);
  }
}

// Cells of every kind, split over two batches, are the text POST /api/query
// gives for the same rows, byte for byte.
TEST_P(WsQuerySocketTest, BatchRowsAreTheTextOfThePostedRows) {
  // The two rows pair a full value with a null, empty or zero one. The PostgreSQL row adds NaN,
  // nested JSON and a numeric with more digits than a double can hold. Its doubled backslashes
  // leave the escapes to the E'' string; SQLite builds its newline, accented letter and control
  // character with char() instead.
  const std::string sql =
      GetParam() == Kind::Postgres
          ? "SELECT NULL::int AS n, true AS b, -42::int8 AS i, 1.5::float8 AS f, 'NaN'::float8 AS nan, "
            "E'q\"\\\\ \\n\u00e9 \\x01 \\u2028'::text AS t, '{\"k\":[1,2.50,\"x\"],\"e\":{}}'::jsonb AS j, "
            "'\\x00ff'::bytea AS y, 12345678901234567890.125::numeric AS d "
            "UNION ALL SELECT 7, false, 0, -0.25, 1e300, '', 'null', '', 0"
          : "SELECT NULL AS n, 1 = 1 AS b, -42 AS i, 1.5 AS f, 'q\"\\ ' || char(10) || char(233) || char(1) AS t, "
            "x'00ff' AS y UNION ALL SELECT 7, 1 = 0, 0, -0.25, '', x''";
  auto socket = open_socket();
  const auto frames = socket->run(sql_message(sql, 1));
  ASSERT_EQ(types(frames), (std::vector<std::string>{"columns", "batch", "batch", "complete"})) << frames.back();
  const ClientResponse posted = post("/api/query", Json{{"sql", sql}}.dump());
  ASSERT_EQ(posted.status, 200u) << posted.body;
  std::string joined;
  // The columns frame has index 0, so the index of a batch frame is also its batch number.
  for (const std::size_t at : {std::size_t{1}, std::size_t{2}}) {
    const std::string batch = "\"batch\":" + std::to_string(at) + "}";
    ASSERT_TRUE(frames[at].starts_with(R"({"type":"batch","rows":[)")) << frames[at];
    ASSERT_TRUE(frames[at].ends_with("]," + batch)) << frames[at];
    const std::size_t begin = std::string_view(R"({"type":"batch","rows":[)").size();
    // Cuts the rows out from between the fixed start and end of the frame; the 2 stands for the
    // "]," in front of the batch field. For {"type":"batch","rows":[[1]],"batch":1} that is 39 -
    // 24 - 10 - 2 = 3 characters, the row [1].
    joined += (at == 1 ? "" : ",") + frames[at].substr(begin, frames[at].size() - begin - batch.size() - 2);
  }
  // The raw text is searched because parsing both sides could hide a difference in how a number or
  // an escape is written.
  EXPECT_NE(posted.body.find("\"rows\":[" + joined + "]"), std::string::npos) << joined << "\n" << posted.body;
}

// A result without rows still describes its columns, and no empty batch frame is sent between them
// and the closing frame.
TEST_P(WsQuerySocketTest, EmptyResultSendsColumnsThenComplete) {
  auto socket = open_socket();
  const auto frames = socket->run(sql_message("SELECT id FROM " + table("customers") + " WHERE 1 = 0"));
  EXPECT_EQ(types(frames), (std::vector<std::string>{"columns", "complete"}));
}

// The first message is treated more strictly than later ones: anything wrong with it, a failing
// statement included, gets one error frame and then the close. The next test shows the same syntax
// error leaving the socket open when it comes later.
TEST_P(WsQuerySocketTest, FirstMessageErrorsAnswerOnceAndDropTheSocket) {
  enum class Send { Text, Binary, Ping };
  struct Case {
    std::string name;
    Send how;
    std::string message;
    std::string error;  // exact, or a prefix when it ends in "…"
  };
  const std::vector<Case> cases = {
      {"empty sql", Send::Text, R"({"sql":""})", "Missing sql field"},
      {"no sql", Send::Text, R"({"batch_size":5})", "Missing sql field"},
      {"sql a number", Send::Text, R"({"sql":5})", "Missing sql field"},
      {"an array", Send::Text, R"([{"sql":"SELECT 1"}])", "Missing sql field"},
      {"not JSON", Send::Text, "SELECT 1", "Invalid JSON: …"},
      {"binary", Send::Binary, R"({"sql":"SELECT 1"})", "Expected JSON message"},
      {"ping", Send::Ping, "", "Expected JSON message"},
      {"syntax error", Send::Text, sql_message("SELEC 1"), "…"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto socket = open_socket();
    if (c.how == Send::Text) socket->send_text(c.message);
    if (c.how == Send::Binary) socket->send_binary(c.message);
    if (c.how == Send::Ping) socket->ping();
    // Receives the read that ended the stream, which carries the close code checked below.
    WsRead end;
    const auto frames = socket->read_until_end(&end);
    ASSERT_EQ(frames.size(), 1u);
    const std::string message = error_of(frames);
    if (c.error.ends_with("…")) {
      // The "…" takes three bytes in UTF-8, so cutting three leaves the prefix: "Invalid JSON: …"
      // becomes "Invalid JSON: ". A bare "…" leaves an empty prefix that matches any text, and for
      // that case the next check, that there is a message at all, does the work.
      EXPECT_TRUE(message.starts_with(c.error.substr(0, c.error.size() - 3))) << message;
      EXPECT_FALSE(message.empty());
    } else {
      EXPECT_EQ(message, c.error);
    }
    // The error reply is followed by a close frame, not a bare end of the stream.
    EXPECT_EQ(end.close_code, std::optional<std::uint16_t>(1000));
  }
}

TEST_P(WsQuerySocketTest, LaterMessagesThatAreNoStatementGetNoAnswerAndFailuresKeepTheSocket) {
  auto socket = open_socket();
  // A successful first statement moves the socket past its first-message rules, so what follows is
  // judged as later messages.
  socket->run(sql_message("SELECT 1"));
  socket->send_text("not json");
  socket->send_text(R"({"sql":""})");
  socket->send_text(R"({"sql":7})");
  // The next frame is the syntax error's: the three messages before it got nothing.
  const auto failed = socket->run(sql_message("SELEC 1"));
  // One frame in all: a reply to any of the three ignored messages would have arrived ahead of
  // this error.
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_FALSE(error_of(failed).empty());
  EXPECT_EQ(types(socket->run(sql_message("SELECT 2"))), (std::vector<std::string>{"columns", "batch", "complete"}));

  for (const bool ping : {true, false}) {
    SCOPED_TRACE(ping ? "ping" : "binary");
    // Each kind gets its own socket, because a ping or a binary message ends the connection, here
    // without an error frame.
    auto other = open_socket();
    other->run(sql_message("SELECT 1"));
    if (ping)
      other->ping();
    else
      other->send_binary("{}");
    WsRead end;
    EXPECT_TRUE(other->read_until_end(&end).empty());
  }
}

// Every write waits for a confirmation the socket cannot give, so it comes
// back as an error and never runs; a statement that changes no data answers
// with "affected".
TEST_P(WsQuerySocketTest, WritesAreRefusedUnrunAndOtherStatementsGiveAffected) {
  const std::string count = "SELECT COUNT(*) FROM " + table("customers");
  // Two numbers are taken because each write shows in a different one: the INSERT would raise the
  // row count, while the UPDATE leaves it alone and would change how many rows are named
  // 'everyone'.
  const std::string before = db.scalar(count);
  const std::string everyone = db.scalar(count + " WHERE name = 'everyone'");
  auto socket = open_socket();
  for (const std::string& write :
       {"UPDATE " + table("customers") + " SET name = 'everyone'",
        "INSERT INTO " + table("customers") + " (email, name) VALUES ('ws@example.com', 'Ws')"}) {
    SCOPED_TRACE(write);
    // The SELECT goes first so that the refused write is a later message, not the opening one with
    // its own rules.
    auto later = open_socket();
    later->run(sql_message("SELECT 1"));
    const auto refused = later->run(sql_message(write));
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(error_of(refused), "Confirmation required for dangerous operation");
  }
  // Read through the fixture's own access to the database, not through the socket, so it shows
  // what is really stored.
  EXPECT_EQ(db.scalar(count), before);
  EXPECT_EQ(db.scalar(count + " WHERE name = 'everyone'"), everyone);

  // SQLite has no statement that changes no data and returns no rows.
  if (GetParam() != Kind::Postgres) return;
  // The first message on the socket opened at the top of the test. The single frame is the whole
  // answer, with neither columns nor a separate closing frame.
  const auto affected = socket->run(sql_message("SET statement_timeout = 0"));
  ASSERT_EQ(affected.size(), 1u);
  const Json frame = Json::parse(affected[0]);
  EXPECT_EQ(keys_of(frame), (std::vector<std::string>{"type", "affected_rows", "execution_time_ms"})) << affected[0];
}

TEST_P(WsQuerySocketTest, EachStatementRunsOnTheSessionAsItIsNow) {
  auto socket = open_socket();
  socket->run(sql_message("SELECT 1"));
  // The switch goes over HTTP while the socket stays open. The notes row says which database it is
  // on, so the next statement proves that the socket did not hold on to the connection it began
  // with.
  ASSERT_EQ(post("/api/switch-database", Json{{"database", db.second_database()}}.dump()).status, 200u);
  const auto frames = socket->run(sql_message("SELECT body FROM notes"));
  ASSERT_EQ(types(frames), (std::vector<std::string>{"columns", "batch", "complete"})) << frames.back();
  EXPECT_EQ(Json::parse(frames[1])["rows"][0][0], "on the second database");

  // Signed out: the next statement gets the session error, and the socket ends.
  ASSERT_EQ(post("/api/disconnect", "").status, 200u);
  // Unlike a failed statement, a missing session ends the socket: the error is its last frame, and
  // reading on yields nothing more.
  const auto ended = socket->run(sql_message("SELECT 1"));
  EXPECT_EQ(error_of(ended), "Session not found or expired");
  WsRead end;
  EXPECT_TRUE(socket->read_until_end(&end).empty());
}

TEST_P(WsQuerySocketTest, MessageAndFrameLimitsEndOnlyThatSocket) {
  // Builds a valid message of exactly the given number of bytes. The opening text has 25 bytes and
  // the closing quote and brace 2, so 1 MiB takes 1048549 letters of padding. A size below 27
  // would wrap around in the unsigned subtraction.
  const auto padded = [](std::size_t size) {
    std::string message = R"({"sql":"SELECT 1","pad":")";
    message.append(size - message.size() - 2, 'x');
    return message + "\"}";
  };
  constexpr std::size_t kMiB = 1024 * 1024;
  struct Case {
    std::string name;
    std::size_t size;
    std::size_t frame;  // 0: one frame
    bool accepted;
  };
  // The cases tell two limits apart: 1 MiB for a frame and 2 MiB for a whole message. A message of
  // 1.8 MiB passes in two frames, while 1.5 MiB in a single frame does not. The last case uses
  // frames well within their limit, so just the one byte over the total can stop it.
  const std::vector<Case> cases = {
      {"two frames under 1 MiB, 1.8 MiB in all", kMiB * 18 / 10, kMiB * 9 / 10, true},
      {"one frame of exactly 1 MiB", kMiB, 0, true},
      {"one frame of 1.5 MiB", kMiB * 3 / 2, 0, false},
      {"three small frames, 2.7 MiB in all", kMiB * 27 / 10, kMiB * 9 / 10, false},
      {"one byte over 2 MiB in 512 KiB frames", 2 * kMiB + 1, kMiB / 2, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto socket = open_socket();
    if (c.frame == 0)
      socket->send_single_frame(padded(c.size));
    else
      socket->send_fragmented(padded(c.size), c.frame);
    // One read is enough: an accepted message starts its answer with the columns frame.
    WsRead first = socket->read();
    if (c.accepted) {
      ASSERT_FALSE(first.ended);
      EXPECT_EQ(Json::parse(first.data)["type"], "columns");
    } else {
      // The limit ends the socket before its task sees a message.
      EXPECT_TRUE(first.ended || Json::parse(first.data)["message"] == "Expected JSON message") << first.data;
    }
  }
  // The server and the session go on.
  EXPECT_EQ(types(open_socket()->run(sql_message("SELECT 1"))),
            (std::vector<std::string>{"columns", "batch", "complete"}));
  // Checks the fixture's session over HTTP too, after the refused sockets that were opened with
  // the same token.
  EXPECT_EQ(post("/api/query", R"({"sql":"SELECT 1"})").status, 200u);
}

// Connection errors lose their text altogether. Query errors do so when they mention a password,
// an at sign or a refused connection; the match is case-sensitive, so "Password column missing"
// passes unchanged. Other query errors are cut after 500 bytes.
TEST(WsSanitize, ErrorFramesKeepConnectionDetailsAndLongMessagesOut) {
  using core::ZevrinDbError;
  // One character of two bytes, used to place the 500-byte cut inside a character and right after
  // one.
  const std::string e_acute = "\xC3\xA9";
  struct Case {
    std::string name;
    ZevrinDbError error;
    std::string expected;
  };
  // After 499 letters the accented character covers bytes 500 and 501, so the cut moves back to
  // 499 rather than split it. After 498 letters it ends exactly at 500 and is kept. With
  // "password" placed behind 600 other bytes, the generic text shows that the whole message is
  // searched before it is shortened.
  const std::vector<Case> cases = {
      {"connection", ZevrinDbError::connection("could not connect to 10.0.0.5 as admin"), "Database connection error"},
      {"password", ZevrinDbError::query("password authentication failed for user \"app\""),
       "Query failed — database connection error"},
      {"at sign", ZevrinDbError::query("role app@db.internal denied"), "Query failed — database connection error"},
      {"refused", ZevrinDbError::query("Connection refused (os error 111)"),
       "Query failed — database connection error"},
      {"capital Password", ZevrinDbError::query("Password column missing"), "Password column missing"},
      {"empty", ZevrinDbError::query(""), ""},
      {"500 bytes", ZevrinDbError::query(std::string(500, 'a')), std::string(500, 'a')},
      {"600 bytes", ZevrinDbError::query(std::string(600, 'b')), std::string(500, 'b') + "..."},
      {"cut inside a character", ZevrinDbError::query(std::string(499, 'c') + e_acute + std::string(100, 'c')),
       std::string(499, 'c') + "..."},
      {"character ending at 500", ZevrinDbError::query(std::string(498, 'd') + e_acute + std::string(100, 'd')),
       std::string(498, 'd') + e_acute + "..."},
      {"password beats length", ZevrinDbError::query(std::string(600, 'e') + "password"),
       "Query failed — database connection error"},
      {"AI service", core::errors::AIServiceError{"The model is overloaded", "retry"}, "The model is overloaded"},
      {"other", core::errors::SessionNotFound{}, "Session not found or expired"},
  };
  for (const auto& c : cases) EXPECT_EQ(routes::ws::sanitize_query_error(c.error), c.expected) << c.name;
}

// Each test above that takes a parameter runs once per database, and GetParam() tells it which one
// where the SQL has to differ.
INSTANTIATE_TEST_SUITE_P(Databases, WsQuerySocketTest, ::testing::Values(Kind::Postgres, Kind::Sqlite), test_name);

}  // namespace
}  // namespace zevrindb::server::testing
