// The copy of legacy keychain entries into the engine's secret store. The
// legacy side is a second real secrets file here; the keychain itself is
// exercised by the desktop's start-up tests.

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/engine_fixture.hpp"
#include "zevrindb/core/logging.hpp"
#include "zevrindb/sdk/engine_builder.hpp"
#include "zevrindb/sdk/master_key.hpp"

namespace zevrindb::sdk::testing {
namespace {

using ::testing::ElementsAreArray;

// One row of the migration table. Empty and zero defaults let a row name just what matters to it,
// but they are still checked: a row that leaves out migrated, skipped or errors asserts zero, zero
// and no errors. Designated initialisers must follow the declaration order, so a new field has to
// be placed with the existing rows in mind.
struct MigrationCase {
  std::string name;
  std::vector<std::string> connections = {};
  std::vector<std::string> vaults = {};
  std::map<std::string, bool> ai_providers = {};  // provider -> has_api_key
  std::map<std::string, std::string> legacy = {};
  std::map<std::string, std::string> already_stored = {};
  std::vector<std::string> legacy_failures = {};                               // keys whose legacy read fails
  // The key part is shorter than the full key: "conn:c1" lies inside
  // "user:shared:conn:c1:password", so a row need not spell out the whole destination key.
  std::vector<std::pair<std::string, std::string>> destination_failures = {};  // op, key part
  std::uint64_t migrated = 0;
  std::uint64_t skipped = 0;
  std::vector<std::string> errors = {};
  // A nullopt value says the key must be absent from the destination afterwards. Keys not listed
  // here are not checked.
  std::map<std::string, std::optional<std::string>> stored_after = {};
  // Whole keys, counted against the recorded reads. This is how a row shows that a lookup was not
  // even attempted, which the copied values alone could not prove.
  std::vector<std::string> legacy_never_read = {};
};

// Sets just the id, which is enough for the migration to derive the key: "v1" leads to
// "user:shared:zevrin-vault:v1:config".
core::VaultDescriptor vault(std::string id) {
  core::VaultDescriptor descriptor;
  descriptor.vault_id = std::move(id);
  return descriptor;
}

// The rows pin how each outcome is counted. A value found and copied is migrated; one that is
// absent, or already at the destination, is skipped; a failed write or destination read is an
// error alone. A failed legacy read is an error for both passwords and vault configurations, but
// it also counts as a skip for passwords.
const std::vector<MigrationCase>& migration_cases() {
  // Built once and returned by reference. The vault row shows the counting: v1 is copied (migrated
  // 1), the read of v2 fails (one error, no skip) and v3 has no legacy value (skipped 1), so three
  // vaults give counts of 1, 1 and 1.
  static const std::vector<MigrationCase> cases = {
      {.name = "fresh installation"},
      {.name = "password only under the unscoped key lands under the scoped key",
       .connections = {"c1"},
       .legacy = {{"conn:c1:password", "old-pw"}},
       .migrated = 1,
       .stored_after = {{"user:shared:conn:c1:password", "old-pw"}, {"conn:c1:password", std::nullopt}}},
      {.name = "scoped legacy value wins and the unscoped key is not read",
       .connections = {"c1"},
       .legacy = {{"user:shared:conn:c1:password", "scoped-pw"}, {"conn:c1:password", "unscoped-pw"}},
       .migrated = 1,
       .stored_after = {{"user:shared:conn:c1:password", "scoped-pw"}},
       .legacy_never_read = {"conn:c1:password"}},
      {.name = "connection without a password anywhere is skipped",
       .connections = {"c1", "c2"},
       .legacy = {{"conn:c2:password", "pw2"}},
       .migrated = 1,
       .skipped = 1,
       .stored_after = {{"user:shared:conn:c1:password", std::nullopt}, {"user:shared:conn:c2:password", "pw2"}}},
      {.name = "failed scoped read is an error and a skip",
       .connections = {"c1"},
       .legacy = {{"conn:c1:password", "pw"}},
       .legacy_failures = {"user:shared:conn:c1:password"},
       .skipped = 1,
       .errors = {"saved_connection_password read failed: Internal error"},
       .stored_after = {{"user:shared:conn:c1:password", std::nullopt}},
       .legacy_never_read = {"conn:c1:password"}},
      {.name = "failed unscoped read is an error and a skip",
       .connections = {"c1"},
       .legacy_failures = {"conn:c1:password"},
       .skipped = 1,
       .errors = {"saved_connection_password (unscoped fallback) read failed: Internal error"}},
      {.name = "failed password write is an error only",
       .connections = {"c1"},
       .legacy = {{"user:shared:conn:c1:password", "pw"}},
       .destination_failures = {{"set", "conn:c1"}},
       .errors = {"saved_connection_password write failed: Internal error"}},
      {.name = "vault configurations copy under the same key; a failed read is no skip",
       .vaults = {"v1", "v2", "v3"},
       .legacy = {{"user:shared:zevrin-vault:v1:config", "{\"a\":1}"}},
       .legacy_failures = {"user:shared:zevrin-vault:v2:config"},
       .migrated = 1,
       .skipped = 1,
       .errors = {"zevrin_vault_config read failed: Internal error"},
       .stored_after = {{"user:shared:zevrin-vault:v1:config", "{\"a\":1}"}}},
      {.name = "only providers flagged with an API key are looked up",
       .ai_providers = {{"anthropic", true}, {"ollama", false}, {"openai", true}},
       .legacy = {{"ai:openai:api-key", "sk-1"}, {"ai:ollama:api-key", "never"}},
       .migrated = 1,
       .skipped = 1,
       .stored_after = {{"ai:openai:api-key", "sk-1"}, {"ai:ollama:api-key", std::nullopt}},
       .legacy_never_read = {"ai:ollama:api-key"}},
      {.name = "a failed AI key write is an error",
       .ai_providers = {{"openai", true}},
       .legacy = {{"ai:openai:api-key", "sk-1"}},
       .destination_failures = {{"set", "ai:openai"}},
       .errors = {"ai_api_key write failed: Internal error"}},
      {.name = "values already in the secrets file are kept and the keychain is not read",
       .connections = {"c1"},
       .vaults = {"v1"},
       .ai_providers = {{"openai", true}},
       .legacy = {{"user:shared:conn:c1:password", "old-pw"},
                  {"user:shared:zevrin-vault:v1:config", "old-cfg"},
                  {"ai:openai:api-key", "old-key"}},
       .already_stored = {{"user:shared:conn:c1:password", "new-pw"},
                          {"user:shared:zevrin-vault:v1:config", "new-cfg"},
                          {"ai:openai:api-key", "new-key"}},
       .skipped = 3,
       .stored_after = {{"user:shared:conn:c1:password", "new-pw"},
                        {"user:shared:zevrin-vault:v1:config", "new-cfg"},
                        {"ai:openai:api-key", "new-key"}},
       .legacy_never_read = {"user:shared:conn:c1:password", "conn:c1:password", "user:shared:zevrin-vault:v1:config",
                             "ai:openai:api-key"}},
      {.name = "an unreadable destination entry is an error and nothing is written",
       .connections = {"c1"},
       .legacy = {{"user:shared:conn:c1:password", "pw"}},
       .destination_failures = {{"get", "conn:c1"}},
       .errors = {"saved_connection_password destination read failed: Internal error"},
       .legacy_never_read = {"user:shared:conn:c1:password"}},
  };
  return cases;
}

// The keychain side: reads fail for exactly the named keys (a scoped key
// contains its unscoped form, so a substring rule cannot tell them apart).
class LegacyKeychain final : public core::SecretStore {
 public:
  explicit LegacyKeychain(std::shared_ptr<core::SecretStore> inner) : inner_(std::move(inner)) {}

  // Reads go through to the real file behind this class unless the name is in the failing list, so
  // one legacy store can serve good and bad entries in the same run.
  std::expected<std::optional<core::SecretString>, core::ZevrinDbError> get_secret(
      std::string_view name) const override {
    // Recorded before the failure check, so a read that is made to fail still counts as a read.
    reads.emplace_back(name);
    if (std::find(failing.begin(), failing.end(), name) != failing.end()) {
      // The injected text is not expected in the report: the rows look for "Internal error" after
      // the name of the step, not for this message.
      return std::unexpected(core::ZevrinDbError::internal("injected keychain failure"));
    }
    return inner_->get_secret(name);
  }
  // Migration copies and must leave the source alone, so a write here fails the test. ADD_FAILURE
  // does not stop the run, and returning success lets the migration carry on so the remaining
  // checks still report.
  std::expected<void, core::ZevrinDbError> set_secret(std::string_view name, const core::SecretString&) override {
    ADD_FAILURE() << "the migration wrote to the keychain: " << name;
    return {};
  }
  std::expected<void, core::ZevrinDbError> delete_secret(std::string_view name) override {
    ADD_FAILURE() << "the migration deleted from the keychain: " << name;
    return {};
  }

  std::vector<std::string> failing;
  // Mutable because get_secret is const in the store interface but has to note every call.
  mutable std::vector<std::string> reads;

 private:
  std::shared_ptr<core::SecretStore> inner_;
};

class MigrateLegacyKeychainTest : public EngineTest {
 protected:
  // Must stay above legacy: members are initialised in declaration order, and the initialiser of
  // legacy takes its inner store from this file.
  SecretsFile legacy_file;
  std::shared_ptr<LegacyKeychain> legacy = std::make_shared<LegacyKeychain>(legacy_file.shared());
};

// Every row gets its own files, storage and engine. The locals legacy_file and legacy hide the
// fixture members of the same names, so nothing stored or read in one row can reach the next.
TEST_F(MigrateLegacyKeychainTest, CopiesEachKindByItsRules) {
  for (const MigrationCase& c : migration_cases()) {
    SCOPED_TRACE(c.name);
    SecretsFile destination_file;
    // The engine sees the destination through this wrapper, while seeding and the final checks go
    // to destination_file directly and so are not subject to the injected failures.
    auto destination = std::make_shared<FaultySecretStore>(destination_file.shared());
    SecretsFile legacy_file;
    auto legacy = std::make_shared<LegacyKeychain>(legacy_file.shared());
    legacy->failing = c.legacy_failures;
    zevrindb::testing::TempDir data;
    auto repo = std::make_shared<StorageRepository>(storage::FilesystemStorage::create(data.path().string()).value());
    ZevrinDb engine(
        ZevrinDb::Parts{.storage_repo = repo, .secret_store = destination, .vaults = nullptr, .ai_registry = nullptr});

    // Writes the profile that tells the migration what to look for. Legacy entries are found by
    // way of these connections, vaults and providers, so a legacy value whose provider is not
    // flagged, such as the "ollama" one, stays behind.
    auto seed = [&](core::Profile& p) -> std::expected<void, core::ZevrinDbError> {
      for (const auto& id : c.connections) p.saved_connections.push_back(postgres(id));
      for (const auto& id : c.vaults) p.vault_descriptors.push_back(vault(id));
      // Indexing creates the provider entry, so an unflagged provider is present in the profile
      // with has_api_key false rather than missing from it.
      for (const auto& [provider, flagged] : c.ai_providers) p.ai.providers[provider].has_api_key = flagged;
      return {};
    };
    ASSERT_TRUE(run_sync(repo->update_profile("shared", seed)));
    for (const auto& [key, value] : c.legacy)
      ASSERT_TRUE(legacy_file.store().set_secret(key, core::SecretString(value)));
    // Stands for values saved before the migration runs. They differ from the legacy ones
    // ("new-pw" against "old-pw"), so an overwrite would show in stored_after.
    for (const auto& [key, value] : c.already_stored) {
      ASSERT_TRUE(destination_file.store().set_secret(key, core::SecretString(value)));
    }
    for (const auto& [op, part] : c.destination_failures) destination->fail(op, part);

    // Trouble with single entries is collected in the report while the call itself succeeds, which
    // is why has_value is required even in the rows that inject failures.
    auto report = run_sync(engine.master_key().migrate_legacy_keychain(legacy));
    ASSERT_TRUE(report.has_value()) << report.error().debug();
    EXPECT_EQ(report->migrated, c.migrated);
    EXPECT_EQ(report->skipped, c.skipped);
    // Compares the whole list in order, so an extra error fails a row as much as a missing one.
    EXPECT_THAT(report->errors, ElementsAreArray(c.errors));
    for (const auto& [key, value] : c.stored_after) EXPECT_EQ(destination_file.stored(key), value) << key;
    for (const auto& key : c.legacy_never_read) {
      // Counts exact matches. "user:shared:conn:c1:password" contains "conn:c1:password", and a
      // substring search would take a scoped read for an unscoped one.
      EXPECT_EQ(std::count(legacy->reads.begin(), legacy->reads.end(), key), 0) << key;
    }
  }
}

// The profile carries the provider and its key flag directly on the AI settings, with no entry in
// the providers map. The key can be copied only if the migration first treats that pair as a
// flagged "openai" provider.
TEST_F(MigrateLegacyKeychainTest, LegacyFlatAiSettingsAreNormalisedFirst) {
  auto flat = [](core::Profile& p) -> std::expected<void, core::ZevrinDbError> {
    p.ai.provider = "openai";
    p.ai.has_api_key = true;
    return {};
  };
  ASSERT_TRUE(run_sync(repo->update_profile("shared", flat)));
  ASSERT_TRUE(legacy_file.store().set_secret("ai:openai:api-key", core::SecretString("sk-flat")));

  auto report = run_sync(engine->master_key().migrate_legacy_keychain(legacy));
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(report->migrated, 1u);
  EXPECT_EQ(secrets.stored("ai:openai:api-key"), "sk-flat");
}

// The migration may run more than once. The first run copies c1 and c2 from their unscoped keys
// and records one error for v1, whose read fails.
TEST_F(MigrateLegacyKeychainTest, RepeatedRunsConvergeWithoutRevertingNewerValues) {
  edit_profile("shared", [](core::Profile& p) {
    p.saved_connections = {postgres("c1"), postgres("c2")};
    p.vault_descriptors = {vault("v1")};
  });
  ASSERT_TRUE(legacy_file.store().set_secret("conn:c1:password", core::SecretString("legacy-1")));
  ASSERT_TRUE(legacy_file.store().set_secret("conn:c2:password", core::SecretString("legacy-2")));
  // Left in place for both runs, so the vault is an error each time and does not add to the
  // skipped count.
  legacy->failing = {"user:shared:zevrin-vault:v1:config"};

  auto first = run_sync(engine->master_key().migrate_legacy_keychain(legacy));
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->migrated, 2u);
  EXPECT_EQ(first->errors.size(), 1u);

  // The user changes a password between the runs.
  ASSERT_TRUE(secrets.store().set_secret("user:shared:conn:c1:password", core::SecretString("changed")));
  // Both passwords now exist at the destination, so they are skipped (2) and nothing is migrated.
  // The changed value of c1 survives although the legacy file still holds "legacy-1".
  auto second = run_sync(engine->master_key().migrate_legacy_keychain(legacy));
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->migrated, 0u);
  EXPECT_EQ(second->skipped, 2u);
  EXPECT_EQ(secrets.stored("user:shared:conn:c1:password"), "changed");
  EXPECT_EQ(secrets.stored("user:shared:conn:c2:password"), "legacy-2");
}

// Uses a password text that is unlikely to turn up in a log by chance, so finding it anywhere
// means the value was logged.
TEST_F(MigrateLegacyKeychainTest, LogsCountsButNoValue) {
  edit_profile("shared", [](core::Profile& p) { p.saved_connections = {postgres("c1")}; });
  ASSERT_TRUE(legacy_file.store().set_secret("conn:c1:password", core::SecretString("pw-Visible-9")));
  core::logging::LogCapture capture;
  ASSERT_TRUE(run_sync(engine->master_key().migrate_legacy_keychain(legacy)));

  const auto events = capture.events("zevrindb_sdk");
  const auto done = std::find_if(events.begin(), events.end(), [](const core::logging::CapturedEvent& e) {
    return e.message == "legacy keychain migration complete";
  });
  ASSERT_NE(done, events.end());
  EXPECT_EQ(done->field("migrated"), "1");
  EXPECT_EQ(done->field("skipped"), "0");
  EXPECT_EQ(done->field("errors"), "0");
  // Searches the events of all targets, not just those of the SDK, in both the message and the
  // field values.
  for (const auto& event : capture.events()) {
    EXPECT_EQ(event.message.find("pw-Visible-9"), std::string::npos);
    for (const auto& field : event.fields) EXPECT_EQ(field.value.find("pw-Visible-9"), std::string::npos);
  }
}

// Two different answers: a locked vault refuses with Locked, while an engine lacking a secret
// store or storage succeeds with an empty report.
TEST_F(MigrateLegacyKeychainTest, LockedOrUnconfiguredEngines) {
  // A new vault starts out locked, so no unlock or lock step is needed here.
  core::LockableVault locked;
  ZevrinDb locked_engine(ZevrinDb::Parts{.storage_repo = repo,
                                         .secret_store = locked.adapter(),
                                         .vaults = nullptr,
                                         .ai_registry = nullptr,
                                         .lockable_vault = locked});
  auto refused = run_sync(locked_engine.master_key().migrate_legacy_keychain(legacy));
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().is<core::errors::Locked>());

  std::vector<std::unique_ptr<ZevrinDb>> unconfigured;
  unconfigured.push_back(make_engine(nullptr));  // no secret store
  unconfigured.push_back(std::make_unique<ZevrinDb>(ZevrinDb::Parts{
      .storage_repo = nullptr, .secret_store = store, .vaults = nullptr, .ai_registry = nullptr}));  // no storage
  for (const auto& bare : unconfigured) {
    auto report = run_sync(bare->master_key().migrate_legacy_keychain(legacy));
    ASSERT_TRUE(report.has_value());
    EXPECT_EQ(report->migrated + report->skipped + report->errors.size(), 0u);
  }
  // Covers all three engines, since they share this legacy store: the refusal and the empty
  // reports both come before any keychain read.
  EXPECT_TRUE(legacy->reads.empty());
}

}  // namespace
}  // namespace zevrindb::sdk::testing
