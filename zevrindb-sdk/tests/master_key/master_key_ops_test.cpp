// The master-key operations of an engine that lacks part of what they need:
// they succeed without touching anything. The operations over a real
// master-key store are exercised by the desktop's start-up tests.

#include <gtest/gtest.h>

#include "support/run_sync.hpp"
#include "zevrindb/core/secrets_vault/lockable_vault.hpp"
#include "zevrindb/sdk/engine_builder.hpp"
#include "zevrindb/sdk/master_key.hpp"
#include "zevrindb/sdk/zevrindb.hpp"
#include "zevrindb/testing/test_env.hpp"

namespace zevrindb::sdk::testing {
namespace {

// Fails the test on any use.
class UntouchableMasterKeyStore final : public core::MasterKeyStore {
 public:
  Result<core::MasterKey> unlock(std::string) override { co_return std::unexpected(touched()); }
  Result<core::MasterKey> initialize() override { co_return std::unexpected(touched()); }
  Result<bool> exists() override { co_return std::unexpected(touched()); }
  Result<void> delete_() override { co_return std::unexpected(touched()); }
  // The exception to the rule above: this answers without failing the test.
  bool has_biometric() const override { return false; }

 private:
  // Marks the test as failed and hands back an error, so that each operation still has a result of
  // its own type to return.
  static core::MasterKeyError touched() {
    ADD_FAILURE() << "the master-key store was used";
    return core::MasterKeyError::keychain("touched");
  }
};

// Each row leaves out at least one of store, vault and path, and the last two rows do include a
// store. Succeeding there without a recorded failure shows that the other missing part was noticed
// before the store was used.
TEST(MasterKeyOpsTest, EnginesWithoutStoreVaultOrPathDoNothing) {
  zevrindb::testing::TempDir dir;
  const auto store = std::make_shared<UntouchableMasterKeyStore>();
  // New and therefore locked. The rows share it, so the check after the loop speaks for all of
  // them.
  const core::LockableVault vault;
  const auto path = dir.path() / "secrets.enc";
  struct Row {
    std::string name;
    std::shared_ptr<core::MasterKeyStore> store;
    std::optional<core::LockableVault> vault;
    std::optional<std::filesystem::path> path;
  };
  const std::vector<Row> rows = {
      {"nothing", nullptr, std::nullopt, std::nullopt},
      {"no store", nullptr, vault, path},
      {"no vault", store, std::nullopt, path},
      {"no path", store, vault, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ZevrinDb engine(ZevrinDb::Parts{.storage_repo = nullptr,
                                    .secret_store = nullptr,
                                    .vaults = nullptr,
                                    .ai_registry = nullptr,
                                    .lockable_vault = row.vault,
                                    .master_key_store = row.store,
                                    .secrets_vault_path = row.path});
    // Asked only of the rows without a store. With one, the question could reach exists(), which
    // fails the test.
    if (!row.store) {
      EXPECT_EQ(run_sync(engine.master_key().master_key_exists()), false);
    }
    EXPECT_TRUE(run_sync(engine.master_key().initialize_master_key()).has_value());
    EXPECT_TRUE(run_sync(engine.master_key().unlock("Unlock ZevrinDB")).has_value());
  }
  // Success alone could hide a real unlock, so the vault must still be locked and no secrets file
  // may have appeared at the path.
  EXPECT_TRUE(vault.is_locked());
  EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
}  // namespace zevrindb::sdk::testing
