/*
 * Checks how storage keys map to a record title and attachment name, how they are listed back, and
 * when a failed call is repeated. parse_key splits a key into the pair and reconstruct_key builds
 * a key from it, but the two aren't exact inverses, because different keys can end in the same
 * attachment. The retry test passes zsm_retry callables that count their calls and return prepared
 * results, with a wait of 1 ms to keep it quick.
 */
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zevrindb/core/logging.hpp"
#include "zevrindb/storage/zsm_storage.hpp"

namespace zevrindb::storage {
namespace {

namespace zsm = zevrin_secrets_manager_core;

TEST(ZsmKeys, KeysMapToTitlesAndAttachmentsAndListBack) {
  struct Case {
    std::string key;
    ZsmLocation at;
    std::string listed;  // what `list` gives for that attachment
  };
  // The part before the first slash becomes the scope, and a key without a slash goes under
  // "_system". Later slashes turn into dashes and aren't restored: "a/b/c/d" is stored as "b-c-d"
  // and listed as "a/b-c-d".
  const std::vector<Case> cases = {
      {"u1/profile.json", {"zevrindb:u1", "profile.json"}, "u1/profile.json"},
      {"u1/w9/workspace.json", {"zevrindb:u1", "workspace-w9.json"}, "u1/w9/workspace.json"},
      {"sessions/active.json", {"zevrindb:_system", "sessions.json"}, "sessions/active.json"},
      // The sessions rule comes before the profile rule.
      {"sessions/profile.json", {"zevrindb:_system", "sessions.json"}, "sessions/active.json"},
      {"sessions/a/b", {"zevrindb:sessions", "a-b"}, "sessions/a-b"},
      {"a//workspace.json", {"zevrindb:a", "workspace-.json"}, "a//workspace.json"},
      {"a/b/c/d", {"zevrindb:a", "b-c-d"}, "a/b-c-d"},
      {"a/b/c.txt", {"zevrindb:a", "b-c.txt"}, "a/b-c.txt"},
      {"config/settings.json", {"zevrindb:config", "settings.json"}, "config/settings.json"},
      {"settings.json", {"zevrindb:_system", "settings.json"}, "_system/settings.json"},
      {"", {"zevrindb:_system", ""}, "_system/"},
      {"_system/profile.json", {"zevrindb:_system", "profile.json"}, "_system/profile.json"},
      {"shared/profile.json.unreadable-1765970000",
       {"zevrindb:shared", "profile.json.unreadable-1765970000"},
       "shared/profile.json.unreadable-1765970000"},
      {"u1/", {"zevrindb:u1", ""}, "u1/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    const auto at = parse_key(c.key);
    EXPECT_EQ(at.title, c.at.title);
    EXPECT_EQ(at.name, c.at.name);
    EXPECT_EQ(reconstruct_key(at.title, at.name), c.listed);
  }
}

TEST(ZsmKeys, ReverseMappingEdges) {
  struct Case {
    std::string title;
    std::string name;
    std::string key;
  };
  // "workspace-" takes 10 bytes and ".json" 5, so a name of exactly 15 bytes leaves an empty id
  // between them and gives two slashes in a row.
  const std::vector<Case> cases = {
      {"zevrindb:u1", "workspace-.json", "u1//workspace.json"},  // exactly 15 bytes
      {"zevrindb:u1", "workspace-x.txt", "u1/workspace-x.txt"},
      {"zevrindb:u1", "workspace.json", "u1/workspace.json"},  // too short to hold an id
      {"zevrindb:_system", "profile.json", "_system/profile.json"},
      {"zevrindb:u10", "profile.json", "u10/profile.json"},
      // Titles without the prefix: a short one is the scope and may be "_system".
      {"_system", "sessions.json", "sessions/active.json"},
      {"other:_system", "sessions.json", "other:_system/sessions.json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title + " " + c.name);
    EXPECT_EQ(reconstruct_key(c.title, c.name), c.key);
  }
  // A prefix compares bytes: "u1" also takes keys of the scope "u10".
  EXPECT_TRUE(reconstruct_key("zevrindb:u10", "profile.json").starts_with("u1"));
}

TEST(ZsmRetry, OnlyThrottledFailuresAreRetriedOnce) {
  struct Case {
    std::string text;
    bool throttled;
  };
  // The match ignores case but needs the full word "throttled", so "throttle" doesn't count.
  const std::vector<Case> cases = {
      {"Request THROTTLED by server", true},
      {"throttled", true},
      {"ThRoTtLeD", true},
      {"throttle", false},
      {"Upload failed", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(is_zsm_throttled(c.text), c.throttled);
    int calls = 0;
    // A new capture for each case keeps the event count from including earlier cases.
    core::logging::LogCapture capture;
    auto result = zsm_retry(
        [&]() -> std::expected<int, zsm::ZSMRError> {
          ++calls;
          // The same error comes back on each call, so a throttled text uses up the single retry.
          return std::unexpected(zsm::ZSMRError(zsm::ZSMRErrorKind::CustomError, c.text));
        },
        std::chrono::milliseconds(1));
    ASSERT_FALSE(result);
    EXPECT_EQ(calls, c.throttled ? 2 : 1) << "a second throttled answer is returned, not retried";
    const auto events = capture.events("zevrindb_storage");
    EXPECT_EQ(events.size(), c.throttled ? 1u : 0u);
    // EXPECT_EQ doesn't stop the test, so the guard prevents reading events[0] when nothing was
    // logged.
    if (!events.empty()) {
      EXPECT_EQ(events[0].message, "ZSM throttled; backing off 10 s before retry");
    }
  }
  // The first call is throttled and the second succeeds, so the caller must get the 7 and not the
  // earlier error.
  int calls = 0;
  auto recovered = zsm_retry(
      [&]() -> std::expected<int, zsm::ZSMRError> {
        if (++calls == 1) return std::unexpected(zsm::ZSMRError(zsm::ZSMRErrorKind::CustomError, "throttled"));
        return 7;
      },
      std::chrono::milliseconds(1));
  ASSERT_TRUE(recovered);
  EXPECT_EQ(*recovered, 7);
}

}  // namespace
}  // namespace zevrindb::storage
