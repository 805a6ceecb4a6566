/*
 * Checks that wiping a workspace or a namespace removes its own keys and cached entries, spares
 * those with similar names, and logs how it went. Each test runs on a file-system store and on an
 * in-memory one, starting from the same five keys. The repository works through a scripted layer
 * over the store, which can be told to fail deletes, while the tests seed and list the store
 * directly. Entries are put in the cache before a wipe, so that there is something to drop from
 * memory too.
 */
#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/run_sync.hpp"
#include "support/scripted_backend.hpp"
#include "zevrindb/core/logging.hpp"
#include "zevrindb/storage/filesystem_storage.hpp"
#include "zevrindb/storage/memory_storage.hpp"
#include "zevrindb/testing/test_env.hpp"

namespace zevrindb::sdk {
namespace {

using ::testing::UnorderedElementsAre;
using namespace testing;

struct BackEnd {
  std::string name;
  // Gets the test's temporary folder; the in-memory maker ignores it.
  std::function<std::shared_ptr<core::StorageBackend>(const std::filesystem::path&)> make;
};

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of `BackEnd`.
void PrintTo(const BackEnd& backend, std::ostream* out) { *out << backend.name; }

class ExclusivePurgeTest : public ::testing::TestWithParam<BackEnd> {
 protected:
  // Members are built in the order declared, each from the one above: folder, store, scripted
  // layer, repository.
  zevrindb::testing::TempDir dir;
  std::shared_ptr<core::StorageBackend> storage = GetParam().make(dir.path());
  std::shared_ptr<ScriptedBackend> backend = std::make_shared<ScriptedBackend>(storage);
  StorageRepository repo{backend};

  void SetUp() override {
    // The names are prefixes of one another: "a/w1" also begins "a/w10", and "a" begins "ab". A
    // wipe that matched without the closing slash would take too much.
    for (const char* key :
         {"a/profile.json", "a/w1/workspace.json", "a/w10/workspace.json", "ab/profile.json", "ab/w1/workspace.json"}) {
      ASSERT_TRUE(run_sync(storage->write(key, bytes("{}"))));
    }
  }
  std::vector<std::string> keys() { return run_sync(storage->list("")).value(); }
};

TEST_P(ExclusivePurgeTest, AWorkspaceWipeLeavesItsNamesakes) {
  // Has to exist before the wipe, or the event would not be captured.
  core::logging::LogCapture capture;
  ASSERT_TRUE(repo.save_workspace_cached("a", "w1", core::Workspace{}));
  // The last argument is the wording for the log: the message looked for below is "Wiped "
  // followed by it.
  run_sync(repo.purge_workspace_exclusive("a", "w1", "ephemeral inst_* workspace"));
  EXPECT_THAT(keys(), UnorderedElementsAre("a/profile.json", "a/w10/workspace.json", "ab/profile.json",
                                           "ab/w1/workspace.json"));
  EXPECT_FALSE(repo.cached_workspace("a", "w1"));
  const auto events = capture.events("zevrindb_sdk::storage_repo");
  const auto wiped =
      std::ranges::find_if(events, [](const auto& e) { return e.message == "Wiped ephemeral inst_* workspace"; });
  ASSERT_NE(wiped, events.end());
  EXPECT_EQ(wiped->level, core::logging::Level::Info);
  EXPECT_EQ(wiped->field("prefix"), "a/w1/");
}

TEST_P(ExclusivePurgeTest, ANamespaceWipeLeavesLongerNamespaces) {
  core::logging::LogCapture capture;
  repo.save_profile_cached("a", core::Profile{});
  ASSERT_TRUE(repo.save_workspace_cached("a", "w10", core::Workspace{}));
  run_sync(repo.purge_namespace_exclusive("a", "incognito namespace"));
  // Three of the five keys go: the profile of a and its workspaces w1 and w10.
  EXPECT_THAT(keys(), UnorderedElementsAre("ab/profile.json", "ab/w1/workspace.json"));
  EXPECT_FALSE(repo.cached_profile("a"));
  EXPECT_FALSE(repo.cached_workspace("a", "w10"));
  // Nothing of the namespace comes back with the next flush.
  ASSERT_TRUE(run_sync(repo.flush_now()));
  EXPECT_THAT(keys(), UnorderedElementsAre("ab/profile.json", "ab/w1/workspace.json"));
  const auto events = capture.events("zevrindb_sdk::storage_repo");
  const auto wiped =
      std::ranges::find_if(events, [](const auto& e) { return e.message == "Wiped incognito namespace"; });
  ASSERT_NE(wiped, events.end());
  EXPECT_EQ(wiped->field("prefix"), "a/");
}

TEST_P(ExclusivePurgeTest, AFailedDeleteIsLoggedAndTheCacheIsStillPurged) {
  core::logging::LogCapture capture;
  repo.save_profile_cached("a", core::Profile{});
  backend->fail_deletes(true);
  // The wipe hands back no error, so the log is where a failure shows.
  run_sync(repo.purge_namespace_exclusive("a", "incognito namespace"));
  EXPECT_FALSE(repo.cached_profile("a"));
  // The save still reports success, though the next line finds nothing cached.
  EXPECT_TRUE(repo.save_workspace_cached("a", "w1", core::Workspace{}));
  EXPECT_FALSE(repo.cached_workspace("a", "w1"));  // tombstoned all the same
  const auto events = capture.events("zevrindb_sdk::storage_repo");
  // Here the wording comes first: "incognito namespace", then " wipe failed: " and the error.
  const auto failed = std::ranges::find_if(
      events, [](const auto& e) { return e.message == "incognito namespace wipe failed: Internal error"; });
  ASSERT_NE(failed, events.end());
  EXPECT_EQ(failed->level, core::logging::Level::Warn);
  EXPECT_EQ(failed->field("prefix"), "a/");
}

// Three tests on two back ends make six runs, named after the back end.
INSTANTIATE_TEST_SUITE_P(
    BackEnds, ExclusivePurgeTest,
    ::testing::Values(BackEnd{"filesystem",
                              [](const std::filesystem::path& dir) -> std::shared_ptr<core::StorageBackend> {
                                return storage::FilesystemStorage::create(dir.string()).value();
                              }},
                      BackEnd{"memory",
                              [](const std::filesystem::path&) -> std::shared_ptr<core::StorageBackend> {
                                return std::make_shared<storage::InMemoryStorage>();
                              }}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace zevrindb::sdk
