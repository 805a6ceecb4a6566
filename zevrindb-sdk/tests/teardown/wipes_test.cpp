// Wiping incognito namespaces and instance workspaces: through disconnect and
// the sweep on the in-memory and filesystem back ends, refused names, and a
// back end that fails to delete.

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/scripted_backend.hpp"
#include "teardown/common.hpp"
#include "teardown/storage_cases.hpp"
#include "zevrindb/core/logging.hpp"
#include "zevrindb/sdk/teardown.hpp"
#include "zevrindb/storage/filesystem_storage.hpp"
#include "zevrindb/storage/memory_storage.hpp"
#include "zevrindb/testing/test_env.hpp"

namespace zevrindb::sdk::teardown_tests {
namespace {

using sdk::testing::ScriptedBackend;
namespace logging = core::logging;

enum class Backend { Memory, Filesystem };

// A base class and not a set of members, because `StorageCases` needs its backend while the bases
// are being constructed. Listed before `StorageCases`, it has `dir_` ready when `make` runs, and
// the directory outlives the storage cases on destruction.
class BackendHolder {
 protected:
  zevrindb::testing::TempDir dir_;
  std::shared_ptr<core::StorageBackend> make(Backend kind) {
    if (kind == Backend::Memory) return std::make_shared<storage::InMemoryStorage>();
    // `value()` throws if the storage cannot be created, so a broken setup fails the test instead
    // of running it without a backend.
    return storage::FilesystemStorage::create((dir_.path() / "data").string()).value();
  }
};

class WipeOnBackend : public ::testing::TestWithParam<Backend>, protected BackendHolder, public StorageCases {
 public:
  // `GetParam` can be used this early because googletest sets the parameter before it constructs
  // the fixture.
  WipeOnBackend() : StorageCases(make(GetParam())) {}
};

// The test bodies live in `StorageCases`; each line here runs one of them once per back end, so
// both have to give the same result.
TEST_P(WipeOnBackend, IncognitoSessionTakesItsNamespace) { incognito_session_takes_its_namespace(); }
TEST_P(WipeOnBackend, InstanceConnectionTakesItsWorkspaceOnly) { instance_connection_takes_its_workspace_only(); }
TEST_P(WipeOnBackend, SweepWipesOrphansOnly) { sweep_wipes_orphans_only(); }
TEST_P(WipeOnBackend, SweepSparesWhatAnotherProgramVouchesFor) { sweep_spares_what_another_program_vouches_for(); }

INSTANTIATE_TEST_SUITE_P(Backends, WipeOnBackend, ::testing::Values(Backend::Memory, Backend::Filesystem),
                         [](const auto& info) { return info.param == Backend::Memory ? "Memory" : "Filesystem"; });

// Comes ahead of `StorageCases` in the base list for the same reason as `BackendHolder`: the
// scripted backend must exist before it is passed on. It wraps real in-memory storage, so
// operations work until a test scripts a failure.
struct ScriptedHolder {
  std::shared_ptr<ScriptedBackend> scripted =
      std::make_shared<ScriptedBackend>(std::make_shared<storage::InMemoryStorage>());
};

class Wipes : public ::testing::Test, protected ScriptedHolder, public StorageCases {
 public:
  Wipes() : StorageCases(scripted) {}

 protected:
  std::vector<logging::CapturedEvent> warnings(const logging::LogCapture& capture) {
    std::vector<logging::CapturedEvent> out;
    for (auto& event : capture.events()) {
      if (event.level == logging::Level::Warn) out.push_back(event);
    }
    return out;
  }
  // A live session with a session info of the test's making.
  std::string session_with(core::json::JsonObject info) {
    const std::string token = connect();
    // Takes a copy of the connected session, replaces its info whole and stores it under the same
    // token. Members that a test leaves out of `info` are therefore absent, not left over from the
    // connect.
    auto session = *engine().sessions().get(token);
    session.info = std::move(info);
    engine().insert_session_for_testing(token, std::move(session));
    return token;
  }
};

TEST_F(Wipes, WrongNamesAreRefusedAndNothingIsDeleted) {
  // Holds a stored entry for nearly every refused name below, so a check that let one through
  // would delete something and show up in the final comparison.
  const std::vector<std::string> everything = {"shared/profile.json",
                                               "_i/profile.json",
                                               "_I_abc/profile.json",
                                               "3f2a9c1b7d4e/profile.json",
                                               "shared/0123456789ab/workspace.json",
                                               "shared/INST_x/workspace.json",
                                               "shared/inst/workspace.json"};
  seed(everything);
  // The near misses matter most: "_i" lacks the second underscore and "_I_abc" has the wrong case,
  // so the prefix must match exactly.
  for (const std::string ns : {"shared", "_i", "_I_abc", "3f2a9c1b7d4e", ""}) {
    // A new capture for each name, so that the count of one warning belongs to this call alone.
    logging::LogCapture capture;
    rig_->run(engine().teardown().wipe_incognito_namespace(ns));
    const auto warned = warnings(capture);
    ASSERT_EQ(warned.size(), 1u) << ns;
    EXPECT_EQ(warned[0].message, "wipe_incognito_namespace called with non-incognito prefix; refusing");
    EXPECT_EQ(warned[0].target, "zevrindb_sdk");
    EXPECT_EQ(warned[0].field("namespace"), ns);
  }
  // Same idea for workspace keys: "inst" lacks the underscore and "INST_x" differs only in case.
  for (const std::string key : {"0123456789ab", "INST_x", "inst", ""}) {
    logging::LogCapture capture;
    rig_->run(engine().teardown().wipe_inst_workspace("shared", key));
    const auto warned = warnings(capture);
    ASSERT_EQ(warned.size(), 1u) << key;
    EXPECT_EQ(warned[0].message, "wipe_inst_workspace called with non-inst_ key; refusing");
    EXPECT_EQ(warned[0].field("workspace_key"), key);
  }
  EXPECT_EQ(stored(), sorted(everything));
}

TEST_F(Wipes, FailingDeletionIsOneWarningWithTheCacheStillPurged) {
  const std::string ns = "_i_0123456789ab";
  seed({ns + "/profile.json"});
  // Loading the profile and saving a workspace fill both caches. Without this, the checks that
  // they are empty after the wipe would pass even if nothing had been purged.
  ASSERT_TRUE(rig_->run(repo().load_profile(ns)));
  ASSERT_TRUE(repo().save_workspace_cached(ns, "h1", workspace("pad")));
  scripted->fail_deletes(true);

  logging::LogCapture capture;
  rig_->run(engine().teardown().wipe_incognito_namespace(ns));
  const auto warned = warnings(capture);
  ASSERT_EQ(warned.size(), 1u);
  // Only the start is fixed, since the backend's own error text follows it.
  EXPECT_TRUE(warned[0].message.starts_with("incognito namespace wipe failed: ")) << warned[0].message;
  EXPECT_EQ(warned[0].target, "zevrindb_sdk::storage_repo");
  EXPECT_FALSE(repo().cached_profile(ns));
  EXPECT_FALSE(repo().cached_workspace(ns, "h1"));
  // A later save finds the namespace purged and keeps nothing.
  ASSERT_TRUE(repo().save_workspace_cached(ns, "h1", workspace("again")));
  EXPECT_FALSE(repo().cached_workspace(ns, "h1"));
}

TEST_F(Wipes, OnlyBooleanTrueIsIncognitoAndInstUnderscoreAloneIsAnInstance) {
  using core::json::JsonObject;
  // Here `is_incognito` is the text "true", not a boolean, so the session counts as an ordinary
  // one and its namespace must not be wiped.
  const std::string as_text = session_with(
      JsonObject{{"storage_namespace", "_i_aaaaaaaaaaaa"}, {"is_incognito", "true"}, {"workspace_key", "h1"}});
  const std::string bare_inst =
      session_with(JsonObject{{"storage_namespace", "shared"}, {"is_incognito", false}, {"workspace_key", "inst_"}});
  // Incognito, but with no namespace to name what should be wiped; the disconnect has to succeed
  // all the same.
  const std::string no_namespace =
      session_with(JsonObject{{"is_incognito", true}, {"workspace_key", "h2"}, {"conn_hash", "h2"}});
  // The workspace key is null although `conn_hash` is set. The disconnect must not fall back to
  // the hash, which is why "h3" is still cached at the end.
  const std::string null_key =
      session_with(JsonObject{{"storage_namespace", "shared"}, {"workspace_key", nullptr}, {"conn_hash", "h3"}});
  // "inst_x" is the neighbour of "inst_": deleting by the bare prefix "shared/inst_" would take
  // both, so the wipe has to stop at the folder's slash.
  seed({"_i_aaaaaaaaaaaa/profile.json", "_i_aaaaaaaaaaaa/h1/workspace.json", "shared/inst_/workspace.json",
        "shared/inst_x/workspace.json"});
  ASSERT_TRUE(repo().save_workspace_cached("_i_aaaaaaaaaaaa", "h1", workspace("pad")));
  ASSERT_TRUE(repo().save_workspace_cached("shared", "h3", workspace("pad")));
  // Forgets the writes made by the setup, so the recorded keys below come from the disconnects.
  scripted->clear_record();

  for (const std::string& token : {as_text, bare_inst, no_namespace, null_key}) {
    ASSERT_TRUE(rig_->run(engine().teardown().disconnect(token)));
  }
  // Not incognito: its workspace is written back (after its namespace's
  // owner mark) and evicted, its namespace stays.
  EXPECT_FALSE(repo().cached_workspace("_i_aaaaaaaaaaaa", "h1"));
  const std::string mark = teardown::namespace_mark_key("_i_aaaaaaaaaaaa");
  EXPECT_EQ(scripted->written_keys(), (std::vector<std::string>{mark, "_i_aaaaaaaaaaaa/h1/workspace.json"}));
  // Compared with the full listing: `shared/inst_/workspace.json` is the one seeded entry that is
  // gone, and the mark and the written-back workspace are the two that are new.
  EXPECT_EQ(stored(), sorted({"_i_aaaaaaaaaaaa/profile.json", "_i_aaaaaaaaaaaa/h1/workspace.json", mark,
                              "shared/inst_x/workspace.json"}));
  // A non-text workspace key is no key: nothing written for "h3".
  EXPECT_TRUE(repo().cached_workspace("shared", "h3"));
}

}  // namespace
}  // namespace zevrindb::sdk::teardown_tests
