/*
 * Checks the in-memory session store directly, along with the shape of generated tokens. Entries
 * are written with a limit in seconds, the manual clock is moved to or just around that limit, and
 * the outcome is read back through the fixture's blocking helpers. Which helper is used matters:
 * get renews an entry, contains and the live count only look, and take removes. The last test
 * leaves the clock alone and races two threads instead.
 */
#include "zevrindb/auth/store.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "zevrindb/auth/token.hpp"
#include "zevrindb/testing/run_sync.hpp"
#include "zevrindb/testing/manual_clock.hpp"

namespace zevrindb::auth {
namespace {

using namespace std::chrono_literals;
using core::SessionToken;
using core::json::JsonValue;
using zevrindb::testing::run_sync;

class StoreTest : public ::testing::Test {
 protected:
  // Declared before store because members are initialised in declaration order and store is built
  // from it.
  std::shared_ptr<zevrindb::testing::ManualClock> clock = std::make_shared<zevrindb::testing::ManualClock>(5s);
  InMemorySessionStore store{120, clock};

  void put(const std::string& token, JsonValue value, std::uint64_t ttl) {
    ASSERT_TRUE(run_sync(store.put_with_ttl(SessionToken(token), std::move(value), ttl)));
  }
  std::optional<JsonValue> get(const std::string& token) { return run_sync(store.get(SessionToken(token))); }
  std::optional<JsonValue> take(const std::string& token) { return run_sync(store.take(SessionToken(token))); }
  bool contains(const std::string& token) { return run_sync(store.contains(SessionToken(token))); }
  std::uint32_t cleanup() { return run_sync(store.cleanup_expired()).value(); }
};

TEST(TokenTest, TokensAreFreshUrlSafeTextOf43Characters) {
  const std::string tokens[] = {generate_session_token(), generate_session_token(), generate_handoff_token()};
  for (const auto& token : tokens) {
    // 43 characters is what 32 bytes take in URL-safe base64 without the "=" padding.
    EXPECT_EQ(token.size(), 43u);
    EXPECT_TRUE(std::all_of(token.begin(), token.end(), [](char c) {
      return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    })) << token;
  }
  EXPECT_NE(tokens[0], tokens[1]);
  EXPECT_NE(tokens[1], tokens[2]);
}

TEST_F(StoreTest, ReadsSlideTheIdleLimitUntilOneComesTooLate) {
  put("t", "v", 2);
  clock->advance(1900ms);
  EXPECT_EQ(get("t"), JsonValue("v"));
  clock->advance(1900ms);
  EXPECT_EQ(get("t"), JsonValue("v"));
  // The reads at 1.9 and 3.8 seconds each restarted the 2-second limit; this gap equals the limit,
  // which is already too late.
  clock->advance(2000ms);
  EXPECT_EQ(get("t"), std::nullopt);
  // That read removed it: nothing is left for a sweep to count.
  EXPECT_EQ(cleanup(), 0u);
}

TEST_F(StoreTest, ContainsDoesNotSlide) {
  put("t", "v", 2);
  clock->advance(1900ms);
  EXPECT_TRUE(contains("t"));
  // Now 2.1 seconds after the write. Had contains renewed the entry, it would still have 1.8
  // seconds left here.
  clock->advance(200ms);
  EXPECT_FALSE(contains("t"));
  EXPECT_EQ(get("t"), std::nullopt);
}

TEST_F(StoreTest, TakeWorksOnceAndDropsExpiredEntries) {
  put("once", JsonValue(core::json::JsonObject{{"k", 1}}), 30);
  EXPECT_EQ(take("once"), JsonValue(core::json::JsonObject{{"k", 1}}));
  EXPECT_EQ(take("once"), std::nullopt);
  EXPECT_EQ(get("once"), std::nullopt);

  put("late", "v", 30);
  clock->advance(30s);
  EXPECT_EQ(take("late"), std::nullopt);
  EXPECT_EQ(cleanup(), 0u);
}

// An entry expires once its idle time reaches its limit, so with zero it is dead at once, without
// the clock moving.
TEST_F(StoreTest, LimitOfZeroIsNeverLive) {
  put("zero", "v", 0);
  EXPECT_FALSE(contains("zero"));
  EXPECT_EQ(store.live_session_count(), 0u);
  EXPECT_EQ(get("zero"), std::nullopt);
}

TEST_F(StoreTest, PutReplacesTheEntryUnderTheDefaultLimit) {
  put("t", "old", 1);
  ASSERT_TRUE(run_sync(store.put(SessionToken("t"), "new")));
  // Far past the old 1-second limit but within the default 120, so both value and limit were
  // replaced.
  clock->advance(119s);
  EXPECT_EQ(get("t"), JsonValue("new"));
}

TEST_F(StoreTest, CountingAndSweepingDisagreeAboutExpiredEntries) {
  put("a", 1, 10);
  put("b", 2, 10);
  put("gone", 3, 1);
  clock->advance(1s);
  EXPECT_EQ(store.live_session_count(), 2u);
  EXPECT_EQ(store.live_session_count(), 2u);  // counting removed nothing
  EXPECT_EQ(cleanup(), 1u);
  EXPECT_EQ(store.live_session_count(), 2u);
  EXPECT_EQ(cleanup(), 0u);
}

TEST_F(StoreTest, RemovingAnUnknownTokenSucceeds) { EXPECT_TRUE(run_sync(store.remove(SessionToken("nobody")))); }

TEST_F(StoreTest, ReplaceLiveNeverRevivesAnEndedSession) {
  put("destroyed", "v", 60);
  ASSERT_TRUE(run_sync(store.remove(SessionToken("destroyed"))));
  put("expired", "v", 2);
  clock->advance(2s);

  for (const std::string token : {"destroyed", "expired", "unknown"}) {
    SCOPED_TRACE(token);
    const auto replaced = run_sync(store.replace_live(SessionToken(token), "revived"));
    ASSERT_FALSE(replaced);
    EXPECT_TRUE(replaced.error().is<core::errors::SessionNotFound>());
    EXPECT_FALSE(contains(token));
  }
  EXPECT_EQ(store.live_session_count(), 0u);
  EXPECT_EQ(cleanup(), 0u);  // the expired entry went with the failed write
}

TEST_F(StoreTest, ReplaceLiveRestartsTheSessionUnderTheDefaultLimit) {
  put("t", "old", 10);
  clock->advance(9s);
  ASSERT_TRUE(run_sync(store.replace_live(SessionToken("t"), "new")));
  // 128 seconds after the first write, yet live, as the rewrite began a fresh 120. The contains
  // check does not renew it, so one more second ends it.
  clock->advance(119s);
  EXPECT_TRUE(contains("t"));
  clock->advance(1s);
  EXPECT_FALSE(contains("t"));
}

// A rewrite racing the end of a session must lose or be wiped: never a live
// entry after both are done.
TEST_F(StoreTest, ReplaceRacingRemoveNeverLeavesASession) {
  // Each round has its own token, so a leftover cannot affect the next. Either order is valid: a
  // rewrite that comes first is wiped by remove, and one that comes second finds nothing to
  // replace, which is why both results are ignored.
  for (int round = 0; round < 2000; ++round) {
    const std::string token = "race-" + std::to_string(round);
    put(token, "v", 60);
    std::atomic<bool> go{false};
    std::thread writer([&] {
      while (!go.load()) {
      }
      (void)run_sync(store.replace_live(SessionToken(token), "rewritten"));
    });
    std::thread remover([&] {
      while (!go.load()) {
      }
      (void)run_sync(store.remove(SessionToken(token)));
    });
    go = true;
    writer.join();
    remover.join();
    // Checked after both joins, since a failed ASSERT returns from the test and destroying a
    // joinable std::thread terminates the program. The clock has not moved, so expiry cannot hide
    // a surviving entry.
    ASSERT_FALSE(contains(token)) << "round " << round;
  }
}

}  // namespace
}  // namespace zevrindb::auth
