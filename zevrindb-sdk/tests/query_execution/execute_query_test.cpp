// execute_query over the event-logging fake driver: what runs where, what a
// dropped request leaves behind, how statements of one session queue, and
// how the execution guard keeps statements and teardown apart.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "query_execution/fake_sessions.hpp"
#include "support/run_sync.hpp"
#include "zevrindb/sdk/query_execution.hpp"
#include "zevrindb/sdk/session_services.hpp"

namespace zevrindb::sdk {
namespace {

using namespace std::chrono_literals;
using testing::BackgroundRunTime;
using ::testing::Contains;
using ::testing::ElementsAre;
using testing::FakeEngine;
using ::testing::Not;
using testing::ready_within;
using testing::run_sync;
using testing::session_number;

// Index of the first event equal to `event`, or -1.
long position(const std::vector<std::string>& events, const std::string& event) {
  const auto found = std::find(events.begin(), events.end(), event);
  return found == events.end() ? -1 : found - events.begin();
}

// Gives a test one engine with one open session. The members are built in the order they are
// declared, so `f` has to stay ahead of `token`, and `token` ahead of `handles`. The handles reach
// the engine's own session state: a schema set through them is the one execute_query applies.
class ExecuteQueryTest : public ::testing::Test {
 protected:
  FakeEngine f;
  std::string token = f.open();
  SessionHandles handles = f.engine->session_services().session_handles(token).value();

  // Suits statements that end by themselves. A "block" statement belongs on a BackgroundRunTime,
  // because the test thread has to stay free to release it.
  core::DbResult<core::ExecutionResult> run(std::string statement) {
    return run_sync(f.engine->query_execution().execute_query(token, std::move(statement)));
  }
};

TEST_F(ExecuteQueryTest, AnUnknownTokenIsSessionNotFound) {
  const auto result = run_sync(f.engine->query_execution().execute_query("token-unknown", "SELECT 1"));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(), "Session not found or expired");
  const auto guard = f.engine->query_execution().database_execution_guard("token-unknown");
  ASSERT_FALSE(guard.has_value());
  EXPECT_EQ(guard.error().message(), "Session not found or expired");
  // Statements and teardown can keep each other out only by locking the same object, so the guard
  // handed out must equal the one in the session's handles.
  EXPECT_EQ(f.engine->query_execution().database_execution_guard(token).value(), handles.execution_guard);
}

TEST_F(ExecuteQueryTest, TheFirstStatementPinsASessionWithTheSchemaAndLaterOnesReuseIt) {
  handles.current_schema->set("sales");
  const auto first = run("SELECT 1");
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_EQ(session_number(*first), 1);
  const auto second = run("SELECT 2");
  ASSERT_TRUE(second.has_value()) << second.error();
  EXPECT_EQ(session_number(*second), 1);
  // One open and one USE for two statements: the schema is applied when session 1 is pinned, and
  // the second statement finds it in place.
  EXPECT_THAT(f.backend->take_events(), ElementsAre("open#1", "exec#1 USE sales rows=1", "exec#1 SELECT 1 rows=1001",
                                                    "exec#1 SELECT 2 rows=1001"));
}

TEST_F(ExecuteQueryTest, AFailingStatementKeepsThePinnedSession) {
  const auto failed = run("SELECT fail");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message(), "Query failed: syntax error at or near \"fail\"");
  // A query error leaves the session usable, so the pin is not marked dirty and the next statement
  // runs on session 1 without a second open.
  EXPECT_FALSE(handles.pin_dirty->load());
  const auto next = run("SELECT 1");
  ASSERT_TRUE(next.has_value()) << next.error();
  EXPECT_EQ(session_number(*next), 1);
  EXPECT_THAT(f.backend->take_events(),
              ElementsAre("open#1", "exec#1 SELECT fail rows=1001", "exec#1 SELECT 1 rows=1001"));
}

TEST_F(ExecuteQueryTest, ADroppedStatementIsCancelledAndItsSessionReplacedByTheNext) {
  handles.current_schema->set("sales");
  BackgroundRunTime rt;
  auto dropped = rt.start_droppable(f.engine->query_execution().execute_query(token, "SELECT block"));
  // Waiting until the statement sits inside the driver makes the drop hit a running statement
  // rather than one that has yet to start.
  ASSERT_TRUE(f.backend->wait_blocked(1));
  rt.drop();
  EXPECT_THROW(dropped.get(), boost::system::system_error);
  // The dirty flag makes the next statement open session 2 in place of 1; it is clear again once
  // the replacement is pinned, as checked below.
  EXPECT_TRUE(handles.pin_dirty->load());
  // The slot is free again: the next statement does not wait for the old one.
  const auto next = rt.start(f.engine->query_execution().execute_query(token, "SELECT 1")).get();
  ASSERT_TRUE(next.has_value()) << next.error();
  EXPECT_EQ(session_number(*next), 2);
  EXPECT_FALSE(handles.pin_dirty->load());

  // Positions are compared instead of the full list, so a close#1 may fall anywhere.
  const auto events = f.backend->events();
  EXPECT_LT(position(events, "exec#1 SELECT block rows=1001"), position(events, "cancel#1"));
  EXPECT_LT(position(events, "cancel#1"), position(events, "open#2"));
  // `position` gives -1 for an absent event, which would pass the less-than check that follows, so
  // the USE is shown to be present first.
  EXPECT_THAT(events, Contains("exec#2 USE sales rows=1"));
  EXPECT_LT(position(events, "exec#2 USE sales rows=1"), position(events, "exec#2 SELECT 1 rows=1001"));
  EXPECT_TRUE(f.backend->wait_unblocked());  // the cancel ended the abandoned statement
}

TEST_F(ExecuteQueryTest, StatementsOfOneSessionRunOneAfterTheOther) {
  BackgroundRunTime rt;
  auto first = rt.start(f.engine->query_execution().execute_query(token, "SELECT block"));
  ASSERT_TRUE(f.backend->wait_blocked(1));
  auto second = rt.start(f.engine->query_execution().execute_query(token, "SELECT 1"));
  // Staying unready for 200 ms shows that the second statement waits; the log check after it shows
  // that it has not reached the driver either.
  EXPECT_FALSE(ready_within(second, 200ms));
  EXPECT_THAT(f.backend->events(), Not(Contains("exec#1 SELECT 1 rows=1001")));
  // Has to come before get(), which would otherwise sit out the fake's 30 second bound.
  f.backend->release_blocked();
  ASSERT_TRUE(first.get().has_value());
  ASSERT_TRUE(second.get().has_value());
  EXPECT_THAT(f.backend->take_events(),
              ElementsAre("open#1", "exec#1 SELECT block rows=1001", "exec#1 SELECT 1 rows=1001"));
}

TEST_F(ExecuteQueryTest, WithoutPinningStatementsOfOneSessionOverlap) {
  // Statements now go to the driver itself, which logs them as session 0 and opens nothing.
  f.backend->pinning = false;
  BackgroundRunTime rt;
  auto first = rt.start(f.engine->query_execution().execute_query(token, "SELECT block"));
  auto second = rt.start(f.engine->query_execution().execute_query(token, "SELECT block"));
  // Two blocked at once is possible only if neither waits for the other. Were they queued, the
  // count would stay at 1 and this would give false after 10 seconds.
  EXPECT_TRUE(f.backend->wait_blocked(2));
  f.backend->release_blocked();
  ASSERT_TRUE(first.get().has_value());
  ASSERT_TRUE(second.get().has_value());
  EXPECT_THAT(f.backend->take_events(), ElementsAre("exec#0 SELECT block rows=1001", "exec#0 SELECT block rows=1001"));
}

TEST_F(ExecuteQueryTest, TeardownWaitsForARunningStatementAndAStatementWaitsForTeardown) {
  BackgroundRunTime rt;
  const auto guard = f.engine->query_execution().database_execution_guard(token).value();

  auto running = rt.start(f.engine->query_execution().execute_query(token, "SELECT block"));
  ASSERT_TRUE(f.backend->wait_blocked(1));
  // The running statement holds the guard, so the exclusive side is refused at once instead of
  // waiting.
  EXPECT_FALSE(guard->try_write().has_value());
  f.backend->release_blocked();
  ASSERT_TRUE(running.get().has_value());

  auto writer = guard->try_write();
  ASSERT_TRUE(writer.has_value());
  // Empties the log, so that the emptiness check below speaks for the waiting statement alone.
  f.backend->take_events();
  auto waiting = rt.start(f.engine->query_execution().execute_query(token, "SELECT 1"));
  EXPECT_FALSE(ready_within(waiting, 200ms));
  EXPECT_TRUE(f.backend->events().empty());
  // Giving up the writer lets the waiting statement in. It runs on session 1, still pinned from
  // before, hence no open in the final list.
  writer.reset();
  ASSERT_TRUE(waiting.get().has_value());
  EXPECT_THAT(f.backend->take_events(), ElementsAre("exec#1 SELECT 1 rows=1001"));
}

}  // namespace
}  // namespace zevrindb::sdk
