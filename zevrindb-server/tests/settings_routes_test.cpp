/*
 * Tests the general settings routes over HTTP: patching, clamping and refusing values, restoring
 * defaults, namespaces, persistence across a restart, and concurrent writes. Most tests post a
 * patch and then read the whole profile back, since the post itself answers only that it saved.
 * The fixture's session belongs to u1, whose settings start from the defaults below.
 */
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/settings_world.hpp"

namespace zevrindb::server::testing {
namespace {

using nlohmann::json;

// The full profile of a namespace in which nothing is stored. Tests compare whole objects against
// it, so a new setting or a changed default has to be entered here too.
const json kDefaultSettings = json::parse(R"({
  "theme": "system", "font_size": "medium", "spacing": "comfortable", "border_radius": "medium",
  "page_size": 50, "query_timeout": 30, "connect_timeout": 30, "read_only": false,
  "default_select_limit": 1000, "disable_animations": false, "preset": null, "idle_timeout_minutes": 10,
  "keyboard_shortcuts": {"connectionTabNext": "mod+shift+]", "connectionTabPrevious": "mod+shift+[",
                         "queryTabNext": "ctrl+tab", "queryTabPrevious": "ctrl+shift+tab"}})");

// The world must stay declared before token, whose initializer opens a session on it. get expects
// success and unpacks the data, while post hands back the raw response so that refusals can be
// examined.
class SettingsRoutes : public ::testing::Test {
 protected:
  SettingsWorld world;
  std::string token = world.open_session("u1");

  json get(std::string_view path = "/api/settings") {
    const auto answer = world.send("GET", path, world.as(token));
    EXPECT_EQ(answer.status, 200u) << answer.body;
    return json::parse(answer.body).at("data");
  }
  ClientResponse post(std::string_view body) { return world.send("POST", "/api/settings", world.as(token), body); }
};

// Each patch starts from the defaults; `changes` is what the next GET shows
// beyond them.
TEST_F(SettingsRoutes, APatchChangesOnlyItsMembers) {
  struct Case {
    const char* patch;
    json changes;
  };
  // Out-of-range values are treated by member: connect_timeout is lowered from 100000 to 300,
  // while page_size keeps 4294967295, the largest unsigned 32-bit number. Theme is free text, and
  // unknown members are ignored whatever they contain.
  const Case cases[] = {
      {R"({"theme":"dark"})", {{"theme", "dark"}}},
      {R"({"theme":"dark","preset":"ocean"})", {{"theme", "dark"}, {"preset", "ocean"}}},
      {R"({"page_size":200})", {{"page_size", 200}}},
      {R"({"page_size":4294967295})", {{"page_size", 4294967295u}}},
      {R"({"idle_timeout_minutes":0})", {{"idle_timeout_minutes", 0}}},
      {R"({"connect_timeout":100000})", {{"connect_timeout", 300}}},
      {R"({"theme":"anything at all"})", {{"theme", "anything at all"}}},
      // One shortcut replaces the object; the others take their defaults.
      {R"({"keyboard_shortcuts":{"queryTabNext":"alt+n"}})",
       {{"keyboard_shortcuts", json{{"connectionTabNext", "mod+shift+]"},
                                    {"connectionTabPrevious", "mod+shift+["},
                                    {"queryTabNext", "alt+n"},
                                    {"queryTabPrevious", "ctrl+shift+tab"}}}}},
      {R"({"not_a_setting":[1,{"a":null}]})", json::object()},
      {R"({})", json::object()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.patch);
    // Null puts each member back to its default, undoing the previous case. A new case that
    // touches another member needs that member added here, or its value leaks into the next
    // comparison.
    ASSERT_EQ(post(R"({"theme":null,"preset":null,"page_size":null,"idle_timeout_minutes":null,
                      "connect_timeout":null,"keyboard_shortcuts":null})")
                  .status,
              200u);
    const auto answer = post(c.patch);
    EXPECT_EQ(answer.status, 200u) << answer.body;
    EXPECT_EQ(json::parse(answer.body), json::parse(R"({"data":{"saved":true}})"));
    json expected = kDefaultSettings;
    // update replaces top-level members whole and does not merge nested objects, which is why the
    // shortcut case spells out all four entries.
    expected.update(c.changes);
    EXPECT_EQ(get(), expected);
  }
}

// The ends of each query limit's range are kept as sent; past them the
// refusal names the range.
TEST_F(SettingsRoutes, QueryLimitsAreKeptWithinTheirRangesAndRefusedPastThem) {
  struct Case {
    const char* member;
    std::uint32_t min;
    std::uint32_t max;
  };
  for (const Case& c : {Case{"query_timeout", 5, 3600}, Case{"default_select_limit", 1, 10000}}) {
    SCOPED_TRACE(c.member);
    // The maximum is posted last on purpose: the final check of this loop expects it to be still
    // stored after the refusal.
    for (const std::uint32_t kept : {c.min, c.max}) {
      ASSERT_EQ(post(json{{c.member, kept}}.dump()).status, 200u);
      EXPECT_EQ(get().at(c.member), kept);
    }
    // One past the end, so 3601 for query_timeout and 10001 for default_select_limit.
    const auto answer = post(json{{c.member, c.max + 1}}.dump());
    EXPECT_EQ(answer.status, 400u) << answer.body;
    EXPECT_EQ(json::parse(answer.body).at("error").at("message"),
              "Invalid settings: " + std::string(c.member) + ": " + std::to_string(c.max + 1) +
                  " is out of range, it must be from " + std::to_string(c.min) + " to " + std::to_string(c.max));
    EXPECT_EQ(get().at(c.member), c.max);
  }
}

// Refused whole with 400, naming the member where there is one; the stored
// settings stay as they were.
TEST_F(SettingsRoutes, BadInputIsRefusedAndChangesNothing) {
  // Neither value is a default, so a refusal that reset the profile would show up as clearly as
  // one that changed it.
  ASSERT_EQ(post(R"({"theme":"kept","page_size":77})").status, 200u);
  json before = get();
  const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
  struct Case {
    std::string body;
    std::string member;  // named in the message; empty: none to name
  };
  // Rows that pair a valid theme with a bad second member check that nothing of a refused patch is
  // stored. For page_size, 4294967296 is one more than 32 bits hold, and fractions, negatives and
  // huge exponents are refused rather than rounded. A nested fault is named by its dotted path.
  // Bodies that are broken, too deep or not an object have no member to name.
  const std::vector<Case> cases = {
      {R"({"theme":true})", "theme"},
      {R"({"theme":["dark"]})", "theme"},
      {R"({"font_size":1})", "font_size"},
      {R"({"theme":"dark","page_size":"big"})", "page_size"},
      {R"({"page_size":-1})", "page_size"},
      {R"({"page_size":1e30})", "page_size"},
      {R"({"page_size":1000000000000000000000000000000})", "page_size"},
      {R"({"page_size":1e999999})", "page_size"},
      {R"({"page_size":50.5})", "page_size"},
      {R"({"page_size":4294967296})", "page_size"},
      {R"({"read_only":"yes"})", "read_only"},
      {R"({"read_only":0})", "read_only"},
      {R"({"preset":7})", "preset"},
      {R"({"keyboard_shortcuts":"ctrl+tab"})", "keyboard_shortcuts"},
      {R"({"keyboard_shortcuts":{"queryTabNext":false}})", "keyboard_shortcuts.queryTabNext"},
      {R"({"idle_timeout_minutes":{}})", "idle_timeout_minutes"},
      // The query limits outside their ranges: refused, not held in range.
      {R"({"query_timeout":4})", "query_timeout"},
      {R"({"query_timeout":3601})", "query_timeout"},
      {R"({"theme":"dark","query_timeout":0})", "query_timeout"},
      {R"({"default_select_limit":0})", "default_select_limit"},
      {R"({"default_select_limit":10001})", "default_select_limit"},
      {R"({"default_select_limit":5000000})", "default_select_limit"},
      {"{\"theme\":\"\xff\xfe\"}", ""},
      {"{\"th\xc3\":1}", ""},
      {R"({"a":)" + deep + "}", ""},
      {deep, ""},
      {"null", ""},
      {"[]", ""},
      {R"(["dark"])", ""},
      {R"("str")", ""},
      {"123", ""},
      {"true", ""},
      {"", ""},
      {"   ", ""},
      {R"({"theme":)", ""},
      {R"({"theme":"dark"} x)", ""},
  };
  for (const Case& c : cases) {
    // Cut short to keep the 200,000-character nested body out of the failure output.
    SCOPED_TRACE(c.body.substr(0, 60));
    const auto answer = post(c.body);
    EXPECT_EQ(answer.status, 400u) << answer.body;
    const json error = json::parse(answer.body).at("error");
    EXPECT_EQ(error.at("code"), "BAD_REQUEST");
    const std::string message = error.at("message");
    EXPECT_TRUE(message.starts_with("Invalid settings: ")) << message;
    if (!c.member.empty()) {
      EXPECT_TRUE(message.starts_with("Invalid settings: " + c.member + ": ")) << message;
    }
    // Compared after each case, so the first body to leave a trace is the one reported.
    EXPECT_EQ(get(), before);
  }
}

// A null resets the member it names and nothing else: preset keeps ocean while page_size returns
// to 50.
TEST_F(SettingsRoutes, NullRestoresTheDefault) {
  ASSERT_EQ(post(R"({"page_size":10,"preset":"ocean"})").status, 200u);
  ASSERT_EQ(post(R"({"page_size":null})").status, 200u);
  EXPECT_EQ(get().at("page_size"), 50);
  EXPECT_EQ(get().at("preset"), "ocean");
  ASSERT_EQ(post(R"({"preset":null})").status, 200u);
  EXPECT_TRUE(get().at("preset").is_null());
}

TEST_F(SettingsRoutes, TheNamespaceIsTheSessionsAndThePublicReadIsShared) {
  // A session opened without a user name writes to the "shared" namespace, the one the public
  // route reads.
  const std::string shared_session = world.open_session();
  ASSERT_EQ(world.send("POST", "/api/settings", world.as(shared_session), R"({"theme":"shared-dark"})").status, 200u);
  ASSERT_EQ(post(R"({"theme":"mine"})").status, 200u);

  EXPECT_EQ(get().at("theme"), "mine");
  // The public twin reads "shared" whatever session the request carries.
  EXPECT_EQ(get("/api/settings-public").at("theme"), "shared-dark");
  // No session cookie at all; the approval header is enough for the public read.
  const auto anonymous = world.send("GET", "/api/settings-public", world.approved());
  EXPECT_EQ(json::parse(anonymous.body).at("data").at("theme"), "shared-dark");
}

TEST_F(SettingsRoutes, APatchSurvivesAFlushAndARestart) {
  ASSERT_EQ(post(R"({"theme":"dark","idle_timeout_minutes":3})").status, 200u);
  world.flush();
  world.restart();
  // The restarted world needs a new session; naming u1 again leads back to the same namespace.
  token = world.open_session("u1");
  EXPECT_EQ(get().at("theme"), "dark");
  EXPECT_EQ(get().at("idle_timeout_minutes"), 3);
}

// Patches of different members sent at once must all be kept: each one is a
// load, merge and store of the whole profile.
TEST_F(SettingsRoutes, ConcurrentPatchesAreAllKept) {
  // Each function gives the value for a round. The numbers stay inside the limits of their
  // members, so each one is stored exactly as sent and can be compared directly.
  const std::vector<std::pair<std::string, std::function<json(int)>>> members = {
      {"theme", [](int r) { return json("t" + std::to_string(r)); }},
      {"font_size", [](int r) { return json("f" + std::to_string(r)); }},
      {"spacing", [](int r) { return json("s" + std::to_string(r)); }},
      {"border_radius", [](int r) { return json("b" + std::to_string(r)); }},
      {"preset", [](int r) { return json("p" + std::to_string(r)); }},
      {"page_size", [](int r) { return json(100 + r); }},
      {"query_timeout", [](int r) { return json(200 + r); }},
      {"connect_timeout", [](int r) { return json(10 + r); }},
      {"default_select_limit", [](int r) { return json(300 + r); }},
      {"idle_timeout_minutes", [](int r) { return json(20 + r); }},
  };
  int sent = 0;
  // Ten patches go out per round, so the loop ends after ten rounds and 100 patches.
  for (int round = 0; sent < 100; ++round) {
    std::vector<std::future<unsigned>> answers;
    for (const auto& [member, value] : members) {
      const std::string patch = json{{member, value(round)}}.dump();
      // The patch is captured by copy because it dies with this loop pass while the thread may
      // still be running. The async policy forces real threads; a deferred call would run only at
      // get(), one after the other.
      answers.push_back(std::async(std::launch::async, [&, patch] { return post(patch).status; }));
      ++sent;
    }
    // All answers are awaited before the profile is read, so a value missing below was lost and
    // not merely late.
    for (auto& answer : answers) EXPECT_EQ(answer.get(), 200u);
    const json now = get();
    for (const auto& [member, value] : members) EXPECT_EQ(now.at(member), value(round)) << member << " " << round;
  }
}

TEST_F(SettingsRoutes, WithoutASessionOrInServerModeTheRoutesRefuse) {
  const auto no_token = world.send("GET", "/api/settings", world.approved());
  EXPECT_EQ(no_token.status, 401u);
  // A well-formed cookie for a session that does not exist gets the same status as no cookie, but
  // with its own error code.
  const auto gone = world.send("POST", "/api/settings", world.as("no-such-session"), R"({"theme":"x"})");
  EXPECT_EQ(gone.status, 401u);
  EXPECT_EQ(json::parse(gone.body).at("error").at("code"), "SESSION_NOT_FOUND");

  // Outside standalone mode the public route answers as if it did not exist, while the
  // session-bound route keeps working.
  WorldOptions options;
  options.standalone = false;
  SettingsWorld server_mode(std::move(options));
  const std::string session = server_mode.open_session();
  const auto public_read = server_mode.send("GET", "/api/settings-public", server_mode.approved());
  EXPECT_EQ(public_read.status, 404u);
  EXPECT_EQ(json::parse(public_read.body).at("error").at("message"), "Not found: /api/settings-public");
  EXPECT_EQ(server_mode.send("GET", "/api/settings", server_mode.as(session)).status, 200u);
}

TEST_F(SettingsRoutes, ABodyOverOneMebibyteIsRefused) {
  // The x's alone fill the limit of 1,048,576 bytes; the 12 characters of JSON around them push
  // the body over it.
  const std::string big = R"({"theme":")" + std::string(1'048'576, 'x') + R"("})";
  const auto answer = post(big);
  EXPECT_EQ(answer.status, 413u);
  EXPECT_NE(answer.body.find("Request body too large: " + std::to_string(big.size()) + " bytes, max 1048576 bytes"),
            std::string::npos)
      << answer.body;
  // The theme is still the default, so no part of the refused body was stored.
  EXPECT_EQ(get().at("theme"), "system");
}

}  // namespace
}  // namespace zevrindb::server::testing
