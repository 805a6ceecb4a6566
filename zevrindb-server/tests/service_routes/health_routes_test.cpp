/*
 * Tests the health, version-check and heartbeat routes through a ServiceWorld. Health is checked
 * for its exact keys in order, version-check against a scripted manifest peer in several failure
 * modes, and heartbeat by moving the world's session clock to see which sessions survive.
 */
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "service_routes/service_world.hpp"
#include "zevrindb/core/app_version.hpp"
#include "zevrindb/testing/scripted_peer.hpp"

namespace zevrindb::server::testing {
namespace {

using nlohmann::json;

// In the order the answer wrote them.
std::vector<std::string> keys_of(const nlohmann::ordered_json& object) {
  // An ordered_json keeps the order of the text; the plain json type would sort the keys and hide
  // a change in order.
  std::vector<std::string> keys;
  for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
  return keys;
}

// The keys sent to a caller without a session. A live session adds storage_location, which must
// come last.
const std::vector<std::string> kHealthKeys = {"status",      "version",        "commit",
                                              "built_at",    "storage",        "standalone",
                                              "desktop",     "demo_available", "vault_protection_disabled",
                                              "instance_id", "desktop_app",    "mcp_available"};

TEST(HealthRoute, LocationOnlyForALiveSession) {
  // Running both modes shows that the location depends on the session and not on the mode.
  for (const bool standalone : {true, false}) {
    ServiceWorld world({.standalone = standalone, .desktop = standalone});
    const std::string live = world.open_session();
    struct Case {
      std::vector<Header> headers;
      bool location;
    };
    const Case cases[] = {
        {{}, false},
        {{{"cookie", "zevrindb_session=" + live}}, true},
        {{{"authorization", "Bearer " + live}}, true},
        {{{"cookie", "zevrindb_session=not-a-session"}}, false},
    };
    for (const Case& c : cases) {
      const auto answer = world.send("GET", "/api/health", c.headers);
      ASSERT_EQ(answer.status, 200u) << answer.body;
      auto expected = kHealthKeys;
      if (c.location) expected.push_back("storage_location");
      EXPECT_EQ(keys_of(nlohmann::ordered_json::parse(answer.body)), expected);
      const json health = json::parse(answer.body);
      EXPECT_EQ(health["status"], "ok");
      EXPECT_EQ(health["version"], std::string(zevrindb::core::kAppVersion));
      EXPECT_EQ(health["storage"], "filesystem");
      EXPECT_EQ(health["standalone"], standalone);
      EXPECT_EQ(health["demo_available"], standalone);
      EXPECT_EQ(health["desktop"], standalone);
      if (c.location) {
        EXPECT_NE(health["storage_location"].get<std::string>(), "");
      }
    }
  }
}

TEST(VersionCheck, ServerModeHasNoRoute) {
  ServiceWorld world({.standalone = false, .desktop = false});
  const auto answer = world.send("GET", "/api/version-check", world.approved());
  EXPECT_EQ(answer.status, 404u);
  EXPECT_EQ(json::parse(answer.body)["error"]["message"], "Not found: /api/version-check");
}

// A manifest that cannot be used is not an error for the caller: the route still answers 200, with
// a null version.
TEST(VersionCheck, LatestFromTheManifestOrNull) {
  zevrindb::testing::TempDir dir;
  // The test only hands this path on, to the peer as an argument and to the route as its CA
  // setting.
  const std::string ca_file = (dir.path() / "ca.pem").string();
  const std::string peer =
      (zevrindb::testing::source_root() / "zevrindb-server/tests/service_routes/manifest_peer.py").string();
  struct Case {
    std::string mode;  // empty: no manifest host configured; "down": nothing listens
    json latest;
  };
  const Case cases[] = {
      {"", nullptr},         {"ok", "2.0.0"},   {"number", nullptr}, {"status", nullptr},
      {"redirect", nullptr}, {"down", nullptr}, {"slow", nullptr},
  };
  // One world serves all the cases while the settings change around it. The null answers after
  // "2.0.0" show that an earlier success is not reused.
  ServiceWorld world;
  for (const Case& c : cases) {
    // Optional because two cases need no peer; one that is started lives until the end of its
    // iteration.
    std::optional<zevrindb::testing::ScriptedPeer> server;
    std::optional<std::string> host;
    if (c.mode == "down") {
      host = "127.0.0.1:1";
    } else if (!c.mode.empty()) {
      server.emplace(std::vector<std::string>{zevrindb::testing::python_interpreter(), peer, c.mode, ca_file});
      host = "127.0.0.1:" + std::to_string(server->port());
    }
    ScopedEnv manifest_host("ZEVRINDB_RELEASE_MANIFEST_HOST", host);
    ScopedEnv manifest_ca("ZEVRINDB_RELEASE_MANIFEST_CA_FILE", ca_file);
    const auto started = std::chrono::steady_clock::now();
    const auto answer = world.send("GET", "/api/version-check", world.approved());
    // Matters most for the slow peer: the route has to give up by itself within this bound.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(7)) << c.mode;
    ASSERT_EQ(answer.status, 200u) << c.mode << answer.body;
    EXPECT_EQ(json::parse(answer.body), json({{"data", {{"latest", c.latest}}}})) << c.mode;
  }
}

TEST(Heartbeat, RefusesWithoutALiveSession) {
  ServiceWorld world;
  EXPECT_EQ(world.send("POST", "/api/heartbeat", world.approved()).status, 401u);
  const auto unknown = world.send("POST", "/api/heartbeat", world.as("no-such-session"));
  EXPECT_EQ(unknown.status, 401u);
}

TEST(Heartbeat, KeepsTheNamedMembersAlive) {
  using namespace std::chrono_literals;
  // A usable list refreshes the caller and the named member only. Otherwise the whole group is
  // refreshed, so the unnamed member survives too. One non-string entry spoils the whole list, and
  // so does padding the body past 5000 bytes, although that is valid JSON.
  struct Case {
    std::string body;
    bool other_kept;  // the member the body does not name
  };
  const Case cases[] = {
      {"", true},
      {R"({"connections":["c_named"]})", false},
      {R"({"connections":["c_named", 3]})", true},
      {R"({"connections":"c_named"})", true},
      {R"({"connections":["c_named"],"pad":")" + std::string(5000, 'x') + "\"}", true},
      {"not json", true},
  };
  // Each step is inside the idle limit, and the two together are past it.
  ServiceWorld world({.session_idle_secs = 4});
  for (const Case& c : cases) {
    const std::string caller = world.open_session();
    const std::string named = world.open_session();
    const std::string other = world.open_session();
    // The world is shared between cases, so the caller's id gives each case its own group.
    const std::string group = "g_" + caller.substr(0, 8);
    world.add_to_group(group, "c_caller", caller);
    world.add_to_group(group, "c_named", named);
    world.add_to_group(group, "c_other", other);
    world.session_clock().advance(2500ms);
    const auto answer = world.send("POST", "/api/heartbeat", world.as(caller), c.body);
    ASSERT_EQ(answer.status, 200u) << answer.body;
    EXPECT_EQ(json::parse(answer.body), json::parse(R"({"data":{"ok":true,"idle_ttl_secs":4}})"));
    // At 5 s in total, a session refreshed at 2.5 s has been idle for 2.5 s and lives under the
    // limit of 4, while one that was not refreshed has been idle for 5 s and is gone.
    world.session_clock().advance(2500ms);
    // The body is cut to 40 characters to keep the padded case readable in a failure message.
    EXPECT_TRUE(world.session_alive(caller)) << c.body.substr(0, 40);
    EXPECT_TRUE(world.session_alive(named)) << c.body.substr(0, 40);
    EXPECT_EQ(world.session_alive(other), c.other_kept) << c.body.substr(0, 40);
  }
}

// The limit exceeds the signed 32-bit maximum of 2,147,483,647, so it must pass through a wider
// type unchanged. A body that is not JSON does not prevent the 200.
TEST(Heartbeat, ServerModeReportsTheDisabledIdleLimit) {
  ServiceWorld world({.standalone = false, .desktop = false, .session_idle_secs = 3'153'600'000});
  const std::string caller = world.open_session();
  const auto answer = world.send("POST", "/api/heartbeat", {{"authorization", "Bearer " + caller}}, "not json");
  ASSERT_EQ(answer.status, 200u) << answer.body;
  EXPECT_EQ(json::parse(answer.body)["data"]["idle_ttl_secs"], 3'153'600'000ull);
}

}  // namespace
}  // namespace zevrindb::server::testing
