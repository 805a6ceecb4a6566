/*
 * Tests what the session, group and disconnect routes answer and what they do to the sessions
 * behind them. The RouteEnv opens PostgreSQL and SQLite connections and hands back session tokens,
 * or connection ids for members added to a group. The WindowServer sends requests with such a
 * token as the cookie, and the tests then look into the shared engine to see which sessions are
 * still open. A token identifies the caller, while a connection id only names a member of the
 * caller's own group, so the tests translate between the two.
 */
#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "integration/route_test_base.hpp"
#include "integration/session_env.hpp"
#include "zevrindb/auth/session.hpp"
#include "zevrindb/sdk/connection_groups.hpp"
#include "zevrindb/sdk/connector.hpp"
#include "zevrindb/sdk/session_services.hpp"
#include "zevrindb/sdk/teardown.hpp"

namespace zevrindb::server::testing {
namespace {

using zevrindb::testing::TempDir;

class SessionRoutes : public ::testing::Test {
 protected:
  // Asks the engine directly, so the check does not depend on the routes under test.
  bool alive(const std::string& token) { return env.engine().sessions().contains(token); }
  // Goes through the session route, so the token must belong to a connected session. A missing
  // member gives an empty string.
  std::string connection_id_of(const std::string& token) {
    const Json data = body_of(window.call("GET", "/api/session", token))["data"];
    return data.value("connection_id", "");
  }
  // Rewrites the session manager's record of a live session.
  void store_record(const std::string& token, core::json::JsonValue record) {
    // The given record takes the place of the old one as a whole. Tests use this to leave out a
    // member that connecting would have set.
    auto updated =
        run_sync(env.engine().session_manager()->update_session(core::SessionToken(token), std::move(record)));
    ASSERT_TRUE(updated.has_value());
  }

  // The order matters: members are destroyed in reverse, so the window server goes before the
  // engine it uses, and the directory goes last, when its SQLite files are no longer in use.
  TempDir dir;
  RouteEnv env;
  WindowServer window{env};
};

TEST_F(SessionRoutes, DescribesThePostgresSessionInKeyOrder) {
  const std::string token = env.connect(postgres_info());
  const auto answer = window.call("GET", "/api/session", token);
  ASSERT_EQ(answer.status, 200u) << answer.body;
  const Json data = body_of(answer)["data"];
  EXPECT_EQ(keys_of(data), (std::vector<std::string>{"connected", "database_type", "host", "database", "schemas",
                                                     "metadata", "aad_upn", "oracle_driver_mode", "connection_id"}));
  EXPECT_EQ(data["connected"], true);
  EXPECT_EQ(data["database_type"], "postgres");
  EXPECT_EQ(data["host"], postgres_info().host);
  EXPECT_EQ(data["database"], postgres_info().database);
  const auto schemas = data["schemas"].get<std::vector<std::string>>();
  EXPECT_NE(std::find(schemas.begin(), schemas.end(), "public"), schemas.end());
  EXPECT_TRUE(data["metadata"].is_object());
  // A value that does not apply is sent as null and its key stays, which the key list above also
  // demands.
  EXPECT_TRUE(data["aad_upn"].is_null());
  EXPECT_TRUE(std::string(data["connection_id"]).starts_with("c_"));
  // The session was just opened on its own, so it is the first entry of its group, and the id in
  // the answer must be the one the engine uses.
  EXPECT_EQ(env.engine().connection_groups().list_group_connections(token).at(0).connection_id,
            data["connection_id"].get<std::string>());
}

TEST_F(SessionRoutes, DatabaseFallsBackToTheDriverOnlyWhenTheRecordHasNone) {
  const std::string path = (dir.path() / "shop.db").string();
  struct Case {
    const char* name;
    // A missing member and an empty string are separate cases. Both take the driver's name if it
    // has one, but without one the first answers null and the second "".
    std::optional<core::json::JsonValue> stored;  // none: no `database` member
    bool sqlite;
    Json expected;
  };
  // The SQLite rows open shop.db, so the driver can supply that name. "ledger" differs from it on
  // purpose: if the driver's name won over a stored one, the first row would show it.
  const std::vector<Case> cases = {
      {"stored name kept", core::json::JsonValue("ledger"), true, "ledger"},
      {"empty from the driver", core::json::JsonValue(""), true, "shop.db"},
      {"missing from the driver", std::nullopt, true, "shop.db"},
      // The PostgreSQL driver names no database of its own.
      {"empty stays empty", core::json::JsonValue(""), false, ""},
      {"missing stays null", std::nullopt, false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every row connects anew, so no record from an earlier row can leak into the next.
    const std::string token = env.connect(c.sqlite ? sqlite_info(path) : postgres_info());
    core::json::JsonObject record{{"database_type", c.sqlite ? "sqlite" : "postgres"}, {"host", "h"}};
    if (c.stored) record.set("database", *c.stored);
    store_record(token, core::json::JsonValue(std::move(record)));
    const auto answer = window.call("GET", "/api/session", token);
    ASSERT_EQ(answer.status, 200u) << answer.body;
    EXPECT_EQ(body_of(answer)["data"]["database"], c.expected);
  }
}

// Checked at two levels: the engine's session info must already lack the credentials, and the text
// of the HTTP answer must not contain the password anywhere.
TEST_F(SessionRoutes, CredentialsInTheRecordNeverLeave) {
  const std::string token = env.connect(postgres_info());
  store_record(token, core::json::JsonValue(core::json::JsonObject{
                          {"database_type", "postgres"},
                          {"_credentials", core::json::JsonObject{{"password", "hunter2-secret"}}},
                          {"host", "db.internal"}}));
  auto info = run_sync(env.engine().session_services().session_info(token));
  ASSERT_TRUE(info.has_value());
  // Comparing the whole value also shows that nothing but the credentials was dropped.
  EXPECT_EQ(*info,
            core::json::JsonValue(core::json::JsonObject{{"database_type", "postgres"}, {"host", "db.internal"}}));
  const auto answer = window.call("GET", "/api/session", token);
  EXPECT_EQ(answer.status, 200u);
  EXPECT_EQ(answer.body.find("hunter2-secret"), std::string::npos) << answer.body;
}

TEST_F(SessionRoutes, RefusesCallersWithoutAConnectedSession) {
  // A valid caller for the last row, where the session is fine and only the connection id in the
  // header is unknown.
  const std::string anchor = env.connect(postgres_info());
  struct Case {
    const char* name;
    std::string token;
    std::vector<Header> headers;
    unsigned status;
    const char* code;
  };
  // All rows share the status 401, so the code is what tells them apart: AUTH_FAILED when the
  // request carries no usable token, SESSION_NOT_FOUND when it carries one that leads to no
  // connected session. An authorization header with another scheme counts as no token.
  const std::vector<Case> cases = {
      {"no token", "", {}, 401, "AUTH_FAILED"},
      {"another scheme", "", {{"authorization", "Basic abc"}}, 401, "AUTH_FAILED"},
      {"unknown token", "not-a-session", {}, 401, "SESSION_NOT_FOUND"},
      {"app session", env.app_session(), {}, 401, "SESSION_NOT_FOUND"},
      {"member of no group of the caller",
       anchor,
       {{"x-connection-id", "c_00000000000000000000000000000000"}},
       401,
       "SESSION_NOT_FOUND"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Json error = api_error(window.call("GET", "/api/session", c.token, {}, c.headers), c.status);
    EXPECT_EQ(error["code"], c.code);
  }
}

TEST_F(SessionRoutes, ConnectionHeaderPicksAGroupMemberOnlyInStandaloneMode) {
  const std::string anchor = env.connect(postgres_info());
  const std::string member = env.connect_into_group(anchor, sqlite_info((dir.path() / "m.db").string()));
  const std::string own = connection_id_of(anchor);
  // Uses the same engine with both flags off, so the anchor's token is valid here too and only the
  // mode differs.
  WindowServer server_mode(env, false, false);
  struct Case {
    const char* name;
    bool standalone;
    std::string header;
    std::string expected_id;
  };
  // An empty or non-ASCII header value is treated as if the header were not sent, and the answer
  // describes the caller's own connection. This differs from a well-formed id that is unknown,
  // which is refused with 401.
  const std::vector<Case> cases = {
      {"member named", true, member, member},
      {"empty value ignored", true, "", own},
      {"non-ASCII value ignored", true, "c_\xc3\xa9", own},
      {"server mode ignores it", false, member, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<Header> headers = {{"x-connection-id", c.header}};
    const auto answer = c.standalone ? window.call("GET", "/api/session", anchor, {}, headers)
                                     : server_mode.call("GET", "/api/session", anchor, {}, headers);
    ASSERT_EQ(answer.status, 200u) << answer.body;
    const Json data = body_of(answer)["data"];
    if (c.standalone) {
      EXPECT_EQ(data["connection_id"], c.expected_id);
    } else {
      // The member is SQLite and the anchor PostgreSQL, so the database type alone shows that the
      // header was ignored.
      EXPECT_EQ(data["database_type"], "postgres");
    }
  }
}

// Follows one exchange from start to end: the browser sends its old cookie, receives a new one,
// the old session is gone, and the audit log names the new session.
TEST_F(SessionRoutes, AppSessionReplacesTheBrowserSessionAndIsAudited) {
  const std::string earlier = env.connect(postgres_info());
  const auto answer = window.call("POST", "/api/session/app", earlier);
  ASSERT_EQ(answer.status, 200u) << answer.body;
  EXPECT_EQ(answer.body, R"({"data":{"kind":"app"}})");
  const CookieChange cookie = cookie_change(answer);
  ASSERT_TRUE(cookie.present);
  ASSERT_FALSE(cookie.cleared);
  // A new token and not the old one under a new role; anyone still holding the earlier value must
  // gain nothing from it.
  EXPECT_NE(cookie.token, earlier);

  EXPECT_FALSE(alive(earlier));
  EXPECT_EQ(api_error(window.call("GET", "/api/session", earlier), 401)["code"], "SESSION_NOT_FOUND");
  // An app session has a record but no database connection.
  auto record = run_sync(env.engine().teardown().get_session(cookie.token));
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(*record, core::json::JsonValue(core::json::JsonObject{{"kind", "app"}}));
  // The record exists, yet the session route refuses it, because that route describes a database
  // connection.
  EXPECT_EQ(api_error(window.call("GET", "/api/session", cookie.token), 401)["code"], "SESSION_NOT_FOUND");

  const auto entries = env.audit().entries();
  // Searches by action, since the position of the entry in the log is not what is tested.
  const auto created = std::find_if(entries.begin(), entries.end(), [](const core::AuditEntry& entry) {
    return entry.action == core::AuditAction::AppSessionCreated;
  });
  ASSERT_NE(created, entries.end());
  // Ties the entry to the session just handed out and not to the one it replaced.
  EXPECT_EQ(created->session_id, cookie.token);
  EXPECT_EQ(created->details, "App session created (vault unlocked, no database connection)");
  EXPECT_TRUE(created->success);
}

TEST_F(SessionRoutes, AppSessionSetsASecureCookieBehindHttps) {
  // The header value is in capitals on purpose: the scheme has to be recognised whatever its case.
  const auto answer = window.call("POST", "/api/session/app", "", {}, {{"x-forwarded-proto", "HTTPS"}});
  ASSERT_EQ(answer.status, 200u);
  EXPECT_NE(answer.header("set-cookie").value_or("").find("; Secure"), std::string::npos);
}

// The app session needs both flags, the group list only standalone.
TEST_F(SessionRoutes, AppSessionAndGroupListExistOnlyWhereTheirModeHolds) {
  const std::string token = env.connect(postgres_info());
  struct Case {
    const char* name;
    bool standalone;
    bool desktop;
    const char* method;
    const char* path;
    const char* message;  // none: the route answers
  };
  // The first three rows are the flag combinations in which at least one is off; the other tests
  // cover both on. In the fourth row the desktop flag alone does not open the group list, and in
  // the fifth standalone alone does.
  const std::vector<Case> cases = {
      {"app session in server mode", false, false, "POST", "/api/session/app", "Not found: /api/session/app"},
      {"app session standalone only", true, false, "POST", "/api/session/app", "Not found: /api/session/app"},
      {"app session desktop only", false, true, "POST", "/api/session/app", "Not found: /api/session/app"},
      {"group in server mode", false, true, "GET", "/api/connections/group", "Not found: not available"},
      {"group standalone", true, false, "GET", "/api/connections/group", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A server per row, because the mode is fixed when the router is built. The engine stays the
    // same, so the token is valid in every row.
    WindowServer server(env, c.standalone, c.desktop);
    const auto answer = server.call(c.method, c.path, token);
    if (c.message == nullptr) {
      EXPECT_EQ(answer.status, 200u) << answer.body;
      continue;
    }
    const Json error = api_error(answer, 404);
    EXPECT_EQ(error["code"], "NOT_FOUND");
    EXPECT_EQ(error["message"], c.message);
    // A refused request must not touch the browser's session: no cookie is set, and after all rows
    // the token is still alive.
    EXPECT_FALSE(answer.header("set-cookie").has_value());
  }
  EXPECT_TRUE(alive(token));
}

// Sets up a group of three with one member ended, a group of one and a session in no group, then
// asks for the list as each of them.
TEST_F(SessionRoutes, GroupListLeavesOutEndedMembers) {
  const std::string anchor = env.connect(postgres_info());
  const std::string first = env.connect_into_group(anchor, sqlite_info((dir.path() / "a.db").string()));
  const std::string second = env.connect_into_group(anchor, sqlite_info((dir.path() / "b.db").string()));
  const std::string loner = env.connect(sqlite_info((dir.path() / "c.db").string()));
  // A session that was never placed in a group.
  auto outside =
      run_sync(env.engine().connector().connect_with_context_inner(sqlite_info((dir.path() / "d.db").string()), {}));
  ASSERT_TRUE(outside.has_value());

  // Teardown works on tokens, so the connection id is first resolved through the group it belongs
  // to.
  auto ended = env.engine().connection_groups().resolve_connection(anchor, second);
  ASSERT_TRUE(ended.has_value());
  ASSERT_TRUE(run_sync(env.engine().teardown().disconnect(*ended)).has_value());

  // Collects the ids in a set because the order of the list is not part of the test.
  const auto listed = [&](const std::string& token) {
    const auto answer = window.call("GET", "/api/connections/group", token);
    EXPECT_EQ(answer.status, 200u) << answer.body;
    std::set<std::string> ids;
    // Kept in a variable because the loop walks a part of it. Looping directly over
    // body_of(answer)["data"] would leave the temporary destroyed before the first step under the
    // rules before C++23.
    const Json body = body_of(answer);
    for (const Json& member : body["data"]) {
      EXPECT_EQ(keys_of(member), (std::vector<std::string>{"connection_id", "database_type", "host", "database"}));
      ids.insert(member["connection_id"]);
    }
    return ids;
  };
  // The anchor is listed along with its remaining member, and the ended one is gone. The loner
  // sees only itself, and the session outside any group gets an empty list with status 200, not an
  // error.
  EXPECT_EQ(listed(anchor), (std::set<std::string>{connection_id_of(anchor), first}));
  EXPECT_EQ(listed(loner), (std::set<std::string>{connection_id_of(loner)}));
  EXPECT_EQ(listed(*outside), std::set<std::string>{});
}

// Disconnecting without a connection id ends the caller's session and clears the cookie. With an
// id it ends just that connection, and the cookie changes only if it was the caller's own.
TEST_F(SessionRoutes, DisconnectFormsMoveOrClearTheCookie) {
  // Which connection the x-connection-id header names; None sends no such header.
  enum class Target { None, Own, Other, Unreadable };
  // What must become of the browser's cookie; Member means that it now holds the token of the
  // remaining group member.
  enum class Cookie { Unchanged, Cleared, Member };
  struct Case {
    const char* name;
    const char* method;
    bool with_member;
    Target target;
    Cookie cookie;
  };
  // DELETE and POST are mixed over the rows, as both reach the same route. With a member left,
  // naming the own connection moves the cookie to that member, while the plain form clears it even
  // though the member stays open.
  const std::vector<Case> cases = {
      {"plain DELETE", "DELETE", true, Target::None, Cookie::Cleared},
      {"plain POST", "POST", false, Target::None, Cookie::Cleared},
      {"unreadable header is the plain form", "DELETE", true, Target::Unreadable, Cookie::Cleared},
      {"another member", "DELETE", true, Target::Other, Cookie::Unchanged},
      {"own with a member left", "POST", true, Target::Own, Cookie::Member},
      {"own as the last member", "DELETE", false, Target::Own, Cookie::Cleared},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row ends sessions, so each needs a group of its own.
    const std::string anchor = env.connect(postgres_info());
    const std::string own = connection_id_of(anchor);
    std::string member_id, member_token;
    if (c.with_member) {
      member_id = env.connect_into_group(anchor, sqlite_info((dir.path() / "member.db").string()));
      // Looked up before the request, because afterwards the anchor may be closed and could no
      // longer resolve its group.
      member_token = *env.engine().connection_groups().resolve_connection(anchor, member_id);
    }
    // Sent in every row so that the Secure attribute can be checked on any cookie that comes back.
    std::vector<Header> headers = {{"x-forwarded-proto", "https"}};
    if (c.target == Target::Own) headers.push_back({"x-connection-id", own});
    if (c.target == Target::Other) headers.push_back({"x-connection-id", member_id});
    if (c.target == Target::Unreadable) headers.push_back({"x-connection-id", "c_\xc3\xa9"});

    const auto answer = window.call(c.method, "/api/disconnect", anchor, {}, headers);
    ASSERT_EQ(answer.status, 200u) << answer.body;
    EXPECT_EQ(answer.body, R"({"data":{"disconnected":true}})");
    const CookieChange cookie = cookie_change(answer);
    switch (c.cookie) {
      // The named member is closed, the caller goes on working, and the answer has no Set-Cookie
      // header at all.
      case Cookie::Unchanged:
        EXPECT_FALSE(cookie.present);
        EXPECT_TRUE(alive(anchor));
        EXPECT_FALSE(alive(member_token));
        EXPECT_EQ(window.call("GET", "/api/session", anchor).status, 200u);
        break;
      case Cookie::Cleared:
        EXPECT_TRUE(cookie.cleared);
        EXPECT_FALSE(alive(anchor));
        break;
      // The new cookie must hold the surviving member's token, and asking with it must return that
      // member's id, so the browser goes on without connecting again.
      case Cookie::Member:
        EXPECT_FALSE(cookie.cleared);
        EXPECT_EQ(cookie.token, member_token);
        EXPECT_FALSE(alive(anchor));
        EXPECT_EQ(connection_id_of(cookie.token), member_id);
        break;
    }
    // Holds for the clearing cookie as well as for a new one.
    if (cookie.present) {
      EXPECT_NE(answer.header("set-cookie")->find("; Secure"), std::string::npos);
    }
    // Closing the caller's own session leaves its group's other members open.
    if (c.target != Target::Other && c.with_member) {
      EXPECT_TRUE(alive(member_token));
    }
  }
}

// The id is real and its session open, but it belongs to another caller. The request is refused
// with 401, and neither session may be closed, not even the caller's own as the plain form would
// do.
TEST_F(SessionRoutes, GroupDisconnectRefusesAConnectionOfAnotherGroup) {
  const std::string mine = env.connect(postgres_info());
  const std::string theirs = env.connect(postgres_info());
  const std::string their_id = connection_id_of(theirs);
  const auto answer = window.call("DELETE", "/api/disconnect", mine, {}, {{"x-connection-id", their_id}});
  EXPECT_EQ(answer.status, 401u) << answer.body;
  EXPECT_TRUE(alive(mine));
  EXPECT_TRUE(alive(theirs));
}

}  // namespace
}  // namespace zevrindb::server::testing
