/*
 * Drives SessionManager over an in-memory store, a clock moved by hand and captured log events.
 * Store and clock are shared with the manager, so a test can plant entries, move time, then check
 * results, error texts and log fields. Awaited calls run to their end on run_sync's own
 * io_context, whereas the background cleanup sits on task_io and moves only when polled. Time
 * stands still between advances, which lets the tests hit expiry limits exactly.
 */
#include "zevrindb/auth/session.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <boost/asio/io_context.hpp>

#include "zevrindb/core/logging.hpp"
#include "zevrindb/testing/run_sync.hpp"
#include "zevrindb/testing/manual_clock.hpp"

namespace zevrindb::auth {
namespace {

using namespace std::chrono_literals;
using core::SessionToken;
using core::json::JsonObject;
using core::json::JsonValue;
using zevrindb::testing::run_sync;

constexpr std::string_view kTarget = "zevrindb_auth::session";

AuthConfig symmetric_config(std::size_t cap) {
  AuthConfig config;
  config.mode = AuthMode::Symmetric{core::SecretString("AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=")};
  config.handoff_cache_max = cap;
  return config;
}

// GoogleTest builds a new fixture for each test, so sessions, time and captured events do not
// carry over. Managers are locals of the tests and so are destroyed before task_io, whose executor
// they hold.
class SessionManagerTest : public ::testing::Test {
 protected:
  std::shared_ptr<zevrindb::testing::ManualClock> clock = std::make_shared<zevrindb::testing::ManualClock>(1s);
  // 120 is the default limit in seconds; an updated session gets it, whatever limit it was created
  // with.
  std::shared_ptr<InMemorySessionStore> sessions = std::make_shared<InMemorySessionStore>(120, clock);
  boost::asio::io_context task_io;  // runs the cleanup task only when polled
  core::logging::LogCapture log;

  std::unique_ptr<SessionManager> manager(AuthConfig config = {}) {
    return std::make_unique<SessionManager>(task_io.get_executor(), sessions, std::move(config), clock);
  }
};

std::string session_error_text(const core::ZevrinDbError& error) { return error.message(); }

TEST_F(SessionManagerTest, SessionLivesWhileReadAndLogsOnlyItsMaskedToken) {
  auto m = manager();
  const JsonValue value(JsonObject{{"kind", "app"}});
  const SessionToken token = run_sync(m->create_session_with_ttl(value, 10)).value();
  EXPECT_EQ(token.value().size(), 43u);

  // The four reads span 20 seconds, twice the limit, so the session survives only because each
  // read restarts its 10 seconds.
  for (int i = 0; i < 4; ++i) {
    clock->advance(5s);  // half the limit
    EXPECT_EQ(run_sync(m->get_session(token)), value);
  }
  // Nine seconds after the last read, one is left; the next advance makes it ten, and a session
  // exactly at its limit is already expired.
  clock->advance(9s);
  EXPECT_TRUE(run_sync(m->session_exists(token)));
  clock->advance(1s);  // session_exists did not renew it
  const auto gone = run_sync(m->get_session(token));
  ASSERT_FALSE(gone);
  EXPECT_EQ(session_error_text(gone.error()), "Session not found or expired");

  const auto events = log.events(kTarget);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events[0].message, "Session created");
  EXPECT_EQ(events[0].field("token"), token.masked());
  EXPECT_EQ(events[0].field("ttl_secs"), "10");
  for (const auto& event : log.events()) {
    for (const auto& field : event.fields) EXPECT_EQ(field.value.find(token.value()), std::string::npos);
  }
}

TEST_F(SessionManagerTest, UpdateRewritesLiveSessionsOnly) {
  auto m = manager();
  const SessionToken live = run_sync(m->create_session_with_ttl("v1", 10)).value();
  const SessionToken destroyed = run_sync(m->create_session_with_ttl("v1", 10)).value();
  const SessionToken expired = run_sync(m->create_session_with_ttl("v1", 1)).value();
  ASSERT_TRUE(run_sync(m->destroy_session(destroyed)));
  clock->advance(1s);

  ASSERT_TRUE(run_sync(m->update_session(live, "v2")));
  clock->advance(100s);  // past the 10-second limit it was created with
  EXPECT_EQ(run_sync(m->get_session(live)), JsonValue("v2"));

  // Destroyed, expired and unknown tokens must look alike to the caller: the same error, and no
  // entry created by the refused write.
  for (const auto& token : {destroyed, expired, SessionToken("never-issued")}) {
    const auto updated = run_sync(m->update_session(token, "revived"));
    ASSERT_FALSE(updated);
    EXPECT_EQ(session_error_text(updated.error()), "Session not found or expired");
    EXPECT_FALSE(run_sync(m->session_exists(token)));
  }
  EXPECT_EQ(sessions->live_session_count(), 1u);
}

TEST_F(SessionManagerTest, DestroyingAnUnknownSessionSucceedsAndIsLogged) {
  auto m = manager();
  EXPECT_TRUE(run_sync(m->destroy_session(SessionToken("unknown-token-123"))));
  const auto events = log.events(kTarget);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].message, "Session destroyed");
  // The mask keeps the first four and last four characters of the token.
  EXPECT_EQ(events[0].field("token"), "unkn...-123");
}

TEST_F(SessionManagerTest, CleanupTaskSweepsAtOnceAndReportsTheCount) {
  // Entries go straight into the store because creating them through the manager would log
  // "Session created" and break the single-event check below.
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(run_sync(sessions->put_with_ttl(SessionToken("old-" + std::to_string(i)), i, 30)));
  }
  ASSERT_TRUE(run_sync(sessions->put_with_ttl(SessionToken("fresh"), 9, 300)));
  clock->advance(30s);

  auto m = manager();
  // poll runs what is ready and returns without waiting, so the sweep seen here happened as the
  // task started, not after an interval.
  task_io.poll();
  const auto events = log.events(kTarget);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].message, "Cleaned up expired sessions");
  EXPECT_EQ(events[0].field("expired"), "3");
  EXPECT_EQ(sessions->live_session_count(), 1u);
  EXPECT_EQ(run_sync(m->force_cleanup_expired()), 0u);

  // The manager must go before the second poll: its task ends with it, and io_context stops only
  // once no work is outstanding.
  m.reset();
  task_io.poll();
  EXPECT_TRUE(task_io.stopped());  // the task ended: nothing is left to run
}

TEST_F(SessionManagerTest, StagingNeedsSymmetricMode) {
  AuthConfig handoff;
  handoff.mode = AuthMode::Handoff{core::SecretString("key")};
  for (auto config : {AuthConfig{}, handoff}) {
    auto m = manager(config);
    for (const auto& staged :
         {run_sync(m->create_handoff("blob")), run_sync(m->create_handoff_with_ttl("blob", 600))}) {
      ASSERT_FALSE(staged);
      EXPECT_EQ(session_error_text(staged.error()),
                "Authentication failed: Handoff not available in current auth mode");
    }
  }
}

TEST_F(SessionManagerTest, StagingStopsAtTheCapAndResumesAfterAnExchange) {
  auto m = manager(symmetric_config(2));
  const auto first = run_sync(m->create_handoff("one")).value();
  ASSERT_TRUE(run_sync(m->create_handoff("two")));
  log.clear();

  const auto refused = run_sync(m->create_handoff("three"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(session_error_text(refused.error()), "Authentication failed: Handoff staging temporarily unavailable");
  const auto warnings = log.events(kTarget);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].level, core::logging::Level::Warn);
  EXPECT_EQ(warnings[0].message, "Handoff cache full \u2014 staging request rejected");
  EXPECT_EQ(warnings[0].field("live"), "2");
  EXPECT_EQ(warnings[0].field("max"), "2");

  // Redeeming a token frees its place: two staged handoffs become one, below the cap of 2, so the
  // next request is accepted.
  EXPECT_EQ(run_sync(m->exchange_handoff(first)), JsonValue("one"));
  log.clear();
  ASSERT_TRUE(run_sync(m->create_handoff("three")));
  ASSERT_EQ(log.events(kTarget).size(), 1u);
  EXPECT_EQ(log.events(kTarget)[0].message, "Handoff token created (TTL: 30s)");
}

TEST_F(SessionManagerTest, HandoffTokensRedeemOnceAndExpire) {
  auto m = manager(symmetric_config(100));
  const auto token = run_sync(m->create_handoff("blob")).value();
  EXPECT_EQ(run_sync(m->exchange_handoff(token)), JsonValue("blob"));
  const auto again = run_sync(m->exchange_handoff(token));
  ASSERT_FALSE(again);
  EXPECT_EQ(session_error_text(again.error()), "Authentication failed: Invalid or expired handoff token");

  const auto late = run_sync(m->create_handoff("blob")).value();
  const auto longer = run_sync(m->create_handoff_with_ttl("blob", 600)).value();
  // Exactly the default limit of 30 seconds, so the first token is dead while the other still has
  // 570 left.
  clock->advance(30s);
  EXPECT_FALSE(run_sync(m->exchange_handoff(late)));
  EXPECT_TRUE(run_sync(m->exchange_handoff(longer)));
}

TEST_F(SessionManagerTest, ConcurrentExchangesGiveTheValueToExactlyOne) {
  auto m = manager(symmetric_config(100));
  // Repeated to give the race many chances to show. With a cap of 100, the later rounds also rely
  // on each exchange freeing its place; otherwise the 101st create_handoff would be refused and
  // value() would throw.
  for (int round = 0; round < 500; ++round) {
    const auto token = run_sync(m->create_handoff(round)).value();
    std::atomic<bool> go{false};
    std::atomic<int> winners{0};
    // Both threads spin on go so that their exchanges start as close together as possible, each on
    // its own io_context inside run_sync.
    auto redeem = [&] {
      while (!go.load()) {
      }
      if (run_sync(m->exchange_handoff(token))) ++winners;
    };
    std::thread a(redeem);
    std::thread b(redeem);
    go = true;
    a.join();
    b.join();
    ASSERT_EQ(winners.load(), 1) << "round " << round;
  }
}

}  // namespace
}  // namespace zevrindb::auth
