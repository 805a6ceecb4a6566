#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zevrindb/auth/audit.hpp"
#include "zevrindb/auth/mcp_activity.hpp"
#include "zevrindb/core/logging.hpp"
#include "zevrindb/testing/run_sync.hpp"

namespace zevrindb::auth {
namespace {

using core::AuditAction;
using core::AuditEntry;
using testing::run_sync;

AuditEntry entry(std::string session, std::string details, std::optional<core::McpAuditInfo> mcp = std::nullopt) {
  AuditEntry e;
  e.timestamp = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  e.session_id = std::move(session);
  e.action = AuditAction::QueryConfirmed;
  e.details = std::move(details);
  e.success = true;
  e.mcp = std::move(mcp);
  return e;
}

TEST(SessionIdForLogTest, IsTheShortDigest) {
  EXPECT_EQ(session_id_for_log("abc"), "ba7816bf");
  EXPECT_EQ(session_id_for_log(""), "e3b0c442");
  EXPECT_EQ(session_id_for_log("system"), session_id_for_log(std::string("system")));
  EXPECT_EQ(session_id_for_log(std::string(100'000, 'x')).size(), 8u);
}

TEST(InMemoryAuditLogTest, KeepsTheLastThousand) {
  InMemoryAuditLog log;
  for (int i = 0; i < 1001; ++i) ASSERT_TRUE(run_sync(log.log(entry("s", std::to_string(i)))));
  const auto all = log.recent_for_session("s", 5000);
  ASSERT_EQ(all.size(), 1000u);
  EXPECT_EQ(all.front().details, "1000");
  EXPECT_EQ(all.back().details, "1");
}

TEST(InMemoryAuditLogTest, ListsOneSessionNewestFirst) {
  InMemoryAuditLog log;
  const std::string token = "tok-AAAA-BBBB-CCCC";
  for (int i = 0; i < 5; ++i) {
    run_sync(log.log(entry(token, "mine " + std::to_string(i))));
    run_sync(log.log(entry("other", "theirs " + std::to_string(i))));
  }
  struct Case {
    std::string session;
    std::size_t limit;
    std::vector<std::string> details;
  };
  const Case cases[] = {
      {token, 0, {}},
      {token, 3, {"mine 4", "mine 3", "mine 2"}},  // other sessions are skipped, not counted
      {token, 50, {"mine 4", "mine 3", "mine 2", "mine 1", "mine 0"}},
      {session_id_for_log(token), 50, {}},  // the ring holds the raw token
      {"TOK-AAAA-BBBB-CCCC", 50, {}},
      {"unknown", 50, {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> details;
    for (const AuditEntry& e : log.recent_for_session(c.session, c.limit)) details.push_back(e.details);
    EXPECT_EQ(details, c.details) << c.session << " / " << c.limit;
  }
}

TEST(InMemoryAuditLogTest, ForwardsOnlyMcpEntriesAndLogsHashedSessions) {
  const auto store = McpActivityStore::in_memory();
  InMemoryAuditLog log;
  log.with_mcp_activity(store);
  core::logging::LogCapture capture;

  run_sync(log.log(entry("browser-token", "plain query")));
  run_sync(log.log(entry("system", "empty mcp", core::McpAuditInfo{})));
  core::McpAuditInfo info;
  info.client_id = "c1";
  run_sync(log.log(entry("mcp-session", "tool call", info)));

  const auto forwarded = run_sync(store->recent(10));
  ASSERT_EQ(forwarded.size(), 2u);
  EXPECT_EQ(forwarded[0].details, "tool call");
  EXPECT_EQ(forwarded[0].session_id, session_id_for_log("mcp-session"));
  EXPECT_EQ(forwarded[1].details, "empty mcp");
  EXPECT_EQ(forwarded[1].session_id, "system");

  const auto events = capture.events("zevrindb_auth::audit");
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[1].message, "Audit: empty mcp");
  EXPECT_EQ(events[1].field("action"), "QueryConfirmed");
  EXPECT_EQ(events[1].field("session"), session_id_for_log("system"));
  EXPECT_EQ(events[1].field("success"), "true");
  for (const auto& event : events) {
    for (const auto& field : event.fields) {
      EXPECT_EQ(field.value.find("browser-token"), std::string::npos);
      EXPECT_EQ(field.value.find("mcp-session"), std::string::npos);
    }
  }

  // Without a store an MCP entry stays in the ring only.
  InMemoryAuditLog alone;
  run_sync(alone.log(entry("s", "kept", info)));
  EXPECT_EQ(alone.recent_for_session("s", 10).size(), 1u);
}

}  // namespace
}  // namespace zevrindb::auth
