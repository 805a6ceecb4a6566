/*
 * Checks that requests which change state are refused when their Origin header names a foreign
 * site, and that a refused request leaves nothing behind. The fixture starts a server with a
 * signed-in session and a counted quit hook, and the tests send it real HTTP requests. One test
 * walks the route tables and tries each write route, then reads the settings and saved connections
 * back. Another sends a table of header combinations to one route, and the last calls the origin
 * rule directly, without a server.
 */
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "lib/route_table.hpp"
#include "middleware/origin_guard.hpp"
#include "support/settings_world.hpp"
#include "zevrindb/server/desktop_routes.hpp"

namespace zevrindb::server::testing {
namespace {

using nlohmann::json;

constexpr std::string_view kForeign = "http://evil.example";
constexpr std::string_view kRefusal = "Forbidden: Origin not allowed";

// Every capture of a route pattern filled with `value`.
std::string filled(std::string_view pattern, std::string_view value) {
  std::string out;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '{') {
      out += pattern[i];
      continue;
    }
    out += value;
    // Jumps to the closing brace, and the loop's own increment then steps past it: with value "7",
    // "/a/{id}/b" becomes "/a/7/b". Each opening brace in a pattern must therefore have its
    // closing one.
    i = pattern.find('}', i);
  }
  return out;
}

// The order of the members is part of the setup: make_world() copies both quit pointers while
// world is being initialised, and token needs the running world.
class OriginGuard : public ::testing::Test {
 protected:
  std::shared_ptr<std::atomic<int>> quits = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<std::promise<void>> quit_seen = std::make_shared<std::promise<void>>();
  std::unique_ptr<SettingsWorld> world = make_world();
  std::string token = world->open_session();

  std::unique_ptr<SettingsWorld> make_world() {
    WorldOptions options;
    // The hook holds its own shared pointers, so the counter and promise live as long as it does.
    // fetch_add returns the count before the call, so only the first call fulfils the promise; a
    // second set_value would throw.
    options.hooks.quit = [quits = quits, seen = quit_seen] {
      if (quits->fetch_add(1) == 0) seen->set_value();
    };
    return std::make_unique<SettingsWorld>(std::move(options));
  }
  std::string own() const { return "http://127.0.0.1:" + std::to_string(world->port()); }
  // Sends an otherwise valid, signed-in settings write, so the extra headers alone decide between
  // 200 and 403.
  ClientResponse post_theme(std::vector<Header> more, std::string_view theme = "from-origin") {
    return world->send("POST", "/api/settings", world->as(token, std::move(more)), json{{"theme", theme}}.dump());
  }
  // Reads the stored theme back through the API; at() throws if the answer lacks it, which fails
  // the test.
  std::string theme() {
    const auto answer = world->send("GET", "/api/settings", world->as(token));
    return json::parse(answer.body).at("data").at("theme").get<std::string>();
  }
};

TEST_F(OriginGuard, EveryWriteRouteRefusesAForeignOriginAndChangesNothing) {
  ASSERT_EQ(post_theme({}, "mine").status, 200u);
  // A real record whose id fills the captures in the route patterns. A delete or update let
  // through by mistake would then hit something that exists, and the list check at the end would
  // notice.
  const auto saved =
      world->send("POST", "/api/connections/saved", world->as(token),
                  R"({"name":"Main","database_type":"postgres","host":"db.example.com","database":"app"})");
  ASSERT_EQ(saved.status, 200u) << saved.body;
  const std::string id = json::parse(saved.body).at("data").at("id");

  std::vector<std::pair<Method, std::string>> writes;
  // Taken from the live tables, so a newly added write route is covered without touching this
  // test.
  for (const auto& spec : route_table()) writes.emplace_back(spec.method, std::string(spec.path));
  for (const auto& extra : desktop_routes()) writes.emplace_back(extra.method, extra.path);
  int tried = 0;
  for (const auto& [method, pattern] : writes) {
    if (method == Method::Get || method == Method::Head || method == Method::Options) continue;
    const std::string path = filled(pattern, id);
    SCOPED_TRACE(std::string(method_name(method)) + " " + path);
    // Bodies that would succeed, so a refusal can only come from the guard.
    std::string body = "{}";
    if (path == "/api/settings") body = R"({"theme":"evil"})";
    const auto answer =
        world->send(method_name(method), path, world->as(token, {{"origin", std::string(kForeign)}}), body);
    EXPECT_EQ(answer.status, 403u) << answer.body;
    EXPECT_EQ(answer.body, kRefusal);
    ++tried;
  }
  // Without a lower bound, an empty or badly filtered table would let the loop pass without
  // testing anything.
  EXPECT_GT(tried, 50);

  EXPECT_EQ(theme(), "mine");
  const auto listed = world->send("GET", "/api/connections/saved", world->as(token));
  ASSERT_EQ(json::parse(listed.body).at("data").size(), 1u);
  EXPECT_EQ(json::parse(listed.body).at("data").at(0).at("id"), id);

  // Quit from our own page runs the hook once: the foreign one never did.
  ASSERT_EQ(world->send("POST", "/api/quit", world->approved({{"origin", own()}})).status, 200u);
  // The hook need not have run by the time the answer arrives, so the test waits for the promise
  // before it reads the counter. A count of 2 would mean a foreign request had also got through.
  ASSERT_EQ(quit_seen->get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(quits->load(), 1);
}

TEST_F(OriginGuard, OnlyOurOwnOriginsMayWrite) {
  const std::string port = std::to_string(world->port());
  struct Case {
    std::vector<Header> headers;
    unsigned status;
  };
  // A missing Origin passes but an empty one does not. The scheme is compared without regard to
  // case, while a trailing slash, another port or a longer host name is refused. Own origin
  // follows the Host header, so localhost on the server's port passes only in the row that also
  // sends that Host. Two Origin headers are refused even when both are ours.
  const std::vector<Case> cases = {
      {{}, 200},
      {{{"origin", own()}}, 200},
      {{{"origin", "HTTP://127.0.0.1:" + port}}, 200},
      {{{"host", "localhost:" + port}, {"origin", "http://localhost:" + port}}, 200},
      {{{"origin", "http://localhost:3000"}}, 200},
      {{{"origin", std::string(kForeign)}}, 403},
      {{{"origin", "null"}}, 403},
      {{{"origin", ""}}, 403},
      {{{"origin", "http://127.0.0.1:1"}}, 403},
      {{{"origin", "http://localhost:" + port}}, 403},  // the request went to 127.0.0.1
      {{{"origin", own() + ".evil.example"}}, 403},
      {{{"origin", own() + "/"}}, 403},
      {{{"origin", "ftp://127.0.0.1:" + port}}, 403},
      {{{"origin", own()}, {"origin", std::string(kForeign)}}, 403},
      {{{"origin", own()}, {"origin", own()}}, 403},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const Header& h : c.headers) shown += h.name + ": " + h.value + "; ";
    SCOPED_TRACE(shown);
    const auto answer = post_theme(c.headers);
    EXPECT_EQ(answer.status, c.status) << answer.body;
  }
  // Reads are never refused for their origin.
  const auto read = world->send("GET", "/api/settings", world->as(token, {{"origin", std::string(kForeign)}}));
  EXPECT_EQ(read.status, 200u);
}

// The configured origin matches whatever the Host is; without one, the origin must agree with the
// Host, ignoring case. The Host carries no scheme, so https is accepted there too.
TEST(OriginGuardRules, TheConfiguredFrontEndCountsAsOurs) {
  const std::optional<std::string> configured = "https://app.example.com";
  EXPECT_TRUE(is_own_origin("https://app.example.com", "127.0.0.1:9", configured));
  EXPECT_FALSE(is_own_origin("https://app.example.com", "127.0.0.1:9", std::nullopt));
  EXPECT_TRUE(is_own_origin("https://db.example.com", "DB.example.com", std::nullopt));
  // Both sides are empty once the scheme is taken off, and that must not count as a match.
  EXPECT_FALSE(is_own_origin("http://", "", std::nullopt));
}

}  // namespace
}  // namespace zevrindb::server::testing
