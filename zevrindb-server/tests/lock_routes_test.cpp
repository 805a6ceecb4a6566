/*
 * Drives the lock, unlock and lock-state routes against a real engine and compares what they
 * answer with what the engine's master key says. The fixture gives each test its own world, whose
 * scripted key store counts prompts and can be told to delay or to fail, so a test decides how an
 * unlock goes. An unlock of an open vault returns without a prompt, so the tests of prompts and
 * failures lock first. Two further tests build worlds of their own: one with MCP and a manual
 * clock, and one with standalone off, where the routes do not exist.
 */
#include <chrono>
#include <fstream>
#include <iterator>
#include <future>
#include <thread>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/settings_world.hpp"
#include "support/ws_client.hpp"
#include "zevrindb/core/logging.hpp"
#include "zevrindb/sdk/master_key.hpp"
#include "zevrindb/sdk/mcp_state.hpp"
#include "zevrindb/sdk/saved_connections.hpp"
#include "zevrindb/testing/manual_clock.hpp"

namespace zevrindb::server::testing {
namespace {

using nlohmann::json;
using Answer = ScriptedMasterKeyStore::Answer;

class LockRoutes : public ::testing::Test {
 protected:
  SettingsWorld world;

  ClientResponse unlock() { return world.send("POST", "/api/lock/unlock", world.approved()); }
  ClientResponse lock() { return world.send("POST", "/api/lock", world.approved()); }
  // Returns the answer's "data" object. The status is checked with EXPECT because ASSERT cannot be
  // used in a function that returns a value; an answer without "data" then throws at the lookup.
  json state(std::vector<Header> headers) {
    const auto answer = world.send("GET", "/api/lock", std::move(headers));
    EXPECT_EQ(answer.status, 200u) << answer.body;
    return json::parse(answer.body).at("data");
  }
  // Asks the engine rather than the state route, so a route's claim is checked against the real
  // key state.
  bool locked() { return world.engine().master_key().is_locked(); }
};

TEST_F(LockRoutes, LockThenUnlockBehindOnePrompt) {
  // Open already: nothing to ask.
  EXPECT_EQ(json::parse(unlock().body), json::parse(R"({"data":{"unlocked":true}})"));
  EXPECT_EQ(world.master_keys().prompts(), 0);

  EXPECT_EQ(json::parse(lock().body), json::parse(R"({"data":{"locked":true}})"));
  EXPECT_TRUE(locked());
  // Locking again changes nothing and still answers.
  EXPECT_EQ(lock().status, 200u);
  EXPECT_TRUE(locked());
  // Opened while locked: a session can be had without an open vault, but the settings behind it
  // answer 423. The same session works again after the unlock, so a lock does not end it.
  const std::string session = world.open_session();
  EXPECT_EQ(world.send("GET", "/api/settings", world.as(session)).status, 423u);

  EXPECT_EQ(unlock().status, 200u);
  // One prompt in total, since the first unlock found the vault open and asked nothing.
  EXPECT_EQ(world.master_keys().prompts(), 1);
  EXPECT_FALSE(locked());
  EXPECT_EQ(world.send("GET", "/api/settings", world.as(session)).status, 200u);
}

// A query socket opened before the lock runs nothing while it holds, and
// runs again once unlocked.
TEST_F(LockRoutes, TheLockReachesSocketsOpenedBeforeIt) {
  ASSERT_EQ(unlock().status, 200u);
  core::ConnectionInfo info;
  info.database_type = core::DatabaseType::Sqlite;
  info.host = (world.data_dir() / "lock.db").string();
  auto token = world.run(world.engine().connector().connect_with_context_inner(info, {}));
  ASSERT_TRUE(token) << token.error().message();
  auto socket = WsClient::open(world.port(), "/api/ws/query", world.as(*token));
  ASSERT_TRUE(socket);
  // The last frame tells how a statement ended; frames before it can carry data, such as the rows
  // read at index 1 below.
  const auto last_type = [](const std::vector<std::string>& frames) { return json::parse(frames.back()).at("type"); };
  EXPECT_EQ(last_type(socket->run(R"({"sql":"SELECT 1"})")), "complete");

  ASSERT_EQ(lock().status, 200u);
  // A statement that would leave a trace. The error frame alone would not prove that nothing ran,
  // so sqlite_master is asked for the table after the unlock.
  const auto refused = socket->run(R"j({"sql":"CREATE TABLE made_while_locked (a INTEGER)"})j");
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(json::parse(refused.front()), json::parse(R"({"type":"error","message":"App is locked"})"));

  ASSERT_EQ(unlock().status, 200u);
  const auto counted =
      socket->run(R"j({"sql":"SELECT COUNT(*) AS n FROM sqlite_master WHERE name = 'made_while_locked'"})j");
  // One row with one column holding 0, so the refused CREATE TABLE never reached the database.
  EXPECT_EQ(json::parse(counted.at(1)).at("rows"), json::parse("[[0]]"));
}

// Two unlocks overlap on a locked vault: the later one has to join the prompt already open instead
// of raising another, and both callers get the success.
TEST_F(LockRoutes, ConcurrentUnlocksShareOnePrompt) {
  ASSERT_EQ(lock().status, 200u);
  // Holds the prompt open so that the second request arrives while the first still waits. Without
  // it the second could find the vault already open, and the count of 1 would prove nothing about
  // sharing.
  world.master_keys().delay(std::chrono::milliseconds(300));
  auto first = std::async(std::launch::async, [&] { return unlock().status; });
  auto second = std::async(std::launch::async, [&] { return unlock().status; });
  EXPECT_EQ(first.get(), 200u);
  EXPECT_EQ(second.get(), 200u);
  EXPECT_EQ(world.master_keys().prompts(), 1);
  EXPECT_FALSE(locked());
}

// Each way the key store can fail has its own status and message: a cancelled prompt is 401, a
// keychain error is 409 with advice, and an uninitialised store is 500 with a message that gives
// no cause. In each case a warning is logged and the vault stays locked.
TEST_F(LockRoutes, AFailedUnlockKeepsTheVaultLocked) {
  struct Case {
    Answer answer;
    unsigned status;
    const char* message;
  };
  const Case cases[] = {
      {Answer::Cancel, 401, "Authentication failed: unlock cancelled"},
      {Answer::KeychainError, 409,
       "Saved secrets cannot be opened (keychain error: collection is locked). Nothing has been changed: unlock "
       "again, or if the secrets file or its keychain item was damaged, put back the one they were sealed with or "
       "start over with the factory reset."},
      {Answer::NotInitialised, 500, "Internal error"},
  };
  // Locked once for all the cases: a failed unlock leaves the vault locked, which is the starting
  // point the next case needs.
  ASSERT_EQ(lock().status, 200u);
  for (const Case& c : cases) {
    world.master_keys().answer(c.answer);
    // A new capture for each case, so a warning logged by an earlier case cannot satisfy this one.
    core::logging::LogCapture capture;
    const auto answer = unlock();
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(json::parse(answer.body).at("error").at("message"), c.message);
    EXPECT_TRUE(locked());
    const auto events = capture.events();
    EXPECT_TRUE(std::ranges::any_of(events, [](const auto& event) {
      return event.level == core::logging::Level::Warn && event.message.starts_with("Lock-screen unlock failed: ");
    }));
  }
}

// A secrets file that does not open: the state says why and what to do,
// unlock answers the same reason as a 4xx, and the file is left as it was.
TEST_F(LockRoutes, ACorruptedSecretsFileIsExplainedAndKept) {
  // Storing a secret makes sure there is a sealed file to damage and later put back.
  ASSERT_TRUE(world.secrets().set_secret("probe", core::SecretString("value")));
  ASSERT_EQ(lock().status, 200u);
  EXPECT_EQ(state(world.approved()).at("locked_reason"), nullptr);
  const struct {
    const char* name;
    std::string bytes;
    std::string reason;
  } cases[] = {
      {"not the format", "garbage", "secrets.enc: Invalid secrets-vault file format"},
      {"sealed with another key", "", "secrets.enc: Decryption failed \u2014 wrong master key or corrupted file"},
  };
  std::string sealed = [&] {
    std::ifstream in(world.secrets_path(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }();
  // Guards the tampered case, which edits the last byte of this content and needs a real sealed
  // file to do so.
  ASSERT_GT(sealed.size(), 40u);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes = c.bytes;
    // A case without bytes of its own takes the sealed file with the lowest bit of its last byte
    // flipped. Length and header stay as they were, so the file passes as the right format and
    // fails only when it is decrypted.
    if (bytes.empty()) {
      bytes = sealed;
      bytes[bytes.size() - 1] = static_cast<char>(bytes.back() ^ 0x01);  // the tag no longer matches
    }
    // The stream is a temporary, closed at the end of the statement, so the bytes are on disk
    // before the unlock reads them.
    std::ofstream(world.secrets_path(), std::ios::binary | std::ios::trunc) << bytes;
    const auto answer = unlock();
    EXPECT_EQ(answer.status, 409u) << answer.body;
    const std::string message = json::parse(answer.body).at("error").at("message");
    EXPECT_TRUE(message.starts_with("Saved secrets cannot be opened (" + c.reason + ")")) << message;
    EXPECT_NE(message.find("factory reset"), std::string::npos);
    // The state route repeats the unlock's message word for word, so a lock screen loaded later
    // can show the same reason.
    EXPECT_EQ(state(world.approved()).at("locked_reason"), message);
    EXPECT_TRUE(locked());
    std::ifstream in(world.secrets_path(), std::ios::binary);
    // The failed unlock neither rewrote nor removed the file, which keeps recovery possible.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), bytes);
  }
  // Putting the original bytes back is enough to recover, with no restart or reset.
  std::ofstream(world.secrets_path(), std::ios::binary | std::ios::trunc) << sealed;
  EXPECT_EQ(unlock().status, 200u);
  // Locked again to show that the successful unlock cleared the reason, rather than an open vault
  // merely hiding it.
  ASSERT_EQ(lock().status, 200u);
  EXPECT_EQ(state(world.approved()).at("locked_reason"), nullptr);
}

// The two namespaces get different limits, 7 and 0, so an answer from the wrong one shows. The 0
// also proves that a stored zero is reported as it is and not taken for a missing value.
TEST_F(LockRoutes, TheStateReadsTheIdleLimitOfTheCallersNamespace) {
  const std::string shared = world.open_session();
  const std::string mine = world.open_session("u1");
  ASSERT_EQ(world.send("POST", "/api/settings", world.as(shared), R"({"idle_timeout_minutes":7})").status, 200u);
  ASSERT_EQ(world.send("POST", "/api/settings", world.as(mine), R"({"idle_timeout_minutes":0})").status, 200u);

  // The whole object is compared, so a key added to or dropped from the state shows up here; the
  // order of keys does not matter to this comparison.
  EXPECT_EQ(state(world.as(mine)), json::parse(R"({"locked":false,"has_biometric":false,"idle_timeout_minutes":0,
                                                   "mcp_last_activity_secs_ago":null,"mcp_works_while_locked":false})"));
  // Without a session, or with one that has ended, "shared" answers.
  EXPECT_EQ(state(world.approved()).at("idle_timeout_minutes"), 7);
  EXPECT_EQ(state(world.as("ended-session")).at("idle_timeout_minutes"), 7);

  ASSERT_EQ(lock().status, 200u);
  // The state route still answers while locked, unlike the settings route, which is refused with
  // 423.
  EXPECT_EQ(state(world.approved()).at("locked"), true);
}

// The state reports MCP's lock rule and last tool call; a lock keeps the
// allowlisted passwords and the unlock route wipes them.
TEST(LockRoutesMcp, StateReportsTheRuleAndUnlockWipesKeptPasswords) {
  WorldOptions options;
  options.mcp_available = true;
  // The activity age is measured on this clock, so it can be compared exactly: 0.0 right after the
  // call and 3.0 once the clock moves 3 s.
  const auto clock = std::make_shared<zevrindb::testing::ManualClock>();
  options.mcp_clock = clock;
  SettingsWorld world(std::move(options));
  auto& engine = world.engine();
  const auto state = [&] {
    const auto answer = world.send("GET", "/api/lock", world.approved());
    EXPECT_EQ(answer.status, 200u) << answer.body;
    return json::parse(answer.body).at("data");
  };
  EXPECT_EQ(state().at("mcp_works_while_locked"), false);
  // Null means no tool call so far, which is different from the 0 reported for a call made just
  // now.
  EXPECT_TRUE(state().at("mcp_last_activity_secs_ago").is_null());

  core::SavedConnection saved;
  saved.id = "c1";
  saved.name = "c1";
  saved.database_type = "postgres";
  saved.host = "db.example.com";
  saved.port = 5432;
  saved.username = "alice";
  // Saved with a password, so that the lock below has a credential to keep for "c1".
  ASSERT_EQ(world.run(engine.saved_connections().save_connection("shared", saved, core::SecretString("pw"))).value(),
            "c1");
  core::McpSettings rule;
  rule.enabled = true;
  rule.tools_while_locked = true;
  rule.connection_allowlist = {"c1"};
  ASSERT_TRUE(world.run(engine.mcp().mcp_set_settings(rule)));
  EXPECT_EQ(state().at("mcp_works_while_locked"), true);

  engine.mcp().mcp_record_tool_activity();
  const double first = state().at("mcp_last_activity_secs_ago").get<double>();
  EXPECT_EQ(first, 0.0);
  clock->advance(std::chrono::seconds(3));
  EXPECT_EQ(state().at("mcp_last_activity_secs_ago").get<double>(), 3.0);

  ASSERT_EQ(world.send("POST", "/api/lock", world.approved()).status, 200u);
  // The lock kept the password of "c1" because the rule lets tools work while locked and the
  // connection is on the allowlist.
  EXPECT_EQ(engine.mcp().mcp_kept_credential_ids(), std::vector<std::string>{"c1"});
  EXPECT_EQ(state().at("mcp_works_while_locked"), true);
  ASSERT_EQ(world.send("POST", "/api/lock/unlock", world.approved()).status, 200u);
  EXPECT_FALSE(engine.mcp().mcp_credentials_kept());
  EXPECT_TRUE(engine.mcp().mcp_kept_credential_ids().empty());
}

// With standalone off the lock routes are absent, not merely refused: each answers 404 and names
// its path.
TEST(LockRoutesServerMode, EveryRouteIsNotFound) {
  WorldOptions options;
  options.standalone = false;
  SettingsWorld world(std::move(options));
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"GET", "/api/lock", "/api/lock"},
      {"POST", "/api/lock", "/api/lock"},
      {"POST", "/api/lock/unlock", "/api/lock/unlock"},
  };
  for (const auto& [method, path, carried] : cases) {
    // Sent with approval, so the 404 cannot be a refusal for want of it.
    const auto answer = world.send(method, path, world.approved());
    EXPECT_EQ(answer.status, 404u) << method << " " << path;
    EXPECT_EQ(json::parse(answer.body).at("error").at("message"), std::string("Not found: ") + carried);
  }
  // The lock request among the cases above had no effect on the engine.
  EXPECT_FALSE(world.engine().master_key().is_locked());
}

}  // namespace
}  // namespace zevrindb::server::testing
