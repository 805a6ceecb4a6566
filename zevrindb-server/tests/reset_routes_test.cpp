/*
 * Drives the factory reset and quit routes through a SettingsWorld, then inspects the disk, the
 * key store and the recorded legacy deletes to see what went and what stayed. The fixture starts
 * with a standalone world whose reset hooks reach into a second temporary directory. populate
 * fills that world through its own API and adds a few files by hand, and reset then sends the
 * factory reset as an approved caller. Tests that need other options replace the world before they
 * store anything in it.
 */
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/settings_world.hpp"
#include "zevrindb/core/secrets_vault/lockable_vault.hpp"

namespace zevrindb::server::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Parent directories are made first because an ofstream does not create them. The temporary stream
// closes at the end of its statement, so the text is written out before the caller goes on.
void write_text_file(const fs::path& path, std::string_view text = "x") {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

// The host follows the id, so "c1" gives "db-c1", while the other fields are the same for each
// connection.
json saved_connection(std::string id) {
  return {{"id", id},           {"name", "n"},     {"database_type", "postgres"},
          {"host", "db-" + id}, {"database", "d"}, {"password", "pw-1"}};
}

class ResetRoutes : public ::testing::Test {
 protected:
  // Declaration order matters here: make_world reads elsewhere and purges while world is being
  // initialised, so both must come before it. Destruction runs the other way, and the world goes
  // before the directory it points into.
  zevrindb::testing::TempDir elsewhere;
  std::shared_ptr<std::atomic<int>> purges = std::make_shared<std::atomic<int>>(0);
  std::unique_ptr<SettingsWorld> world = make_world(true);

  std::unique_ptr<SettingsWorld> make_world(bool standalone) {
    WorldOptions options;
    options.standalone = standalone;
    // populate creates cache but not webkit, and the report test still expects both paths in
    // extra_paths_wiped.
    options.extra_paths = {elsewhere.path() / "cache", elsewhere.path() / "webkit"};
    options.hooks.reset_data_entries = {".migration-complete-v2", "keychain"};
    // The init-capture copies the shared pointer, so the hook owns a share of the counter and does
    // not reach it through the fixture's this.
    options.hooks.delete_keychain_items = [purges = purges] {
      ++*purges;
      // This 2 is the number the report test adds to the count of legacy deletes.
      return std::expected<std::uint64_t, core::ZevrinDbError>(2);
    };
    return std::make_unique<SettingsWorld>(std::move(options));
  }

  // What the program leaves in its data directory, beside the user's own
  // file and a link to a folder of theirs.
  void populate() {
    const std::string shared = world->open_session();
    // c2 is saved before c1, so a sorted delete list cannot simply be the order of saving.
    for (const char* id : {"c2", "c1"}) {
      // ASSERT needs a void function, and a failure here leaves populate, not the test that called
      // it.
      ASSERT_EQ(world->send("POST", "/api/connections/saved", world->as(shared), saved_connection(id).dump()).status,
                200u);
    }
    ASSERT_EQ(world->send("POST", "/api/settings", world->as(shared), R"({"theme":"dark"})").status, 200u);
    ASSERT_EQ(world->send("POST", "/api/state/query-editor", world->as(shared), R"({"content":"x"})").status, 200u);
    world->flush();
    write_text_file(world->data_dir() / ".migration-complete-v2", "v2\n");
    write_text_file(elsewhere.path() / "theirs" / "keep.txt");
    // The link carries a name listed in reset_data_entries, so the reset has to remove the link
    // itself without following it to keep.txt.
    fs::create_directory_symlink(elsewhere.path() / "theirs", world->data_dir() / "keychain");
    write_text_file(world->data_dir() / "my-notes.txt");
    write_text_file(elsewhere.path() / "cache" / "c");
  }

  ClientResponse reset() { return world->send("POST", "/api/reset/factory", world->approved()); }
};

TEST_F(ResetRoutes, TheReportCountsWhatWentAndNothingElseIsTouched) {
  populate();
  const auto answer = reset();
  ASSERT_EQ(answer.status, 200u) << answer.body;
  const json report = json::parse(answer.body).at("data");
  const auto deletes = world->legacy().deletes();
  // profile.json, the workspace, the marker and the link.
  EXPECT_EQ(report, (json{{"master_key_deleted", true},
                          {"secrets_file_deleted", true},
                          {"files_removed", 4},
                          {"legacy_keychain_entries_deleted", deletes.size() + 2},
                          {"extra_paths_wiped", 2},
                          {"errors", json::array()}}));
  EXPECT_EQ(*purges, 1);

  // The order is checked first because adjacent_find sees only neighbours: in a sorted list equal
  // keys stand side by side, so finding no pair means no key was deleted twice.
  EXPECT_TRUE(std::ranges::is_sorted(deletes));
  EXPECT_EQ(std::ranges::adjacent_find(deletes), deletes.end());
  // A saved password is expected under two names, with and without the "user:shared:" prefix.
  for (const char* key : {"user:shared:conn:c1:password", "conn:c1:password", "user:shared:conn:c2:password",
                          "ai:custom:headers", "ai:openai:api-key", "user:shared:ai:vertex-ai:headers"}) {
    EXPECT_EQ(std::ranges::count(deletes, key), 1) << key;
  }

  EXPECT_FALSE(world->master_keys().key_stored());
  EXPECT_FALSE(fs::exists(world->secrets_path()));
  // symlink_status looks at the link itself. A plain exists on the path would follow it and ask
  // about the target folder.
  EXPECT_FALSE(fs::exists(fs::symlink_status(world->data_dir() / "keychain")));
  EXPECT_TRUE(fs::exists(elsewhere.path() / "theirs" / "keep.txt"));
  EXPECT_TRUE(fs::exists(world->data_dir() / "my-notes.txt"));
  EXPECT_FALSE(fs::exists(world->data_dir() / "shared"));
}

// A flush could write back records still held in memory, and a restart reads whatever is on disk,
// so the list is checked around both.
TEST_F(ResetRoutes, NoSavedConnectionComesBackAfterAFlushOrARestart) {
  populate();
  ASSERT_EQ(reset().status, 200u);
  const auto listed = [&] {
    const auto answer = world->send("GET", "/api/connections/saved-public", world->approved());
    EXPECT_EQ(answer.status, 200u) << answer.body;
    return json::parse(answer.body).at("data");
  };
  EXPECT_TRUE(listed().empty());
  world->flush();
  EXPECT_FALSE(fs::exists(world->data_dir() / "shared" / "profile.json"));
  world->restart();
  EXPECT_TRUE(listed().empty());
  const auto settings = world->send("GET", "/api/settings-public", world->approved());
  // populate stored "dark", so "system" shows that the saved theme is gone too.
  EXPECT_EQ(json::parse(settings.body).at("data").at("theme"), "system");
}

// The reset is the way out of a vault that no longer unlocks.
TEST_F(ResetRoutes, TheResetAnswersWhileLocked) {
  populate();
  world->engine().lockable_vault()->lock();
  const std::string session = world->open_session();
  // The 423 proves the vault is really locked before the reset is tried; without it the test could
  // pass on an open vault.
  EXPECT_EQ(world->send("GET", "/api/settings", world->as(session)).status, 423u);
  const auto answer = reset();
  EXPECT_EQ(answer.status, 200u);
  EXPECT_EQ(json::parse(answer.body).at("data").at("master_key_deleted"), true);
}

TEST_F(ResetRoutes, QuitAnswersFirstThenRunsTheHookAndDeletesNothing) {
  // A promise cannot be copied, so it is held by a shared pointer that the hook can copy.
  auto quit = std::make_shared<std::promise<std::chrono::steady_clock::time_point>>();
  WorldOptions options;
  options.hooks.quit = [quit] { quit->set_value(std::chrono::steady_clock::now()); };
  world = std::make_unique<SettingsWorld>(std::move(options));
  populate();

  // Taken before the request goes out, so the interval checked below covers the request as well as
  // the delay before the hook.
  const auto asked = std::chrono::steady_clock::now();
  const auto answer = world->send("POST", "/api/quit", world->approved());
  EXPECT_EQ(json::parse(answer.body), json::parse(R"({"data":{"quitting":true}})"));
  auto quit_at = quit->get_future();
  ASSERT_EQ(quit_at.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_GE(quit_at.get() - asked, std::chrono::milliseconds(100));
  EXPECT_TRUE(world->legacy().deletes().empty());
  EXPECT_TRUE(world->master_keys().key_stored());
  EXPECT_TRUE(fs::exists(world->secrets_path()));
}

TEST_F(ResetRoutes, InServerModeBothRoutesAreNotFoundAndNothingIsDeleted) {
  world = make_world(false);
  // Stored directly, without populate, so that a secrets file exists whose survival can be checked
  // at the end.
  ASSERT_TRUE(world->secrets().set_secret("user:shared:conn:c1:password", core::SecretString("pw")));
  for (const char* path : {"/api/reset/factory", "/api/quit"}) {
    const auto answer = world->send("POST", path, world->approved());
    EXPECT_EQ(answer.status, 404u);
    EXPECT_EQ(json::parse(answer.body).at("error").at("message"), std::string("Not found: ") + path);
  }
  EXPECT_TRUE(world->legacy().deletes().empty());
  EXPECT_TRUE(fs::exists(world->secrets_path()));
  EXPECT_EQ(*purges, 0);
}

}  // namespace
}  // namespace zevrindb::server::testing
