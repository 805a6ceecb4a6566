/*
 * Runs a factory reset on a real directory tree and compares the returned report with what is left
 * on disk. The fixture puts the settings storage and the secrets file in one data folder, next to
 * a legacy secret store that records its calls and a master key store that counts deletes. Most of
 * its tests go the same way: populate() writes program data and user files and flushes them,
 * scope() names the entries to remove, and factory_reset() does the work. The directory wipe, the
 * report's JSON and the list of provider ids are checked without the fixture.
 */
#include <algorithm>
#include <filesystem>
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/run_sync.hpp"
#include "support/secret_stores.hpp"
#include "zevrindb/ai/factory.hpp"
#include "zevrindb/core/json/writer.hpp"
#include "zevrindb/core/secrets_vault/lockable_vault.hpp"
#include "zevrindb/sdk/app_reset.hpp"
#include "zevrindb/sdk/engine_builder.hpp"
#include "zevrindb/sdk/factory_reset.hpp"
#include "zevrindb/sdk/master_key.hpp"
#include "zevrindb/sdk/saved_connections.hpp"
#include "zevrindb/sdk/secret_keys.hpp"
#include "zevrindb/sdk/zevrindb.hpp"
#include "zevrindb/storage/filesystem_storage.hpp"
#include "zevrindb/testing/test_env.hpp"

namespace zevrindb::sdk {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using namespace testing;

void write_file(const fs::path& path, std::string_view text = "x") {
  fs::create_directories(path.parent_path());
  // The stream is a temporary, so the file is flushed and closed at the end of this statement and
  // can be checked or removed right after.
  std::ofstream(path) << text;
}

TEST(WipeDirectoryContents, RemovesEveryEntryAndKeepsTheFolder) {
  zevrindb::testing::TempDir dir;
  // A folder that does not exist counts as already empty: zero entries, no error.
  EXPECT_EQ(wipe_directory_contents(dir.path() / "missing").value(), 0u);

  const fs::path wiped = dir.path() / "wiped";
  const fs::path outside = dir.path() / "outside";
  write_file(wiped / "a");
  write_file(wiped / "b");
  write_file(wiped / "sub" / "c");
  write_file(outside / "kept");
  // Following this link would delete the file in `outside`; the wipe must remove the link itself.
  fs::create_directory_symlink(outside, wiped / "link");
  // Counts the direct entries, not the files beneath them: a, b, sub and link make 4, and sub/c
  // adds nothing.
  EXPECT_EQ(wipe_directory_contents(wiped).value(), 4u);
  EXPECT_TRUE(fs::is_empty(wiped));
  EXPECT_TRUE(fs::exists(outside / "kept"));
}

// Comparing the text fixes the spelling and order of the members, and shows that false, zero and
// empty values are written out, not dropped.
TEST(FactoryResetReport, AnUntouchedReportListsEveryMemberInOrder) {
  EXPECT_EQ(core::json::to_compact(FactoryResetReport{}),
            R"({"master_key_deleted":false,"secrets_file_deleted":false,"files_removed":0,)"
            R"("legacy_keychain_entries_deleted":0,"extra_paths_wiped":0,"errors":[]})");
}

class MasterKeys final : public core::MasterKeyStore {
 public:
  bool fail_delete = false;
  int deletes = 0;
  // This store hands out no key, neither here nor from initialize(); the vault gets its key
  // straight from make_engine().
  Result<core::MasterKey> unlock(std::string) override { co_return std::unexpected(core::MasterKeyError::cancelled()); }
  Result<core::MasterKey> initialize() override { co_return std::unexpected(core::MasterKeyError::not_initialised()); }
  // Derived from the counter, so the key is reported as gone after the first delete attempt,
  // including one that failed.
  Result<bool> exists() override { co_return deletes == 0; }
  Result<void> delete_() override {
    ++deletes;
    if (fail_delete) co_return std::unexpected(core::MasterKeyError::keychain("item is busy"));
    co_return std::expected<void, core::MasterKeyError>{};
  }
  bool has_biometric() const override { return false; }
};

// A data directory holding everything the program writes there, next to a
// user's own files, as the settings storage and the secrets file share it.
class FactoryResetTest : public ::testing::Test {
 protected:
  // The order of these members matters. They are initialised from top to bottom, and the last one
  // calls make_engine(), which reads the storage, vault, stores and paths above it. Destruction
  // runs the other way, so the engine goes first and the temporary folder last.
  zevrindb::testing::TempDir root;
  fs::path data = root.path() / "data";
  fs::path outside = root.path() / "elsewhere";
  std::shared_ptr<storage::FilesystemStorage> storage = storage::FilesystemStorage::create(data.string()).value();
  core::LockableVault vault;
  SecretsFile legacy_file;
  std::shared_ptr<FaultySecretStore> legacy = std::make_shared<FaultySecretStore>(legacy_file.shared());
  std::shared_ptr<MasterKeys> master_keys = std::make_shared<MasterKeys>();
  // The third path is never created, yet it counts as wiped: the reports below expect 3, not 2.
  std::vector<fs::path> extra = {root.path() / "cache", root.path() / "webkit", root.path() / "never-made"};
  std::unique_ptr<ZevrinDb> engine = make_engine();

  std::unique_ptr<ZevrinDb> make_engine() {
    const std::array<std::uint8_t, 32> key{1, 2, 3};
    // True on the first call and again after a reset, which locks the vault. EXPECT is used
    // because ASSERT needs a function returning void.
    if (vault.is_locked()) {
      EXPECT_TRUE(vault.unlock(data / "secrets.enc", core::MasterKeyBytes(key)));
    }
    ZevrinDb::Parts parts{std::make_shared<StorageRepository>(storage), vault.adapter(), nullptr, nullptr};
    // The engine's copy and the fixture's own vault share one state, which is how a test can see
    // through `vault` that the reset has locked it.
    parts.lockable_vault = vault;
    parts.master_key_store = master_keys;
    parts.secrets_vault_path = data / "secrets.enc";
    parts.legacy_secret_store = legacy;
    parts.factory_reset_extra_paths = extra;
    return std::make_unique<ZevrinDb>(std::move(parts));
  }

  core::SavedConnection connection(std::string id) {
    core::SavedConnection c;
    c.id = std::move(id);
    c.name = "n";
    c.database_type = "postgres";
    c.host = "db";
    c.database = "d";
    c.created_at = c.updated_at = "2025-01-02T03:04:05+00:00";
    return c;
  }

  // An ASSERT that fails in here ends populate() but not the test that called it.
  void populate() {
    ASSERT_TRUE(
        run_sync(engine->saved_connections().save_connection("shared", connection("c2"), core::SecretString("pw-2"))));
    ASSERT_TRUE(
        run_sync(engine->saved_connections().save_connection("u1", connection("c7"), core::SecretString("pw-7"))));
    // The connection c1 is added twice so that a key list without duplicate removal would show.
    // For my-llm the flags name credentials and headers but no API key, and the deletes expected
    // later follow those flags.
    auto extras = [&](core::Profile& p) -> std::expected<void, core::ZevrinDbError> {
      p.saved_connections.push_back(connection("c1"));
      p.saved_connections.push_back(connection("c1"));
      p.vault_descriptors.push_back({"v1", "Team", std::nullopt, std::nullopt, "2025-01-02T03:04:05+00:00"});
      p.ai.providers["openai"].has_api_key = true;
      p.ai.providers["my-llm"].has_credentials = true;
      p.ai.providers["my-llm"].has_custom_headers = true;
      return {};
    };
    ASSERT_TRUE(run_sync(engine->storage_repo()->update_profile("shared", extras)));
    ASSERT_TRUE(engine->storage_repo()->save_workspace_cached("shared", "ws1", core::Workspace{}));
    // Puts cached documents on disk before files are added by hand. Without it the reset might
    // find fewer files than the counts in the tests assume.
    ASSERT_TRUE(run_sync(engine->storage_repo()->flush_now()));

    write_file(data / "shared" / "profile.json.unreadable-20250102T030405.678Z");
    write_file(data / "config" / "settings.json");
    write_file(data / ".migration-complete-v2", "v2\n");
    write_file(data / "mcp-activity.jsonl");
    write_file(outside / "keychain.json");
    // A listed entry that is itself a link: the reset has to take away the link and leave
    // keychain.json behind it alone.
    fs::create_directory_symlink(outside, data / "keychain");
    // The user's own files.
    write_file(data / "notes.txt");
    write_file(root.path() / "absolute-entry");
    write_file(data / "shared" / "my-own.txt");
    write_file(data / "photos" / "cat.jpg");
    // Also a link, but not listed in scope(), so it has to stay.
    fs::create_directory_symlink(outside, data / "docs");
    for (const auto& path : {extra[0] / "a", extra[1] / "b" / "c"}) write_file(path);
  }

  FactoryResetScope scope() {
    FactoryResetScope s;
    // Of the four plain names, oracle-proxy-tls does not exist, so three entries are removed. The
    // last two point outside the data directory; they are passed over without an error and their
    // targets stay.
    s.data_dir_entries = {".migration-complete-v2", "keychain",     "mcp-activity.jsonl",
                          "oracle-proxy-tls",       "../elsewhere", root.path() / "absolute-entry"};
    return s;
  }

  std::vector<std::string> legacy_deletes() const {
    std::vector<std::string> keys;
    for (const std::string& call : legacy->calls()) {
      // The store logs a call as the operation, a space and the key, so dropping the 7 characters
      // of "delete " leaves the key.
      if (call.starts_with("delete ")) keys.push_back(call.substr(7));
    }
    return keys;
  }
};

TEST_F(FactoryResetTest, RemovesOnlyWhatTheProgramWroteAndReportsIt) {
  populate();
  // The comparison below takes the legacy count from the report itself, so it says nothing about
  // that number; the next test checks it.
  const FactoryResetReport report = run_sync(engine->app_reset().factory_reset(scope()));

  // Three listed entries and five settings documents.
  EXPECT_EQ(report, (FactoryResetReport{true, true, 8, report.legacy_keychain_entries_deleted, 3, {}}));
  EXPECT_TRUE(vault.is_locked());
  EXPECT_EQ(master_keys->deletes, 1);
  EXPECT_FALSE(fs::exists(data / "secrets.enc"));
  // The folders config and u1 go as well, while shared stays because it still holds the user's
  // my-own.txt.
  for (const char* gone : {".migration-complete-v2", "keychain", "mcp-activity.jsonl", "config", "u1",
                           "shared/profile.json", "shared/ws1"}) {
    // symlink_status looks at the link and not at its target, so a link left behind is noticed
    // even when it points nowhere.
    EXPECT_FALSE(fs::exists(fs::symlink_status(data / gone))) << gone;
  }
  for (const char* kept : {"notes.txt", "shared/my-own.txt", "photos/cat.jpg", "docs"}) {
    EXPECT_TRUE(fs::exists(fs::symlink_status(data / kept))) << kept;
  }
  EXPECT_TRUE(fs::exists(outside / "keychain.json"));
  EXPECT_TRUE(fs::exists(root.path() / "absolute-entry"));
  EXPECT_FALSE(fs::exists(extra[0]));
  EXPECT_FALSE(fs::exists(extra[1]));
}

TEST_F(FactoryResetTest, LegacyKeysAreDeletedOnceEachInByteOrder) {
  populate();
  const FactoryResetReport report = run_sync(engine->app_reset().factory_reset(scope()));

  // A saved connection has two keys, one with its namespace and an older one without. The provider
  // loop then adds four for each known provider, whether or not the profile mentions it.
  std::vector<std::string> expected = {
      saved_connection_secret_key("shared", "c1"),  legacy_saved_connection_secret_key("c1"),
      saved_connection_secret_key("shared", "c2"),  legacy_saved_connection_secret_key("c2"),
      "user:shared:zevrin-vault:v1:config",         ai_secret_key("shared", "my-llm", "credentials"),
      ai_secret_key("shared", "my-llm", "headers"), "ai:custom:headers"};
  for (const std::string& provider : factory_reset_provider_ids()) {
    expected.push_back(legacy_ai_api_key_secret_key(provider));
    for (const char* kind : {"api-key", "credentials", "headers"})
      expected.push_back(ai_secret_key("shared", provider, kind));
  }
  // std::string compares characters as unsigned bytes, so this sort gives byte order. Since the
  // recorded calls are compared as a whole list, a repeated, missing or misplaced delete fails the
  // test.
  std::ranges::sort(expected);
  expected.erase(std::ranges::unique(expected).begin(), expected.end());
  EXPECT_EQ(legacy_deletes(), expected);
  EXPECT_EQ(report.legacy_keychain_entries_deleted, expected.size());
  // The namespace u1 is not the reset's to read.
  EXPECT_EQ(std::ranges::count(legacy_deletes(), saved_connection_secret_key("u1", "c7")), 0);
}

TEST_F(FactoryResetTest, NoSavedConnectionComesBackAfterAFlushOrARestart) {
  populate();
  (void)run_sync(engine->app_reset().factory_reset(scope()));

  // A save that lands after the reset stays in memory.
  ASSERT_TRUE(run_sync(engine->saved_connections().save_connection("shared", connection("late"), std::nullopt)));
  // The flush succeeds but must not write the profile back, or the connection data would return to
  // the disk the reset has just cleared.
  ASSERT_TRUE(run_sync(engine->storage_repo()->flush_now()));
  EXPECT_FALSE(fs::exists(data / "shared" / "profile.json"));

  // The old engine is destroyed first, so that two engines never share the storage and vault.
  // make_engine() then unlocks the vault again, and the empty lists below show that "late" was not
  // kept either.
  engine.reset();
  engine = make_engine();
  EXPECT_THAT(run_sync(engine->saved_connections().get_saved_connections_unified("shared")).value(), IsEmpty());
  EXPECT_THAT(run_sync(engine->saved_connections().get_saved_connections_unified("u1")).value(), IsEmpty());
}

TEST_F(FactoryResetTest, FailedStepsAreListedAndTheResetGoesOn) {
  populate();
  master_keys->fail_delete = true;
  // Makes the deletes of the AI provider keys fail. What remains is two keys each for c1 and c2
  // and one for the vault configuration, which gives the 5 expected below.
  legacy->fail("delete", "ai:");
  FactoryResetScope failing = scope();
  failing.delete_keychain_items = [] {
    return std::expected<std::uint64_t, core::ZevrinDbError>(
        std::unexpected(core::ZevrinDbError::internal("Keychain error: no service")));
  };
  const FactoryResetReport report = run_sync(engine->app_reset().factory_reset(std::move(failing)));
  EXPECT_FALSE(report.master_key_deleted);
  // Each message carries the name of its step in front of the error's own text. The failed legacy
  // deletes add no message; they show just as a lower count.
  EXPECT_THAT(report.errors, ElementsAre("master key delete: Keychain error: item is busy",
                                         "keychain items delete: Keychain error: no service"));
  // The keys outside the failing rule still went, and counted.
  EXPECT_EQ(report.legacy_keychain_entries_deleted, 5u);
  EXPECT_TRUE(report.secrets_file_deleted);
  EXPECT_EQ(report.files_removed, 8u);
}

TEST_F(FactoryResetTest, ASecondResetFindsNothingLeftButCountsTheAbsentPaths) {
  populate();
  FactoryResetScope with_purge = scope();
  int purges = 0;
  // Captures the counter by reference, so copies of the scope made for the two resets add to the
  // same number.
  with_purge.delete_keychain_items = [&purges] {
    ++purges;
    return std::expected<std::uint64_t, core::ZevrinDbError>(3);
  };
  const FactoryResetReport first = run_sync(engine->app_reset().factory_reset(with_purge));
  EXPECT_EQ(purges, 1);
  const FactoryResetReport second = run_sync(engine->app_reset().factory_reset(with_purge));
  // The flag means that no secrets file is left, not that this run removed one: the first reset
  // had already deleted it. files_removed does count real removals and drops to 0.
  EXPECT_TRUE(second.secrets_file_deleted);
  EXPECT_EQ(second.files_removed, 0u);
  EXPECT_EQ(second.extra_paths_wiped, extra.size());
  EXPECT_EQ(first.extra_paths_wiped, extra.size());
  EXPECT_THAT(second.errors, IsEmpty());
}

// Ties the two lists together: a provider added to the factories but not to the reset would leave
// its legacy keys behind. Both are sorted first because their order does not matter.
TEST(FactoryResetProviderIdsTest, AreTheIdsOfTheProviderFactories) {
  std::vector<std::string> factory_ids;
  for (const auto& [id, name] : ai::default_factory().supported_providers()) factory_ids.push_back(id);
  std::vector<std::string> reset_ids = factory_reset_provider_ids();
  std::ranges::sort(factory_ids);
  std::ranges::sort(reset_ids);
  EXPECT_EQ(reset_ids, factory_ids);
}

}  // namespace
}  // namespace zevrindb::sdk
