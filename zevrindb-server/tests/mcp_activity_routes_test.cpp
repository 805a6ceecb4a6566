// The MCP activity routes and the audit route over loopback against the real
// engine, with the activity file in a temporary data directory written ahead
// of a restart where a test needs a log of its own.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "routes/mcp/activity.hpp"
#include "support/mcp_world.hpp"
#include "zevrindb/auth/mcp_activity.hpp"
#include "zevrindb/core/json/date_time.hpp"
#include "zevrindb/core/json/writer.hpp"
#include "zevrindb/sdk/zevrindb.hpp"

namespace zevrindb::server::testing {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Builds one line of the activity file as the store reads it: an entry as compact JSON, ended by a
// newline. It carries the session id "system", as the engine's own MCP entries do, and an empty
// MCP part.
std::string activity_line(std::chrono::system_clock::time_point at, const std::string& details) {
  core::AuditEntry entry;
  entry.timestamp = std::chrono::time_point_cast<std::chrono::nanoseconds>(at);
  entry.session_id = "system";
  entry.action = core::AuditAction::McpDenied;
  entry.details = details;
  entry.mcp = core::McpAuditInfo{};
  return core::json::to_compact(entry) + "\n";
}

// Opens a new session for each request, so callers need not carry one and it works just as well
// after a restart.
ClientResponse read(McpWorld& mcp, std::string_view target) {
  return mcp.world().send("GET", target, mcp.world().as(mcp.world().open_session()));
}

// Besides returning the entries, checks that "count" is the number actually returned, not a total
// from before the limit.
json entries_at(McpWorld& mcp, std::string_view target) {
  const auto answer = read(mcp, target);
  EXPECT_EQ(answer.status, 200u) << target << ": " << answer.body;
  const json data = body_of(answer).at("data");
  EXPECT_EQ(data.at("count"), data.at("entries").size()) << target;
  return data.at("entries");
}

// Two cuts apply in turn: the store keeps the last 500 lines of the file, then retention drops
// what is too old. With 603 lines, "recent 0" to "recent 102" fall to the first cut and the three
// expired ones to the second, which leaves 497.
TEST(McpActivityRoutes, TheListIsNewestFirstWithinItsLimitAndTheRetention) {
  McpWorld mcp;
  {
    // 600 recent entries, then three past the 90-day retention that are
    // still among the newest 500 the store keeps in memory.
    std::ofstream file(mcp.world().mcp_activity_path(), std::ios::binary | std::ios::trunc);
    const auto now = std::chrono::system_clock::now();
    // Written in rising time, from an hour ago to about 50 minutes ago, so "recent 599" is the
    // newest.
    for (int i = 0; i < 600; ++i)
      file << activity_line(now - 1h + std::chrono::seconds(i), "recent " + std::to_string(i));
    // Last in the file though oldest in time, so they take up three of the 500 places. Written
    // first, they would fall out by position and the retention check would go untested.
    for (int i = 0; i < 3; ++i) file << activity_line(now - 24h * 100, "expired " + std::to_string(i));
  }
  // The store has to load the file written behind its back. The block above has closed the stream
  // by now, so all lines are on disk.
  mcp.world().restart();

  struct Case {
    const char* target;
    std::size_t count;
  };
  // The first case shows the default limit of 100, and a limit of 0 means none rather than no
  // limit. The entries name no connection, yet the last case still gets five, so connection_id
  // does not filter here.
  const Case cases[] = {
      {"/api/mcp/activity", 100},
      {"/api/mcp/activity?limit=1000", 497},  // the newest 500 in memory, less the expired three
      {"/api/mcp/activity?limit=0", 0},
      {"/api/mcp/activity?limit=5&connection_id=c1", 5},
  };
  for (const Case& c : cases) {
    const json entries = entries_at(mcp, c.target);
    ASSERT_EQ(entries.size(), c.count) << c.target;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      // Index 0 is "recent 599"; with the limit of 1000 the last index, 496, is "recent 103".
      EXPECT_EQ(entries[i].at("details"), "recent " + std::to_string(599 - i)) << c.target << " #" << i;
    }
  }
  const auto unreadable = read(mcp, "/api/mcp/activity?limit=many");
  EXPECT_EQ(unreadable.status, 400u);
  // rfind at position 0 tests for a prefix, so the wording after the parameter's name is left
  // open.
  EXPECT_EQ(unreadable.body.rfind("Failed to deserialize query string: limit", 0), 0u) << unreadable.body;
}

TEST(McpActivityRoutes, ClearingLeavesOnlyItsOwnEntryAndAFailedRewriteClearsNothing) {
  McpWorld mcp;
  mcp.enable_mcp();
  (void)mcp.paired_token(mcp.signer("a"));  // approval and verification entries
  // Taken as the baseline for the failed clear; it must not be zero, or "nothing was cleared"
  // would hold trivially.
  const std::size_t before = mcp.activity().size();
  ASSERT_GT(before, 0u);
  const auto clear = [&] { return mcp.world().send("DELETE", "/api/mcp/activity", mcp.world().approved()); };

  // The rewrite's temporary name taken by a folder that cannot be removed.
  const auto blocker = std::filesystem::path(mcp.world().mcp_activity_path().string() + ".tmp");
  std::filesystem::create_directory(blocker);
  {
    // A file inside keeps the folder from being removed by a plain delete, so the rewrite cannot
    // get its temporary name back.
    std::ofstream(blocker / "keep") << "x";
  }
  const auto failed = clear();
  EXPECT_EQ(failed.status, 507u);
  EXPECT_EQ(error_of(failed).at("code"), "STORAGE_WRITE_FAILED");
  EXPECT_EQ(error_of(failed).at("message"), "Could not save to storage: Is a directory");
  // Three views must agree that nothing happened: the file has as many entries as before, none of
  // them records a clear, and the route still lists them all.
  EXPECT_EQ(mcp.activity().size(), before);
  EXPECT_EQ(mcp.count("mcp_activity_cleared"), 0u);
  EXPECT_EQ(entries_at(mcp, "/api/mcp/activity").size(), before);
  // With the name free again the same request succeeds, so a failed rewrite leaves nothing behind
  // that blocks the next.
  std::filesystem::remove_all(blocker);

  // The clear needs the approval header.
  EXPECT_EQ(mcp.world().send("DELETE", "/api/mcp/activity", {}).status, 401u);
  EXPECT_EQ(clear().body, R"({"data":{"cleared":true}})");
  const auto file = mcp.activity();
  ASSERT_EQ(file.size(), 1u);
  EXPECT_EQ(file[0].at("action"), "mcp_activity_cleared");
  EXPECT_EQ(file[0].at("session_id"), "system");
  EXPECT_EQ(file[0].at("details"), "MCP activity cleared by the user");
  // While unlocked the MCP part is an empty object: while_locked is left out rather than written
  // as false, and appears only in the locked case at the end.
  EXPECT_EQ(file[0].at("mcp"), json::object());
  const json listed = entries_at(mcp, "/api/mcp/activity");
  ASSERT_EQ(listed.size(), 1u);
  // The list route and the file hold the same single entry, so the clear reached both.
  EXPECT_EQ(listed[0], file[0]);

  // The size is taken before the request, so the exact match also shows that opening a session and
  // reading the status add nothing to the activity file. The limit of 52428800 bytes is 50 × 1024
  // × 1024.
  const auto size = std::filesystem::file_size(mcp.world().mcp_activity_path());
  EXPECT_EQ(read(mcp, "/api/mcp/activity/status").body,
            R"({"data":{"size_bytes":)" + std::to_string(size) +
                R"(,"limit_bytes":52428800,"full":false,"retention_days":90}})");

  // Locked (the gate refuses then, so past it): the entry says so.
  ASSERT_EQ(mcp.world().send("POST", "/api/lock", mcp.world().approved()).status, 200u);
  // The bare request carries no approval header and still succeeds, so approval is checked before
  // the handler and not in it.
  Request request(Method::Delete, "/api/mcp/activity");
  RouteInput input;
  EXPECT_EQ(mcp.world().run(routes::mcp::clear_activity(mcp.world().state(), request, input)).status, 200u);
  // Still one entry: the second clear also removed the entry left by the first.
  ASSERT_EQ(mcp.activity().size(), 1u);
  EXPECT_EQ(mcp.activity()[0].at("mcp"), (json{{"while_locked", true}}));
}

TEST(McpActivityRoutes, WithoutTheBridgeTheMcpRoutesAreNotFoundAndTheAuditRouteWorks) {
  McpWorld mcp({.bridge_available = false});
  const std::string session = mcp.world().open_session();
  struct Case {
    const char* method;
    const char* target;
    const char* pattern;
  };
  // The message names the route without its query string, so "?limit=3" must not show up in it.
  const Case cases[] = {
      {"GET", "/api/mcp/activity?limit=3", "/api/mcp/activity"},
      {"DELETE", "/api/mcp/activity", "/api/mcp/activity"},
      {"GET", "/api/mcp/activity/status", "/api/mcp/activity/status"},
  };
  for (const Case& c : cases) {
    const auto answer = mcp.world().send(c.method, c.target, mcp.world().as(session));
    EXPECT_EQ(answer.status, 404u) << c.target;
    EXPECT_EQ(error_of(answer).at("message"), std::string("Not found: ") + c.pattern) << c.target;
  }
  // Either no file or an empty one will do. The existence test comes first because file_size
  // throws for a missing file.
  EXPECT_FALSE(std::filesystem::exists(mcp.world().mcp_activity_path()) &&
               std::filesystem::file_size(mcp.world().mcp_activity_path()) > 0);
  const auto audit = mcp.world().send("GET", "/api/audit", mcp.world().as(session));
  EXPECT_EQ(audit.status, 200u) << audit.body;
}

// Cuts the session id out of the Set-Cookie header, between the first '=' and the first ';'. For
// "zevrindb_session=abc; Path=/" the '=' is at 16, so three characters from 17 are taken: "abc".
// Without the header find returns npos, adding 1 wraps to 0 and the result is empty, which the
// caller asserts against.
std::string session_from(const ClientResponse& answer) {
  const auto cookie = answer.header("set-cookie").value_or("");
  const auto start = cookie.find('=') + 1;
  return cookie.substr(start, cookie.find(';') - start);
}

TEST(AuditRoute, ASessionSeesOnlyItsOwnEntriesNewestFirst) {
  McpWorld mcp;
  const auto created = mcp.world().send("POST", "/api/session/app", mcp.world().approved());
  ASSERT_EQ(created.status, 200u) << created.body;
  const std::string mine = session_from(created);
  const std::string other = session_from(mcp.world().send("POST", "/api/session/app", mcp.world().approved()));
  ASSERT_FALSE(mine.empty());
  ASSERT_NE(mine, other);
  // The two sessions' entries are interleaved. Were the limit applied before the session filter,
  // the newest two would be "other 2" and "mine 2", and the limited read below would return one
  // entry instead of two.
  for (int i = 0; i < 3; ++i) {
    for (const std::string& session : {mine, other}) {
      core::AuditEntry entry;
      entry.timestamp = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
      entry.session_id = session;
      entry.action = core::AuditAction::Query;
      entry.details = (session == mine ? "mine " : "other ") + std::to_string(i);
      entry.success = true;
      ASSERT_TRUE(mcp.world().run(mcp.engine().audit()->log(entry)));
    }
  }
  const auto audit = [&](const std::string& target, std::vector<Header> headers) {
    return mcp.world().send("GET", target, std::move(headers));
  };
  const auto answer = audit("/api/audit", {{"cookie", "zevrindb_session=" + mine}});
  ASSERT_EQ(answer.status, 200u) << answer.body;
  const json data = body_of(answer).at("data");
  // The three entries logged above plus the one written when the session was created, which is the
  // oldest and so comes last.
  ASSERT_EQ(data.at("count"), 4);
  const std::vector<std::string> expected = {"mine 2", "mine 1", "mine 0",
                                             "App session created (vault unlocked, no database connection)"};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(data.at("entries")[i].at("details"), expected[i]);
    EXPECT_EQ(data.at("entries")[i].at("session_id"), mine);
  }
  EXPECT_EQ(data.at("entries")[3].at("action"), "app_session_created");
  // An entry logged without an MCP part leaves the key out rather than writing null.
  EXPECT_FALSE(data.at("entries")[0].contains("mcp"));

  // The bearer form reads the same; the limit counts.
  const json limited = body_of(audit("/api/audit?limit=2", {{"authorization", "Bearer " + other}})).at("data");
  ASSERT_EQ(limited.at("count"), 2);
  EXPECT_EQ(limited.at("entries")[0].at("details"), "other 2");
  EXPECT_EQ(limited.at("entries")[1].at("details"), "other 1");

  const auto missing = audit("/api/audit", {});
  EXPECT_EQ(missing.status, 401u);
  // A valid session id under the wrong scheme is still refused, and the answer must not echo the
  // id back.
  const auto basic = audit("/api/audit", {{"authorization", "Basic " + mine}});
  EXPECT_EQ(basic.status, 401u);
  EXPECT_EQ(basic.body.find(mine), std::string::npos);
}

}  // namespace
}  // namespace zevrindb::server::testing
