// Admission of socket upgrades over real handshakes on a SQLite session: the
// handshake's own refusals, Origin against Host, the handshake's token, and
// the chat socket's choice of another connection of the caller's group.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "integration/fixture_databases.hpp"
#include "integration/route_env.hpp"
#include "routes/ws/admission.hpp"
#include "support/scoped_env.hpp"
#include "support/ws_client.hpp"
#include "zevrindb/auth/session.hpp"
#include "zevrindb/core/logging.hpp"
#include "zevrindb/sdk/connection_groups.hpp"

namespace zevrindb::server::testing {
namespace {

using routes::ws::canonical_origin;
using routes::ws::connection_id_from_query;
using routes::ws::extract_token_from_upgrade;
using routes::ws::ws_origin_allowed;

// Compared whole with the logged message. The route, origin and host travel as fields of the
// event, so this one text holds for each refused origin.
constexpr std::string_view kRejection =
    "WS upgrade rejected — Origin does not match Host. Set ZEVRINDB_WS_ALLOWED_ORIGIN=<origin> if this is an "
    "expected proxy / cross-origin deployment.";

// Takes the list by value so the header values can be moved out of it. Headers are added one at a
// time in list order, so a name given twice reaches add() twice.
Headers headers_of(std::vector<Header> list) {
  Headers headers;
  for (auto& header : list) headers.add(header.name, std::move(header.value));
  return headers;
}

// Builds a fresh database, server and signed-in session for each test. Tests go either through
// upgrade(), which opens a real socket, or through env.call() with the headers of handshake(),
// which shows the refusal as a plain HTTP response. session_alive() then checks that what happened
// at the socket left the HTTP session usable.
class WsAdmissionTest : public ::testing::Test {
 protected:
  std::string own_origin() const { return "http://127.0.0.1:" + std::to_string(env.port()); }
  // Starts from a complete, acceptable handshake and lets each entry of more replace the header of
  // the same name. Names are compared exactly, so an override must be in lower case: "Origin"
  // would be added beside "origin" instead of replacing it.
  std::vector<Header> handshake(std::vector<Header> more = {}) const {
    std::vector<Header> headers = {{"cookie", "zevrindb_session=" + token},
                                   {"origin", own_origin()},
                                   {"connection", "Upgrade"},
                                   {"upgrade", "websocket"},
                                   {"sec-websocket-version", "13"},
                                   {"sec-websocket-key", "dGhlIHNhbXBsZSBub25jZQ=="}};
    for (auto& header : more) {
      // Erasing before adding keeps one header per name. If more holds a name twice, the later
      // entry wins, since it erases the earlier one.
      std::erase_if(headers, [&](const Header& h) { return h.name == header.name; });
      // An empty value means the header is left out: {"origin", ""} yields a handshake without
      // Origin. The key is the exception and is sent even when empty.
      if (!header.value.empty() || header.name == "sec-websocket-key") headers.push_back(header);
    }
    return headers;
  }
  // Whether the socket opened; the refusal otherwise.
  ClientResponse upgrade(std::vector<Header> headers, std::string_view target = "/api/ws/query") {
    // The response is filled in through the pointer, whether the upgrade succeeds or not. The
    // socket that open() returns is dropped at once, so a test that gets 101 leaves no socket open
    // behind it.
    ClientResponse answer;
    WsClient::open(env.port(), target, std::move(headers), &answer);
    return answer;
  }
  // Runs a real statement over HTTP with the fixture's token. The inner expectation prints the
  // response body on failure, which the caller's EXPECT_TRUE alone would not show.
  bool session_alive() {
    const ClientResponse answer = env.call("POST", "/api/query", token, R"({"sql":"SELECT 1"})");
    EXPECT_EQ(answer.status, 200u) << answer.body;
    return answer.status == 200;
  }

  // The order of these members matters, as they are initialized top to bottom: the token needs
  // both the database's connection and the running server. The log capture comes last, so it
  // starts after the session has been set up.
  FixtureDatabases db{Kind::Sqlite};
  RouteEnv env;
  std::string token = env.connect(db.connection());
  core::logging::LogCapture capture;
};

// Each case breaks one part of a good handshake and expects the exact status, text and content
// type. The last case breaks two things at once to pin the order of the checks.
TEST_F(WsAdmissionTest, RequestsThatAreNoHandshakeAreRefusedFirst) {
  struct Case {
    std::string name;
    std::vector<Header> change;  // an empty value removes the header
    unsigned status;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"no Connection upgrade", {{"connection", "keep-alive"}}, 400, "Connection header did not include 'upgrade'"},
      {"no Upgrade", {{"upgrade", ""}}, 400, "`Upgrade` header did not include 'websocket'"},
      {"version 12", {{"sec-websocket-version", "12"}}, 400, "`Sec-WebSocket-Version` header did not include '13'"},
      {"no key", {{"sec-websocket-key", ""}}, 400, "`Sec-WebSocket-Key` header missing"},
      // The handshake is checked before the Origin.
      {"foreign origin too",
       {{"upgrade", ""}, {"origin", "http://evil.example"}},
       400,
       "`Upgrade` header did not include 'websocket'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Header> headers = handshake();
    for (const auto& change : c.change) {
      // The change is applied here and not passed to handshake(), because handshake() would keep
      // an empty sec-websocket-key, and the "no key" case needs the header to be absent.
      std::erase_if(headers, [&](const Header& h) { return h.name == change.name; });
      if (!change.value.empty()) headers.push_back(change);
    }
    // The token argument stays empty because the handshake headers already carry the session
    // cookie.
    const ClientResponse answer = env.call("GET", "/api/ws/query", "", {}, headers);
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.body, c.body);
    EXPECT_EQ(answer.header("content-type"), "text/plain; charset=utf-8");
  }

  // HEAD reaches the handler (the router serves it with GET) and is refused without a body.
  EXPECT_EQ(env.call("HEAD", "/api/ws/query", "", {}, handshake()).status, 405u);

  // HTTP/1.0 cannot switch protocols.
  HttpClient client(env.port());
  // The request is written by hand because the request line has to say HTTP/1.0. Host is added
  // here since handshake() does not supply it.
  std::string raw = "GET /api/ws/query HTTP/1.0\r\nhost: 127.0.0.1:" + std::to_string(env.port()) + "\r\n";
  // The full set of valid handshake headers goes along, so the protocol version is the one thing
  // left to refuse, and the answer is 426 instead of one of the 400s above.
  for (const auto& header : handshake()) raw += header.name + ": " + header.value + "\r\n";
  const ClientResponse old = client.send_raw(raw + "\r\n");
  EXPECT_EQ(old.status, 426u);
  EXPECT_EQ(old.body, "WebSocket request couldn't be upgraded since no upgrade state was present");

  EXPECT_TRUE(session_alive());
  // The module logs when it refuses an Origin. No event here shows that the requests above, the
  // one with a foreign origin included, were turned away before that check.
  EXPECT_TRUE(capture.events("zevrindb_server::routes::ws").empty());
}

// Scheme and host are lowered, and a port is dropped only when it is the default of its own
// scheme: https with 443 loses it, while http with 443 keeps it. In 0x7f.1 the first part is 127
// and the last fills the remaining three bytes, giving 127.0.0.1. A query or fragment is ignored,
// but a path other than "/", user information or a scheme other than http and https gives no
// origin.
TEST(WsOrigin, CanonicalOrigins) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"HTTP://LOCALHOST:8080", "http://localhost:8080"},
      {"http://localhost:8080/", "http://localhost:8080"},
      {"https://localhost:443", "https://localhost"},
      {"http://localhost:80", "http://localhost"},
      {"http://localhost:443", "http://localhost:443"},
      {"http://[0:0::1]:3000", "http://[::1]:3000"},
      {"http://0x7f.1:8080", "http://127.0.0.1:8080"},
      {"http://localhost:8080/?q=1#f", "http://localhost:8080"},
      {"null", std::nullopt},
      {"file:///etc/passwd", std::nullopt},
      {"ws://localhost:8080", std::nullopt},
      {"http://user@localhost:8080", std::nullopt},
      {"http://user:pw@localhost:8080", std::nullopt},
      {"http://localhost:8080/app", std::nullopt},
      {"http://localhost:99999", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(canonical_origin(text), expected) << text;
}

TEST(WsOrigin, OriginAgainstHostAndTheAllowedOriginVariable) {
  struct Case {
    std::optional<std::string> origin;
    std::optional<std::string> host;
    // When this origin matches, the Host no longer counts, as the "elsewhere:9999" rows show. The
    // value is trimmed and brought to canonical form, and it is one origin, not a list: two joined
    // by a comma match neither. An empty or unreadable value admits nothing extra.
    std::optional<std::string> allowed;  // ZEVRINDB_WS_ALLOWED_ORIGIN
    bool expected;
  };
  const std::vector<Case> cases = {
      {"http://localhost:8080", "localhost:8080", {}, true},
      {"HTTP://LOCALHOST:8080", "LocalHost:8080", {}, true},
      {"https://localhost:443", "localhost", {}, true},
      {"https://localhost:443", "localhost:443", {}, true},
      {"http://localhost", "localhost:80", {}, true},
      {"http://localhost:443", "localhost:443", {}, true},
      {"http://localhost", "localhost:+80", {}, true},
      {"http://localhost", "localhost:99999", {}, false},
      {"http://localhost:99999", "localhost:99999", {}, false},
      {"http://localhost", "localhost:80x", {}, false},
      {"http://localhost:8080", "localhost:8081", {}, false},
      {"https://localhost:8080", "localhost:8080", {}, true},
      {"http://[::1]:3000", "[::1]:3000", {}, true},
      {"http://[::1]:3000", "[0:0::1]:3000", {}, false},
      {"http://[::1]", "[::1]", {}, true},
      {"null", "localhost", {}, false},
      {"file://localhost", "localhost", {}, false},
      {"http://user@localhost", "localhost", {}, false},
      {"http://localhost/app", "localhost", {}, false},
      {std::nullopt, "localhost", {}, false},
      {"http://localhost", std::nullopt, {}, false},
      {"http://localhost", "local\x01host", {}, false},
      {"https://127.0.0.1:443", "elsewhere:9999", "  https://127.0.0.1 \t", true},
      {"https://127.0.0.1", "elsewhere:9999", "https://127.0.0.1,http://localhost", false},
      {"http://localhost", "elsewhere:9999", "https://127.0.0.1,http://localhost", false},
      {"https://127.0.0.1", "elsewhere:9999", "", false},
      {"https://127.0.0.1", "elsewhere:9999", "not a url", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.origin.value_or("<none>") + " / " + c.host.value_or("<none>") + " / " +
                 c.allowed.value_or("<unset>"));
    // Set anew for each case and undone at the end of the iteration, so a value from one row
    // cannot admit the origin of the next.
    ScopedEnv allowed("ZEVRINDB_WS_ALLOWED_ORIGIN", c.allowed);
    std::vector<Header> list;
    // An absent optional adds no header at all, which keeps "no Origin" apart from an Origin with
    // an empty value.
    if (c.origin) list.push_back({"origin", *c.origin});
    if (c.host) list.push_back({"host", *c.host});
    EXPECT_EQ(ws_origin_allowed(headers_of(list)), c.expected);
  }
}

TEST_F(WsAdmissionTest, ForeignOriginsAreRefusedAndLogged) {
  struct Case {
    std::optional<std::string> origin;
    std::string logged;
  };
  // The last origin has the server's address but another port, which is enough to make it foreign.
  // A missing Origin is refused like a wrong one and logged as "<missing>".
  const std::vector<Case> cases = {
      {"http://evil.example", "http://evil.example"},
      {"null", "null"},
      {std::nullopt, "<missing>"},
      {"http://127.0.0.1:1", "http://127.0.0.1:1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.logged);
    std::vector<Header> headers = {{"cookie", "zevrindb_session=" + token}};
    // The client sends the server's own origin unless told otherwise; a
    // header named "origin" with an empty value is not what this case means.
    if (c.origin)
      headers.push_back({"origin", *c.origin});
    else
      headers.push_back({"origin", ""});
    std::vector<Header> sent = handshake(headers);
    if (!c.origin) std::erase_if(sent, [](const Header& h) { return h.name == "origin"; });
    const ClientResponse answer = env.call("GET", "/api/ws/query", "", {}, sent);
    EXPECT_EQ(answer.status, 403u);
    EXPECT_EQ(answer.body, "Forbidden — Origin not allowed for WebSocket upgrade");
    // The capture keeps the events of earlier iterations, so the newest one is examined. The
    // assertion before it guards back() against an empty list.
    const auto events = capture.events("zevrindb_server::routes::ws");
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().message, kRejection);
    EXPECT_EQ(events.back().level, core::logging::Level::Warn);
    EXPECT_EQ(events.back().field("route"), "ws_query");
    EXPECT_EQ(events.back().field("origin"), c.logged);
    EXPECT_EQ(events.back().field("host"), "127.0.0.1:" + std::to_string(env.port()));
  }

  // A proxy's origin, read at each upgrade.
  {
    // The server is already running when the variable is set, so the 101 shows that it is not read
    // once at startup. The surrounding blanks are trimmed, and :443 is dropped from the sent
    // origin as the default of https, so the two are equal.
    ScopedEnv allowed("ZEVRINDB_WS_ALLOWED_ORIGIN", " https://app.example.com ");
    EXPECT_EQ(upgrade({{"cookie", "zevrindb_session=" + token}, {"origin", "https://app.example.com:443"}}).status,
              101u);
  }
  // The same origin is refused again once the variable has gone out of scope.
  EXPECT_EQ(upgrade({{"cookie", "zevrindb_session=" + token}, {"origin", "https://app.example.com"}}).status, 403u);
  // No Origin is given here, so the client sends the server's own and the upgrade succeeds.
  EXPECT_EQ(upgrade({{"cookie", "zevrindb_session=" + token}}).status, 101u);
  EXPECT_TRUE(session_alive());
}

TEST_F(WsAdmissionTest, UpgradesPassTheServersLayersFirst) {
  const std::string port = std::to_string(env.port());
  const std::string cookie = "zevrindb_session=" + token;
  // A rebinding page's Host is refused by the host guard, before any Origin check.
  const ClientResponse rebound =
      upgrade({{"cookie", cookie}, {"host", "evil.example:" + port}, {"origin", "http://evil.example:" + port}});
  EXPECT_EQ(rebound.status, 403u) << rebound.body;
  // The foreign Origin and Host agree with each other, so comparing the two would not have refused
  // them. The host guard and the Origin check both answer 403, and the empty log is what tells
  // them apart.
  EXPECT_TRUE(capture.events("zevrindb_server::routes::ws").empty());
  // Another spelling of the server's own address is its origin.
  EXPECT_EQ(upgrade({{"cookie", cookie}, {"host", "localhost:" + port}, {"origin", "HTTP://LocalHost:" + port}}).status,
            101u);
  EXPECT_TRUE(session_alive());
}

// The cookie is tried before the Authorization header. A blank cookie value is passed over for the
// next one of that name, and blanks around a value are trimmed. A cookie header holding a control
// character yields no token, so the bearer token is used. "Bearer " must match exactly, and what
// follows is kept as it is: two spaces leave " abc ", and nothing after the prefix gives an empty
// token, not an absent one.
TEST(WsToken, TokenOfTheHandshake) {
  struct Case {
    std::vector<Header> headers;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {{{"cookie", "a=1; zevrindb_session= ; zevrindb_session=t2"}}, "t2"},
      {{{"cookie", " zevrindb_session=  t1  ; zevrindb_session=t2"}}, "t1"},
      {{{"cookie", "zevrindb_session_x=t1"}}, std::nullopt},
      {{{"cookie", "zevrindb_session_x=t1"}, {"authorization", "Bearer abc"}}, "abc"},
      {{{"authorization", "Bearer abc"}}, "abc"},
      {{{"authorization", "Bearer  abc "}}, " abc "},
      {{{"authorization", "bearer abc"}}, std::nullopt},
      {{{"authorization", "Bearer "}}, ""},
      {{{"cookie", "zevrindb_session=t\x01"}, {"authorization", "Bearer abc"}}, "abc"},
      {{{"cookie", "zevrindb_session=c"}, {"authorization", "Bearer abc"}}, "c"},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) {
    // A failing case is identified by the value of its first header, with a guard for the case
    // that has no headers.
    EXPECT_EQ(extract_token_from_upgrade(headers_of(c.headers)), c.expected)
        << (c.headers.empty() ? "" : c.headers[0].value);
  }
}

// The first value that is not empty wins, and the name has to match as a whole. The value is not
// percent-decoded: c%2F1 comes back with its escape intact.
TEST(WsToken, ConnectionIdOfTheQuery) {
  EXPECT_EQ(connection_id_from_query(std::nullopt), std::nullopt);
  EXPECT_EQ(connection_id_from_query(""), std::nullopt);
  EXPECT_EQ(connection_id_from_query("x=1&connection_id=&connection_id=c_1"), "c_1");
  EXPECT_EQ(connection_id_from_query("connection_id=c%2F1&connection_id=c_2"), "c%2F1");
  EXPECT_EQ(connection_id_from_query("xconnection_id=c_1"), std::nullopt);
  EXPECT_EQ(connection_id_from_query("connection_id"), std::nullopt);
}

TEST_F(WsAdmissionTest, TokensOverRealUpgrades) {
  // The first session cookie is blank, so the upgrade succeeds only if the search goes on to the
  // second.
  const std::string cookie = "a=1; zevrindb_session= ; zevrindb_session=" + token;
  EXPECT_EQ(upgrade({{"cookie", cookie}}).status, 101u);
  EXPECT_EQ(upgrade({{"authorization", "Bearer " + token}}).status, 101u);
  // Without a usable token, or with a session that is not live, the gate answers first.
  EXPECT_EQ(upgrade({{"authorization", "bearer " + token}}).status, 401u);
  EXPECT_EQ(upgrade({{"cookie", "zevrindb_session=no-such-session"}}).status, 401u);
  EXPECT_EQ(upgrade({}).status, 401u);
  EXPECT_TRUE(session_alive());
}

// The chat socket's flags on the admission step.
TEST_F(WsAdmissionTest, StandaloneChoosesAConnectionOfTheCallersGroup) {
  // Puts a second connection into the caller's group. Its public identifier is what a query names,
  // while member is the session token behind it, which admission should hand back when that
  // connection is chosen.
  const std::string connection_id = env.connect_into_group(token, db.connection());
  const std::string member = *env.engine().connection_groups().resolve_connection(token, connection_id);
  // A session on another database, outside the caller's group. Its connection identifier is real,
  // so refusing it tests membership and not mere existence.
  FixtureDatabases other_db{Kind::Sqlite};
  const std::string stranger = env.connect(other_db.connection());
  const std::string stranger_id =
      env.engine().connection_groups().list_group_connections(stranger).front().connection_id;

  // Calls the admission step directly, without a server in between, so that the standalone flag
  // can differ from call to call. The result is the session token the socket would run on, or the
  // refusal as a response.
  auto admit = [&](const routes::ws::WsRoute& route, bool standalone, const std::string& session,
                   const std::string& query) -> std::expected<std::string, Response> {
    AppState state = desktop_state();
    state.standalone = standalone;
    // An aliasing pointer with an empty owner: it points at the engine but does not own it. The
    // engine belongs to env, and dropping this state must not delete it.
    state.engine = std::shared_ptr<sdk::ZevrinDb>(std::shared_ptr<void>(), &env.engine());
    Request request(Method::Get, "/api/ws/ai-chat" + (query.empty() ? "" : "?" + query));
    for (const auto& header : handshake({{"cookie", "zevrindb_session=" + session}})) {
      request.headers.add(header.name, header.value);
    }
    // The Origin from handshake() names the server's own address, and a request without Host is
    // refused, so the matching Host is added here.
    request.headers.add("host", "127.0.0.1:" + std::to_string(env.port()));
    return run_sync(routes::ws::admit_upgrade(state, request, route));
  };
  // Folds both outcomes into one string, so that a wrongly admitted upgrade fails the comparison
  // with "admitted" and a refusal shows its status and text.
  const auto refused = [](const std::expected<std::string, Response>& outcome) {
    return outcome ? std::string("admitted") : std::to_string(outcome.error().status) + " " + outcome.error().body;
  };
  // The empty first connection_id is skipped, so this query names the second connection of the
  // group.
  const std::string chosen_query = "x=1&connection_id=&connection_id=" + connection_id;

  EXPECT_EQ(admit(routes::ws::kAiChatRoute, true, token, chosen_query), member);
  // Choosing takes the chat route, the standalone flag and an identifier together. With one of the
  // three missing, the caller's own token comes back.
  EXPECT_EQ(admit(routes::ws::kAiChatRoute, true, token, ""), token);
  EXPECT_EQ(admit(routes::ws::kAiChatRoute, false, token, chosen_query), token);
  EXPECT_EQ(admit(routes::ws::kQueryRoute, true, token, chosen_query), token);
  // Wherever the query is not used to choose, an identifier it names must still be the caller's.
  for (const auto& [route, standalone] :
       {std::pair{routes::ws::kAiChatRoute, true}, std::pair{routes::ws::kAiChatRoute, false},
        std::pair{routes::ws::kQueryRoute, true}, std::pair{routes::ws::kQueryRoute, false}}) {
    EXPECT_EQ(refused(admit(route, standalone, token, "connection_id=" + stranger_id)),
              "401 Unauthorized — unknown connection")
        << route.name << (standalone ? " standalone" : "");
    // An identifier that does not exist gets the same answer as one that belongs to somebody else,
    // so the reply does not tell the two apart.
    EXPECT_EQ(refused(admit(route, standalone, token, "connection_id=c_nothing")),
              "401 Unauthorized — unknown connection");
  }
  // The session is judged before the connection: the query names a real connection, yet the answer
  // is about the session.
  EXPECT_EQ(refused(admit(routes::ws::kAiChatRoute, true, "gone", chosen_query)),
            "401 Unauthorized — invalid or expired session");

  // The chosen connection's session has ended while the group still names it.
  ASSERT_TRUE(run_sync(env.engine().session_manager()->destroy_session(core::SessionToken(member))));
  // Either text is accepted, since the point is the refusal itself: the caller must not be put on
  // the ended session, nor moved silently to their own.
  const auto lapsed = admit(routes::ws::kAiChatRoute, true, token, chosen_query);
  EXPECT_TRUE(refused(lapsed) == "401 Unauthorized — connection not found" ||
              refused(lapsed) == "401 Unauthorized — unknown connection")
      << refused(lapsed);
  // Ending the session of one connection in the group leaves the caller's own session working.
  EXPECT_TRUE(session_alive());
}

}  // namespace
}  // namespace zevrindb::server::testing
