/*
 * Checks how confirmation tokens live and die: each is bound to a session and an SQL text, can be
 * used once, expires, and may be pushed out by newer ones. The store reads its time from a point
 * the fixture shares with it, so tests advance the clock by writing to it and need no sleeping.
 * The helpers turn outcomes into strings, so that a pass is "" and a refusal can be compared with
 * its exact message.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <set>
#include <string>

#include "zevrindb/ops/query/pending_confirmations.hpp"

namespace zevrindb::ops::query {
namespace {

using namespace std::chrono_literals;

class PendingConfirmationsTest : public ::testing::Test {
 protected:
  // Declared before store, whose clock copies this shared pointer while the fixture is being
  // built; both then see the same time point.
  std::shared_ptr<std::chrono::steady_clock::time_point> now =
      std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::time_point() + 1h);
  PendingConfirmations store{[now = now] { return *now; }};

  std::string issue(std::string_view session, std::string_view sql) {
    auto token = store.issue(session, sql);
    EXPECT_TRUE(token.has_value());
    // A failed issue is recorded as a test failure and goes on with an empty token instead of
    // throwing.
    return token.value_or("");
  }
  // The Auth message of a refused consume, or "" when it passes.
  std::string consume(std::string_view token, std::string_view session, std::string_view sql) {
    auto outcome = store.consume(token, session, sql);
    if (outcome) return "";
    EXPECT_TRUE(outcome.error().is<core::errors::Auth>());
    return outcome.error().message();
  }
};

// Used, expired, pushed-out and never-issued tokens share this message; only a live token tells a
// wrong session from a wrong text.
constexpr const char* kInvalid = "Authentication failed: Confirmation token invalid or expired";
constexpr const char* kForeign = "Authentication failed: Confirmation token does not belong to this session";
constexpr const char* kMismatch = "Authentication failed: Confirmation SQL does not match the pending prompt";

TEST_F(PendingConfirmationsTest, TokensAreUrlSafeThirtyTwoCharactersAndDistinct) {
  std::set<std::string> seen;
  for (int i = 0; i < 500; ++i) {
    const std::string token = issue("s", "DROP TABLE t");
    ASSERT_EQ(token.size(), 32u);
    EXPECT_EQ(token.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos)
        << token;
    seen.insert(token);
  }
  // All 500 come from one session, far beyond the number it may hold, but the set compares the
  // returned strings, so tokens already pushed out still count.
  EXPECT_EQ(seen.size(), 500u);
}

TEST_F(PendingConfirmationsTest, EachTokenWorksOnceForItsSessionAndExactText) {
  const std::string first = issue("s1", "DROP TABLE t");
  const std::string second = issue("s1", "DROP TABLE t");
  EXPECT_EQ(consume(first, "s1", "DROP TABLE t"), "");
  EXPECT_EQ(consume(first, "s1", "DROP TABLE t"), kInvalid);
  EXPECT_EQ(consume(second, "s1", "DROP TABLE t"), "");  // independent of the first

  const std::string foreign = issue("s1", "DROP TABLE t");
  EXPECT_EQ(consume(foreign, "s2", "DROP TABLE t"), kForeign);
  EXPECT_EQ(consume(foreign, "s1", "DROP TABLE t"), kInvalid);  // used up by the failed attempt

  const std::string spaced = issue("s1", "DROP TABLE t");
  // The second space is enough for a refusal: the text is compared without evening out white
  // space. This attempt uses the token up as well.
  EXPECT_EQ(consume(spaced, "s1", "DROP TABLE  t"), kMismatch);
  EXPECT_EQ(consume(spaced, "s1", "DROP TABLE t"), kInvalid);

  EXPECT_EQ(consume("never-issued", "s1", "DROP TABLE t"), kInvalid);
  // Refused attempts removed their tokens too, so nothing is left over.
  EXPECT_EQ(store.size(), 0u);
}

TEST_F(PendingConfirmationsTest, TokensExpireAtThreeHundredSeconds) {
  const std::string early = issue("s", "DELETE FROM t");
  // Using a token removes it, so each side of the limit needs its own. Both are issued at the same
  // moment: the first passes at 300 s less 1 ns, the second is refused at exactly 300 s.
  const std::string late = issue("s", "DELETE FROM t");
  *now += 300s - 1ns;
  EXPECT_EQ(consume(early, "s", "DELETE FROM t"), "");
  *now += 1ns;
  EXPECT_EQ(consume(late, "s", "DELETE FROM t"), kInvalid);
}

TEST_F(PendingConfirmationsTest, ExpiredEntriesLeaveOnTheNextIssue) {
  // GCC 12 at -O2 takes std::string's copy of a short text for an overlapping one (a false positive).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
  for (int i = 0; i < 10; ++i) issue("s" + std::to_string(i), "DROP TABLE t");
#pragma GCC diagnostic pop
  *now += 301s;
  issue("s", "DROP TABLE t");
  // Session "s" issued none of the ten old tokens, so expired entries of other sessions are
  // cleared as well.
  EXPECT_EQ(store.size(), 1u);
}

TEST_F(PendingConfirmationsTest, ASessionKeepsItsNewestThirtyTwoTokens) {
  std::vector<std::string> tokens;
  // The <= issues one token more than the limit: 33 of them, for t0 to t32, so t0 is the one
  // pushed out.
  for (std::size_t i = 0; i <= PendingConfirmations::kMaxPerSession; ++i) {
    tokens.push_back(issue("busy", "DROP TABLE t" + std::to_string(i)));
  }
  const std::string other = issue("quiet", "DROP TABLE q");
  // The limit is counted by session: 32 of "busy" and the one of "quiet", which pushed nothing
  // out.
  EXPECT_EQ(store.size(), PendingConfirmations::kMaxPerSession + 1);
  EXPECT_EQ(consume(tokens[0], "busy", "DROP TABLE t0"), kInvalid);
  EXPECT_EQ(consume(tokens[1], "busy", "DROP TABLE t1"), "");
  EXPECT_EQ(consume(tokens.back(), "busy", "DROP TABLE t32"), "");
  EXPECT_EQ(consume(other, "quiet", "DROP TABLE q"), "");
}

TEST_F(PendingConfirmationsTest, TheWholeStoreKeepsItsNewest4096Tokens) {
  std::vector<std::string> tokens;
  // Spreading 4097 tokens over 200 sessions gives each at most 21, below the limit of 32 for one
  // session, so only the limit of the whole store can push one out.
  for (std::size_t i = 0; i <= PendingConfirmations::kMaxEntries; ++i) {
    // GCC 12 at -O2 takes std::string's copy of a short text for an overlapping one (a false positive).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
    tokens.push_back(issue("s" + std::to_string(i % 200), "DROP TABLE t"));
#pragma GCC diagnostic pop
  }
  EXPECT_EQ(store.size(), PendingConfirmations::kMaxEntries);
  EXPECT_EQ(consume(tokens[0], "s0", "DROP TABLE t"), kInvalid);
  EXPECT_EQ(consume(tokens[1], "s1", "DROP TABLE t"), "");
  // The last index is 4096, and 4096 % 200 is 96, so this token belongs to s96.
  EXPECT_EQ(consume(tokens.back(), "s" + std::to_string(PendingConfirmations::kMaxEntries % 200), "DROP TABLE t"), "");
}

}  // namespace
}  // namespace zevrindb::ops::query
