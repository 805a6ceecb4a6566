/*
 * Sends requests through a connected client to the scripted peer and checks the results, the
 * errors and the state the connection is left in. A request first yields a stream, which
 * into_results then reads to its end, so a failure can surface at either step. Some failures leave
 * the client usable, such as a statement error of class 16 or text refused before sending. Others
 * end its use, and later requests are then refused locally. request_written tells whether the
 * server may have seen anything of the request.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tds_peer_fixture.hpp"
#include "zevrindb/testing/thread_parked.hpp"

namespace {

using tds_test::Peer;

// The refusals name different causes but share this ending, so tests can recognise a dead
// connection whatever killed it.
constexpr std::string_view kDeadSuffix = "can no longer be used; open a new connection";

bool ends_with(std::string_view s, std::string_view suffix) {
  // The size check must come first: with 3 and 5 characters the unsigned subtraction would wrap
  // and substr would throw.
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

class PeerRequest : public ::testing::Test {
 protected:
  // Connecting happens here and not in a constructor because ASSERT macros need a function
  // returning void. A fatal failure here also skips the test body, so tests may use client without
  // checking it.
  void SetUp() override {
    auto c = tds::Client::connect(tds_test::plain_config(peer));
    ASSERT_TRUE(c) << c.error().display();
    client.emplace(std::move(*c));
  }

  // Folds both steps into one result, so a caller cannot tell whether sending or reading failed
  // except by the error itself. Tests that care about the step call simple_query directly.
  std::expected<tds::QueryResults, tds::Error> batch(std::string_view sql, tds::RequestOptions options = {}) {
    auto stream = client->simple_query(sql, options);
    if (!stream) return std::unexpected(stream.error());
    return stream->into_results();
  }

  // peer is declared before client, so the client is destroyed first, while the peer still runs.
  Peer peer;
  std::optional<tds::Client> client;
};

TEST_F(PeerRequest, ParametersReachTheServerDeclaredAndIntact) {
  // nvarchar(n) ends at 4000 characters, so 5000 must switch the declaration to nvarchar(max). The
  // null has no length and keeps the short form.
  const std::string long_value(5000, 'x');
  struct Case {
    std::optional<std::string> value;
    const char* declaration;
  };
  const Case cases[] = {
      {"Zürich 東京", "@P1 nvarchar(4000)"},
      {std::nullopt, "@P1 nvarchar(4000)"},
      {long_value, "@P1 nvarchar(max)"},
  };
  for (const auto& c : cases) {
    const tds::Param params[] = {{c.value}};
    auto stream = client->query("SELECT @P1 AS echo", params);
    ASSERT_TRUE(stream) << stream.error().display();
    auto results = stream->into_results();
    ASSERT_TRUE(results) << results.error().display();
    const tds::Row& row = results->result_sets.at(0).rows.at(0);
    // The peer does not run the SQL: it returns the statement, the declaration and the value it
    // received as three columns.
    EXPECT_EQ(row.get_text(0).value(), "SELECT @P1 AS echo");
    EXPECT_EQ(row.get_text(1).value(), c.declaration);
    // Both sides are optionals, so a null that came back as an empty string would fail here.
    EXPECT_EQ(row.get_text(2).value(), c.value);
  }
}

TEST_F(PeerRequest, ExecutionSumsTheCountsOfEveryDoneToken) {
  auto counted = client->execute("update counts");
  ASSERT_TRUE(counted) << counted.error().display();
  EXPECT_EQ(*counted, 9u);
  auto as_batch = batch("update counts");
  ASSERT_TRUE(as_batch) << as_batch.error().display();
  EXPECT_EQ(as_batch->rows_affected, 9u);
  // Counts without columns must not create result sets, unlike the empty table in the next test,
  // which has columns but no rows.
  EXPECT_TRUE(as_batch->result_sets.empty());
}

TEST_F(PeerRequest, ResultSetsKeepTheirOwnColumns) {
  auto two = batch("select 1 as a; select 2 as b");
  ASSERT_TRUE(two) << two.error().display();
  ASSERT_EQ(two->result_sets.size(), 2u);
  // Read after both sets are decoded: if they shared one column list, this would already say "b".
  EXPECT_EQ(two->result_sets[0].columns->at(0).name, "a");
  EXPECT_EQ(two->result_sets[1].columns->at(0).name, "b");
  EXPECT_EQ(two->result_sets[1].rows.at(0).get_i32(0).value(), 2);

  auto empty = batch("select * from empty");
  ASSERT_TRUE(empty) << empty.error().display();
  ASSERT_EQ(empty->result_sets.size(), 1u);
  EXPECT_EQ(empty->result_sets[0].columns->size(), 2u);
  EXPECT_TRUE(empty->result_sets[0].rows.empty());

  auto informed = batch("select info");  // an INFO token before the rows is not an error
  ASSERT_TRUE(informed) << informed.error().display();
  EXPECT_EQ(informed->result_sets.at(0).rows.at(0).get_i32(0).value(), 42);
}

TEST_F(PeerRequest, StatementErrorCarriesItsDetailsAndLeavesTheConnectionUsable) {
  auto failed = batch("select error16");
  ASSERT_FALSE(failed);
  ASSERT_EQ(failed.error().kind(), tds::ErrorKind::Server);
  const tds::ServerError& e = failed.error().server_error();
  EXPECT_EQ(e.number, 547);
  EXPECT_EQ(e.severity, 16);
  EXPECT_EQ(e.state, 0);
  EXPECT_EQ(e.procedure, "p_insert");
  EXPECT_EQ(e.line, 7u);
  EXPECT_EQ(e.message, "The INSERT statement conflicted with the CHECK constraint.");
  // True although the statement failed, because the server did receive it; text refused locally
  // gives false.
  EXPECT_TRUE(failed.error().request_written());
  EXPECT_TRUE(batch("select 1")) << "a class 16 error must not break the connection";
}

TEST_F(PeerRequest, ResultDroppedUnreadIsDrainedBeforeTheNextRequest) {
  {
    auto stream = client->simple_query("select * from all_types");
    ASSERT_TRUE(stream);
    auto first = stream->next();  // the columns only
    // The outer test rules out an error, the inner one the end of the stream. The scope then ends
    // with the rows unread; if they stayed in the socket, "select 1" would take them for its own
    // answer.
    ASSERT_TRUE(first && *first);
  }
  auto next = batch("select 1");
  ASSERT_TRUE(next) << next.error().display();
  EXPECT_EQ(next->result_sets.at(0).rows.at(0).get_i32(0).value(), 1);
}

TEST_F(PeerRequest, CommandTimeoutLeavesTheClientOutOfSync) {
  // The deadline is a point in time, not a duration, so the 300 ms cover sending and reading
  // together.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
  auto slow = batch("select slow", {deadline});
  ASSERT_FALSE(slow);
  EXPECT_EQ(slow.error().io_kind(), tds::IoKind::TimedOut);
  EXPECT_TRUE(slow.error().request_written());
  for (int attempt = 0; attempt < 2; ++attempt) {  // every later request is refused
    auto refused = batch("select 1");
    ASSERT_FALSE(refused);
    // The late answer could still arrive and be taken for the reply to this request, so the client
    // refuses without sending. The second pass shows that a refusal does not reset that state.
    EXPECT_EQ(refused.error().kind(), tds::ErrorKind::Protocol);
    EXPECT_EQ(refused.error().text(), tds::kOutOfSync);
    EXPECT_TRUE(ends_with(refused.error().text(), kDeadSuffix));
    EXPECT_FALSE(refused.error().request_written());
  }
}

TEST_F(PeerRequest, InterruptDuringTheWriteLeavesTheClientUnusable) {
  // The peer stops reading this batch, so the write blocks once the socket buffers fill.
  std::string sql = "-- STALL\n";
  // 24 << 20 is 25,165,824 spaces, twice as many bytes once sent as UTF-16, far more than the
  // socket buffers hold.
  sql.append(24 << 20, ' ');
  // Interrupts that land before the request starts are forgotten, so the
  // interrupt waits until the write is blocked.
  const tds::Interrupter interrupter = client->interrupter();
  // Taken on this thread because simple_query runs here; inside the lambda it would name the
  // stopper, which never writes.
  const pid_t writer = zevrindb::testing::current_thread_id();
  std::thread stopper([&] {
    EXPECT_TRUE(zevrindb::testing::wait_until_blocked_on_io(writer)) << "the write never blocked";
    interrupter.interrupt();
  });
  auto result = client->simple_query(sql);
  // Join before any ASSERT: an early return would destroy a joinable thread, and that calls
  // std::terminate.
  stopper.join();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().io_kind(), tds::IoKind::Interrupted);
  // A partly written request counts as written, since the server may already hold its first
  // packets.
  EXPECT_TRUE(result.error().request_written()) << "the interrupt landed before the write";
  auto refused = batch("select 1");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), tds::kCancelledWrite);
  EXPECT_TRUE(ends_with(refused.error().text(), kDeadSuffix));
}

TEST_F(PeerRequest, InterruptBetweenRequestsIsForgotten) {
  // No request is running, so there is nothing to stop; if the interrupt were kept, the next
  // unrelated request would fail.
  client->interrupter().interrupt();
  EXPECT_TRUE(batch("select 1"));
}

TEST_F(PeerRequest, BrokenResponsesEndInDeadConnectionErrors) {
  struct Case {
    const char* sql;
    tds::ErrorKind kind;
  };
  // Each case kills its connection, so each gets a fresh one.
  const Case cases[] = {{"select abrupt", tds::ErrorKind::Io},
                        {"select nodone", tds::ErrorKind::Protocol},
                        {"select fatal", tds::ErrorKind::Server}};
  for (const auto& c : cases) {
    auto fresh = tds::Client::connect(tds_test::plain_config(peer));
    ASSERT_TRUE(fresh);
    auto stream = fresh->simple_query(c.sql);
    // Sending works in all three cases; the break shows only while the response is read.
    ASSERT_TRUE(stream);
    auto failed = stream->into_results();
    ASSERT_FALSE(failed) << c.sql;
    EXPECT_EQ(failed.error().kind(), c.kind) << c.sql;
    if (c.kind == tds::ErrorKind::Io) {
      EXPECT_EQ(failed.error().io_kind(), tds::IoKind::UnexpectedEof);
    } else if (c.kind == tds::ErrorKind::Protocol) {
      EXPECT_EQ(failed.error().text(), tds::kNeverGotDone);
    } else {
      // SQL Server treats severity 20 and above as fatal to the connection, whereas the class 16
      // error above left it usable.
      EXPECT_GE(failed.error().server_error().severity, 20);
    }
    auto refused = fresh->simple_query("select 1");
    ASSERT_FALSE(refused) << c.sql;
    EXPECT_TRUE(ends_with(refused.error().text(), kDeadSuffix)) << refused.error().text();
  }
}

TEST_F(PeerRequest, TextThatIsNotUtf8IsRefusedBeforeAnythingIsSent) {
  // The byte 0xff never occurs in UTF-8. The text is checked before the first packet goes out, so
  // the connection stays in step and the next batch works.
  auto refused = client->simple_query("select '\xff'");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), tds::ErrorKind::Utf8);
  EXPECT_FALSE(refused.error().request_written());
  EXPECT_TRUE(batch("select 1"));
}

}  // namespace
