// The orphan sweep of two programs sharing one vault folder as their storage
// back end, against the secrets-manager stand-in.

#include <memory>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "teardown/storage_cases.hpp"
#include "zevrin_secrets_manager_core/dto/dtos.hpp"
#include "zevrin_secrets_manager_core/testing/standin.hpp"
#include "zevrindb/storage/storage_config.hpp"
#include "zevrindb/testing/scoped_env.hpp"

namespace zevrindb::sdk::teardown_tests {
namespace {

using zevrindb::testing::ScopedEnv;

// A fresh application of the stand-in with a "Settings" folder, and the vault
// back end start-up builds for it.
struct VaultFolder {
  const zsm_test::StandIn& stand_in = zsm_test::StandIn::shared();
  zsm_test::StandInScope scope{stand_in};
  std::string app = stand_in.create_app();
  std::string folder_uid =
      stand_in.control("POST", "/apps/" + app + "/folders", nlohmann::json{{"name", "Settings"}})["folder_uid"];

  std::shared_ptr<core::StorageBackend> backend() const {
    auto client = zsm_test::bound_client(stand_in, app);
    if (!client.get_secrets({})) throw std::runtime_error("stand-in: first fetch failed");
    ScopedEnv kind("ZEVRINDB_STORAGE", "zsm");
    ScopedEnv folder("ZEVRINDB_ZSM_FOLDER", "Settings");
    ScopedEnv config("ZEVRINDB_ZSM_CONFIG", zsm_test::exported_config(client));
    auto built = storage::StorageConfig::from_env().build();
    if (!built) throw std::runtime_error("zsm storage: " + built.error().debug());
    return *built;
  }
};

class ZsmSweep : public ::testing::Test, protected VaultFolder, public StorageCases {
 public:
  ZsmSweep() : StorageCases(backend()) {}
};

TEST_F(ZsmSweep, SweepSparesWhatAnotherProgramVouchesFor) { sweep_spares_what_another_program_vouches_for(); }

}  // namespace
}  // namespace zevrindb::sdk::teardown_tests
