// Host guard, fetch-site guard, security headers and cross-origin rules.
#include <gtest/gtest.h>

#include <cstdlib>

#include "middleware/host_guard.hpp"
#include "middleware/sec_fetch.hpp"
#include "support/http_client.hpp"
#include "support/signed_in.hpp"
#include "support/test_server.hpp"
#include "zevrindb/core/logging.hpp"
#include "zevrindb/server/router.hpp"
#include "zevrindb/server/websocket.hpp"

namespace zevrindb::server {
namespace {

using testing::fetch;
using testing::Header;
using testing::TestServer;
namespace logging = core::logging;

// Sets (or, with nullopt, clears) the variables that build_router reads.
class EnvGuard {
 public:
  // Must run before build_router, which reads the variables while it builds. An empty string is
  // not the same as nullopt: it sets the variable to nothing, which the cross-origin tests treat
  // as a case of its own. The tests declare the guard ahead of the server, so the server is gone
  // before the environment changes again.
  EnvGuard(std::optional<std::string> cors, std::optional<std::string> hosts) {
    set("ZEVRINDB_CORS_ORIGIN", cors);
    set("ZEVRINDB_ALLOWED_HOSTS", hosts);
  }
  // Clears both variables rather than putting earlier values back, so the next test starts with
  // them unset.
  ~EnvGuard() {
    unsetenv("ZEVRINDB_CORS_ORIGIN");
    unsetenv("ZEVRINDB_ALLOWED_HOSTS");
  }

 private:
  static void set(const char* name, const std::optional<std::string>& value) {
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
};

TEST(HostGuardTest, IsHostAllowedTable) {
  // Operator entries come on top of the loopback names. They match in any case and with any valid
  // port, but exactly: "other.db.example.com" is not covered by "db.example.com".
  const auto [allowed, rejected] = AllowedHosts::parse("db.example.com, 10.0.0.7");
  const std::vector<std::pair<std::string, bool>> cases = {
      {"LOCALHOST:8080", true},
      {"localhost", true},
      {"127.0.0.1:49152", true},
      {"127.0.0.1", true},
      {"[::1]", true},
      {"[::1]:8080", true},
      {"[0:0:0:0:0:0:0:1]:8080", true},
      {"localhost:007", true},
      {"DB.Example.COM:5432", true},
      {"db.example.com", true},
      {"10.0.0.7:80", true},  // an address the operator allowed by name
      // Addresses the program does not listen on, loopback or not.
      {"192.168.1.20", false},
      {"10.0.0.1:8080", false},
      {"0.0.0.0:8080", false},
      {"1.2.3.4", false},
      {"8.8.8.8:80", false},
      {"127.0.0.2:8080", false},
      {"[2001:db8::1]", false},
      {"[::]:8080", false},
      {"[::ffff:127.0.0.1]:8080", false},
      {"localhost:", false},
      {"localhost:65536", false},
      {"localhost:+80", false},
      {"::1", false},
      {"[::1]x", false},
      {"[::1]:", false},
      {"[::1", false},
      {"[fe80::1%eth0]", false},
      {"127.0.0.01", false},
      {"1.2.3", false},
      {"evil.example.com", false},
      {"other.db.example.com", false},
      {"", false},
      {":80", false},
  };
  for (const auto& [host, expected] : cases) {
    EXPECT_EQ(is_host_allowed(host, allowed), expected) << host;
  }
}

TEST(HostGuardTest, AllowedHostsParseTable) {
  {
    const auto [hosts, rejected] =
        AllowedHosts::parse("  db.Example.com , *.example.com, https://x.example, a..b, MyBox");
    // Entries are trimmed and put in lower case, and keep their order. A bad entry does not spoil
    // the good ones around it.
    EXPECT_EQ(hosts.names(), (std::vector<std::string>{"db.example.com", "mybox"}));
    // Rejected entries come back as a list so that the router can name them in its warnings.
    // Wildcards, URLs and empty labels are not supported.
    EXPECT_EQ(rejected, (std::vector<std::string>{"*.example.com", "https://x.example", "a..b"}));
  }
  const std::string label63(63, 'a');
  // The longest name DNS allows: 3 * 63 letters, 3 dots and 61 more letters make 253. One more "b"
  // leaves the last label at 62, still short enough, so that case fails on the total length alone.
  const std::string name253 = label63 + "." + label63 + "." + label63 + "." + std::string(61, 'b');
  const std::vector<std::pair<std::string, bool>> cases = {
      {label63, true},           {label63 + "a", false},  {name253, true},           {name253 + "b", false},
      {"-start.example", false}, {"end-.example", false}, {"mid-dle.example", true}, {"10.0.0.1", true},
      {"trailing.dot.", false},  {"host:8080", false},    {"host/path", false},      {"h\xC3\xA9llo", false},
  };
  for (const auto& [entry, valid] : cases) {
    const auto [hosts, rejected] = AllowedHosts::parse(entry);
    // An entry lands in exactly one of the two lists.
    EXPECT_EQ(hosts.names().size(), valid ? 1u : 0u) << entry;
    EXPECT_EQ(rejected.size(), valid ? 0u : 1u) << entry;
  }
  // An unset variable adds no names.
  EXPECT_TRUE(AllowedHosts::parse(std::nullopt).first.names().empty());
  // Blank pieces between commas are skipped without being reported as bad entries.
  EXPECT_TRUE(AllowedHosts::parse(" , ,").second.empty());
}

// The 401 shows that a good host gets past this guard and is stopped only by the authentication
// gate behind it, since the state is not signed in.
TEST(HostGuardTest, RefusalsOverSocketsAndTheirWarning) {
  EnvGuard env(std::nullopt, std::nullopt);
  TestServer server(build_router(testing::desktop_state()));
  logging::LogCapture capture;

  struct Case {
    // Whole header lines rather than a value, so that a case can send no host at all, two of them,
    // or bytes outside ASCII.
    std::string raw_host_lines;
    unsigned status;
    std::string description;
  };
  const std::vector<Case> cases = {
      {"host: 127.0.0.1\r\n", 401, ""},  // passed on to the authentication gate
      {"host: evil.example\r\n", 403, "\"evil.example\""},
      {"host: localhost\r\nhost: localhost\r\n", 403, "\"localhost, localhost\""},
      {"", 403, "\"<missing>\""},
      {"host: local\xC3\xA9host\r\n", 403, "\"<invalid>\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    // One capture serves all cases, so it is emptied before each request to make the count below
    // exact.
    capture.clear();
    testing::HttpClient client(server.port());
    // Sent raw to control the host lines completely. The token in the query is there to check what
    // reaches the log.
    const auto answer = client.send_raw("GET /api/nope?token=abc&x=1 HTTP/1.1\r\n" + c.raw_host_lines + "\r\n");
    EXPECT_EQ(answer.status, c.status);
    if (c.status != 403) continue;
    EXPECT_EQ(answer.body, "Forbidden: Host not allowed");
    EXPECT_EQ(answer.header("content-type"), "text/plain; charset=utf-8");
    EXPECT_EQ(answer.header("x-frame-options"), "DENY");
    const auto warnings = capture.events("zevrindb_server::middleware::host_guard");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].level, logging::Level::Warn);
    // The field keeps its quotes. Repeated headers are joined with a comma, which makes even two
    // good hosts a refused one, and a missing or unreadable header is logged as a placeholder.
    EXPECT_EQ(warnings[0].field("host"), c.description);
    // The path is logged without its query, so the token does not appear here.
    EXPECT_EQ(warnings[0].field("path"), "\"/api/nope\"");
    // The request span is the context of the warning, with the token redacted.
    EXPECT_EQ(warnings[0].span_field("method"), "GET");
    // The token's value is replaced, while the other parameters stay readable.
    EXPECT_EQ(warnings[0].span_field("uri"), "/api/nope?token=[REDACTED]&x=1");
    EXPECT_EQ(warnings[0].span_field("version"), "HTTP/1.1");
  }
}

// A signed-in window's requests, data route and socket alike, reach the
// program only under the names it listens on, in the host header and in an
// absolute-form target.
TEST(HostGuardTest, SignedInRequestsAndUpgradesPassOnlyUnderLoopbackNames) {
  EnvGuard env(std::nullopt, std::nullopt);
  RouterOptions options;
  options.replace(Method::Get, "/api/schemas",
                  [](const AppState&, Request&, RouteInput&) -> boost::asio::awaitable<Response> {
                    co_return Response::json(200, R"({"data":["public"]})");
                  });
  options.replace(
      Method::Get, "/api/ws/query", [](const AppState&, Request&, RouteInput&) -> boost::asio::awaitable<Response> {
        // The socket's handler ends at once, because the test looks no further than the 101
        // answer.
        co_return websocket_upgrade([](std::shared_ptr<WebSocket>) -> boost::asio::awaitable<void> { co_return; });
      });
  TestServer server(build_router(testing::signed_in_desktop_state(), std::move(options)));
  // The port is known only once the server listens, so the table is built after it.
  const std::string port = std::to_string(server.port());
  struct Case {
    std::string host;
    std::string authority;  // of an absolute-form target; none when empty
    bool passes;
  };
  const std::vector<Case> cases = {
      {"127.0.0.1:" + port, "", true},
      {"localhost:" + port, "", true},
      {"LocalHost:" + port, "", true},
      {"[::1]:" + port, "", true},
      {"127.0.0.1", "", true},
      {"10.0.0.1:" + port, "", false},
      {"0.0.0.0:" + port, "", false},
      {"1.2.3.4", "", false},
      {"127.0.0.1", "evil.example", false},
      {"127.0.0.1:" + port, "10.0.0.1:" + port, false},
      {"127.0.0.1:" + port, "user@127.0.0.1:" + port, false},
      {"127.0.0.1:" + port, "127.0.0.1:" + port, true},
      {"localhost", "localhost", true},
  };
  for (const Case& c : cases) {
    // Each case runs as a plain request and as a socket upgrade, so neither way in can differ from
    // the other.
    for (const bool upgrade : {false, true}) {
      const std::string path = upgrade ? "/api/ws/query" : "/api/schemas";
      const std::string target = c.authority.empty() ? path : "http://" + c.authority + path;
      SCOPED_TRACE(c.host + " " + target);
      std::string request =
          "GET " + target + " HTTP/1.1\r\nhost: " + c.host + "\r\n" + testing::signed_in_header_lines();
      if (upgrade) {
        // The origin repeats the host of the case, so it always agrees with the host header.
        request += "origin: http://" + c.host +
                   "\r\nupgrade: websocket\r\nconnection: Upgrade\r\nsec-websocket-key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                   "sec-websocket-version: 13\r\n";
      }
      testing::HttpClient client(server.port());
      const auto answer = client.send_raw(request + "\r\n", upgrade);
      if (!c.passes) {
        // The request is signed in, so this refusal is due to the name and not to a missing
        // session.
        EXPECT_EQ(answer.status, 403u);
        EXPECT_EQ(answer.header("content-type"), "text/plain; charset=utf-8");
      } else if (upgrade) {
        EXPECT_EQ(answer.status, 101u);
      } else {
        EXPECT_EQ(answer.status, 200u);
        EXPECT_EQ(answer.body, R"({"data":["public"]})");
      }
    }
  }
}

// A target in absolute form without an authority names no server: refused,
// and the warning tells which authority was refused.
TEST(HostGuardTest, AbsoluteTargetsWithoutAGoodAuthorityAreRefusedAndNamed) {
  EnvGuard env(std::nullopt, std::nullopt);
  TestServer server(build_router(testing::signed_in_desktop_state()));
  logging::LogCapture capture;
  // The host header is good in each case, so the refusal rests on the target alone. In
  // "http:/api/health" the authority is empty, and the warning shows it as empty quotes.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"http:/api/health", "\"\""},
      {"http://evil.example/api/health", "\"evil.example\""},
      {"https://[2001:db8::1]:443/api/health", "\"[2001:db8::1]:443\""},
  };
  for (const auto& [target, authority] : cases) {
    SCOPED_TRACE(target);
    capture.clear();
    testing::HttpClient client(server.port());
    const auto answer = client.send_raw("GET " + target + " HTTP/1.1\r\nhost: 127.0.0.1\r\n\r\n");
    EXPECT_EQ(answer.status, 403u);
    EXPECT_EQ(answer.body, "Forbidden: Host not allowed");
    const auto warnings = capture.events("zevrindb_server::middleware::host_guard");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].field("host"), "\"127.0.0.1\"");
    // Logged beside the host, since the host by itself would look acceptable.
    EXPECT_EQ(warnings[0].field("authority"), authority);
    EXPECT_EQ(warnings[0].field("path"), "\"/api/health\"");
  }
}

TEST(HostGuardTest, AllowedHostsFromTheEnvironmentOutsideTheDesktopOnly) {
  // One valid entry and two bad ones: a wildcard, and a name with a port.
  EnvGuard env(std::nullopt, "db.example.com, *.bad, also-bad:80");
  const std::vector<Header> named = {{"host", "DB.example.com:8080"}};
  {
    // Starts before build_router, because the bad entries are reported while the router is built.
    logging::LogCapture capture;
    AppState state = testing::desktop_state();
    state.desktop_app = false;
    TestServer server(build_router(state));
    // The allowed name is accepted despite its capitals and port; the 401 comes from the
    // authentication gate.
    EXPECT_EQ(fetch(server.port(), "GET", "/api/nope", named).status, 401);
    const auto warnings = capture.events("zevrindb_server");
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_EQ(warnings[0].field("entry"), "\"*.bad\"");
    EXPECT_EQ(warnings[1].field("entry"), "\"also-bad:80\"");
  }
  logging::LogCapture capture;
  TestServer desktop(build_router(testing::desktop_state()));
  // The same variable and the same host header, but the desktop program ignores the list and
  // refuses the name.
  EXPECT_EQ(fetch(desktop.port(), "GET", "/api/nope", named).status, 403);
  // The refusal above is logged under the host guard's own target. Nothing under this one means
  // that the entries were not even examined.
  EXPECT_TRUE(capture.events("zevrindb_server").empty());
}

TEST(SecFetchTest, OAuthCallbackQueryTable) {
  // A callback needs `state` together with `code` or one of the error parameters; an empty state
  // still counts. The mere presence of `handoff` or `credentials` disqualifies it, with or without
  // a value. Names are compared after percent-decoding, so "hand%6Fff" is seen as handoff and
  // cannot slip by.
  const std::vector<std::pair<std::optional<std::string>, bool>> cases = {
      {"code=a&state=b", true},
      {"state=b&error=access_denied", true},
      {"error_description=x&state=", true},
      {"co%64e=a&st%61te=b", true},
      {"code=a", false},
      {"state=b", false},
      {"code=a&state=b&handoff=1", false},
      {"code=a&state=b&credentials", false},
      {"code=a&state=b&hand%6Fff=1", false},
      {"", false},
      {std::nullopt, false},
  };
  for (const auto& [query, expected] : cases) {
    EXPECT_EQ(is_oauth_callback_query(query), expected) << query.value_or("<none>");
  }
}

struct FetchCase {
  // Also steers the checks: names that start with "callback" have the page compared when the case
  // answers 200.
  std::string name;
  std::string method;
  std::string target;
  std::vector<Header> headers;
  unsigned status;  // 401: passed on to the authentication gate, 200: the page or the app
};

TEST(SecFetchTest, FetchSiteTableOverSockets) {
  // One configured origin, so that the table can set it against a neighbour that differs only in
  // the port.
  EnvGuard env("http://localhost:5173", std::nullopt);
  TestServer server(build_router(testing::desktop_state()));
  const Header cross{"sec-fetch-site", "cross-site"};
  const Header navigate{"sec-fetch-mode", "navigate"};
  const Header document{"sec-fetch-dest", "document"};
  // Requests without metadata, or with a value the guard does not know, pass on; "Cross-Site" in
  // capitals counts as unknown. same-site and cross-site are refused unless the origin is the
  // configured one. The one other exception is a cross-site GET that navigates a whole document to
  // "/" with a callback query. Changing any part of that, such as the path, the method, the iframe
  // destination or same-site, brings back the 403.
  const std::vector<FetchCase> cases = {
      {"no metadata", "GET", "/api/nope", {}, 401},
      {"same-origin", "GET", "/api/nope", {{"sec-fetch-site", "same-origin"}}, 401},
      {"none", "GET", "/api/nope", {{"sec-fetch-site", "none"}}, 401},
      {"unknown value", "GET", "/api/nope", {{"sec-fetch-site", "Cross-Site"}}, 401},
      {"same-site", "GET", "/api/nope", {{"sec-fetch-site", "same-site"}}, 403},
      {"cross-site", "GET", "/api/nope", {cross}, 403},
      {"configured origin", "GET", "/api/nope", {cross, {"origin", "http://localhost:5173"}}, 401},
      {"other origin", "GET", "/api/nope", {cross, {"origin", "http://localhost:5174"}}, 403},
      {"callback page", "GET", "/?code=c&state=s", {cross, navigate, document}, 200},
      {"callback error", "GET", "/?error=denied&state=s", {cross, navigate, document}, 200},
      {"callback with handoff", "GET", "/?code=c&state=s&handoff=h", {cross, navigate, document}, 403},
      {"callback with credentials", "GET", "/?code=c&state=s&credentials=x", {cross, navigate, document}, 403},
      {"callback elsewhere", "GET", "/login?code=c&state=s", {cross, navigate, document}, 403},
      {"callback by POST", "POST", "/?code=c&state=s", {cross, navigate, document}, 403},
      {"callback into a frame", "GET", "/?code=c&state=s", {cross, navigate, {"sec-fetch-dest", "iframe"}}, 403},
      {"same-site callback", "GET", "/?code=c&state=s", {{"sec-fetch-site", "same-site"}, navigate, document}, 403},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto response = fetch(server.port(), c.method, c.target, c.headers);
    EXPECT_EQ(response.status, c.status);
    if (c.status == 403) {
      // This guard refuses with an empty body and no content type, unlike the host guard, which
      // sends a text. The security headers are still added.
      EXPECT_TRUE(response.body.empty());
      EXPECT_FALSE(response.header("content-type"));
      EXPECT_EQ(response.header("x-frame-options"), "DENY");
    }
    if (c.name.starts_with("callback")) {
      if (c.status == 200) {
        // The sign-in return gets a page of its own instead of the app.
        EXPECT_EQ(response.body, kOAuthCallbackPage);
        // The address of this page carries the sign-in code, so the answer must not be stored.
        EXPECT_EQ(response.header("cache-control"), "no-store");
        EXPECT_EQ(response.header("content-type"), "text/html; charset=utf-8");
      }
    }
  }
}

TEST(SecFetchTest, EmptyOrWildcardOriginAllowsNoCrossSiteCaller) {
  // The caller sends the configured value itself as its origin. A plain comparison of the two
  // strings would let it in, so this shows that an empty or wildcard setting is never taken as a
  // match.
  for (std::string value : {"", "*"}) {
    EnvGuard env(value, std::nullopt);
    TestServer server(build_router(testing::desktop_state()));
    EXPECT_EQ(fetch(server.port(), "GET", "/api/nope", {{"sec-fetch-site", "same-site"}, {"origin", value}}).status,
              403)
        << "'" << value << "'";
  }
}

TEST(SecurityHeadersTest, HandlerValuesAreReplacedExactlyOnce) {
  EnvGuard env(std::nullopt, std::nullopt);
  RouterOptions options;
  options.replace(Method::Get, "/api/health",
                  [](const AppState&, Request&, RouteInput&) -> boost::asio::awaitable<Response> {
                    Response response = Response::text(200, "ok");
                    // Added twice on purpose: replacing just the first value would leave the
                    // second in the answer.
                    response.headers.add("x-frame-options", "SAMEORIGIN");
                    response.headers.add("x-frame-options", "ALLOW-FROM x");
                    response.headers.add("content-security-policy", "default-src *");
                    // A header that the security layer does not set must come through untouched.
                    response.headers.add("x-custom", "kept");
                    co_return response;
                  });
  TestServer server(build_router(testing::desktop_state(), std::move(options)));
  const auto response = fetch(server.port(), "GET", "/api/health");
  // Counts as well as compares, since header() alone would not reveal a duplicate.
  EXPECT_EQ(response.count("x-frame-options"), 1u);
  EXPECT_EQ(response.header("x-frame-options"), "DENY");
  EXPECT_EQ(response.count("content-security-policy"), 1u);
  EXPECT_EQ(response.header("content-security-policy"),
            "default-src 'self'; script-src 'self' 'unsafe-inline'; style-src 'self' 'unsafe-inline'; img-src "
            "'self' data:; connect-src 'self'");
  EXPECT_EQ(response.header("x-content-type-options"), "nosniff");
  EXPECT_EQ(response.header("referrer-policy"), "strict-origin");
  EXPECT_EQ(response.header("x-custom"), "kept");
}

struct CorsCase {
  std::string name;
  std::optional<std::string> env;
  // nullopt means that the header must be absent, while an empty string means present with an
  // empty value.
  std::optional<std::string> origin;  // access-control-allow-origin
  std::optional<std::string> credentials;
  std::string methods;
  std::string headers;
};

TEST(CorsTest, FiveConfigurations) {
  const std::string narrow_methods = "GET,POST,PUT,DELETE";
  const std::string narrow_headers = "authorization,content-type";
  const std::string wide_methods = "GET,POST,PUT,DELETE,OPTIONS";
  const std::string wide_headers = "authorization,content-type,x-connection-id";
  const std::vector<CorsCase> cases = {
      {"unset", std::nullopt, std::nullopt, std::nullopt, narrow_methods, narrow_headers},
      {"wildcard", "*", std::nullopt, std::nullopt, narrow_methods, narrow_headers},
      {"origin", "https://app.example:8443", "https://app.example:8443", "true", wide_methods, wide_headers},
      {"empty", "", "", "true", wide_methods, wide_headers},
      {"line feed", "https://a.example\nx", "http://localhost:3000", "true", wide_methods, wide_headers},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EnvGuard env(c.env, std::nullopt);
    // Declared before the server, so it also covers anything logged while the router is built.
    logging::LogCapture capture;
    TestServer server(build_router(testing::desktop_state()));

    // An existing route, a page path and an unknown API path: a preflight is answered the same way
    // for all three.
    for (std::string_view target : {"/api/health", "/anything", "/api/nope"}) {
      const auto preflight = fetch(server.port(), "OPTIONS", target,
                                   {{"origin", "https://other.example"}, {"access-control-request-method", "POST"}});
      EXPECT_EQ(preflight.status, 200);
      EXPECT_TRUE(preflight.body.empty());
      EXPECT_EQ(preflight.header("access-control-allow-origin"), c.origin);
      EXPECT_EQ(preflight.header("access-control-allow-credentials"), c.credentials);
      EXPECT_EQ(preflight.header("access-control-allow-methods"), c.methods);
      EXPECT_EQ(preflight.header("access-control-allow-headers"), c.headers);
      EXPECT_FALSE(preflight.header("access-control-max-age"));
      // Answered before the security headers and the guards.
      EXPECT_FALSE(preflight.header("x-frame-options"));
      EXPECT_FALSE(preflight.header("content-security-policy"));
    }
    // Not traced: the preflights left no request span behind.
    EXPECT_TRUE(capture.events("zevrindb_server::middleware::trace").empty());
    // Even a refused host is not asked about by a preflight.
    EXPECT_EQ(fetch(server.port(), "OPTIONS", "/api/health", {{"host", "evil.example"}}).status, 200);

    // An ordinary request does go through the guards and the authentication gate. Its 401 must
    // carry the cross-origin headers as well, or a page on the allowed origin could not read the
    // status.
    const auto plain = fetch(server.port(), "GET", "/api/nope", {{"origin", "https://other.example"}});
    EXPECT_EQ(plain.status, 401);
    EXPECT_EQ(plain.header("access-control-allow-origin"), c.origin);
    EXPECT_EQ(plain.header("access-control-allow-credentials"), c.credentials);
    // Present in all five configurations, including the two that allow no origin.
    EXPECT_EQ(plain.header("vary"), "origin, access-control-request-method, access-control-request-headers");
    EXPECT_EQ(plain.header("x-frame-options"), "DENY");
  }
}

}  // namespace
}  // namespace zevrindb::server
