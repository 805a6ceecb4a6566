// Broadcast: the target list without repeats, results in target order
// whatever order the members finish in, a foreign target failing alone, and
// a dropped broadcast leaving every running member's session to be replaced.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "query_execution/fake_sessions.hpp"
#include "zevrindb/sdk/connection_groups.hpp"
#include "zevrindb/sdk/query_execution.hpp"
#include "zevrindb/sdk/session_services.hpp"
#include "zevrindb/testing/wait_until.hpp"

namespace zevrindb::sdk {
namespace {

using namespace std::chrono_literals;
using testing::BackgroundRunTime;
using ::testing::ElementsAreArray;
using testing::FakeEngine;
using testing::session_number;

// The second case tells first from last occurrences: keeping the last ones would give c_b, c_a.
// The third rules out sorting, which would give c_a, c_b, c_c.
TEST(BroadcastTargetsTest, RepeatsAreDroppedKeepingFirstOccurrences) {
  const struct {
    std::vector<std::string> given;
    std::vector<std::string> targets;
  } cases[] = {
      {{}, {}},
      {{"c_a", "c_b", "c_a"}, {"c_a", "c_b"}},
      {{"c_b", "c_a", "c_b", "c_a", "c_c"}, {"c_b", "c_a", "c_c"}},
      {{"c_a", "C_A", "c_a "}, {"c_a", "C_A", "c_a "}},  // exact text
  };
  for (const auto& c : cases) EXPECT_THAT(QueryExecution::broadcast_targets(c.given), ElementsAreArray(c.targets));
}

// Members are initialised in the order they are declared, and that order matters: `a` must be open
// and registered before `b` can join its group. The stranger is registered separately, so it is a
// valid connection outside that group.
class BroadcastTest : public ::testing::Test {
 protected:
  FakeEngine f;
  std::string a = f.open("a.example.com");
  std::string a_id = f.engine->connection_groups().register_connection_group(a);
  std::string b = f.open("b.example.com");
  std::string b_id = f.engine->connection_groups().add_connection_to_group(a, b).value();
  std::string stranger = f.open("c.example.com");
  std::string stranger_id = f.engine->connection_groups().register_connection_group(stranger);

  // Events are recorded while statements run on another thread, so the test has to poll. It
  // returns false after five seconds, and the caller asserts on that. The events go into a local
  // first so that begin and end belong to the same list.
  bool wait_for_event(const std::string& event) {
    return zevrindb::testing::wait_until(
        [&] {
          const auto events = f.backend->events();
          return std::find(events.begin(), events.end(), event) != events.end();
        },
        5s);
  }
};

TEST_F(BroadcastTest, ResultsFollowTheTargetListAndAForeignTargetFailsAlone) {
  // Declared first, so destroyed last: if an assertion ends the test early, `held` is released
  // before this object's destructor joins the thread, which would otherwise wait on A's blocked
  // statement.
  BackgroundRunTime rt;
  // A's statement waits for its slot until B has finished.
  auto a_slot = f.engine->session_services().session_handles(a).value().pinned_session;
  auto held = a_slot->mutex.try_lock();
  ASSERT_TRUE(held.has_value());

  const auto targets = QueryExecution::broadcast_targets(std::vector<std::string>{a_id, b_id, a_id, stranger_id});
  auto done = rt.start(f.engine->query_execution().broadcast_fan_out(a, targets, "SELECT 1"));
  ASSERT_TRUE(wait_for_event("exec#1 SELECT 1 rows=1001"));  // B, first to open a session
  // A must already be queued when the clock moves; otherwise the 50 ms would not count towards its
  // duration.
  ASSERT_TRUE(zevrindb::testing::wait_until([&] { return a_slot->mutex.waiting() == 1; }, 5s));
  f.clock->advance(50ms);
  held.reset();
  const std::vector<core::BroadcastQueryResult> results = done.get();

  // Four targets were given, but a_id twice, so three results remain.
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[0].connection_id, a_id);
  ASSERT_TRUE(results[0].result.has_value()) << results[0].result.error();
  // A comes first in the results although it opened its session second, so the order follows the
  // target list and not completion.
  EXPECT_EQ(session_number(*results[0].result), 2);
  EXPECT_GE(results[0].duration_ms, 50u);

  EXPECT_EQ(results[1].connection_id, b_id);
  ASSERT_TRUE(results[1].result.has_value()) << results[1].result.error();
  EXPECT_EQ(session_number(*results[1].result), 1);

  EXPECT_EQ(results[2].connection_id, stranger_id);
  ASSERT_FALSE(results[2].result.has_value());
  EXPECT_EQ(results[2].result.error().message(), "Session not found or expired");
  // The stranger's own session ran nothing.
  EXPECT_EQ(f.backend->events().size(), 4u);
}

// The event list is also empty after the fixture opened three connections, so backend sessions are
// opened when a statement needs one and not before.
TEST_F(BroadcastTest, AnEmptyTargetListRunsNothing) {
  BackgroundRunTime rt;
  EXPECT_TRUE(rt.start(f.engine->query_execution().broadcast_fan_out(a, {}, "SELECT 1")).get().empty());
  EXPECT_TRUE(f.backend->events().empty());
}

TEST_F(BroadcastTest, ADroppedBroadcastLeavesEveryRunningMemberToBeReplaced) {
  BackgroundRunTime rt;
  auto dropped = rt.start_droppable(f.engine->query_execution().broadcast_fan_out(a, {a_id, b_id}, "SELECT block"));
  // Both members must be inside their statements before the drop, or one of them might have no
  // running session to mark dirty.
  ASSERT_TRUE(f.backend->wait_blocked(2));
  rt.drop();
  // The coroutine was ended at its wait, so the future holds an exception instead of results.
  EXPECT_ANY_THROW(dropped.get());
  EXPECT_TRUE(f.engine->session_services().session_handles(a).value().pin_dirty->load());
  EXPECT_TRUE(f.engine->session_services().session_handles(b).value().pin_dirty->load());

  // Each member's next statement cancels the abandoned one and starts afresh.
  const auto again = rt.start(f.engine->query_execution().broadcast_fan_out(a, {a_id, b_id}, "SELECT 1")).get();
  ASSERT_EQ(again.size(), 2u);
  for (const auto& result : again) {
    ASSERT_TRUE(result.result.has_value()) << result.result.error();
    // Sessions 1 and 2 belonged to the dropped broadcast. A lower number than 3 would mean that
    // one of them was used again; which member gets 3 and which gets 4 is left open.
    EXPECT_GE(session_number(*result.result), 3);
  }
  EXPECT_TRUE(f.backend->wait_unblocked());
}

}  // namespace
}  // namespace zevrindb::sdk
