// The settings repository on the vault storage back end, against the local
// secrets-manager stand-in: what the engine flushes, a rebuilt engine reads.

#include <chrono>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "engine/support/engine_harness.hpp"
#include "zevrin_secrets_manager_core/dto/dtos.hpp"
#include "zevrin_secrets_manager_core/testing/standin.hpp"
#include "zevrindb/sdk/engine_builder.hpp"
#include "zevrindb/storage/storage_config.hpp"
#include "zevrindb/testing/scoped_env.hpp"

namespace zevrindb::sdk::testing {
namespace {

using nlohmann::json;
using zevrindb::testing::ScopedEnv;

class ZsmSettingsTest : public EngineHarness {
 protected:
  const zsm_test::StandIn& stand_in = zsm_test::StandIn::shared();
  zsm_test::StandInScope scope{stand_in};
  std::string app = stand_in.create_app();
  std::string folder = stand_in.control("POST", "/apps/" + app + "/folders", {{"name", "Settings"}})["folder_uid"];

  std::string config() const {
    auto client = zsm_test::bound_client(stand_in, app);
    EXPECT_TRUE(client.get_secrets({}));
    return zsm_test::exported_config(client);
  }
  // Title -> attachment names of every stored record, one entry per record.
  std::multimap<std::string, std::multiset<std::string>> vault() const {
    std::multimap<std::string, std::multiset<std::string>> records;
    const json dump = stand_in.control("GET", "/apps/" + app + "/dump");
    for (const auto& r : dump["records"]) {
      // A multiset keeps duplicates: a second "profile.json" added beside the first would break
      // the comparison with the expected content.
      std::multiset<std::string> names;
      for (const auto& f : r["files"]) names.insert(f["metadata"].value("name", ""));
      records.emplace(r["data"].value("title", ""), std::move(names));
    }
    return records;
  }
  void build_on_vault() {
    auto backend = storage::StorageConfig::from_env().build();
    ASSERT_TRUE(backend) << backend.error().debug();
    ASSERT_EQ((*backend)->backend_name(), "zsm");
    // Flushing every second lets the test wait for the periodic task instead of calling
    // flush_now().
    build(ZevrinDb::builder().storage(*backend).flush_interval_secs(1));
  }
};

TEST_F(ZsmSettingsTest, FlushedSettingsAndWorkspacesReloadInARebuiltEngine) {
  ScopedEnv kind("ZEVRINDB_STORAGE", "zsm");
  ScopedEnv folder_env("ZEVRINDB_ZSM_FOLDER", "Settings");
  ScopedEnv config_env("ZEVRINDB_ZSM_CONFIG", config());
  build_on_vault();
  auto repo = engine->storage_repo();
  ASSERT_NE(repo, nullptr);

  core::Profile profile;
  profile.settings.theme = "dark";
  profile.settings.page_size = 77;
  repo->save_profile_cached("shared", profile);
  core::Workspace workspace;
  workspace.query_editor = "select 1";
  ASSERT_TRUE(repo->save_workspace_cached("shared", "w1", workspace));

  using Vault = std::multimap<std::string, std::multiset<std::string>>;
  const Vault expected = {{"zevrindb:shared", {"profile.json", "workspace-w1.json"}}};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // The flush task runs on io, so this loop has to drive it. It ends as soon as the dump matches,
  // and after 60 seconds at the latest.
  while (vault() != expected && std::chrono::steady_clock::now() < deadline) {
    io.run_one_for(std::chrono::milliseconds(200));
  }
  ASSERT_EQ(vault(), expected) << "the flush task wrote both documents into one record";

  // A second change of the profile replaces its attachment.
  profile.settings.theme = "light";
  repo->save_profile_cached("shared", profile);
  ASSERT_TRUE(run(repo->flush_now()));
  EXPECT_EQ(vault(), expected);

  engine.reset();
  // The environment set at the top is still in force, so the second engine opens the same folder
  // with the same configuration.
  build_on_vault();
  auto reloaded = run(engine->storage_repo()->load_profile("shared"));
  ASSERT_TRUE(reloaded) << reloaded.error().debug();
  EXPECT_EQ(reloaded->settings.theme, "light");
  EXPECT_EQ(reloaded->settings.page_size, 77u);
  auto reloaded_workspace = run(engine->storage_repo()->load_workspace("shared", "w1"));
  ASSERT_TRUE(reloaded_workspace) << reloaded_workspace.error().debug();
  EXPECT_EQ(reloaded_workspace->query_editor, "select 1");
}

}  // namespace
}  // namespace zevrindb::sdk::testing
