// The sliding-window limiter, its variables, client keys, and both layers
// over sockets.
#include "middleware/rate_limit.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "support/echo_routes.hpp"
#include "support/fake_auth_engine.hpp"
#include "support/http_client.hpp"
#include "support/signed_in.hpp"
#include "support/test_server.hpp"
#include "zevrindb/server/router.hpp"
#include "zevrindb/testing/manual_clock.hpp"

namespace zevrindb::server {
namespace {

using namespace std::chrono_literals;
using testing::fetch;
using testing::Header;
using testing::TestServer;

// Compared as text, so the order of the keys and the spacing are fixed as well as the values.
constexpr std::string_view kRateLimitedBody =
    R"({"error":{"code":"RATE_LIMITED","message":"Too many requests; try again shortly.","status":429}})";

// Sets variables for the life of a test and clears them afterwards.
class EnvVars {
 public:
  // The final 1 makes setenv replace a value that is already there, so the test sees its own value
  // whatever the process started with.
  EnvVars(std::initializer_list<std::pair<const char*, const char*>> values) {
    for (const auto& [name, value] : values) {
      setenv(name, value, 1);
      names_.push_back(name);
    }
  }
  // The variables are removed, not put back: a value present before the test is gone for the tests
  // that run after it in this process.
  ~EnvVars() {
    for (const char* name : names_) unsetenv(name);
  }

 private:
  // Only the pointers are kept, so the names must outlive this object; string literals do.
  std::vector<const char*> names_;
};

// The clock starts at 1 s, so key "a" is admitted at 1, 11 and 11 s and its budget of 3 is full.
// At 60 s the first entry is 59 s old and still counts; at 61 s it is dropped and one place opens.
// Had the 50 refusals at 11 s been recorded, the key would still be shut then.
TEST(RateLimiterTest, WindowSlidesFromTheOldestAdmittedRequest) {
  auto clock = std::make_shared<zevrindb::testing::ManualClock>(1s);
  RateLimiter limiter(3, 60, clock);
  EXPECT_TRUE(limiter.check("a"));
  clock->advance(10s);
  EXPECT_TRUE(limiter.check("a"));
  EXPECT_TRUE(limiter.check("a"));
  // Refusals record nothing, however many there are.
  for (int i = 0; i < 50; ++i) EXPECT_FALSE(limiter.check("a"));
  EXPECT_TRUE(limiter.check("b"));
  clock->advance(49s);
  EXPECT_FALSE(limiter.check("a"));  // the first is 59 s old
  // The new admission joins the two from 11 s, so the budget is full again and the next check
  // fails: one expiry frees one place, not the whole window.
  clock->advance(1s);
  EXPECT_TRUE(limiter.check("a"));  // exactly one window old: gone
  EXPECT_FALSE(limiter.check("a"));
}

// The clock never moves here. A window of zero forgets each request at once, so a maximum of 1
// admits them all; a maximum of zero refuses, and it wins when both are zero.
TEST(RateLimiterTest, ZeroMaximumRefusesAndZeroWindowAdmits) {
  auto clock = std::make_shared<zevrindb::testing::ManualClock>();
  RateLimiter closed(0, 60, clock);
  RateLimiter open(1, 0, clock);
  RateLimiter both(0, 0, clock);
  for (int i = 0; i < 5; ++i) {
    EXPECT_FALSE(closed.check("k"));
    EXPECT_TRUE(open.check("k"));
    EXPECT_FALSE(both.check("k"));
  }
}

// The sweep happens inside check(), not on a timer. Keys admitted at 1 s are still counted at 60
// s; the check at 61 s finds them a full window old and drops all 10,000. "active" stays because
// it was also admitted at 60 s.
TEST(RateLimiterTest, IdleKeysAreSweptOnceAWindowHasPassed) {
  auto clock = std::make_shared<zevrindb::testing::ManualClock>(1s);
  RateLimiter limiter(5, 60, clock);
  for (int i = 0; i < 10'000; ++i) ASSERT_TRUE(limiter.check("client-" + std::to_string(i)));
  EXPECT_EQ(limiter.key_count(), 10'000u);
  clock->advance(59s);
  EXPECT_TRUE(limiter.check("active"));
  EXPECT_EQ(limiter.key_count(), 10'001u);  // none idle yet
  clock->advance(1s);
  EXPECT_TRUE(limiter.check("active"));
  EXPECT_EQ(limiter.key_count(), 1u);
  // A swept key starts afresh, as its emptied list would have.
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(limiter.check("client-0"));
  // client-0 was admitted once before the sweep. Five more successes and then a refusal show that
  // the old entry no longer counts against it.
  EXPECT_FALSE(limiter.check("client-0"));
}

TEST(RateLimitSettingsTest, ParsingTable) {
  // One leading plus and leading zeros are allowed; spaces, separators and units are not, and
  // nothing is trimmed. 18446744073709551615 is the largest 64-bit value, and one more gives
  // nullopt instead of wrapping round. An unset variable gives the same result as unreadable text.
  const std::vector<std::pair<std::optional<std::string_view>, std::optional<std::uint64_t>>> cases = {
      {"5", 5},
      {"+5", 5},
      {"0", 0},
      {"007", 7},
      {"18446744073709551615", 18446744073709551615u},
      {"18446744073709551616", std::nullopt},
      {"99999999999999999999999", std::nullopt},
      {" 5", std::nullopt},
      {"5 ", std::nullopt},
      {"-5", std::nullopt},
      {"+", std::nullopt},
      {"++5", std::nullopt},
      {"", std::nullopt},
      {"1_000", std::nullopt},
      {"5s", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(parse_u64_setting(text), expected) << (text ? *text : "<unset>");
  }
}

TEST(RateLimitSettingsTest, LimitersFromTheEnvironmentFallBackSilently) {
  {
    // The defaults, read before any variable is set below. The flag changes the connect budget: 26
    // for the desktop program, 10 for the server.
    const auto desktop = build_rate_limiters(true);
    const auto server = build_rate_limiters(false);
    EXPECT_EQ(desktop.connect->max(), 26u);
    EXPECT_EQ(server.connect->max(), 10u);
    const std::vector<std::pair<const RateLimiter*, std::uint64_t>> maxima = {{desktop.pairing.get(), 60},
                                                                              {desktop.pairing_key.get(), 30},
                                                                              {desktop.app_session.get(), 20},
                                                                              {desktop.mcp.get(), 300},
                                                                              {desktop.general.get(), 600}};
    for (const auto& [limiter, max] : maxima) {
      EXPECT_EQ(limiter->max(), max);
      EXPECT_EQ(limiter->window_secs(), 60u);
    }
  }
  // Good and bad values together. "+5" and "0" parse and are used, so a zero window stays zero and
  // is not taken as unset. The space, the minus sign, the overflow and the byte that is not valid
  // UTF-8 each leave the default in place, with no error raised.
  EnvVars env({{"ZEVRINDB_CONNECT_RATE_LIMIT_MAX", "+5"},
               {"ZEVRINDB_CONNECT_RATE_LIMIT_WINDOW_SECS", "0"},
               {"ZEVRINDB_PAIRING_RATE_LIMIT_MAX", " 5"},
               {"ZEVRINDB_PAIRING_RATE_LIMIT_WINDOW_SECS", "-5"},
               {"ZEVRINDB_RATE_LIMIT_MAX", "18446744073709551616"},
               {"ZEVRINDB_MCP_RATE_LIMIT_WINDOW_SECS", "\xFF"}});
  // Built again because the values are read while building; the limiters from the block above
  // would not show the new variables.
  const auto limiters = build_rate_limiters(true);
  EXPECT_EQ(limiters.connect->max(), 5u);
  EXPECT_EQ(limiters.connect->window_secs(), 0u);
  EXPECT_EQ(limiters.pairing->max(), 60u);
  EXPECT_EQ(limiters.pairing->window_secs(), 60u);
  EXPECT_EQ(limiters.general->max(), 600u);
  EXPECT_EQ(limiters.mcp->window_secs(), 60u);
}

// No value leaves the header out, while an empty string adds an empty header; the table below
// tests both. The port is filler: the expected keys are bare addresses.
Request forwarded_request(std::string peer, std::optional<std::string> forwarded) {
  Request request(Method::Post, "/api/connect");
  request.peer = {std::move(peer), 40000};
  if (forwarded) request.headers.add("x-forwarded-for", std::move(*forwarded));
  return request;
}

TEST(ClientKeyTest, ForwardedAddressesCountOnlyFromTrustedProxies) {
  const auto [trusted, rejected] = TrustedProxies::parse(" 10.0.0.1, ::ffff:10.0.0.2 ,not-an-ip,,");
  EXPECT_EQ(rejected, std::vector<std::string>{"not-an-ip"});
  struct Case {
    std::string peer;
    std::optional<std::string> forwarded;
    bool standalone;
    std::string key;
  };
  const std::vector<Case> cases = {
      {"10.0.0.1", "203.0.113.9", false, "203.0.113.9"},
      {"10.0.0.2", "198.51.100.1, 203.0.113.9", false, "203.0.113.9"},  // right-most: added by the proxy
      {"10.0.0.1", "203.0.113.9, 10.0.0.2", false, "203.0.113.9"},      // a trusted hop is skipped
      {"10.0.0.1", "203.0.113.9 , ,", false, "203.0.113.9"},
      {"10.0.0.1", "10.0.0.2, 10.0.0.1", false, "10.0.0.1"},  // only proxies: the peer
      {"10.0.0.1", "", false, "10.0.0.1"},
      {"10.0.0.1", std::nullopt, false, "10.0.0.1"},
      {"10.0.0.1", "203.0.113.\xC3\xA9", false, "10.0.0.1"},  // unreadable: ignored
      {"192.0.2.7", "203.0.113.9", false, "192.0.2.7"},       // untrusted peer: ignored
      {"::ffff:10.0.0.1", "203.0.113.9", false, "203.0.113.9"},
      {"10.0.0.1", "203.0.113.9", true, "10.0.0.1"},  // the desktop program never looks
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.peer + " / " + c.forwarded.value_or("<none>"));
    EXPECT_EQ(client_key(forwarded_request(c.peer, c.forwarded), c.standalone, trusted), c.key);
  }
  // With an empty proxy list the same peer is not trusted, so its header is ignored even in server
  // mode.
  EXPECT_EQ(client_key(forwarded_request("10.0.0.1", "203.0.113.9"), false, TrustedProxies{}), "10.0.0.1");
}

class RateLimitLayerTest : public ::testing::Test {
 protected:
  // Variables from the surrounding shell could change how the router treats hosts, origins or
  // forwarded addresses, so each test starts without them.
  void SetUp() override {
    unsetenv("ZEVRINDB_CORS_ORIGIN");
    unsetenv("ZEVRINDB_ALLOWED_HOSTS");
    unsetenv("ZEVRINDB_TRUSTED_PROXIES");
  }
  // Shared with the limiters, so a test moves their windows by hand and needs no sleeping.
  std::shared_ptr<zevrindb::testing::ManualClock> clock = std::make_shared<zevrindb::testing::ManualClock>(1s);
};

// A refusal must carry the same security headers as other answers, so the limiter may not answer
// from outside the layer that adds them. It also sends no retry-after.
void expect_rate_limited(const testing::ClientResponse& response) {
  EXPECT_EQ(response.status, 429);
  EXPECT_EQ(response.body, kRateLimitedBody);
  EXPECT_EQ(response.header("content-type"), "application/json");
  EXPECT_FALSE(response.header("retry-after"));
  EXPECT_EQ(response.header("x-frame-options"), "DENY");
  EXPECT_EQ(response.header("x-content-type-options"), "nosniff");
  EXPECT_EQ(response.header("referrer-policy"), "strict-origin");
  EXPECT_TRUE(response.header("content-security-policy"));
}

// The first request is admitted at 1 s and the other 25 at 31 s, so the first expires alone. At 60
// s it is 59 s old and still blocks; at 61 s its place is free. The retry takes it, and the 25
// from 31 s keep the budget full for the request after.
TEST_F(RateLimitLayerTest, TwentySeventhConnectIsRefusedUntilTheFirstExpires) {
  AppState state = testing::signed_in_desktop_state();
  state.connect_limiter = std::make_shared<RateLimiter>(26, 60, clock);
  TestServer server(build_router(state, testing::echo_routes()));
  testing::HttpClient client(server.port());
  const auto headers = testing::signed_in_headers({{"content-type", "application/json"}});
  for (int i = 0; i < 26; ++i) {
    // Only 429 matters here; what the route itself answers is not this test's concern.
    ASSERT_NE(client.request("POST", "/api/connect", headers, "{}").status, 429u) << i;
    if (i == 0) clock->advance(30s);
  }
  expect_rate_limited(client.request("POST", "/api/connect", headers, "{}"));
  clock->advance(29s);
  expect_rate_limited(client.request("POST", "/api/connect", headers, "{}"));
  clock->advance(1s);  // the first admitted request is a window old
  EXPECT_NE(client.request("POST", "/api/connect", headers, "{}").status, 429u);
  expect_rate_limited(client.request("POST", "/api/connect", headers, "{}"));
}

TEST_F(RateLimitLayerTest, PublicPathsShareTheirBudgets) {
  AppState state = testing::signed_in_desktop_state();
  // The budget equals the number of connect paths below, so each can be used exactly once. If any
  // of the 30 near-miss requests before them had been charged, one of the seven would be refused.
  state.connect_limiter = std::make_shared<RateLimiter>(7, 60, clock);
  state.pairing_limiter = std::make_shared<RateLimiter>(2, 60, clock);
  state.app_session_limiter = std::make_shared<RateLimiter>(1, 60, clock);
  TestServer server(build_router(state, testing::echo_routes()));
  const auto headers = testing::signed_in_headers();
  auto status = [&](std::string_view method, std::string_view path) {
    return fetch(server.port(), method, path, headers).status;
  };

  // Neither method nor near-miss spellings matter to the connect budget.
  for (std::string_view path : {"/api/connect/", "/API/connect", "/api/connections/saved-public/x"}) {
    for (int i = 0; i < 10; ++i) ASSERT_NE(status("POST", path), 429u) << path;
  }
  for (std::string_view path :
       {"/api/connect", "/api/connect/test", "/api/demo/connect", "/api/auth/url-login", "/api/auth/entra/start",
        "/api/auth/entra/callback", "/api/connections/saved-public/a/b/connect"}) {
    EXPECT_NE(status("GET", path), 429u) << path;
  }
  // The eighth counted request. The seven before it were GETs to different paths, so this POST is
  // refused only because they all drew on one budget.
  EXPECT_EQ(status("POST", "/api/connect"), 429u);
  EXPECT_EQ(status("POST", "/api/connections/saved-public/z/connect"), 429u);

  // The pairing routes charge their budgets themselves, once they know the
  // request's key: the layer lets them through.
  for (int i = 0; i < 3; ++i) {
    // Three rounds against a pairing budget of 2 would run out if the layer charged it.
    EXPECT_NE(status("POST", "/api/mcp/pair"), 429u);
    EXPECT_NE(status("POST", "/api/mcp/pair/verify"), 429u);
    EXPECT_NE(status("GET", "/api/mcp/pair/abc"), 429u);
  }

  // The budget is 1, so the second request is refused at once; the connect budget spent above does
  // not affect the first.
  EXPECT_NE(status("POST", "/api/session/app"), 429u);
  EXPECT_EQ(status("POST", "/api/session/app"), 429u);
}

TEST_F(RateLimitLayerTest, EachSessionHasItsOwnBudgetOf600) {
  auto engine = std::make_shared<testing::FakeAuthEngine>(clock);
  const std::string first = engine->open_session();
  const std::string second = engine->open_session();
  AppState state = testing::desktop_state();
  state.auth_engine = engine;
  TestServer server(build_router(state, testing::echo_routes()));
  // The test sets no general limiter of its own, so it confirms the budget is 600 before counting
  // up to it.
  ASSERT_EQ(server.router().state().general_limiter->max(), 600u);
  testing::HttpClient client(server.port());
  // The first session is sent as a cookie and the second as a bearer token, so both ways of
  // signing in are charged by session. Both come from the same address: a key based on the address
  // would refuse the second one too.
  const std::vector<Header> as_first = {{"cookie", "zevrindb_session=" + first}};
  for (int i = 0; i < 600; ++i) ASSERT_NE(client.request("GET", "/api/schemas", as_first).status, 429u) << i;
  expect_rate_limited(client.request("GET", "/api/schemas", as_first));
  // Same address, other session; and public paths carry no session at all.
  EXPECT_NE(client.request("GET", "/api/schemas", {{"authorization", "Bearer " + second}}).status, 429u);
  EXPECT_NE(client.request("GET", "/api/health").status, 429u);
}

TEST_F(RateLimitLayerTest, ServerModeCountsForwardedClientsBehindTrustedProxiesOnly) {
  for (const bool trusted : {false, true}) {
    SCOPED_TRACE(trusted ? "trusted proxy" : "no trusted proxy");
    // Set before the router is built and cleared at the end of each pass, so the two passes do not
    // mix.
    EnvVars env({{"ZEVRINDB_TRUSTED_PROXIES", trusted ? "127.0.0.1" : ""}});
    AppState state = testing::desktop_state();
    state.standalone = false;
    state.desktop_app = false;
    // A fresh limiter for each pass, or the admissions of the first would use up the budget of the
    // second, since the clock stands still.
    state.connect_limiter = std::make_shared<RateLimiter>(1, 60, clock);
    TestServer server(build_router(state, testing::echo_routes()));
    auto from = [&](std::string forwarded) {
      return fetch(server.port(), "POST", "/api/connect", {{"x-forwarded-for", std::move(forwarded)}}).status;
    };
    EXPECT_NE(from("198.51.100.1, 203.0.113.1"), 429u);
    EXPECT_EQ(from("198.51.100.2, 203.0.113.2") == 429u, !trusted);
    // A client cannot pick its key by prepending entries.
    EXPECT_EQ(from("203.0.113.7, 203.0.113.1"), 429u);
  }
}

}  // namespace
}  // namespace zevrindb::server
