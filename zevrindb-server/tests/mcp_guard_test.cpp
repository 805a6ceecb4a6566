// The sidecar's bearer checks, the status route and the tool-activity stamp,
// over loopback against the real engine. Tool routes are stood in for by the
// world's probe on GET /api/mcp/perf/top-queries, which runs the tool guard.
#include <gtest/gtest.h>

#include <fstream>

#include "middleware/rate_limit.hpp"
#include "routes/mcp/guard.hpp"
#include "support/mcp_world.hpp"
#include "zevrindb/sdk/mcp_state.hpp"
#include "zevrindb/sdk/zevrindb.hpp"

namespace zevrindb::server::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// The two routes stand for the two kinds of guarded call. kTool passes the tool guard, so it is
// subject to the full-log rule, audited when locked and stamped on success; kStatus is none of
// these. Tests that loop over both pin a shared rule, and tests that split them pin a difference.
constexpr std::string_view kTool = "/api/mcp/perf/top-queries";
constexpr std::string_view kStatus = "/api/mcp/status";

struct Refusal {
  unsigned status;
  std::string code;
  std::string message;
};

// An answer below 400 ends the check after the status comparison, so a Refusal of {200, "", ""}
// can stand for "let through". From 400 up the whole JSON body must match, including the status
// repeated inside the error object, so an additional field fails too.
void expect_refusal(const ClientResponse& answer, const Refusal& refusal, std::string_view label) {
  EXPECT_EQ(answer.status, refusal.status) << label << ": " << answer.body;
  if (answer.status < 400) return;
  EXPECT_EQ(body_of(answer),
            (json{{"error", {{"code", refusal.code}, {"message", refusal.message}, {"status", refusal.status}}}}))
      << label;
}

TEST(McpGuard, EachCheckRefusesInItsOrderAndOnlyTheLockRuleIsAudited) {
  McpWorld mcp;
  mcp.enable_mcp();
  const auto sidecar = mcp.signer("a");
  const std::string token = mcp.paired_token(sidecar);
  // The id is kept because the audit entry for the locked call is later compared with it.
  const std::string client_id = mcp.engine().mcp().mcp_pairing().validate_token(token)->client_id;
  const auto other = mcp.signer("b");
  const std::string revoked_token = mcp.paired_token(other, "Revoked");
  const std::string revoked_id = mcp.engine().mcp().mcp_pairing().validate_token(revoked_token)->client_id;
  // Revoked in the registry while its token is still held (the revoke
  // route would drop the token as well).
  auto clients = mcp.engine().mcp().mcp_pairing().paired_clients();
  // The assignment sets the flag on the one matching client and clears it on the others; hydrate
  // then gives the edited list back to the registry.
  for (auto& client : clients) client.revoked = client.client_id == revoked_id;
  mcp.engine().mcp().mcp_pairing().hydrate(clients);

  const Refusal missing = {401, "AUTH_FAILED", "Authentication failed: missing MCP bearer token"};
  const Refusal unknown = {401, "SESSION_NOT_FOUND", "Session not found or expired"};
  const Refusal passed = {200, "", ""};
  struct Case {
    const char* label;
    std::vector<Header> headers;
    Refusal refusal;
  };
  // Each case must get the same answer on both routes. A header that does not begin with exactly
  // "Bearer " counts as no token at all, while a token that is present but matches no session is
  // unknown. A cookie with a value is used before the header, even when the cookie is the bad one.
  const Case cases[] = {
      {"no token", {}, missing},
      {"lower-case scheme", {{"authorization", "bearer " + token}}, missing},
      {"no space", {{"authorization", "Bearer" + token}}, missing},
      // HTTP drops the trailing space, so over the wire this is "Bearer".
      {"empty bearer", {{"authorization", "Bearer "}}, missing},
      {"unknown token", {{"authorization", "Bearer nope"}}, unknown},
      {"cookie wins over a good header",
       {{"cookie", "zevrindb_session=nope"}, {"authorization", "Bearer " + token}},
       unknown},
      {"good cookie", {{"cookie", "zevrindb_session=" + token}, {"authorization", "Bearer nope"}}, passed},
      {"empty cookie leaves the header",
       {{"cookie", "zevrindb_session="}, {"authorization", "Bearer " + token}},
       passed},
      {"good token", {{"authorization", "Bearer " + token}}, passed},
  };
  // Taken before the first refusal, so the later comparison shows that none of these 401 and 403
  // answers wrote an mcp_denied entry.
  const std::size_t denials = mcp.count("mcp_denied");
  for (const auto& c : cases) {
    for (const auto path : {kTool, kStatus}) {
      const std::string label = std::string(c.label) + " on " + std::string(path);
      expect_refusal(mcp.world().send("GET", path, c.headers), c.refusal, label);
    }
  }
  // Given to the guard as it stands, "Bearer " is an empty token.
  AppState state = desktop_state();
  // This aliasing pointer has an empty owner: it points at the engine that mcp holds but will
  // never delete it. The state must therefore not be used after mcp is gone.
  state.engine = std::shared_ptr<sdk::ZevrinDb>(std::shared_ptr<void>(), &mcp.engine());
  // A limiter of its own, so the direct call below does not draw on the server's budget.
  state.mcp_limiter = std::make_shared<RateLimiter>(300, 60);
  Headers empty_bearer;
  empty_bearer.add("authorization", "Bearer ");
  const auto empty = mcp.world().run(routes::mcp::authenticate_mcp_request(state, empty_bearer, kTool));
  // Stops the test here if the guard let the request in, since error() may only be read from a
  // failed result. An empty token is looked up and not found, which differs from the "Bearer" case
  // above, where no token is seen.
  ASSERT_FALSE(empty);
  EXPECT_TRUE(empty.error().is<core::errors::SessionNotFound>());

  // A revoked client's token answers once, then is gone.
  expect_refusal(mcp.call(kStatus, revoked_token), {403, "CLIENT_REVOKED", "MCP client has been revoked"}, "revoked");
  // Depends on the call before it: that refusal dropped the token, so this one finds no session
  // and answers 401 instead of 403.
  expect_refusal(mcp.call(kTool, revoked_token), unknown, "revoked again");
  EXPECT_EQ(mcp.count("mcp_denied"), denials);

  // A malformed body is refused by the extraction, before any bearer check.
  EXPECT_EQ(mcp.world().send("POST", "/api/mcp/query", {}, R"({"sql":)").status, 400u);
  // Neither request carries a token, so a 401 would show the bearer check running first. Cut-off
  // JSON gives 400, and well-formed JSON without the sql field gives 422.
  EXPECT_EQ(mcp.world().send("POST", "/api/mcp/query", {}, R"({"max_rows":1})").status, 422u);

  // Locked with tools_while_locked off: both refuse, only the tool is audited.
  ASSERT_EQ(mcp.world().send("POST", "/api/lock", mcp.world().approved()).status, 200u);
  const Refusal locked = {423, "LOCKED", "App is locked"};
  expect_refusal(mcp.call(kStatus, token), locked, "status while locked");
  EXPECT_EQ(mcp.count("mcp_denied"), denials);
  expect_refusal(mcp.call(kTool, token), locked, "tool while locked");
  // A rise of exactly one, after the unchanged count above, ties the entry to the tool call. The
  // entry is read with back() next, so a missing one must stop the test.
  ASSERT_EQ(mcp.count("mcp_denied"), denials + 1);
  const json denial = mcp.activity().back();
  EXPECT_EQ(denial.at("action"), "mcp_denied");
  EXPECT_EQ(denial.at("session_id"), "system");
  EXPECT_EQ(denial.at("details"), "zevrindb_locked: /api/mcp/perf/top-queries called while ZevrinDB was locked");
  // The entry's session_id is "system", so the calling client is identified here, by its id and
  // its key fingerprint.
  EXPECT_EQ(denial.at("mcp"), (json{{"client_id", client_id},
                                    {"client_name", "Claude Code"},
                                    {"pubkey_fingerprint", sidecar.fingerprint()},
                                    {"policy_mode", "read_only"},
                                    {"while_locked", true}}));
  ASSERT_EQ(mcp.world().send("POST", "/api/lock/unlock", mcp.world().approved()).status, 200u);
  // The same token works again without a new pairing, so locking refuses calls but does not end
  // the MCP session.
  expect_refusal(mcp.call(kTool, token), passed, "tool after unlock");

  // MCP switched off: every token, good or not, is refused the same way.
  core::McpSettings off;
  mcp.settings(off);
  const Refusal disabled = {401, "AUTH_FAILED", "Authentication failed: MCP access is disabled"};
  // The bad token also gets the "disabled" answer and not SESSION_NOT_FOUND, so the switch has to
  // be tested before the token is looked up.
  for (const auto& bearer : {token, std::string("nope")}) {
    expect_refusal(mcp.call(kTool, bearer), disabled, "MCP off, tool");
    expect_refusal(mcp.call(kStatus, bearer), disabled, "MCP off, status");
  }
  EXPECT_EQ(mcp.count("mcp_denied"), denials + 1);
}

TEST(McpGuard, WithoutTheBridgeEveryGuardedRouteIsNotFoundBeforeTheToken) {
  McpWorld mcp({.bridge_available = false});
  for (const auto path : {kTool, kStatus}) {
    // No token is sent. If the bearer check ran before the bridge check, the answer would be 401.
    expect_refusal(mcp.world().send("GET", path, {}), {404, "NOT_FOUND", "Not found: " + std::string(path)}, path);
  }
}

TEST(McpGuard, UnreadableStateFailsClosedUntilItLoads) {
  McpWorld mcp;
  mcp.enable_mcp();
  const std::string token = mcp.paired_token(mcp.signer("a"));
  // Puts the pairing state on disk, so that there is a profile.json to copy and later put back.
  mcp.world().flush();
  const auto profile = mcp.world().data_dir() / "shared" / "profile.json";
  ASSERT_TRUE(std::filesystem::exists(profile));
  std::string kept;
  {
    std::ifstream in(profile);
    kept.assign(std::istreambuf_iterator<char>(in), {});
  }
  // The file is swapped after the restart, not before it, so the 503 answers below come from
  // reading the state when a call needs it.
  mcp.world().restart();
  // A profile that cannot be read at all (a folder in its place).
  std::filesystem::remove(profile);
  std::filesystem::create_directory(profile);
  const Refusal unavailable = {503, "MCP_STATE_UNAVAILABLE", "MCP state storage is temporarily unavailable — retry"};
  expect_refusal(mcp.call(kTool, token), unavailable, "tool");
  expect_refusal(mcp.call(kStatus, token), unavailable, "status");
  // This route is called with an approved session and no bearer token, so the 503 is not peculiar
  // to the token guard.
  expect_refusal(mcp.world().send("GET", "/api/mcp/pair-requests", mcp.world().approved()), unavailable, "list");
  EXPECT_EQ(mcp.world().send("GET", kTool, {}).status, 401u);  // the bearer check comes first
  // Deletes the empty folder, which must go before a file of the same name can be created.
  std::filesystem::remove(profile);
  {
    // The stream is a temporary, closed at the end of the statement, so the full text is written
    // before the next call reads it.
    std::ofstream(profile) << kept;
  }
  // Tokens do not outlive the process; the state now loads.
  expect_refusal(mcp.call(kStatus, token), {401, "SESSION_NOT_FOUND", "Session not found or expired"}, "after load");
}

TEST(McpGuard, TheToolRoutesStopWhenTheActivityLogIsFullButStatusAnswers) {
  McpWorld mcp;
  core::McpSettings tight;
  tight.enabled = true;
  tight.activity_max_size_mb = 0;  // the empty log is already at its limit
  mcp.settings(tight);
  const std::string token = mcp.paired_token(mcp.signer("a"));
  // Counted after pairing, so the comparison at the end covers the tool and status calls alone:
  // the refusal itself adds no entry to the full log.
  const std::size_t entries = mcp.activity().size();
  expect_refusal(mcp.call(kTool, token),
                 {403, "MCP_ACTIVITY_LOG_FULL",
                  "MCP activity log is full — ZevrinDB is blocking MCP tool calls until the user clears MCP activity "
                  "or raises the size limit in Settings → MCP"},
                 "tool");
  EXPECT_EQ(mcp.call(kStatus, token).status, 200u);
  EXPECT_EQ(mcp.activity().size(), entries);
}

TEST(McpGuard, TheRateLimitCountsAcceptedCallsPerClient) {
  McpWorld mcp;
  mcp.enable_mcp();
  const std::string first = mcp.paired_token(mcp.signer("a"));
  const std::string second = mcp.paired_token(mcp.signer("b"), "Second");
  // The 300 accepted calls are split evenly over the two routes, and both are refused afterwards,
  // so the routes share one budget. If the 401 calls were charged to this client as well, the loop
  // would already fail at i = 150, after 300 calls.
  for (int i = 0; i < 300; ++i) {
    ASSERT_EQ(mcp.call(i % 2 == 0 ? kTool : kStatus, first).status, 200u) << i;
    // Refused by the token check: no budget used.
    ASSERT_EQ(mcp.call(kTool, first + "x").status, 401u);
  }
  for (const auto path : {kTool, kStatus}) {
    expect_refusal(mcp.call(path, first), {429, "RATE_LIMITED", "Rate limit exceeded"}, path);
  }
  EXPECT_EQ(mcp.call(kTool, second).status, 200u);
  // The refusal lasts for a window and is no lasting block: 61 seconds later the same token is
  // accepted without pairing again.
  mcp.advance(61s);
  EXPECT_EQ(mcp.call(kTool, first).status, 200u);
}

TEST(McpStatus, ReportsReadOnlyAndTheLimitsInForceForTheCaller) {
  McpWorld mcp;
  mcp.enable_mcp();
  const auto sidecar = mcp.signer("a");
  const std::string token = mcp.paired_token(sidecar);
  const std::string other = mcp.paired_token(mcp.signer("b"), "Other");
  const std::string client_id = mcp.engine().mcp().mcp_pairing().validate_token(token)->client_id;

  core::McpSettings settings;
  settings.enabled = true;
  // Deliberately not read-only: the status must still report "read_only", so it cannot simply echo
  // this setting.
  settings.mode = core::McpMode::WritesWithConfirmation;
  settings.default_rows = 50;
  settings.max_rows_cap = 500;
  core::McpClientOverride narrowed;
  // A nullopt group falls back to the general setting, so schema and query come out true while
  // perf is switched off for this client alone. In the same way default_rows becomes 20, and
  // max_rows_cap, not overridden, stays 500.
  narrowed.tool_groups = core::McpToolGroupsOverride{.schema = std::nullopt, .query = std::nullopt, .perf = false};
  narrowed.default_rows = 20;
  settings.client_overrides.insert_or_assign(client_id, narrowed);
  mcp.settings(settings);

  const auto answer = mcp.call(kStatus, token);
  ASSERT_EQ(answer.status, 200u) << answer.body;
  // Compared as raw text, which pins the order of the keys as well as their values.
  EXPECT_EQ(answer.body, R"({"data":{"client_id":")" + client_id +
                             R"(","client_name":"Claude Code","mode":"read_only",)"
                             R"("tool_groups":{"schema":true,"query":true,"perf":false},)"
                             R"("default_rows":20,"max_rows_cap":500}})");
  // The second client has no override, so it gets the general values and shows that the narrowing
  // did not leak.
  const json plain = body_of(mcp.call(kStatus, other)).at("data");
  EXPECT_EQ(plain.at("tool_groups").at("perf"), true);
  EXPECT_EQ(plain.at("default_rows"), 50);
  EXPECT_EQ(plain.at("mode"), "read_only");
}

TEST(McpToolActivity, OnlyAnUnmarkedSuccessOfAToolRouteStamps) {
  McpWorld mcp;
  mcp.enable_mcp();
  const std::string token = mcp.paired_token(mcp.signer("a"));
  // Reads the stamp through the lock route, where it is null until a tool call has counted as
  // activity.
  const auto last_activity = [&] {
    const auto answer = mcp.world().send("GET", "/api/lock", mcp.world().approved());
    EXPECT_EQ(answer.status, 200u) << answer.body;
    return body_of(answer).at("data").at("mcp_last_activity_secs_ago");
  };
  const std::size_t entries = mcp.activity().size();
  // Four calls that must leave no stamp: a success on the status route, a tool error, a refused
  // token and a tool success that the probe marks. The null check after them covers all four at
  // once, so they must come before the plain success.
  EXPECT_EQ(mcp.call(kStatus, token).status, 200u);
  EXPECT_EQ(mcp.call(std::string(kTool) + "?answer=error", token).status, 404u);
  EXPECT_EQ(mcp.call(kTool, "nope").status, 401u);
  const auto marked = mcp.call(std::string(kTool) + "?answer=marked", token);
  EXPECT_EQ(marked.status, 200u);
  EXPECT_TRUE(last_activity().is_null());

  EXPECT_EQ(mcp.call(kTool, token).status, 200u);
  const json stamped = last_activity();
  ASSERT_TRUE(stamped.is_number());
  EXPECT_LT(stamped.get<double>(), 60.0);
  EXPECT_EQ(mcp.activity().size(), entries);  // the layer writes no entry
}

}  // namespace
}  // namespace zevrindb::server::testing
