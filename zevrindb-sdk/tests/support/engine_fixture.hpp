/*
 * Provides sample connection records and a fixture whose engine is ready before the test body
 * runs. The engine works on the same repository, secret store and vaults that the fixture keeps as
 * members, so a test can arrange state or failures there and observe the effect through the
 * engine. Profile edits go through the repository, while profile_file flushes it and reads the
 * storage underneath.
 */
#pragma once

// An engine over a repository in a temporary folder, the real secrets file
// behind a failure-injecting wrapper, and a fake vault seam.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/fake_vaults.hpp"
#include "support/run_sync.hpp"
#include "support/secret_stores.hpp"
#include "zevrindb/sdk/engine_builder.hpp"
#include "zevrindb/sdk/secret_keys.hpp"
#include "zevrindb/sdk/zevrindb.hpp"
#include "zevrindb/storage/filesystem_storage.hpp"
#include "zevrindb/testing/test_env.hpp"

namespace zevrindb::sdk::testing {

inline core::SavedConnection postgres(std::string id, std::string host = "db.example.com") {
  core::SavedConnection c;
  c.id = std::move(id);
  // Reads c.id because the parameter has been moved from; id "a" gives "conn a".
  c.name = "conn " + c.id;
  c.database_type = "postgres";
  c.host = std::move(host);
  c.port = 5432;
  c.database = "app";
  c.username = "alice";
  c.created_at = "2025-01-02T03:04:05+00:00";
  c.updated_at = c.created_at;
  return c;
}

inline core::SavedConnection token_only_mssql(std::string id) {
  // The name, database, username and timestamps stay those of the postgres record.
  core::SavedConnection c = postgres(std::move(id), "sql.example.com");
  c.database_type = "mssql";
  c.port = 1433;
  core::MssqlAdvancedOptions options;
  options.auth_mode = core::MssqlAuthMode::aad_token;
  c.advanced_options = core::AdvancedOptions(options);
  return c;
}

// No text stays none, while an empty text becomes a present but empty secret.
inline std::optional<core::SecretString> secret(std::optional<std::string> text) {
  if (!text) return std::nullopt;
  return core::SecretString(*text);
}

inline std::string message_of(const core::ZevrinDbError& error) {
  if (const auto* internal = error.get_if<core::errors::Internal>()) return internal->message;
  return error.message();
}

class EngineTest : public ::testing::Test {
 protected:
  // Declaration order matters: each member is built from earlier ones, and the engine, declared
  // last, is destroyed before the folders and stores it uses.
  SecretsFile secrets;
  std::shared_ptr<FaultySecretStore> store = std::make_shared<FaultySecretStore>(secrets.shared());
  zevrindb::testing::TempDir dir;
  std::shared_ptr<storage::FilesystemStorage> storage =
      storage::FilesystemStorage::create((dir.path() / "data").string()).value();
  std::shared_ptr<StorageRepository> repo = std::make_shared<StorageRepository>(storage);
  std::shared_ptr<FakeVaults> vaults = std::make_shared<FakeVaults>();
  std::unique_ptr<ZevrinDb> engine = make_engine(store);

  // A further engine made here shares repo and vaults with the first, differing only in its secret
  // store.
  std::unique_ptr<ZevrinDb> make_engine(std::shared_ptr<core::SecretStore> secret_store) {
    return std::make_unique<ZevrinDb>(ZevrinDb::Parts{repo, std::move(secret_store), vaults, nullptr});
  }

  core::Profile profile(std::string ns = "shared") { return run_sync(repo->load_profile(std::move(ns))).value(); }
  void edit_profile(const std::string& ns, std::function<void(core::Profile&)> edit) {
    auto change = [&](core::Profile& p) -> std::expected<void, core::ZevrinDbError> {
      edit(p);
      return {};
    };
    // A failed assertion leaves only this helper, so the calling test goes on.
    ASSERT_TRUE(run_sync(repo->update_profile(ns, change)));
  }
  // The namespace's profile document as written by a flush.
  std::string profile_file(const std::string& ns = "shared") {
    EXPECT_TRUE(run_sync(repo->flush_now()));
    // A document that does not exist comes back as an empty string.
    auto stored = run_sync(storage->read(profile_key(ns))).value();
    // GCC 12 at -O2 takes a disengaged optional's value for one that is read (a false positive).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
    return stored ? text(*stored) : std::string();
#pragma GCC diagnostic pop
  }
};

}  // namespace zevrindb::sdk::testing
