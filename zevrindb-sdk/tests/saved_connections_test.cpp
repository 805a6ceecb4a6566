/*
 * Exercises saving, reading, listing and deleting saved connections, along with the secret copying
 * and AI settings calls that lean on the same stores. A test usually seeds a profile directly,
 * makes the call through an engine, and then compares the profile, the secrets and the captured
 * log events. Some tests build a second engine over the same profiles with another secret store or
 * none, which separates what the profile remembers from what the store can do.
 */
#include <algorithm>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/engine_fixture.hpp"
#include "zevrindb/core/logging.hpp"
#include "zevrindb/sdk/ai_service.hpp"
#include "zevrindb/sdk/engine_builder.hpp"
#include "zevrindb/sdk/legacy_migration.hpp"
#include "zevrindb/sdk/saved_connections.hpp"

namespace zevrindb::sdk {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using namespace testing;

// Compared in full, dash included. In the table below it appears for a non-empty password on an
// ordinary record, the one case where a missing store refuses the save.
constexpr const char* kNoStore =
    "Secret store not available — cannot store password. Use environment variables in server mode.";

// Keeps the list order, so the ElementsAre checks below also test the position of each connection.
std::vector<std::string> ids(const std::vector<core::SavedConnection>& connections) {
  std::vector<std::string> out;
  for (const auto& c : connections) out.push_back(c.id);
  return out;
}

// Matches the whole message within one target, so any rewording of a log line breaks the tests
// that use it.
bool logged(const core::logging::LogCapture& capture, std::string_view target, std::string_view message) {
  const auto events = capture.events(target);
  return std::ranges::any_of(events, [&](const auto& e) { return e.message == message; });
}

// Each row starts from a saved record "c1" that holds a kept password.
TEST_F(EngineTest, PasswordOutcomesOfASave) {
  struct Row {
    std::string name;
    bool token_only;
    std::optional<std::string> password;
    bool with_store;
    // The has_password value sent by the caller. In nearly every row that saves it is the opposite
    // of the expected result, which shows that the engine works the flag out itself.
    bool caller_flag;
    std::optional<std::string> error;
    bool has_password;
    std::optional<std::string> stored;  // the secret under the record's key afterwards
  };
  // An empty password means "clear it": the secret goes and the flag turns false. An absent one
  // means "leave it" for an ordinary record, but a token-only record loses its old secret either
  // way. Without a store the old secret stays where it is, even when the flag is cleared.
  const std::vector<Row> rows = {
      {"token with a password", true, "tok-Secret-2", true, true, {}, false, {}},
      {"token without a password", true, {}, true, true, {}, false, {}},
      {"token without a store", true, "tok-Secret-2", false, true, {}, false, "old-Secret-3"},
      {"password", false, "pw-Secret-1", true, false, {}, true, "pw-Secret-1"},
      {"empty password", false, "", true, true, {}, false, {}},
      {"password without a store", false, "pw-Secret-1", false, true, kNoStore, true, "old-Secret-3"},
      {"empty password without a store", false, "", false, false, {}, false, "old-Secret-3"},
      {"no password, same target", false, {}, true, false, {}, true, "old-Secret-3"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The row index is the distance from the start of the vector, giving "ns-0", "ns-1" and so on.
    // It works because the loop binds by reference; with a copy the subtraction would be
    // meaningless.
    const std::string ns = "ns-" + std::to_string(&row - rows.data());
    const std::string key = saved_connection_secret_key(ns, "c1");
    core::SavedConnection record = row.token_only ? token_only_mssql("c1") : postgres("c1");
    core::SavedConnection kept = record;
    kept.has_password = true;
    edit_profile(ns, [&](core::Profile& p) { p.saved_connections.push_back(kept); });
    // Written straight to the secrets file, so rows whose engine has no store also start with a
    // kept password.
    ASSERT_TRUE(secrets.store().set_secret(key, core::SecretString("old-Secret-3")));

    core::logging::LogCapture capture;
    auto target = row.with_store ? make_engine(store) : make_engine(nullptr);
    record.has_password = row.caller_flag;
    auto saved = run_sync(target->saved_connections().save_connection(ns, record, secret(row.password)));
    if (row.error) {
      ASSERT_FALSE(saved);
      EXPECT_EQ(message_of(saved.error()), *row.error);
      // A refused save must leave the whole record as it was, the flag included.
      EXPECT_EQ(profile(ns).saved_connections[0], kept);
    } else {
      ASSERT_TRUE(saved) << saved.error().debug();
      EXPECT_EQ(*saved, "c1");
      ASSERT_EQ(profile(ns).saved_connections.size(), 1u);
      EXPECT_EQ(profile(ns).saved_connections[0].has_password, row.has_password);
    }
    EXPECT_EQ(secrets.stored(key), row.stored);
    // The notice belongs to a token that was really dropped, so it is expected for the two rows
    // with "tok-Secret-2", store or no store, and not for a token-only record saved without one.
    EXPECT_EQ(logged(capture, "zevrindb_sdk", "Azure AD connection saved without the token (memory-only by design)"),
              row.token_only && row.password && !row.password->empty());
    // The raw profile file is searched for all three values, including the row whose save fails,
    // because a password must not reach the document by any path.
    const std::string written = profile_file(ns);
    for (const char* value : {"pw-Secret-1", "tok-Secret-2", "old-Secret-3"})
      EXPECT_THAT(written, Not(HasSubstr(value)));
  }
}

// The same id is saved twice without a password. A new name keeps the old password, while a new
// host drops both flag and secret, so a password entered for one server is not carried over to
// another.
TEST_F(EngineTest, AKeptPasswordFollowsTheRecordOnlyToTheSameTarget) {
  ASSERT_TRUE(run_sync(engine->saved_connections().save_connection("shared", postgres("c1"), secret("pw-Secret-1"))));
  const std::string key = saved_connection_secret_key("shared", "c1");

  core::SavedConnection renamed = postgres("c1");
  renamed.name = "renamed";
  renamed.has_password = false;  // the caller's flag does not clear a kept password
  ASSERT_TRUE(run_sync(engine->saved_connections().save_connection("shared", renamed, std::nullopt)));
  EXPECT_TRUE(profile().saved_connections[0].has_password);
  EXPECT_EQ(secrets.stored(key), "pw-Secret-1");

  core::SavedConnection moved = postgres("c1", "elsewhere.example.com");
  ASSERT_TRUE(run_sync(engine->saved_connections().save_connection("shared", moved, std::nullopt)));
  EXPECT_FALSE(profile().saved_connections[0].has_password);
  EXPECT_EQ(secrets.stored(key), std::nullopt);
}

TEST_F(EngineTest, ASaveOfAKnownTargetUpdatesTheLocalRecord) {
  // The vault record comes first in the list and has the same target, so a match that ignored the
  // source would pick "v1" instead of "c1".
  core::SavedConnection from_vault = postgres("v1", "db.example.com");
  from_vault.source = core::ConnectionSource::Vault;
  // The host differs from the incoming one in letter case alone and must still count as the same
  // target.
  core::SavedConnection local = postgres("c1", "DB.Example.com");
  local.name = "Prod";
  local.created_at = "2024-05-06T07:08:09+00:00";
  local.zsm_record_uid = "uid-1";
  edit_profile("shared", [&](core::Profile& p) { p.saved_connections = {from_vault, local}; });

  core::logging::LogCapture capture;
  core::SavedConnection incoming = postgres("c2", "db.example.com");
  incoming.name = "New";
  auto saved = run_sync(engine->saved_connections().save_connection("shared", incoming, std::nullopt));
  ASSERT_TRUE(saved);
  // The caller gets the id of the record that was updated, not the "c2" it sent, and has to go on
  // with that one.
  EXPECT_EQ(*saved, "c1");
  const auto list = profile().saved_connections;
  ASSERT_THAT(ids(list), ElementsAre("v1", "c1"));
  // The merge keeps the stored name, creation time and record uid but takes the connection details
  // from the incoming record, as the lower-case host shows.
  EXPECT_EQ(list[1].name, "Prod");
  EXPECT_EQ(list[1].host, "db.example.com");
  EXPECT_EQ(list[1].created_at, "2024-05-06T07:08:09+00:00");
  EXPECT_EQ(list[1].zsm_record_uid, "uid-1");
  const auto events = capture.events("zevrindb_sdk");
  const auto merged = std::ranges::find_if(events, [](const auto& e) {
    return e.message == "Save matches an existing connection's identity — updating it instead of duplicating";
  });
  ASSERT_NE(merged, events.end());
  EXPECT_EQ(merged->field("existing_id"), "c1");
  EXPECT_EQ(merged->field("incoming_id"), "c2");

  // The same id replaces in place and keeps the stored stamps whatever it carries.
  core::SavedConnection again = postgres("c1", "other.example.com");
  again.created_at = "2030-01-01T00:00:00+00:00";
  // Here the id matches and the host does not, so the id decides which record is replaced. The
  // incoming record has no uid, yet "uid-1" stays.
  ASSERT_TRUE(run_sync(engine->saved_connections().save_connection("shared", again, std::nullopt)));
  EXPECT_EQ(profile().saved_connections[1].created_at, "2024-05-06T07:08:09+00:00");
  EXPECT_EQ(profile().saved_connections[1].zsm_record_uid, "uid-1");

  // A vault record of the same identity is never merged into.
  edit_profile("vaulted", [&](core::Profile& p) { p.saved_connections = {from_vault}; });
  EXPECT_EQ(run_sync(engine->saved_connections().save_connection("vaulted", postgres("c3"), std::nullopt)).value(),
            "c3");
  EXPECT_THAT(ids(profile("vaulted").saved_connections), ElementsAre("v1", "c3"));
}

// A read that misses the scoped key falls back to the unscoped one and writes what it finds under
// the scoped key. The unscoped key has to stay, or the first namespace to read would take the
// password away from the second.
TEST_F(EngineTest, ALegacyPasswordIsCopiedForwardIntoEachNamespace) {
  ASSERT_TRUE(secrets.store().set_secret("conn:c9:password", core::SecretString("legacy-pw")));
  for (const char* ns : {"ns1", "ns2"}) {
    auto read = engine->saved_connections().read_saved_connection_password(ns, "c9");
    // There are two layers to check: the call succeeded, and it found a password.
    ASSERT_TRUE(read && *read);
    EXPECT_EQ((*read)->expose_secret(), "legacy-pw");
    EXPECT_EQ(secrets.stored(saved_connection_secret_key(ns, "c9")), "legacy-pw");
  }
  EXPECT_EQ(secrets.stored("conn:c9:password"), "legacy-pw");

  // The next read finds the scoped copy and stops there.
  const std::size_t before = store->calls().size();
  auto again = engine->saved_connections().read_saved_connection_password("ns1", "c9");
  ASSERT_TRUE(again && *again);
  EXPECT_EQ((*again)->expose_secret(), "legacy-pw");
  // Both iterators below come from this one local list, and skipping the first entries leaves just
  // the calls made by the last read.
  const auto calls = store->calls();
  EXPECT_THAT(std::vector<std::string>(calls.begin() + before, calls.end()),
              ElementsAre("get user:ns1:conn:c9:password"));
  // A password that does not exist is an empty success, not an error, and an engine without a
  // store answers the same way.
  EXPECT_EQ(engine->saved_connections().read_saved_connection_password("ns1", "none").value(), std::nullopt);
  EXPECT_EQ(make_engine(nullptr)->saved_connections().read_saved_connection_password("ns1", "c9").value(),
            std::nullopt);
}

// Four copies share one report: the first key is copied, the second is absent from the source and
// counts as skipped, the third fails on reading and the fourth on writing. That gives 1 migrated,
// 1 skipped and 2 errors.
TEST_F(EngineTest, CopyOneTalliesEachOutcome) {
  SecretsFile target_file;
  FaultySecretStore target(target_file.shared());
  ASSERT_TRUE(secrets.store().set_secret("ai:openai:api-key", core::SecretString("k1")));
  ASSERT_TRUE(secrets.store().set_secret("zevrin-vault:v1", core::SecretString("cfg")));
  // One fault sits on the source and the other on the target, so the two error texts can be told
  // apart by their step.
  store->fail("get", "broken");
  target.fail("set", "zevrin-vault:");

  MigrationReport report;
  copy_one(*store, target, "ai:openai:api-key", "ai_api_key", report);
  copy_one(*store, target, "ai:anthropic:api-key", "ai_api_key", report);
  copy_one(*store, target, "broken", "ai_api_key", report);
  copy_one(*store, target, "zevrin-vault:v1", "zevrin_vault_config", report);
  EXPECT_EQ(report.migrated, 1u);
  EXPECT_EQ(report.skipped, 1u);
  // An entry names the category label and the step, not the secret's key, and errors keep the
  // order of the calls.
  EXPECT_THAT(report.errors, ElementsAre("ai_api_key read failed: Internal error",
                                         "zevrin_vault_config write failed: Internal error"));
  EXPECT_EQ(target_file.stored("ai:openai:api-key"), "k1");
}

TEST_F(EngineTest, ALockedSecretsFileRefusesEverySecretAccess) {
  ASSERT_TRUE(run_sync(engine->saved_connections().save_connection("shared", postgres("c1"), secret("pw-Secret-1"))));
  // Taken before the lock and compared as a whole later, so a half-finished save or delete would
  // show up in any field.
  const core::Profile before = profile();
  secrets.lock();
  const auto is_locked = [](const core::ZevrinDbError& error) {
    return error.is<core::errors::Locked>() && error.message() == "App is locked";
  };

  // The save must fail before it adds "c2" to the profile, or a connection would be listed with a
  // password that was not stored.
  auto saved = run_sync(engine->saved_connections().save_connection("shared", postgres("c2"), secret("pw-Secret-2")));
  ASSERT_FALSE(saved);
  EXPECT_TRUE(is_locked(saved.error()));
  auto deleted = run_sync(engine->saved_connections().delete_saved_connection("shared", "c1"));
  ASSERT_FALSE(deleted);
  EXPECT_TRUE(is_locked(deleted.error()));
  EXPECT_EQ(profile(), before);

  auto password = engine->saved_connections().read_saved_connection_password("shared", "c1");
  ASSERT_FALSE(password);
  EXPECT_TRUE(is_locked(password.error()));

  AISettingsUpdate update;
  update.provider = "openai";
  update.api_key = core::SecretString("sk-Secret-9");
  auto ai = run_sync(engine->ai().update_ai_settings("shared", std::move(update)));
  ASSERT_FALSE(ai);
  EXPECT_TRUE(is_locked(ai.error()));
  EXPECT_EQ(profile(), before);
  // Nothing was saved under "ns1", yet the answer must be the lock error: a locked file cannot be
  // reported as having no key.
  EXPECT_TRUE(is_locked(engine->ai().get_ai_api_key("ns1", "openai").error()));
  EXPECT_TRUE(is_locked(engine->ai().get_ai_credentials("ns1", "openai").error()));
  EXPECT_TRUE(is_locked(engine->ai().get_ai_custom_headers("ns1", "openai").error()));
  EXPECT_TRUE(is_locked(engine->ai().migrate_legacy_ai_api_key("shared", "openai").error()));

  secrets.unlock();
  // The refused delete must not have removed the secret either, which can be seen once the file is
  // readable again.
  EXPECT_EQ(secrets.stored(saved_connection_secret_key("shared", "c1")), "pw-Secret-1");
}

// Five vaults are listed, three of which yield nothing, each for a different reason. A bad vault
// must cost its own records and no others, so "vE" stands last to show that the listing goes on.
TEST_F(EngineTest, TheUnifiedListPutsLocalConnectionsFirstThenEachVault) {
  // Shares the uid "r1" with the vault record "B1". The two are one connection, so the local copy
  // is shown and B1 is left out.
  core::SavedConnection mirrored_local = postgres("L1");
  mirrored_local.zsm_record_uid = "r1";
  const auto bound = [](std::string id, std::string uid) {
    core::SavedConnection c = postgres(std::move(id));
    c.source = core::ConnectionSource::Vault;
    c.vault = core::VaultBinding{"vB", "Team", std::move(uid), core::VaultRecordType::DatabaseCredentials, true};
    return c;
  };
  vaults->add_unopenable("vA");
  vaults->add("vB")->connections = {bound("B1", "r1"), bound("B2", "r2")};
  vaults->add_unregistered("vC");
  vaults->add("vD")->list_error = core::ZevrinDbError::internal("vault down");
  vaults->add("vE")->connections = {bound("E1", "r3")};
  // The descriptors set the order in which the vaults appear after the local connections.
  edit_profile("shared", [&](core::Profile& p) {
    p.saved_connections = {mirrored_local, postgres("L2")};
    for (const char* id : {"vA", "vB", "vC", "vD", "vE"}) p.vault_descriptors.push_back({id, id, {}, {}, "t"});
  });

  core::logging::LogCapture capture;
  auto listed = run_sync(engine->saved_connections().get_saved_connections_unified("shared"));
  ASSERT_TRUE(listed);
  EXPECT_THAT(ids(*listed), ElementsAre("L1", "L2", "B2", "E1"));
  EXPECT_TRUE(logged(capture, "zevrindb_sdk", "vault: could not rehydrate from keychain; skipping in list"));
  EXPECT_TRUE(
      logged(capture, "zevrindb_sdk::vault", "vault list_connections failed; returning empty list for this vault"));
  // Two events for three vaults without records: one of them is passed over without a warning.
  EXPECT_EQ(capture.events("zevrindb_sdk").size() + capture.events("zevrindb_sdk::vault").size(), 2u);

  // With no mirrored local connection every vault record is listed, but for
  // those of deleted connections still waiting to be removed.
  edit_profile("shared", [&](core::Profile& p) { p.saved_connections[0].zsm_record_uid.reset(); });
  EXPECT_THAT(ids(run_sync(engine->saved_connections().get_saved_connections_unified("shared")).value()),
              ElementsAre("L1", "L2", "B1", "B2", "E1"));
  // With "r3" and "r1" waiting for removal, E1 and B1 disappear and B2 is the one vault record
  // left. Otherwise a deleted connection would come back through its vault copy.
  edit_profile("shared", [&](core::Profile& p) { p.storage_pending_record_deletes = {"r3", "r1"}; });
  EXPECT_THAT(ids(run_sync(engine->saved_connections().get_saved_connections_unified("shared")).value()),
              ElementsAre("L1", "L2", "B2"));
  edit_profile("shared", [&](core::Profile& p) { p.storage_pending_record_deletes.clear(); });

  // Without vault-backed storage every vault is skipped with its warning.
  auto plain = std::make_unique<ZevrinDb>(ZevrinDb::Parts{repo, store, nullptr, nullptr});
  capture.clear();
  EXPECT_THAT(ids(run_sync(plain->saved_connections().get_saved_connections_unified("shared")).value()),
              ElementsAre("L1", "L2"));
  // One warning for each of the five descriptors. The capture was cleared before the call, so the
  // earlier events do not count.
  EXPECT_EQ(capture.events("zevrindb_sdk").size(), 5u);
}

TEST_F(EngineTest, AFailedStorageVaultPushDoesNotFailTheSave) {
  // Naming a storage vault in the profile is what makes the save push to it.
  edit_profile("shared", [](core::Profile& p) { p.storage_vault_id = "sv"; });
  vaults->sync_error = core::ZevrinDbError::internal("Zevrin Vault: operation timed out");
  core::logging::LogCapture capture;
  auto saved = run_sync(engine->saved_connections().save_connection("shared", postgres("c1"), std::nullopt));
  ASSERT_TRUE(saved);
  EXPECT_EQ(*saved, "c1");
  ASSERT_THAT(vaults->calls(), ElementsAre("sync shared"));
  // The pushed profile already holds "c1", so the local save comes first and the push works on its
  // result.
  EXPECT_THAT(ids(vaults->synced_profiles()[0].saved_connections), ElementsAre("c1"));
  const auto events = capture.events("zevrindb_sdk");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].message, "vault_storage auto-sync after save failed; local save succeeded");
  EXPECT_EQ(events[0].field("conn_id"), "c1");
  // The log shows the general error text, and the detail about the timeout stays out of it.
  EXPECT_EQ(events[0].field("error"), "Internal error");
}

TEST_F(EngineTest, DeletingRemovesThePasswordTheRecordAndItsVaultMirror) {
  auto client = vaults->add("sv");
  core::SavedConnection mirrored = postgres("c1");
  mirrored.zsm_record_uid = "r1";
  ASSERT_TRUE(run_sync(engine->saved_connections().save_connection("shared", mirrored, secret("pw-Secret-1"))));
  // The vault is set after the save, so that save has no storage vault to push to. The uid is
  // written again on the stored record, which ties it to "r1" whatever the save kept.
  edit_profile("shared", [&](core::Profile& p) {
    p.storage_vault_id = "sv";
    p.saved_connections.push_back(postgres("c2"));
    p.saved_connections[0].zsm_record_uid = "r1";
  });

  // A failing password deletion ends the operation first.
  store->fail("delete", "conn:c1:");
  EXPECT_FALSE(run_sync(engine->saved_connections().delete_saved_connection("shared", "c1")));
  EXPECT_THAT(ids(profile().saved_connections), ElementsAre("c1", "c2"));

  // This engine uses the secrets file directly and so avoids the fault planted on "store", while
  // it works on the same profiles.
  auto clean = make_engine(secrets.shared());
  const auto deleted = run_sync(clean->saved_connections().delete_saved_connection("shared", "c1"));
  ASSERT_TRUE(deleted);
  // The value tells whether a mirror record is still waiting to be removed. It is false here
  // because "r1" was deleted from the vault at once.
  EXPECT_FALSE(*deleted);
  EXPECT_THAT(ids(profile().saved_connections), ElementsAre("c2"));
  EXPECT_EQ(secrets.stored(saved_connection_secret_key("shared", "c1")), std::nullopt);
  EXPECT_THAT(client->deleted(), ElementsAre("r1"));

  // Deleting an id that is not there succeeds and leaves the list alone, so repeating a delete
  // does no harm.
  EXPECT_TRUE(run_sync(clean->saved_connections().delete_saved_connection("shared", "unknown")));
  EXPECT_THAT(ids(profile().saved_connections), ElementsAre("c2"));

  // A vault that cannot be opened leaves the record for the next push.
  edit_profile("shared", [&](core::Profile& p) {
    p.storage_vault_id = "gone";
    p.saved_connections[0].zsm_record_uid = "r2";
  });
  core::logging::LogCapture capture;
  const auto pending = run_sync(clean->saved_connections().delete_saved_connection("shared", "c2"));
  ASSERT_TRUE(pending);
  // The delete counts as done even though the vault could not be reached, and true tells the
  // caller that the mirror is still there.
  EXPECT_TRUE(*pending);
  EXPECT_TRUE(
      logged(capture, "zevrindb_sdk", "vault_storage delete: mirror record not removed; kept for the next push"));
  EXPECT_THAT(client->deleted(), ElementsAre("r1"));
  EXPECT_THAT(profile().saved_connections, IsEmpty());
  // The local entry is gone by now, so this list is what still remembers that "r2" has to be
  // removed.
  EXPECT_THAT(profile().storage_pending_record_deletes, ElementsAre("r2"));
}

// The record carries a uid, but the profile names no storage vault, and without one the uid alone
// must not lead to a vault call.
TEST_F(EngineTest, DeletingWithoutAStorageVaultMakesNoVaultCall) {
  core::SavedConnection c = postgres("c1");
  c.zsm_record_uid = "r1";
  edit_profile("shared", [&](core::Profile& p) { p.saved_connections = {c}; });
  ASSERT_TRUE(run_sync(engine->saved_connections().delete_saved_connection("shared", "c1")));
  EXPECT_THAT(vaults->calls(), IsEmpty());
  EXPECT_THAT(profile().saved_connections, IsEmpty());
}

TEST_F(EngineTest, WithoutARepositoryNothingHappens) {
  ZevrinDb bare(ZevrinDb::Parts{nullptr, store, vaults, nullptr});
  // Generic, because the calls below return results with different value types and share only
  // their error.
  const auto refused = [](const auto& result) {
    return !result && message_of(result.error()) == "Storage not configured";
  };
  EXPECT_TRUE(
      refused(run_sync(bare.saved_connections().save_connection("shared", postgres("c1"), secret("pw-Secret-1")))));
  EXPECT_TRUE(refused(run_sync(bare.saved_connections().delete_saved_connection("shared", "c1"))));
  EXPECT_TRUE(refused(run_sync(bare.saved_connections().get_saved_connections_unified("shared"))));
  AISettingsUpdate update;
  update.provider = "openai";
  update.api_key = core::SecretString("sk-Secret-9");
  EXPECT_TRUE(refused(run_sync(bare.ai().update_ai_settings("shared", std::move(update)))));
  EXPECT_TRUE(refused(run_sync(bare.ai().get_ai_settings("shared"))));
  EXPECT_TRUE(refused(run_sync(bare.ai().saved_key_for_endpoint("shared", "openai", std::nullopt, std::nullopt))));
  EXPECT_TRUE(refused(run_sync(bare.ai().clear_ai_provider_settings("shared", "openai"))));
  EXPECT_TRUE(refused(run_sync(bare.ai().clear_all_ai_settings("shared"))));
  EXPECT_TRUE(refused(run_sync(bare.ai().set_ai_secret_flags("shared", "openai", {}))));
  // The missing repository has to be noticed before any secret is touched. Otherwise a refused
  // save could leave behind a password that no profile entry refers to.
  EXPECT_THAT(store->calls(), IsEmpty());
}

}  // namespace
}  // namespace zevrindb::sdk
