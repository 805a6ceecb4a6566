/*
 * Checks which passwords MCP keeps when the vault locks and when they are wiped again. The tests
 * save a fixed set of connections, apply the settings that allow tools while locked, lock through
 * the master key and then look at the kept ids and at whether MCP is blocked. Saving has to come
 * before locking, because the passwords to keep are read at that moment. Kept passwords go at
 * unlock, at factory reset, or at the next check after the settings stop allowing them.
 */
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/mcp_engine_test.hpp"
#include "zevrindb/sdk/app_reset.hpp"
#include "zevrindb/sdk/engine_builder.hpp"
#include "zevrindb/sdk/master_key.hpp"
#include "zevrindb/sdk/mcp_state.hpp"
#include "zevrindb/sdk/saved_connections.hpp"
#include "zevrindb/sdk/secret_keys.hpp"

namespace zevrindb::sdk::testing {
namespace {

using namespace std::chrono_literals;

// Takes a copy to sort, so the tests do not depend on the order in which ids were kept.
std::vector<std::string> sorted(std::vector<std::string> ids) {
  std::ranges::sort(ids);
  return ids;
}

class McpLockTest : public McpEngineTest {
 protected:
  // Allowlisted: "a" and "b" with passwords, "nopw" without one, the vault
  // record "vault:v:r"; "other" has a password but is not allowlisted.
  void save_connections() {
    // The passwords are "pw-a", "pw-b" and "pw-other". The shared "pw-" prefix lets a test search
    // the log for all of them at once.
    for (const char* id : {"a", "b", "other"}) {
      auto conn = postgres(id, std::string(id) + ".example.com");
      ASSERT_EQ(
          run(engine->saved_connections().save_connection("shared", conn, core::SecretString(std::string("pw-") + id)))
              .value(),
          id);
    }
    auto nopw = postgres("nopw", "nopw.example.com");
    ASSERT_EQ(run(engine->saved_connections().save_connection("shared", nopw, std::nullopt)).value(), "nopw");
    auto vaulted = postgres("vault:v:r", "vault.example.com");
    // Flagged as having a password although none is stored here. The record goes straight into the
    // profile rather than through save_connection.
    vaulted.has_password = true;
    auto added = run(engine->storage_repo()->update_profile(
        "shared", [&](core::Profile& p) -> std::expected<void, core::ZevrinDbError> {
          p.saved_connections.push_back(vaulted);
          return {};
        }));
    ASSERT_TRUE(added);
  }

  // Settings under which passwords are kept at lock. Tests switch off one part of them to show
  // that the rest is not enough.
  core::McpSettings keeping_rule() {
    core::McpSettings settings = settings_on({"a", "b", "nopw", "vault:v:r"});
    settings.tools_while_locked = true;
    return settings;
  }
};

// Turning off any one of the three switches is enough to keep nothing and block MCP while locked.
TEST_F(McpLockTest, RuleOffKeepsNothingAndBlocksWhileLocked) {
  save_connections();
  struct Case {
    const char* name;
    bool enabled, tools_while_locked, remember;
  };
  for (const Case& c : {Case{"MCP off", false, true, true}, Case{"tools off", true, false, true},
                        Case{"remembering off", true, true, false}}) {
    SCOPED_TRACE(c.name);
    core::McpSettings settings = keeping_rule();
    settings.enabled = c.enabled;
    settings.tools_while_locked = c.tools_while_locked;
    settings.remember_paired_clients = c.remember;
    set(settings);
    EXPECT_FALSE(run(engine->mcp().mcp_works_while_locked()));
    run(engine->master_key().lock());
    EXPECT_TRUE(engine->master_key().is_locked());
    EXPECT_TRUE(engine->mcp().mcp_kept_credential_ids().empty());
    EXPECT_TRUE(run(engine->mcp().mcp_blocked_by_lock()));
    // Unlocks again so that the next row starts from an open vault.
    ASSERT_TRUE(run(engine->master_key().unlock("test")));
  }
}

TEST_F(McpLockTest, RuleKeepsAllowlistedLocalPasswordsUntilUnlock) {
  save_connections();
  set(keeping_rule());
  core::logging::LogCapture capture;
  EXPECT_TRUE(run(engine->mcp().mcp_works_while_locked()));  // unlocked: the rule, nothing wiped
  run(engine->master_key().lock());
  EXPECT_TRUE(engine->master_key().is_locked());
  EXPECT_TRUE(engine->mcp().mcp_credentials_kept());
  // Of the four allowlisted connections two remain: "nopw" has no password and "vault:v:r" is a
  // vault record. "other" has a password but is not on the list.
  EXPECT_EQ(sorted(engine->mcp().mcp_kept_credential_ids()), (std::vector<std::string>{"a", "b"}));
  // No warning for "nopw" or the vault record: being left out is expected for them, unlike a local
  // connection whose password has gone missing.
  EXPECT_FALSE(logged(capture, "Allowlisted connection has no stored password; MCP cannot open it while locked"));
  EXPECT_FALSE(run(engine->mcp().mcp_blocked_by_lock()));
  for (const auto& event : capture.events()) {
    for (const auto& field : event.fields) EXPECT_EQ(field.value.find("pw-"), std::string::npos) << event.message;
  }

  run(engine->master_key().lock());  // already locked: what was kept stays
  EXPECT_EQ(sorted(engine->mcp().mcp_kept_credential_ids()), (std::vector<std::string>{"a", "b"}));

  ASSERT_TRUE(run(engine->master_key().unlock("test")));
  EXPECT_FALSE(engine->mcp().mcp_credentials_kept());
  EXPECT_TRUE(engine->mcp().mcp_kept_credential_ids().empty());
}

// Changing the settings does not wipe anything by itself. The next tool check notices that the
// rule no longer holds, wipes the kept passwords and refuses the call.
TEST_F(McpLockTest, RuleThatStopsHoldingWipesAtTheNextCheckAndBlocks) {
  save_connections();
  set(keeping_rule());
  run(engine->master_key().lock());
  ASSERT_EQ(engine->mcp().mcp_kept_credential_ids().size(), 2u);
  core::McpSettings off = keeping_rule();
  off.tools_while_locked = false;
  set(off);
  EXPECT_EQ(engine->mcp().mcp_kept_credential_ids().size(), 2u);  // nothing checked yet
  auto refused = run(engine->mcp().mcp_ensure_unlocked_for_tool("client-1", "/api/mcp/query"));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().is<core::errors::Locked>());
  EXPECT_FALSE(engine->mcp().mcp_credentials_kept());
  EXPECT_TRUE(engine->mcp().mcp_kept_credential_ids().empty());

  const auto lines = activity_lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["details"], "zevrindb_locked: /api/mcp/query called while ZevrinDB was locked");
  EXPECT_EQ(lines[0]["mcp"]["while_locked"], true);
  // The call named no connection, so the entry has no grant.
  EXPECT_FALSE(lines[0]["mcp"].contains("grant"));
}

TEST_F(McpLockTest, SavedConnectionsHeldPastTheLimitLeaveTheVaultLockedWithNothingKept) {
  save_connections();
  set(keeping_rule());
  engine->storage_repo()->purge_namespace("shared");  // the next load reads storage
  // Holds the profile read open so the lock runs into its time limit. The purge above is needed,
  // or the cached profile would be used and the hold would have no effect.
  backend->hold_reads("shared/profile.json");
  core::logging::LogCapture capture;
  run(engine->master_key().lock());
  // Released only after lock has returned, which shows that locking does not wait for storage to
  // answer.
  backend->release();
  EXPECT_TRUE(engine->master_key().is_locked());
  EXPECT_FALSE(engine->mcp().mcp_credentials_kept());
  EXPECT_TRUE(engine->mcp().mcp_kept_credential_ids().empty());
  EXPECT_TRUE(logged(capture, "Saved connections not read in time at lock; MCP keeps no passwords while locked"));
}

// A read that fails at once ends like one that is too slow, with nothing kept, but it has its own
// warning text.
TEST_F(McpLockTest, UnreadableSavedConnectionsKeepNothing) {
  save_connections();
  set(keeping_rule());
  engine->storage_repo()->purge_namespace("shared");
  backend->fail_reads("shared/profile.json");
  core::logging::LogCapture capture;
  run(engine->master_key().lock());
  EXPECT_TRUE(engine->master_key().is_locked());
  EXPECT_TRUE(engine->mcp().mcp_kept_credential_ids().empty());
  EXPECT_TRUE(logged(capture, "Saved connections unreadable at lock; MCP keeps no passwords while locked"));
  EXPECT_TRUE(run(engine->mcp().mcp_blocked_by_lock()));
}

TEST_F(McpLockTest, AllowlistedConnectionWithoutStoredPasswordIsSkippedWithAWarning) {
  save_connections();
  set(keeping_rule());
  // Deletes the secret and leaves the saved record as it was, so the two disagree about "b". That
  // mismatch is what the warning reports.
  ASSERT_TRUE(secrets->delete_secret(saved_connection_secret_key("shared", "b")));
  core::logging::LogCapture capture;
  run(engine->master_key().lock());
  EXPECT_EQ(engine->mcp().mcp_kept_credential_ids(), std::vector<std::string>{"a"});
  const auto events = capture.events();
  EXPECT_TRUE(std::ranges::any_of(events, [](const auto& e) {
    return e.message == "Allowlisted connection has no stored password; MCP cannot open it while locked" &&
           e.field("conn_id") == "b";
  }));
}

TEST_F(McpLockTest, FactoryResetWipesKeptPasswords) {
  save_connections();
  set(keeping_rule());
  run(engine->master_key().lock());
  // Makes sure something was kept first; otherwise the checks after the reset would pass without
  // proving a wipe.
  ASSERT_TRUE(engine->mcp().mcp_credentials_kept());
  (void)run(engine->app_reset().factory_reset(FactoryResetScope{}));
  EXPECT_FALSE(engine->mcp().mcp_credentials_kept());
  EXPECT_TRUE(engine->mcp().mcp_kept_credential_ids().empty());
}

// With no vault there is nothing to be locked, so neither the block check nor the tool check may
// refuse.
TEST(McpLockWithoutVault, NeverBlocked) {
  ZevrinDb::Parts parts;
  parts.mcp_available = true;
  ZevrinDb engine(std::move(parts));
  EXPECT_FALSE(run_sync(engine.mcp().mcp_blocked_by_lock()));
  EXPECT_TRUE(run_sync(engine.mcp().mcp_ensure_unlocked_for_tool("c", "/api/mcp/query")));
}

}  // namespace
}  // namespace zevrindb::sdk::testing
