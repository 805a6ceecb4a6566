// The authentication gate over real requests: public paths, UI approval,
// sessions, connection selection and the lock, with the engine faked behind
// the interface the gate calls.
#include "middleware/auth.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "middleware/auth_tokens.hpp"
#include "support/echo_routes.hpp"
#include "support/fake_auth_engine.hpp"
#include "support/http_client.hpp"
#include "support/test_server.hpp"
#include "zevrindb/server/router.hpp"
#include "zevrindb/testing/manual_clock.hpp"

namespace zevrindb::server {
namespace {

using namespace std::chrono_literals;
using testing::Header;
using testing::TestServer;

// The four bodies below are matched whole by outcome(). If the gate's wording changes, its refusal
// no longer matches and shows up as "passed 403" or the like, so text and constant have to change
// together.
constexpr std::string_view kApprovalBody =
    R"({"error":{"code":"UI_APPROVAL_REQUIRED","message":"This action can only be performed from the ZevrinDB app window","status":403}})";
// Stands for an unknown or expired session, but also for a missing approval on the AI and MCP
// configuration paths.
constexpr std::string_view kUnauthorizedBody =
    R"({"error":{"code":"SESSION_NOT_FOUND","message":"Session not found or expired","status":401}})";
constexpr std::string_view kLockedBody = R"({"error":{"code":"LOCKED","message":"App is locked","status":423}})";
constexpr std::string_view kNoTokenBody =
    "{\"error\":{\"code\":\"AUTH_FAILED\",\"message\":\"No session \u2014 missing cookie or Authorization "
    "header\",\"status\":401}}";

// Every route echoes the gate's choice; the app-session route also sets the
// session cookie the way the real one will.
RouterOptions gate_routes() {
  RouterOptions options = testing::echo_routes();
  // Replaces this one route and leaves the other echo routes as they are.
  options.replace(Method::Post, "/api/session/app",
                  [](const AppState&, Request& request, RouteInput&) -> boost::asio::awaitable<Response> {
                    // Taken from the request's own headers, so a test can steer it with
                    // x-forwarded-proto.
                    const bool secure = cookie_secure(request.headers);
                    Response response = Response::text(200, "session");
                    // The setting and the clearing cookie go out in one answer, in this order, so
                    // that a single request shows both strings; the cookie test compares them in
                    // the same order.
                    response.headers.add("set-cookie", session_cookie_header("tok", secure).value());
                    response.headers.add("set-cookie", clear_cookie_header(secure).value());
                    co_return response;
                  });
  return options;
}

// What became of a request: one of the gate's answers, or what the route said.
std::string outcome(const testing::ClientResponse& response) {
  // The refusals are matched by body and not by status, since two of them share 401 and a route
  // could answer 403 itself.
  if (response.body == kApprovalBody) return "403 approval";
  if (response.body == kUnauthorizedBody) return "401 session";
  if (response.body == kNoTokenBody) return "401 no token";
  if (response.body == kLockedBody) return "423 locked";
  // The echo text names the session the gate chose: "reached -" for none, otherwise "reached " and
  // its token.
  if (response.status == 200 && response.body.starts_with("reached ")) return response.body;
  // Whatever is left counts as having got past the gate, for example "passed 404" or "passed 405"
  // from the router.
  return "passed " + std::to_string(response.status);
}

// For tests that ask only whether the gate let a request through, whatever the router made of it
// afterwards.
bool passed_gate(const std::string& result) { return result.starts_with("reached ") || result.starts_with("passed "); }

class AuthGateTest : public ::testing::Test {
 protected:
  // Runs before a test calls start(), so values from the developer's shell cannot alter the server
  // under test.
  void SetUp() override {
    unsetenv("ZEVRINDB_CORS_ORIGIN");
    unsetenv("ZEVRINDB_ALLOWED_HOSTS");
  }

  // `desktop`: standalone with an approval store; otherwise server mode.
  void start(bool desktop) {
    // Begins from the desktop state and overwrites both flags, so server mode differs just in
    // these and in having no approval store assigned.
    AppState state = testing::desktop_state();
    state.standalone = desktop;
    state.desktop_app = desktop;
    state.auth_engine = engine;
    // In server mode `approvals` can still mint tokens, but the server is not given the store;
    // ServerModeRefusesEveryMcpApprovalPath relies on that.
    if (desktop) state.ui_approval = approvals;
    start(std::move(state));
  }
  // A second call in one test replaces the server but keeps the engine, so sessions, connections
  // and the lock carry over.
  void start(AppState state) { server = std::make_unique<TestServer>(build_router(std::move(state), gate_routes())); }

  std::string send(std::string_view method, std::string_view target, std::vector<Header> headers = {}) {
    return outcome(testing::fetch(server->port(), method, target, std::move(headers)));
  }
  // Mints a new token at each call, from the same store that start(true) hands to the server.
  Header approval() { return {"x-zevrindb-ui-approval", approvals->mint()}; }
  static Header cookie(const std::string& token) { return {"cookie", "zevrindb_session=" + token}; }

  // Declared first because the engine and the approval store are built from it. They share it, so
  // advancing it ages sessions without any waiting.
  std::shared_ptr<zevrindb::testing::ManualClock> clock = std::make_shared<zevrindb::testing::ManualClock>(1s);
  std::shared_ptr<testing::FakeAuthEngine> engine = std::make_shared<testing::FakeAuthEngine>(clock);
  std::shared_ptr<UiApprovalTokens> approvals = std::make_shared<UiApprovalTokens>(clock);
  // Empty until start() runs; send() uses its port, so a test has to call start() first.
  std::unique_ptr<TestServer> server;
};

TEST_F(AuthGateTest, PublicPathTable) {
  // Server mode keeps the desktop approvals out of the picture; some of these paths, /api/session
  // for one, would be refused without one on the desktop.
  start(false);
  // Matching is exact where no id is involved: "/api/health" is public, "/api/health/" is not.
  // "/api" and "/apix" are outside the "/api/" prefix and so count as front-end paths. An id may
  // not be empty, as "/api/mcp/pair/" shows, yet for the saved-public connect and vault refresh
  // paths it may contain a slash, as in "a/b". The query is left out of the match, hence the
  // unlock row with "?x=1".
  const std::vector<std::pair<std::string, bool>> cases = {
      {"/", true},
      {"/index.html", true},
      {"/assets/app.js", true},
      {"/api", true},
      {"/apix", true},
      {"/api/health", true},
      {"/api/health/", false},
      {"/api/", false},
      {"/API/health", true},  // not under "/api/": a front-end path
      {"/api/mcp/perf/top-queries", true},
      {"/api/mcp/perf/top-queries/x", false},
      {"/api/connections/saved-public", true},
      {"/api/connections/saved-public/abc/connect", true},
      {"/api/connections/saved-public/a/b/connect", true},
      {"/api/connections/saved-public/abc", false},
      {"/api/zevrin-vault-public/abc", true},
      {"/api/zevrin-vault-public/abc/refresh", true},
      {"/api/zevrin-vault-public/a/b/refresh", true},
      {"/api/zevrin-vault-public/", false},
      {"/api/zevrin-vault-public/abc/def", false},
      {"/api/mcp/pair/abc", true},
      {"/api/mcp/pair/", false},
      {"/api/mcp/pair/abc/respond", false},
      {"/api/lock/unlock?x=1", true},
      {"/api/schemas", false},
      {"/api/mcp/settings", false},
  };
  for (const auto& [target, is_public] : cases) {
    SCOPED_TRACE(target);
    const auto result = send("GET", target);
    // A non-public path wants a session (or, for a pairing answer, approval).
    EXPECT_EQ(passed_gate(result), is_public) << result;
  }
  // The table holds 45 entries; every one is public for every method.
  for (std::string_view path :
       {"/api/version-check", "/api/connect/test", "/api/auth/handoff", "/api/auth/entra/poll", "/api/session",
        "/api/debug/open-url", "/api/oracle/client-status", "/api/settings-public", "/api/settings/ai-public",
        "/api/storage/vault/record-type", "/api/storage/sync/progress", "/api/storage/local", "/api/lock",
        "/api/reset/factory", "/api/quit", "/api/mcp/connections", "/api/mcp/ddl", "/api/mcp/query"}) {
    // DELETE is served by few of these paths, if any, so a 405 is as good as an echo here: both
    // come from behind the gate.
    EXPECT_TRUE(passed_gate(send("DELETE", path))) << path;
  }
}

TEST_F(AuthGateTest, DesktopApprovalGates) {
  // Covers three groups of desktop paths: those that want approval alone, those that want approval
  // and a session, and the AI configuration, which wants both but words its refusal differently.
  start(true);
  const std::string token = engine->open_session();

  // On the desktop even a path that needs no session can want approval, and a made-up token is
  // treated like a missing one.
  EXPECT_EQ(send("GET", "/api/session"), "403 approval");
  EXPECT_EQ(send("GET", "/api/session", {{"x-zevrindb-ui-approval", "forged"}}), "403 approval");
  EXPECT_EQ(send("GET", "/api/session", {approval()}), "reached -");  // public: no session looked up
  for (std::string_view path : {"/api/health", "/api/mcp/status"}) {
    EXPECT_EQ(send("GET", path), "reached -") << path;
  }
  // Passes without approval or session; only the gate is of interest, so any answer from behind it
  // will do.
  EXPECT_TRUE(passed_gate(send("POST", "/api/auth/entra/callback")));

  // Desktop-only session paths want both.
  EXPECT_EQ(send("POST", "/api/connections/saved/c1/connect", {cookie(token)}), "403 approval");
  // With both present the gate hands on the session, so the echo shows its token and not "-".
  EXPECT_EQ(send("POST", "/api/connections/saved/c1/connect", {cookie(token), approval()}), "reached " + token);
  EXPECT_EQ(send("POST", "/api/debug/log-level", {cookie(token)}), "403 approval");
  // The method matters: reading the log level takes the session alone, while the POST above also
  // wants approval.
  EXPECT_EQ(send("GET", "/api/debug/log-level", {cookie(token)}), "reached " + token);

  // AI configuration: a missing approval reads as a missing session.
  EXPECT_EQ(send("POST", "/api/settings/ai", {cookie(token)}), "401 session");
  // A GET, but of stored secrets, so it wants approval like a change does; the plain settings GET
  // below does not.
  EXPECT_EQ(send("GET", "/api/settings/ai/providers/openai/secrets", {cookie(token)}), "401 session");
  EXPECT_EQ(send("POST", "/api/settings/ai", {cookie(token), approval()}), "reached " + token);
  EXPECT_EQ(send("GET", "/api/settings/ai", {cookie(token)}), "reached " + token);
}

TEST_F(AuthGateTest, McpApprovalPathsTakeApprovalInsteadOfASession) {
  start(true);
  const std::vector<Header> json = {{"content-type", "application/json"}};
  // send() takes no body, so this helper posts "{}" with its JSON content type, adding whatever
  // headers the case is about.
  auto with = [&](std::vector<Header> headers) {
    headers.insert(headers.end(), json.begin(), json.end());
    return outcome(testing::fetch(server->port(), "POST", "/api/mcp/settings", headers, "{}"));
  };
  EXPECT_EQ(with({approval()}), "reached -");
  // Without approval the refusal is the session one, not "403 approval".
  EXPECT_EQ(with({}), "401 session");
  // Only the POST belongs to the approval paths. The GET is an ordinary session path, and with no
  // token in the request it gets the other 401.
  EXPECT_EQ(send("GET", "/api/mcp/settings"), "401 no token");
  EXPECT_TRUE(passed_gate(send("GET", "/api/mcp/pair-requests", {approval()})));
  EXPECT_TRUE(passed_gate(send("DELETE", "/api/mcp/activity", {approval()})));
  EXPECT_TRUE(passed_gate(send("PUT", "/api/mcp/settings/overrides/client-1", {approval()})));
  EXPECT_TRUE(passed_gate(send("POST", "/api/mcp/pair/p1/respond", {approval()})));
  EXPECT_EQ(send("PUT", "/api/mcp/settings/overrides/client-1"), "401 session");
  engine->set_locked(true);
  // Approval is checked before the lock: an approved request learns that the app is locked, an
  // unapproved one gets the same 401 as before.
  EXPECT_EQ(with({approval()}), "423 locked");
  EXPECT_EQ(with({}), "401 session");
}

TEST_F(AuthGateTest, ServerModeRefusesEveryMcpApprovalPath) {
  start(false);
  const std::string token = engine->open_session();
  // Minted by a store this server was never given, so the token cannot be accepted whatever its
  // value.
  const Header forged{"x-zevrindb-ui-approval", approvals->mint()};
  for (const auto& [method, path] :
       std::vector<std::pair<std::string, std::string>>{{"POST", "/api/mcp/settings"},
                                                        {"DELETE", "/api/mcp/activity"},
                                                        {"GET", "/api/mcp/pair-requests"},
                                                        {"POST", "/api/mcp/pair/p1/respond"},
                                                        {"PUT", "/api/mcp/settings/overrides/c"},
                                                        {"DELETE", "/api/mcp/settings/overrides/c"}}) {
    // The session cookie is live, which shows that a session does not stand in for approval on
    // these paths.
    EXPECT_EQ(send(method, path, {forged, cookie(token)}), "401 session") << method << " " << path;
  }
  // No approval gates otherwise.
  EXPECT_EQ(send("POST", "/api/settings/ai", {cookie(token)}), "reached " + token);
  // In server mode this path is public, so it is reached without session or approval; on the
  // desktop it wants approval.
  EXPECT_EQ(send("POST", "/api/reset/factory"), "reached -");
}

TEST_F(AuthGateTest, DesktopWithoutApprovalStoreKeepsItsGatesShut) {
  // Unlike start(true), no approval store is set. Paths that want approval then stay refused
  // instead of falling open, while those that need just a session or nothing work as usual.
  AppState state = testing::desktop_state();
  state.auth_engine = engine;
  start(std::move(state));
  const std::string token = engine->open_session();
  EXPECT_EQ(send("POST", "/api/reset/factory"), "403 approval");
  EXPECT_EQ(send("POST", "/api/quit"), "403 approval");
  EXPECT_EQ(send("POST", "/api/connections/saved/c1/connect", {cookie(token)}), "403 approval");
  // Still the session wording, as with a store present, because this is the AI configuration
  // group.
  EXPECT_EQ(send("POST", "/api/settings/ai", {cookie(token)}), "401 session");
  EXPECT_EQ(send("GET", "/api/health"), "reached -");
  EXPECT_EQ(send("GET", "/api/schemas", {cookie(token)}), "reached " + token);
}

TEST_F(AuthGateTest, SessionsTokensAndTheirSources) {
  start(false);
  const std::string token = engine->open_session();
  // A second live session, so that the echoed token tells which source won when a request carries
  // both.
  const std::string other = engine->open_session();
  EXPECT_EQ(send("GET", "/api/schemas"), "401 no token");
  EXPECT_EQ(send("GET", "/api/schemas", {cookie("unknown")}), "401 session");
  EXPECT_EQ(send("GET", "/api/schemas", {{"authorization", "Bearer " + token}}), "reached " + token);
  // The scheme is matched with its capital B; in lower case the header is passed over as if no
  // token had been sent.
  EXPECT_EQ(send("GET", "/api/schemas", {{"authorization", "bearer " + token}}), "401 no token");
  // The last non-empty session cookie wins over the header and other cookies.
  EXPECT_EQ(send("GET", "/api/schemas",
                 {{"cookie", "theme=dark; zevrindb_session=; zevrindb_session= " + token + " ; x=y"},
                  {"authorization", "Bearer " + other}}),
            "reached " + token);
  // An empty cookie value does not count as a token, so the Authorization header gets its turn.
  EXPECT_EQ(send("GET", "/api/schemas", {{"cookie", "zevrindb_session="}, {"authorization", "Bearer " + other}}),
            "reached " + other);
  // Only the first Cookie header counts.
  EXPECT_EQ(send("GET", "/api/schemas", {{"cookie", "theme=dark"}, cookie(token)}), "401 no token");

  // The front-end fallback sits behind the gate too.
  EXPECT_EQ(send("GET", "/api/nope"), "401 no token");
  // With a live session the unknown path gets through to the router, and the 404 comes from there.
  EXPECT_EQ(send("GET", "/api/nope", {cookie(token)}), "passed 404");
}

// The session ends after 10 idle seconds. The first request comes at 9 s and is refused for want
// of approval, yet it restarts the count. The second comes 18 s after opening but only 9 s after
// the first, so it passes. The last comes exactly 10 s after the second and fails, so a session is
// already over when the limit is reached.
TEST_F(AuthGateTest, LookupsSlideTheSessionEvenWhenALaterStepRefuses) {
  start(true);
  const std::string token = engine->open_session(std::nullopt, 10);
  clock->advance(9s);
  EXPECT_EQ(send("POST", "/api/settings/ai", {cookie(token)}), "401 session");
  clock->advance(9s);
  EXPECT_EQ(send("GET", "/api/schemas", {cookie(token)}), "reached " + token);
  clock->advance(10s);
  EXPECT_EQ(send("GET", "/api/schemas", {cookie(token)}), "401 session");
}

TEST_F(AuthGateTest, ConnectionSelectionStaysInTheCallersGroup) {
  const std::string mine = engine->open_session("group-a");
  const std::string sibling = engine->open_session("group-a");
  const std::string stranger = engine->open_session("group-b");
  // Has no group at all, so it shares one with nobody.
  const std::string loner = engine->open_session();
  engine->register_connection("c-sibling", sibling);
  engine->register_connection("c-stranger", stranger);
  // In the right group but with a limit of 5 s, which the clock step below uses up exactly; the
  // other sessions outlast it.
  const std::string expired = engine->open_session("group-a", 5);
  engine->register_connection("c-expired", expired);
  clock->advance(5s);

  // The second round starts a new server on the same engine, so both modes are tried against
  // identical sessions and connections.
  for (const bool desktop : {true, false}) {
    SCOPED_TRACE(desktop ? "desktop" : "server mode");
    start(desktop);
    auto as_mine = [&](std::string connection) {
      return send("GET", "/api/schemas", {cookie(mine), {"x-connection-id", std::move(connection)}});
    };
    // On the desktop the header switches the request to the session owning that connection. Server
    // mode ignores the header and stays with the cookie's session.
    EXPECT_EQ(as_mine("c-sibling"), "reached " + (desktop ? sibling : mine));
    // The desktop refuses instead of falling back to the caller's own session, and the answer is
    // the same for a foreign, an expired and an unknown connection.
    EXPECT_EQ(as_mine("c-stranger"), desktop ? "401 session" : "reached " + mine);
    EXPECT_EQ(as_mine("c-expired"), desktop ? "401 session" : "reached " + mine);
    EXPECT_EQ(as_mine("no-such-connection"), desktop ? "401 session" : "reached " + mine);
    // An empty id is treated as no choice, in both modes.
    EXPECT_EQ(as_mine(""), "reached " + mine);
    EXPECT_EQ(as_mine("c-sibl\xC3\xA9"), "reached " + mine);  // unreadable: ignored
    EXPECT_EQ(send("GET", "/api/schemas", {cookie(loner), {"x-connection-id", "c-sibling"}}),
              desktop ? "401 session" : "reached " + loner);
  }
}

TEST_F(AuthGateTest, TheLockSparesHeartbeatsAndPublicPaths) {
  start(true);
  const std::string token = engine->open_session();
  engine->set_locked(true);
  EXPECT_EQ(send("POST", "/api/heartbeat", {cookie(token)}), "reached " + token);
  EXPECT_EQ(send("GET", "/api/schemas", {cookie(token)}), "423 locked");
  // The exemption holds for the exact path; with a trailing slash it is an ordinary path again.
  EXPECT_EQ(send("POST", "/api/heartbeat/", {cookie(token)}), "423 locked");
  // Unlocking has to work while locked, but on the desktop it still wants approval.
  EXPECT_EQ(send("POST", "/api/lock/unlock", {approval()}), "reached -");
  EXPECT_EQ(send("GET", "/api/mcp/status"), "reached -");
  // A dead session is refused as such, locked or not.
  EXPECT_EQ(send("GET", "/api/schemas", {cookie("unknown")}), "401 session");
  // Locking did not end the session: the same token works again afterwards.
  engine->set_locked(false);
  EXPECT_EQ(send("GET", "/api/schemas", {cookie(token)}), "reached " + token);
}

// A method a route's path does not serve meets the gate of the whole path
// where the class holds for it (public paths, the heartbeat), else a
// session's; the router's 405 comes after.
TEST_F(AuthGateTest, MethodsAPathDoesNotServe) {
  start(true);
  const std::string token = engine->open_session();
  // `outcome` is in the notation of the function outcome(), and the two flags say which
  // credentials go along.
  struct Case {
    std::string method;
    std::string target;
    bool with_session;
    bool with_approval;
    std::string outcome;
  };
  // "PUT /api/lock" shows the order: without approval the gate answers, with it the router's 405
  // appears. The overrides row carries approval but uses GET, which is not among the approval
  // methods of that path, so it is judged as a session path and fails for lack of a token. The
  // open-log-dir row sends no approval and still gets as far as the 405.
  const std::vector<Case> cases = {
      {"PUT", "/api/lock", false, false, "403 approval"},
      {"PUT", "/api/lock", false, true, "passed 405"},
      {"PATCH", "/api/health", false, false, "passed 405"},
      {"GET", "/api/mcp/connect", false, false, "passed 405"},
      {"PUT", "/api/schemas", false, false, "401 no token"},
      {"PUT", "/api/schemas", true, false, "passed 405"},
      {"GET", "/api/mcp/settings/overrides/c1", false, true, "401 no token"},
      {"GET", "/api/debug/open-log-dir", true, false, "passed 405"},
      {"GET", "/api/heartbeat", true, false, "passed 405"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    std::vector<Header> headers;
    if (c.with_session) headers.push_back(cookie(token));
    // Minted inside the loop, so each row that needs a token has its own.
    if (c.with_approval) headers.push_back(approval());
    EXPECT_EQ(send(c.method, c.target, headers), c.outcome);
  }
  // Locked: the heartbeat's path stays open to a session, other paths do not.
  engine->set_locked(true);
  EXPECT_EQ(send("GET", "/api/heartbeat", {cookie(token)}), "passed 405");
  EXPECT_EQ(send("PUT", "/api/schemas", {cookie(token)}), "423 locked");
}

TEST_F(AuthGateTest, SessionCookieStringsAndTheSecureRule) {
  start(false);
  struct Case {
    // Empty means that the header is not sent at all, which differs from sending it with an empty
    // value.
    std::optional<std::string> proto;
    bool secure;
  };
  // The value is compared regardless of case but as a whole: "HTTPS" counts as secure, while the
  // list "https,http" does not.
  for (const auto& c : std::vector<Case>{
           {std::nullopt, false}, {"https", true}, {"HTTPS", true}, {"http", false}, {"https,http", false}}) {
    SCOPED_TRACE(c.proto.value_or("<none>"));
    std::vector<Header> headers;
    if (c.proto) headers.push_back({"x-forwarded-proto", *c.proto});
    // Uses fetch() directly because send() reduces the answer to its outcome and drops the
    // headers.
    const auto response = testing::fetch(server->port(), "POST", "/api/session/app", headers);
    // Collected in the order received, since both cookies arrive under the same header name.
    std::vector<std::string> cookies;
    for (const auto& [name, value] : response.headers) {
      if (name == "set-cookie") cookies.push_back(value);
    }
    const std::string secure = c.secure ? "; Secure" : "";
    // 31536000 seconds are 365 days. The clearing cookie repeats name and path, which a browser
    // needs to find the stored one, and removes it with Max-Age=0; "; Secure" ends both or
    // neither.
    EXPECT_EQ(cookies, (std::vector<std::string>{
                           "zevrindb_session=tok; HttpOnly; SameSite=Strict; Path=/; Max-Age=31536000" + secure,
                           "zevrindb_session=; HttpOnly; SameSite=Strict; Path=/; Max-Age=0" + secure}));
  }
}

}  // namespace
}  // namespace zevrindb::server
