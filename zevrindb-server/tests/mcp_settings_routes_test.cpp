// The settings screen's MCP policy routes over loopback, against the real
// engine with the filesystem repository and the activity file in a temporary
// data directory; restarts show what persists.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>

#include "support/mcp_world.hpp"
#include "zevrindb/core/json/date_time.hpp"
#include "zevrindb/core/json/writer.hpp"
#include "zevrindb/sdk/mcp_state.hpp"
#include "zevrindb/sdk/zevrindb.hpp"

namespace zevrindb::server::testing {
namespace {

using nlohmann::json;

// Checks the stored MCP policy from outside: patches go in through the settings route, and the
// whole settings are read back, so members that should have stayed put are checked along with the
// changed ones. kDefaults is the exact text of a fresh installation's answer and also the JSON
// that the expected state grows from. Other tests race patches, compare the size cap with a real
// log file, and follow what switching MCP off and client overrides do to a token. Where
// persistence matters, the world is flushed before it is restarted.
constexpr std::string_view kDefaults =
    R"({"enabled":false,"mode":"read_only","connection_allowlist":[],)"
    R"("tool_groups":{"schema":true,"query":true,"perf":true},"remember_paired_clients":true,)"
    R"("tools_while_locked":false,"default_rows":50,"max_rows_cap":500,"activity_retention_days":90,)"
    R"("activity_max_size_mb":50})";

// Opens a session for every read, so it depends on none from before a restart.
ClientResponse get_settings(McpWorld& mcp) {
  return mcp.world().send("GET", "/api/mcp/settings", mcp.world().as(mcp.world().open_session()));
}

// Sends the approval headers, because a session alone may read the settings but not change them.
ClientResponse patch(McpWorld& mcp, std::string_view body) {
  return mcp.world().send("POST", "/api/mcp/settings", mcp.world().approved(), body);
}

json settings_of(McpWorld& mcp) {
  const auto answer = get_settings(mcp);
  // An answer without data makes at() below throw; this check has then already put the body in the
  // report.
  EXPECT_EQ(answer.status, 200u) << answer.body;
  return body_of(answer).at("data");
}

TEST(McpSettingsRoutes, PatchesChangeOnlyWhatTheyCarryAndPersist) {
  McpWorld mcp;
  // Fresh data directory: the defaults, without client_overrides.
  EXPECT_EQ(get_settings(mcp).body, R"({"data":)" + std::string(kDefaults) + "}");

  struct Case {
    const char* patch;
    json changes;  // merged into what the previous case left
  };
  // What is stored can differ from what was sent. A default_rows of 0 is raised to 1 and a
  // max_rows_cap of 100000 lowered to 500, yet 400 rows under a cap of 10 are both kept as given.
  // A tool group left out keeps its value, and a null enabled changes nothing, so the true from
  // the case before it stays.
  const Case cases[] = {
      {"{}", json::object()},
      {R"({"default_rows":0,"max_rows_cap":100000})", {{"default_rows", 1}, {"max_rows_cap", 500}}},
      {R"({"default_rows":400,"max_rows_cap":10})", {{"default_rows", 400}, {"max_rows_cap", 10}}},
      {R"({"tool_groups":{"perf":false}})", {{"tool_groups", {{"schema", true}, {"query", true}, {"perf", false}}}}},
      {R"({"enabled":true,"connection_allowlist":["c1","c2"],"activity_retention_days":7})",
       {{"enabled", true}, {"connection_allowlist", {"c1", "c2"}}, {"activity_retention_days", 7}}},
      {R"({"enabled":null,"mode":"writes_with_confirmation","tools_while_locked":true})",
       {{"mode", "writes_with_confirmation"}, {"tools_while_locked", true}}},
  };
  json expected = json::parse(kDefaults);
  for (const Case& c : cases) {
    // merge_patch merges nested objects and replaces arrays. The expected state carries over from
    // case to case, so their order matters.
    expected.merge_patch(c.changes);
    const auto answer = patch(mcp, c.patch);
    ASSERT_EQ(answer.status, 200u) << c.patch << ": " << answer.body;
    EXPECT_EQ(body_of(answer).at("data"), expected) << c.patch;
    // The patch's own answer could be right without the change having been kept, so the settings
    // are read again.
    EXPECT_EQ(settings_of(mcp), expected) << c.patch;
  }

  // Refused patches change nothing and never quote a string value.
  const std::string ten =
      "expected one of `enabled`, `mode`, `connection_allowlist`, `tool_groups`, `remember_paired_clients`, "
      "`tools_while_locked`, `default_rows`, `max_rows_cap`, `activity_retention_days`, `activity_max_size_mb`";
  struct Refusal {
    const char* patch;
    std::string message;
  };
  // client_overrides is refused although reading the settings can return it, since overrides have
  // routes of their own. Names are case-sensitive, and the two activity limits accept listed
  // values only, so 45 days is refused instead of being rounded.
  const Refusal refusals[] = {
      {R"({"enabled":"yes"})", "invalid type: string, expected a boolean"},
      {R"({"client_overrides":{}})", "unknown field `client_overrides`, " + ten},
      {R"({"Enabled":true})", "unknown field `Enabled`, " + ten},
      {R"({"activity_retention_days":45})", "45 is not one of [7, 30, 60, 90]"},
      {R"({"activity_max_size_mb":100})", "100 is not one of [10, 25, 50]"},
      {R"({"mode":"root"})", "unknown variant `root`, expected `read_only` or `writes_with_confirmation`"},
      {R"({"tool_groups":{"all":false}})", "unknown field `all`, expected one of `schema`, `query`, `perf`"},
      {R"("enable")", "invalid type: string, expected struct McpSettingsPatch"},
  };
  for (const Refusal& r : refusals) {
    const auto answer = patch(mcp, r.patch);
    EXPECT_EQ(answer.status, 400u) << r.patch;
    EXPECT_EQ(
        body_of(answer),
        (json{
            {"error",
             {{"code", "INVALID_MCP_SETTINGS"}, {"message", "Invalid MCP settings: " + r.message}, {"status", 400}}}}))
        << r.patch;
  }
  // Not JSON at all: the server's body reader answers first, in plain text.
  const auto unreadable = patch(mcp, "{enabled");
  EXPECT_EQ(unreadable.status, 400u);
  EXPECT_EQ(unreadable.body.rfind("Failed to parse the request body as JSON", 0), 0u) << unreadable.body;
  // The update needs the approval header, not only a session.
  const auto unapproved = mcp.world().send("POST", "/api/mcp/settings", {}, "{}");
  EXPECT_EQ(unapproved.status, 401u);
  // After every refusal, the last accepted state is still in place.
  EXPECT_EQ(settings_of(mcp), expected);

  mcp.world().flush();
  mcp.world().restart();
  EXPECT_EQ(settings_of(mcp), expected);
}

TEST(McpSettingsRoutes, OverlappingPatchesOfDifferentMembersBothPersist) {
  McpWorld mcp;
  // Three threads patch different members at once. If a patch wrote back settings it had read
  // before another one landed, that other change would be lost.
  for (int round = 1; round <= 12; ++round) {
    auto rows = std::async(std::launch::async,
                           [&] { return patch(mcp, R"({"default_rows":)" + std::to_string(round) + "}").status; });
    auto cap = std::async(std::launch::async,
                          [&] { return patch(mcp, R"({"max_rows_cap":)" + std::to_string(100 + round) + "}").status; });
    auto groups = std::async(std::launch::async, [&] {
      return patch(mcp, round % 2 == 0 ? R"({"tool_groups":{"query":false}})" : R"({"tool_groups":{"query":true}})")
          .status;
    });
    // get() waits for each patch to finish, so the read below sees the result of all three.
    ASSERT_EQ(rows.get(), 200u);
    ASSERT_EQ(cap.get(), 200u);
    ASSERT_EQ(groups.get(), 200u);
    const json now = settings_of(mcp);
    // The values change each round, so a lost patch shows up as the previous round's value: round
    // 2 expects 2, 102 and false where round 1 left 1, 101 and true.
    ASSERT_EQ(now.at("default_rows"), round) << round;
    ASSERT_EQ(now.at("max_rows_cap"), 100 + round) << round;
    ASSERT_EQ(now.at("tool_groups").at("query"), round % 2 != 0) << round;
  }
  mcp.world().flush();
  mcp.world().restart();
  const json stored = settings_of(mcp);
  EXPECT_EQ(stored.at("default_rows"), 12);
  EXPECT_EQ(stored.at("max_rows_cap"), 112);
}

// One activity line of exactly `size` bytes, line feed included.
std::string activity_line(std::size_t size) {
  // The current time keeps the line inside the retention span when the store reads the log.
  const auto now = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  const std::string head = R"({"timestamp":")" + core::json::format_date_time(now, core::json::UtcSuffix::Z) +
                           R"(","session_id":"system","action":"mcp_denied","details":")";
  const std::string tail = R"(","duration_ms":0,"success":false,"mcp":{}})";
  // The filler takes what head, tail and the line feed leave. The size has to be larger than those
  // together, or the unsigned subtraction wraps round to a huge count.
  return head + std::string(size - head.size() - tail.size() - 1, 'x') + tail + "\n";
}

TEST(McpSettingsRoutes, ASmallerSizeCapIsComparedWithTheLogOnlyWhenItChanges) {
  McpWorld mcp;
  constexpr std::size_t kTenMib = 10 * 1'048'576;
  {
    // The inner block closes the stream, so everything is on disk before the size is measured.
    std::ofstream file(mcp.world().mcp_activity_path(), std::ios::binary | std::ios::trunc);
    const std::string line = activity_line(10'240);
    // 10,485,760 bytes divided by 10,240 is exactly 1024 lines, so the file ends on the limit
    // itself and not past it.
    for (std::size_t written = 0; written < kTenMib; written += line.size()) file << line;
  }
  ASSERT_EQ(std::filesystem::file_size(mcp.world().mcp_activity_path()), kTenMib);
  mcp.world().restart();  // the store reads the log at start

  const auto status = [&] {
    auto read = mcp.world().run(mcp.engine().mcp().mcp_activity_status());
    EXPECT_TRUE(read);
    return json::parse(core::json::to_compact(*read));
  };
  // Equal to the log's size is accepted, and the log is then full.
  ASSERT_EQ(patch(mcp, R"({"activity_max_size_mb":10})").status, 200u);
  // A size equal to the limit already counts as full, although setting such a limit is allowed.
  EXPECT_EQ(status(),
            (json{{"size_bytes", kTenMib}, {"limit_bytes", kTenMib}, {"full", true}, {"retention_days", 90}}));
  ASSERT_EQ(patch(mcp, R"({"activity_max_size_mb":25})").status, 200u);

  // One more entry puts the log above 10 MiB: lowering the cap again is refused.
  mcp.world().run(mcp.engine().mcp().mcp_audit_event("system", core::AuditAction::McpDenied, "more", false, {}));
  // The refusal covers the whole patch: default_rows is valid by itself but is not stored either,
  // as the two reads below show.
  const auto refused = patch(mcp, R"({"activity_max_size_mb":10,"default_rows":7})");
  EXPECT_EQ(refused.status, 409u);
  EXPECT_EQ(body_of(refused), (json{{"error",
                                     {{"code", "MCP_ACTIVITY_LIMIT_BELOW_CURRENT_SIZE"},
                                      {"message", "MCP activity is already larger than the requested size limit"},
                                      {"status", 409}}}}));
  EXPECT_EQ(settings_of(mcp).at("activity_max_size_mb"), 25);
  EXPECT_EQ(settings_of(mcp).at("default_rows"), 50);
  // An unchanged cap is not compared, however large the log.
  EXPECT_EQ(patch(mcp, R"({"activity_max_size_mb":25,"default_rows":7})").status, 200u);
  // The same default_rows value goes through once the cap in the patch is the current one.
  EXPECT_EQ(settings_of(mcp).at("default_rows"), 7);
}

TEST(McpSettingsRoutes, SwitchingMcpOffEndsEveryTokenForGood) {
  McpWorld mcp;
  mcp.enable_mcp();
  const std::string token = mcp.paired_token(mcp.signer("a"));
  ASSERT_EQ(mcp.call("/api/mcp/status", token).status, 200u);
  // Switching off discards the tokens and does more than block them. While MCP is off the answer
  // says so; once it is on again, the old token is simply unknown.
  ASSERT_EQ(patch(mcp, R"({"enabled":false})").status, 200u);
  const auto disabled = mcp.call("/api/mcp/status", token);
  EXPECT_EQ(disabled.status, 401u);
  EXPECT_EQ(error_of(disabled).at("message"), "Authentication failed: MCP access is disabled");
  ASSERT_EQ(patch(mcp, R"({"enabled":true})").status, 200u);
  const auto revived = mcp.call("/api/mcp/status", token);
  EXPECT_EQ(revived.status, 401u);
  EXPECT_EQ(error_of(revived).at("code"), "SESSION_NOT_FOUND");
  // The client itself stays paired.
  EXPECT_EQ(mcp.engine().mcp().mcp_pairing().paired_clients().size(), 1u);
}

TEST(McpSettingsRoutes, OverridesBelongToKnownClientsAndNarrowTheirPolicy) {
  McpWorld mcp;
  mcp.enable_mcp();
  const std::string token = mcp.paired_token(mcp.signer("a"));
  // The override routes are addressed by client id, which is read from the token here.
  const std::string client = mcp.engine().mcp().mcp_pairing().validate_token(token)->client_id;
  const std::string path = "/api/mcp/settings/overrides/" + client;
  const auto put = [&](const std::string& target, std::string_view body) {
    return mcp.world().send("PUT", target, mcp.world().approved(), body);
  };
  const auto remove = [&](const std::string& target) {
    return mcp.world().send("DELETE", target, mcp.world().approved());
  };

  // The body is valid, so the unknown client is what gets refused.
  const auto unknown = put("/api/mcp/settings/overrides/nobody", "{}");
  EXPECT_EQ(unknown.status, 404u);
  EXPECT_EQ(error_of(unknown).at("message"), "Not found: MCP client 'nobody'");
  const auto invalid = put(path, R"({"rows":5})");
  EXPECT_EQ(invalid.status, 400u);
  // An override accepts fewer fields than the settings do, and the message lists those three.
  EXPECT_EQ(body_of(invalid),
            (json{{"error",
                   {{"code", "INVALID_MCP_CLIENT_OVERRIDE"},
                    {"message",
                     "Invalid MCP client override: unknown field `rows`, expected one of `connection_allowlist`, "
                     "`tool_groups`, `default_rows`"},
                    {"status", 400}}}}));
  // An empty override is accepted and comes back as it is, without the general values filled in.
  EXPECT_EQ(put(path, "{}").body, R"({"data":{"client_id":")" + client + R"(","override":{}}})");
  const auto narrowed = put(path, R"({"tool_groups":{"perf":false},"default_rows":20})");
  EXPECT_EQ(narrowed.body, R"({"data":{"client_id":")" + client +
                               R"(","override":{"tool_groups":{"perf":false},"default_rows":20}}})");
  // Only the members that were set are stored, under the client's id; perf is there, schema and
  // query are not.
  EXPECT_EQ(settings_of(mcp).at("client_overrides"),
            (json{{client, {{"tool_groups", {{"perf", false}}}, {"default_rows", 20}}}}));
  const json status = body_of(mcp.call("/api/mcp/status", token)).at("data");
  // The client sees its own 20 rows instead of the general 50, and the token issued before the
  // override follows it at once.
  EXPECT_EQ(status.at("default_rows"), 20);
  EXPECT_EQ(status.at("tool_groups").at("perf"), false);

  // A patch leaves the overrides alone; they survive a restart.
  ASSERT_EQ(patch(mcp, R"({"default_rows":30})").status, 200u);
  mcp.world().flush();
  mcp.world().restart();
  // The general value is now 30, yet the client's 20 still stands.
  EXPECT_EQ(settings_of(mcp).at("client_overrides").at(client).at("default_rows"), 20);

  // Deleting twice, or for a client never seen, answers ok; only the first writes.
  for (const std::string& target : {path, path, std::string("/api/mcp/settings/overrides/nobody")}) {
    EXPECT_EQ(remove(target).body, R"({"data":{"ok":true}})") << target;
  }
  // With the last override gone the member disappears altogether, as in a fresh installation,
  // instead of staying behind as an empty object.
  EXPECT_FALSE(settings_of(mcp).contains("client_overrides"));
  EXPECT_EQ(settings_of(mcp).at("default_rows"), 30);

  // A revoked client still counts as known.
  ASSERT_TRUE(mcp.world().run(mcp.engine().mcp().mcp_revoke_client(client)));
  EXPECT_EQ(put(path, R"({"default_rows":5})").status, 200u);
}

}  // namespace
}  // namespace zevrindb::server::testing
