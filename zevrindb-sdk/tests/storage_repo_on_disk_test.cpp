// The repository over the real file-system back end: stored profiles that
// do not read wholly, and a disk that fills up or turns read-only.

#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zevrindb/core/json/reader.hpp"
#include "zevrindb/core/json/value.hpp"
#include "zevrindb/core/json/writer.hpp"
#include "zevrindb/sdk/storage_repo.hpp"
#include "zevrindb/storage/filesystem_storage.hpp"
#include "zevrindb/testing/run_sync.hpp"
#include "zevrindb/testing/test_env.hpp"

namespace zevrindb::sdk {
namespace {

namespace fs = std::filesystem;
using zevrindb::testing::run_sync;

// Reads the file as raw bytes, so the comparisons below are byte for byte; a file that cannot be
// opened gives an empty string.
std::string stored_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Everything but the id and the name built from it is fixed: `record("c1")` is named "conn c1".
core::SavedConnection record(std::string id) {
  core::SavedConnection c;
  c.id = std::move(id);
  c.name = "conn " + c.id;
  c.database_type = "postgres";
  c.host = "db.example";
  c.database = "app";
  c.created_at = "2025-01-02T03:04:05+00:00";
  c.updated_at = c.created_at;
  return c;
}

using ProfileChange = std::function<std::expected<void, core::ZevrinDbError>(core::Profile&)>;

// The id is captured by value because the change outlives this call. Nothing looks for duplicates:
// adding one id twice gives two records.
ProfileChange add(std::string id) {
  return [id](core::Profile& profile) -> std::expected<void, core::ZevrinDbError> {
    profile.saved_connections.push_back(record(id));
    return {};
  };
}

// A 2 MB tmpfs of its own for the data folder (the tests run as root, where
// file modes would not refuse a write).
class DiskFaults : public ::testing::Test {
 public:
  // The mount has to come before the storage is created, or the data folder would land on the disk
  // below it. `mounted_` is set straight after, so that TearDown still unmounts when a later
  // ASSERT leaves this method early. Every test starts with one saved connection, c1.
  void SetUp() override {
    ASSERT_EQ(::mount("tmpfs", mount_point_.path().c_str(), "tmpfs", 0, "size=2m"), 0) << std::strerror(errno);
    mounted_ = true;
    auto storage = storage::FilesystemStorage::create(root().string());
    ASSERT_TRUE(storage);
    repo_ = std::make_shared<StorageRepository>(std::move(*storage));
    ASSERT_TRUE(run_sync(repo_->update_profile("ns", add("c1"))));
  }
  // MNT_DETACH takes the mount away at once, even while something still holds a file in it;
  // `repo_` is alive at this point.
  void TearDown() override {
    if (mounted_) ::umount2(mount_point_.path().c_str(), MNT_DETACH);
  }

  // One level below the mount point, so that the filler file takes space on the same disk without
  // lying inside the store.
  fs::path root() const { return mount_point_.path() / "data"; }
  fs::path profile_file() const { return root() / "ns" / "profile.json"; }

  // Writes 64 KiB blocks until one fails; 2 MB holds 32 of them at most, fewer with the stored
  // profile there. The flush in the condition makes a refusal show in this loop instead of staying
  // in the stream's buffer.
  void fill_disk() const {
    std::ofstream filler(mount_point_.path() / "filler", std::ios::binary);
    const std::string block(64 * 1024, 'x');
    while (filler.write(block.data(), static_cast<std::streamsize>(block.size())) && filler.flush()) {
    }
  }
  // Remounts the same tmpfs in place, so its files stay readable. Both faults are const and return
  // void, so that one member pointer type fits them in the case table.
  void make_read_only() const {
    ASSERT_EQ(::mount(nullptr, mount_point_.path().c_str(), nullptr, MS_REMOUNT | MS_RDONLY, "size=2m"), 0)
        << std::strerror(errno);
  }

  // Asks the repository and not the file, so a change that a refused save left in memory would
  // show up here.
  std::vector<std::string> cached_ids() {
    std::vector<std::string> ids;
    const core::Profile profile = run_sync(repo_->load_profile("ns")).value();
    for (const auto& c : profile.saved_connections) ids.push_back(c.id);
    return ids;
  }

  // Declared before `repo_`, hence destroyed after it; TearDown has detached the tmpfs by then.
  zevrindb::testing::TempDir mount_point_;
  bool mounted_ = false;
  std::shared_ptr<StorageRepository> repo_;
};

TEST_F(DiskFaults, ASaveThatCannotReachTheDiskSaysWhyAndChangesNothing) {
  const struct {
    const char* name;
    void (DiskFaults::*fault)() const;
    std::string message;
  } cases[] = {
      {"disk full", &DiskFaults::fill_disk, "Could not save to storage: No space left on device"},
      {"read-only", &DiskFaults::make_read_only, "Could not save to storage: Read-only file system"},
  };
  // gtest has already run SetUp, so each pass first takes that disk down and mounts a new one.
  // Without this the second case would start on the disk the first one filled.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    // Taken before the fault, as the text the file must still hold after the refused save.
    const std::string before = stored_text(profile_file());
    (this->*c.fault)();

    auto saved = run_sync(repo_->update_profile("ns", add("c2")));
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().message(), c.message);
    EXPECT_TRUE(saved.error().is<core::errors::StorageWrite>());
    // An accepted save would give c1 and c2; c1 alone shows that the change was taken back in
    // memory too.
    EXPECT_EQ(cached_ids(), std::vector<std::string>{"c1"});
    EXPECT_FALSE(repo_->cached_profile("ns")->dirty);  // nothing left to reach the disk later unasked
    EXPECT_EQ(stored_text(profile_file()), before);
  }
}

// These saves answer before the disk is touched, so a failing flush can only be told to a later
// caller. In order: "one" is flushed, "two" is accepted but its flush fails, "three" is refused
// with the reason, and "four" is accepted once a flush has worked again.
TEST_F(DiskFaults, SavesThatOnlyCacheReportAFailingFlush) {
  core::UiState ui;
  ui.active_tab = "one";
  ASSERT_TRUE(run_sync(repo_->update_ui_state("ns", "w1", ui)));
  run_sync(repo_->run_flush_cycle());
  make_read_only();

  ui.active_tab = "two";
  // Cached at once; the next flush finds the disk refusing.
  ASSERT_TRUE(run_sync(repo_->update_ui_state("ns", "w1", ui)));
  // The cycle gives the test no result to check; its failure comes out in the next save.
  run_sync(repo_->run_flush_cycle());
  ui.active_tab = "three";
  auto refused = run_sync(repo_->update_ui_state("ns", "w1", ui));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "Could not save to storage: Read-only file system");
  // Clearing is a cached save too.
  EXPECT_FALSE(run_sync(repo_->delete_scratchpad("ns", "w1", "none")));

  // Remounting without MS_RDONLY makes the disk writable again. The flush cycle must run before
  // "four" is saved, so that the last flush is one that worked.
  ASSERT_EQ(::mount(nullptr, mount_point_.path().c_str(), nullptr, MS_REMOUNT, "size=2m"), 0);
  run_sync(repo_->run_flush_cycle());
  ui.active_tab = "four";
  EXPECT_TRUE(run_sync(repo_->update_ui_state("ns", "w1", ui)));
}

// A stored profile that does not read wholly: the records that read are
// kept, the others stay in the file as they were, a copy of the original is
// on disk before it is replaced, and the user is told.
std::string connection_json(const std::string& id, const std::string& port) {
  // The port is pasted in as raw JSON, so the caller picks its type: 5432 is a number, null is
  // none, and a quoted "5432" is a string, which makes the record unreadable. The text has no
  // spaces between members, because a test compares it with compact writer output.
  return R"({"id":")" + id + R"(","name":"conn )" + id + R"(","database_type":"postgres","host":"db.example","port":)" +
         port +
         R"(,"database":"app","created_at":"2025-01-02T03:04:05+00:00","updated_at":"2025-01-02T03:04:05+00:00"})";
}

class ProfileSalvage : public ::testing::Test {
 protected:
  // The stream is a temporary, closed at the end of the statement, so the text is in the file
  // before anything loads it. An earlier document is overwritten.
  void store(const std::string& text) {
    fs::create_directories(profile_file().parent_path());
    std::ofstream(profile_file(), std::ios::binary) << text;
  }
  fs::path profile_file() const { return dir_.path() / "ns" / "profile.json"; }
  // The copies kept of documents that did not read.
  std::vector<fs::path> copies() const {
    // The folder does not exist until the first `store`, and a directory iterator would throw on
    // it.
    std::vector<fs::path> found;
    if (!fs::exists(profile_file().parent_path())) return found;
    for (const auto& entry : fs::directory_iterator(profile_file().parent_path())) {
      if (entry.path().filename().string().starts_with("profile.json.unreadable-")) found.push_back(entry.path());
    }
    return found;
  }
  std::vector<std::string> ids() {
    const core::Profile profile = run_sync(repo_->load_profile("ns")).value();
    std::vector<std::string> out;
    for (const auto& c : profile.saved_connections) out.push_back(c.id);
    return out;
  }
  // Sets the theme as well as the first name, so that a profile without connections also has a
  // change to save.
  void rename_first(const std::string& name) {
    auto renamed = run_sync(
        repo_->update_profile("ns", [name](core::Profile& profile) -> std::expected<void, core::ZevrinDbError> {
          if (!profile.saved_connections.empty()) profile.saved_connections.front().name = name;
          profile.settings.theme = name;
          return {};
        }));
    ASSERT_TRUE(renamed) << renamed.error().debug();
  }

  // Must stay above `repo_`, whose initializer uses its path.
  zevrindb::testing::TempDir dir_;
  std::shared_ptr<StorageRepository> repo_ =
      std::make_shared<StorageRepository>(storage::FilesystemStorage::create(dir_.path().string()).value());
};

TEST_F(ProfileSalvage, OneBadRecordKeepsTheRestAndItsOwnText) {
  const std::string bad = connection_json("c2", R"("5432")");
  const std::string original = R"({"saved_connections":[)" + connection_json("c1", "5432") + "," + bad + "," +
                               connection_json("c3", "null") + R"(],"settings":{"theme":"dark"}})";
  store(original);

  // c2 is left out for its string port; c3 with a null port reads.
  EXPECT_EQ(ids(), (std::vector<std::string>{"c1", "c3"}));
  EXPECT_EQ(run_sync(repo_->get_settings("ns")).value().theme, "dark");
  const auto notice = repo_->profile_notice("ns");
  ASSERT_TRUE(notice);
  EXPECT_NE(notice->find("1 saved connection ("), std::string::npos) << *notice;
  EXPECT_EQ(stored_text(profile_file()), original);  // loading writes nothing

  rename_first("light");
  const auto kept = copies();
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(stored_text(kept[0]), original);
  const auto written = core::json::parse(stored_text(profile_file())).value();
  const auto& records = written.as_object().find("saved_connections")->as_array();
  ASSERT_EQ(records.size(), 3u);
  // The bad record was second in the original and is now last, after the two that read, with its
  // text unchanged.
  EXPECT_EQ(core::json::to_compact(records[2]), bad);

  // Later saves keep the record and make no second copy.
  rename_first("dark");
  EXPECT_EQ(copies().size(), 1u);
  EXPECT_EQ(
      core::json::parse(stored_text(profile_file())).value().as_object().find("saved_connections")->as_array().size(),
      3u);
  // And a new start reads the same.
  repo_ = std::make_shared<StorageRepository>(storage::FilesystemStorage::create(dir_.path().string()).value());
  EXPECT_EQ(ids(), (std::vector<std::string>{"c1", "c3"}));
  // The bad record is still in the file, so a new repository reports it again.
  EXPECT_TRUE(repo_->profile_notice("ns"));
}

TEST_F(ProfileSalvage, DocumentsThatDoNotReadAreCopiedBeforeTheFirstSave) {
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"valid JSON of the wrong shape", "[]"},
      {"a member of the wrong type", R"({"settings":[1],"saved_connections":[]})"},
      {"not JSON", R"({"saved_connections":[)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Copies of the previous case would break the count of one below.
    for (const fs::path& copy : copies()) fs::remove(copy);
    // A new repository for each case, since the old one has already loaded the previous document.
    repo_ = std::make_shared<StorageRepository>(storage::FilesystemStorage::create(dir_.path().string()).value());
    store(c.text);
    EXPECT_EQ(run_sync(repo_->load_profile("ns")).value(), core::Profile{});
    const auto notice = repo_->profile_notice("ns");
    ASSERT_TRUE(notice);
    EXPECT_NE(notice->find("could not be read"), std::string::npos) << *notice;
    rename_first("light");
    const auto kept = copies();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(stored_text(kept[0]), c.text);
  }
}

}  // namespace
}  // namespace zevrindb::sdk
