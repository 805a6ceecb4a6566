/*
 * Tests the Entra sign-in routes against a scripted local token peer. Start returns a flow id and
 * an address; the test plays the browser at that address, hands the resulting state and code to
 * the callback route, and polls with the flow id for the outcome. The fixture's flow manager is
 * shared with the worlds, so a test can count registered flows directly. Log captures check what
 * the routes write while this happens.
 */
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "routes/entra.hpp"
#include "service_routes/service_world.hpp"
#include "zevrindb/auth/entra.hpp"
#include "zevrindb/core/logging.hpp"
#include "zevrindb/testing/scripted_peer.hpp"
#include "zevrindb/testing/url_query.hpp"

namespace zevrindb::server::testing {
namespace {

using nlohmann::json;

constexpr std::string_view kLoopbackRefusal =
    "Authentication failed: redirect URI must be a loopback origin root (http://localhost:<port>/)";

std::string error_message_of(const ClientResponse& answer) {
  return json::parse(answer.body)["error"]["message"].get<std::string>();
}

// A repeated name keeps its last value. Looking up an absent name with the index operator gives an
// empty string, so a missing parameter fails a comparison and does not throw.
std::map<std::string, std::string> query_of(std::string_view url) {
  std::map<std::string, std::string> pairs;
  for (auto& [name, value] : zevrindb::testing::url_query_pairs(url)) pairs[name] = value;
  return pairs;
}

TEST(RedirectFromHost, LoopbackAddressesBecomeLocalhost) {
  struct Case {
    std::optional<std::string> host;
    std::optional<std::string> redirect;  // none: "missing Host header"
  };
  // The split literal below ends the hex escape; otherwise the "c" that follows would be read as
  // another hex digit.
  const Case cases[] = {
      {"127.0.0.1:54321", "http://localhost:54321/"},
      {"localhost:54321", "http://localhost:54321/"},
      {"127.0.0.1", "http://localhost/"},
      {"127.0.0.10:80", "http://localhost0:80/"},
      {"[::1]:54321", "http://[::1]:54321/"},
      {"\tlocalhost:1", "http://\tlocalhost:1/"},
      {std::nullopt, std::nullopt},
      {"localhost:1\x7f", std::nullopt},
      {"l\xc3\xb6"
       "calhost:1",
       std::nullopt},
  };
  for (const Case& c : cases) {
    Headers headers;
    if (c.host) headers.add("Host", *c.host);
    auto redirect = routes::entra::redirect_uri_from_host(headers);
    if (c.redirect) {
      ASSERT_TRUE(redirect) << *c.host;
      EXPECT_EQ(*redirect, *c.redirect);
    } else {
      ASSERT_FALSE(redirect);
      EXPECT_EQ(redirect.error().message(), "Authentication failed: missing Host header");
    }
  }
}

// Members initialize in declaration order, and the flow manager needs the peer's port, so the peer
// must stay declared first. Each test gets a new fixture, so flow counts start at zero.
class EntraRoutes : public ::testing::Test {
 protected:
  zevrindb::testing::ScriptedPeer platform{
      {zevrindb::testing::python_interpreter(),
       (zevrindb::testing::source_root() / "zevrindb-auth/tests/peers/entra_token_stub.py").string()}};
  std::shared_ptr<auth::EntraFlowManager> flows = std::make_shared<auth::EntraFlowManager>(auth::EntraConfig{
      "11111111-2222-3333-4444-555555555555", "organizations", "http://127.0.0.1:" + std::to_string(platform.port())});

  // Worlds built from these options share one flow manager, so flows started in one world still
  // count when the next one runs.
  ServiceWorldOptions options(bool file_logging = false) { return {.file_logging = file_logging, .entra = flows}; }

  static ClientResponse start(ServiceWorld& world, std::string_view body = "{}", std::vector<Header> headers = {}) {
    return world.send("POST", "/api/auth/entra/start", world.approved(std::move(headers)), body);
  }
  static ClientResponse poll(ServiceWorld& world, const std::string& flow_id) {
    return world.send("POST", "/api/auth/entra/poll", world.approved(), json({{"flow_id", flow_id}}).dump());
  }
  // The sign-in callback page's post: no approval header.
  static ClientResponse callback(ServiceWorld& world, const std::string& state, const std::string& code) {
    return world.send("POST", "/api/auth/entra/callback", {}, json({{"state", state}, {"code", code}}).dump());
  }

  // The browser at the platform: the redirect's query, `issue` choosing the answer.
  std::map<std::string, std::string> authorize(const std::string& auth_url, const std::string& issue) {
    // The address must start with the local peer's origin. Cutting that off leaves the path and
    // query to fetch, and the extra parameter is joined with "&" because a query is already there.
    const std::string prefix = "http://127.0.0.1:" + std::to_string(platform.port());
    EXPECT_TRUE(auth_url.starts_with(prefix)) << auth_url;
    const auto answer = fetch(platform.port(), "GET", auth_url.substr(prefix.size()) + "&issue=" + issue);
    // The redirect itself is the result: its Location header carries the state and code that a
    // browser would bring back to the callback page.
    EXPECT_EQ(answer.status, 302u) << answer.body;
    return query_of(answer.header("location").value_or(""));
  }
};

TEST_F(EntraRoutes, StartAnswersAFlowForTheLoopbackHost) {
  ServiceWorld world(options());
  const std::string port = std::to_string(54321);
  for (const std::string& host : {"127.0.0.1:" + port, "localhost:" + port}) {
    const auto answer = start(world, "{}", {{"host", host}});
    ASSERT_EQ(answer.status, 200u) << host << ": " << answer.body;
    const json data = json::parse(answer.body)["data"];
    // Pins the answer to the three fields checked below, so an added field must be a deliberate
    // change here.
    EXPECT_EQ(data.size(), 3u);
    EXPECT_EQ(data["flow_id"].get<std::string>().size(), 43u);
    EXPECT_EQ(data["opened"], false);
    // Both spellings of the host lead to the same localhost redirect.
    EXPECT_EQ(query_of(data["auth_url"].get<std::string>())["redirect_uri"], "http://localhost:54321/");
  }
  EXPECT_EQ(flows->flow_count(), 2u);

  const auto refused = start(world, "{}", {{"host", "[::1]:54321"}});
  EXPECT_EQ(refused.status, 401u) << refused.body;
  EXPECT_EQ(error_message_of(refused), kLoopbackRefusal);
  EXPECT_EQ(flows->flow_count(), 2u);
}

TEST_F(EntraRoutes, OpenBrowserOnlyInTheDesktopProgram) {
  {
    // This world and the desktop one below differ only in file logging, so here that option
    // decides whether opening a browser is supported.
    ServiceWorld no_log_folder(options(false));
    RecordingOpener opener(no_log_folder.data_dir());
    ScopedEnv opener_setting("ZEVRINDB_OPENER", opener.path());
    const auto answer = start(no_log_folder, R"({"open_browser":true})");
    EXPECT_EQ(answer.status, 501u) << answer.body;
    EXPECT_EQ(error_message_of(answer), "Not supported: open_browser is only available in the desktop app");
    EXPECT_TRUE(opener.calls().empty());
    EXPECT_EQ(flows->flow_count(), 1u);  // registered before the check; it expires
  }

  ServiceWorld desktop(options(true));
  RecordingOpener opener(desktop.data_dir());
  {
    ScopedEnv opener_setting("ZEVRINDB_OPENER", opener.path());
    const auto answer = start(desktop, R"({"open_browser":true})");
    ASSERT_EQ(answer.status, 200u) << answer.body;
    const json data = json::parse(answer.body)["data"];
    EXPECT_EQ(data["opened"], true);
    // The opener must get exactly the address the caller was given, as a single argument.
    EXPECT_EQ(opener.calls(), (std::vector<std::string>{"1|" + data["auth_url"].get<std::string>() + "|"}));
  }
  {
    // Uses a different folder from the first opener, so that the count of one below concerns this
    // request alone.
    RecordingOpener failing(desktop.data_dir() / "logs", 3);
    ScopedEnv opener_setting("ZEVRINDB_OPENER", failing.path());
    core::logging::LogCapture capture;
    const auto answer = start(desktop, R"({"open_browser":true})");
    EXPECT_EQ(answer.status, 500u) << answer.body;
    // The caller sees only a general message; the cause has to be found in the captured log
    // fields.
    EXPECT_EQ(error_message_of(answer), "Internal error");
    bool logged = false;
    for (const auto& event : capture.events()) {
      for (const auto& field : event.fields) {
        logged = logged || field.value.find("failed to open the default browser: ") != std::string::npos;
      }
    }
    EXPECT_TRUE(logged) << "the opener's failure is only in the log";
    EXPECT_EQ(failing.calls().size(), 1u);
  }
  // One flow per start request: the unsupported one, the opened one and the one whose opener
  // failed. A failure after registration does not remove the flow.
  EXPECT_EQ(flows->flow_count(), 3u);
}

// Follows a flow from pending to its outcome and then to 404: the poll that delivers a result also
// uses it up, for failures as well as for tokens.
TEST_F(EntraRoutes, PollReportsEachOutcomeOnce) {
  ServiceWorld world(options());
  struct Case {
    std::string issue;
    unsigned callback_status;
    json finished;  // the first poll after the callback
  };
  const std::string denied =
      "Microsoft sign-in failed: AADSTS50126: Error validating credentials due to invalid username or password. "
      "Trace ID: 0c5e2a4f-7a1b-4f4e-9d63-2b7c1e0f6a00";
  // Each inner list holds pairs that begin with a string, so the JSON library builds an object
  // from it. Without an expiry or a user name the fields are still present, as null.
  const Case cases[] = {
      {"ok", 200, {{"status", "ready"}, {"upn", "ada.lovelace@contoso.example"}, {"expires_in_secs", 3599}}},
      {"noexpiry", 200, {{"status", "ready"}, {"upn", nullptr}, {"expires_in_secs", nullptr}}},
      {"denied", 401, {{"status", "failed"}, {"error", denied}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.issue);
    // Starts before the flow does, so that the log check at the end of the case covers the whole
    // sign-in.
    core::logging::LogCapture capture;
    const auto started = start(world);
    ASSERT_EQ(started.status, 200u) << started.body;
    const json data = json::parse(started.body)["data"];
    const std::string flow_id = data["flow_id"];

    // A poll that finds the flow pending must not use it up, since the same id is polled again
    // after the callback.
    const auto waiting = poll(world, flow_id);
    ASSERT_EQ(waiting.status, 200u) << waiting.body;
    EXPECT_EQ(json::parse(waiting.body), json::parse(R"({"data":{"status":"pending"}})"));

    auto redirect = authorize(data["auth_url"], c.issue);
    const auto answered = callback(world, redirect["state"], redirect["code"]);
    EXPECT_EQ(answered.status, c.callback_status) << answered.body;
    if (c.callback_status == 200) {
      EXPECT_EQ(json::parse(answered.body), json::parse(R"({"data":{"ok":true}})"));
    } else {
      // The callback adds a prefix to the platform's error, while the poll reports the bare text.
      EXPECT_EQ(error_message_of(answered), "Authentication failed: " + denied);
    }

    const auto finished = poll(world, flow_id);
    ASSERT_EQ(finished.status, 200u) << finished.body;
    json got = json::parse(finished.body)["data"];
    std::string token;
    // The token is checked by its opening characters, the usual start of an encoded JWT header,
    // then removed so that the remaining fields can be compared exactly.
    if (got.contains("token")) {
      token = got["token"];
      EXPECT_TRUE(token.starts_with("eyJ")) << token;
      got.erase("token");
    }
    EXPECT_EQ(got, c.finished);
    const auto gone = poll(world, flow_id);
    EXPECT_EQ(gone.status, 404u);
    EXPECT_EQ(error_message_of(gone), "Not found: sign-in flow not found or expired");

    // Nothing that would let someone finish or reuse the sign-in reached a log line.
    std::vector<std::string> secrets = {redirect["state"], redirect["code"]};
    // The denied case has no token. An empty string is found in every text, so adding it would
    // fail the check for each log event.
    if (!token.empty()) secrets.push_back(token);
    for (const auto& event : capture.events()) {
      std::string all = event.message;
      for (const auto& field : event.fields) all += " " + field.value;
      // GCC 12 at -O2 takes std::string's copy of a short text for an overlapping one (a false positive).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
      for (const std::string name : {"uri", "method"}) all += " " + event.span_field(name).value_or("");
#pragma GCC diagnostic pop
      for (const auto& secret : secrets) EXPECT_EQ(all.find(secret), std::string::npos) << all;
    }
  }

  // An unknown state gets the same 404 text as a flow that has already been polled to its end.
  const auto stranger = callback(world, "no-such-state", "code");
  EXPECT_EQ(stranger.status, 404u);
  EXPECT_EQ(error_message_of(stranger), "Not found: sign-in flow not found or expired");
}

// The order of checks is visible in the status: "{" gives 400, a missing field gives 422, and only
// a well-formed body reaches the 404 that hides the route.
TEST_F(EntraRoutes, ServerModeHidesEveryRouteAfterReadingItsBody) {
  ServiceWorldOptions server_mode = options();
  server_mode.standalone = false;
  server_mode.desktop = false;
  ServiceWorld world(server_mode);
  const std::string session = world.open_session();
  struct Case {
    std::string path;
    std::string body;
  };
  const Case cases[] = {
      {"/api/auth/entra/start", "{}"},
      {"/api/auth/entra/callback", R"({"state":"s","code":"c"})"},
      {"/api/auth/entra/poll", R"({"flow_id":"f"})"},
  };
  for (const Case& c : cases) {
    const auto answer = world.send("POST", c.path, world.as(session), c.body);
    EXPECT_EQ(answer.status, 404u) << c.path << answer.body;
    EXPECT_EQ(error_message_of(answer), "Not found: " + c.path);
    // The reader answers a malformed body first.
    EXPECT_EQ(world.send("POST", c.path, world.as(session), "{").status, 400u) << c.path;
    // Start has no required field, so "{}" is already a valid body there and got its 404 above.
    if (c.path != "/api/auth/entra/start") {
      EXPECT_EQ(world.send("POST", c.path, world.as(session), "{}").status, 422u) << c.path;
    }
  }
  // Even the valid start request must not have registered a flow.
  EXPECT_EQ(flows->flow_count(), 0u);
}

}  // namespace
}  // namespace zevrindb::server::testing
