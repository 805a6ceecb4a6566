// The demo database's files: where they go, that the names keep apart, and
// that the folder is made private and never taken over from someone else.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "lib/demo/private_dir.hpp"
#include "zevrindb/sdk/demo_database.hpp"
#include "zevrindb/sdk/zevrindb.hpp"
#include "zevrindb/testing/scoped_env.hpp"
#include "zevrindb/testing/test_env.hpp"

namespace zevrindb::sdk {
namespace {

namespace fs = std::filesystem;

// Sets (or unsets) an environment variable for the test's lifetime.
using zevrindb::testing::ScopedEnv;

// Uses lstat, so a symbolic link would report its own mode and not its target's. The 07777 mask
// drops the file type bits and keeps the permission, set-id and sticky bits. If lstat fails, the
// expectation records it and the zeroed struct gives 0.
mode_t mode_of(const fs::path& path) {
  struct stat info{};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// An absolute runtime directory wins and gets "zevrindb/demo" appended. A relative, empty or null
// one falls back to the data directory, which gets just "demo". With both null the result is a
// relative path.
TEST(DemoPaths, FolderFromRuntimeOrDataDirectory) {
  EXPECT_EQ(detail::demo_dir_from("/run/user/1000", "/data"), fs::path("/run/user/1000/zevrindb/demo"));
  EXPECT_EQ(detail::demo_dir_from("relative/run", "/data"), fs::path("/data/demo"));
  EXPECT_EQ(detail::demo_dir_from("", "/data"), fs::path("/data/demo"));
  EXPECT_EQ(detail::demo_dir_from(nullptr, "/data"), fs::path("/data/demo"));
  EXPECT_EQ(detail::demo_dir_from(nullptr, nullptr), fs::path("zevrindb-data/demo"));
}

TEST(DemoPaths, SharedPathIsStableAndUniquePathsDiffer) {
  zevrindb::testing::TempDir dir;
  // Set before the first path call, because the expected folder is built from this variable.
  ScopedEnv runtime("XDG_RUNTIME_DIR", dir.path().string());
  const fs::path folder = dir.path() / "zevrindb" / "demo";
  EXPECT_EQ(DemoDatabase::demo_chinook_db_path(), folder / "chinook.db");
  EXPECT_EQ(DemoDatabase::demo_chinook_db_path(), DemoDatabase::demo_chinook_db_path());

  const fs::path first = DemoDatabase::demo_chinook_db_unique_path();
  const fs::path second = DemoDatabase::demo_chinook_db_unique_path();
  EXPECT_NE(first, second);
  EXPECT_EQ(first.parent_path(), folder);
  EXPECT_EQ(second.parent_path(), folder);
  // Numbered upwards from the counter's current value.
  const auto number = [](const fs::path& p) {
    // The stem drops the extension, so for chinook-12.db it is "chinook-12", and cutting the 8
    // characters of the prefix leaves "12". stoul throws when no digits follow, which also fails
    // the test.
    return std::stoul(p.stem().string().substr(std::string("chinook-").size()));
  };
  EXPECT_EQ(first.filename().string().substr(0, 8), "chinook-");
  // Compared with the first number and not with a constant, as earlier calls in the same process
  // may already have moved the counter.
  EXPECT_EQ(number(second), number(first) + 1);
  // Computing paths creates nothing.
  EXPECT_FALSE(fs::exists(dir.path() / "zevrindb"));
}

TEST(DemoPaths, PrepareMakesThePrivateFolders) {
  zevrindb::testing::TempDir dir;
  {
    ScopedEnv runtime("XDG_RUNTIME_DIR", dir.path().string());
    ASSERT_TRUE(DemoDatabase::prepare_demo_dir());
    EXPECT_EQ(mode_of(dir.path() / "zevrindb"), 0700u);
    EXPECT_EQ(mode_of(dir.path() / "zevrindb" / "demo"), 0700u);
    // An existing folder of the user's own is tightened, and a second call is fine.
    ::chmod((dir.path() / "zevrindb" / "demo").c_str(), 0777);
    // The chmod above is not subject to the umask, so the folder really starts at 0777 and the
    // 0700 below must come from this call.
    ASSERT_TRUE(DemoDatabase::prepare_demo_dir());
    EXPECT_EQ(mode_of(dir.path() / "zevrindb" / "demo"), 0700u);
  }
  {
    // The runtime directory has to be unset here, since it would otherwise win over the data
    // directory set next.
    ScopedEnv runtime("XDG_RUNTIME_DIR", std::nullopt);
    // Neither "data" nor "nested" exists yet, so the call must create the missing parents as well
    // as the demo folder.
    ScopedEnv data("ZEVRINDB_DATA_DIR", (dir.path() / "data" / "nested").string());
    ASSERT_TRUE(DemoDatabase::prepare_demo_dir());
    EXPECT_EQ(DemoDatabase::demo_chinook_db_path(), dir.path() / "data" / "nested" / "demo" / "chinook.db");
    EXPECT_EQ(mode_of(dir.path() / "data" / "nested" / "demo"), 0700u);
  }
}

TEST(DemoPaths, PlantedLinksAndForeignFoldersAreRefused) {
  zevrindb::testing::TempDir dir;
  const fs::path elsewhere = dir.path() / "elsewhere";
  fs::create_directories(elsewhere);
  ::chmod(elsewhere.c_str(), 0755);
  std::ofstream(elsewhere / "keep.txt") << "x";

  // A link planted where the program's folder goes, at either level.
  for (const std::string planted : {"zevrindb", "zevrindb/demo"}) {
    zevrindb::testing::TempDir runtime_dir;
    // For "zevrindb" the parent is the temporary folder itself and nothing is created. For
    // "zevrindb/demo" this makes a real outer folder, so the link sits one level deeper.
    fs::create_directories((runtime_dir.path() / planted).parent_path());
    ::chmod((runtime_dir.path() / "zevrindb").c_str(), 0700);
    // The link must come after the chmod. chmod follows links, so in the first round the reverse
    // order would turn "elsewhere" to 0700 and break the mode check below. As it stands, that
    // round's chmod finds no path and its failure is ignored.
    fs::create_directory_symlink(elsewhere, runtime_dir.path() / planted);
    ScopedEnv runtime("XDG_RUNTIME_DIR", runtime_dir.path().string());
    auto refused = DemoDatabase::prepare_demo_dir();
    ASSERT_FALSE(refused) << planted;
    EXPECT_NE(refused.error().find("is a symbolic link"), std::string::npos) << refused.error();
    // An unchanged 0755 shows that the link's target was not tightened on the way to the refusal.
    EXPECT_EQ(mode_of(elsewhere), 0755u) << planted;
    EXPECT_TRUE(fs::exists(elsewhere / "keep.txt"));
  }

  // A file where the folder goes.
  const fs::path file = dir.path() / "file";
  std::ofstream(file) << "x";
  // The caller's own user id is passed, so ownership cannot be the reason for the refusal.
  auto not_folder = detail::make_private_dir(file, ::geteuid());
  ASSERT_FALSE(not_folder);
  EXPECT_NE(not_folder.error().find("is not a folder"), std::string::npos) << not_folder.error();

  // A folder someone else made first.
  const fs::path foreign = dir.path() / "foreign";
  fs::create_directory(foreign);
  ::chmod(foreign.c_str(), 0755);
  // The folder belongs to the test's user, and asking for the next user id makes it look foreign
  // without root rights.
  auto taken = detail::make_private_dir(foreign, ::geteuid() + 1);
  ASSERT_FALSE(taken);
  EXPECT_NE(taken.error().find("belongs to another user"), std::string::npos) << taken.error();
  // The refusal must leave the mode alone: tightening first and checking the owner afterwards
  // would show 0700 here.
  EXPECT_EQ(mode_of(foreign), 0755u);
  // Giving a folder to another user takes root rights, so this part runs only when the effective
  // user id is 0.
  if (::geteuid() == 0) {
    // Really owned by another user, where the program's folder goes.
    zevrindb::testing::TempDir runtime_dir;
    fs::create_directory(runtime_dir.path() / "zevrindb");
    ASSERT_EQ(::chown((runtime_dir.path() / "zevrindb").c_str(), 65534, 65534), 0);
    ScopedEnv runtime("XDG_RUNTIME_DIR", runtime_dir.path().string());
    auto refused = DemoDatabase::prepare_demo_dir();
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("belongs to another user"), std::string::npos) << refused.error();
    // Refusing the outer folder must also stop the inner one from being created inside it.
    EXPECT_FALSE(fs::exists(runtime_dir.path() / "zevrindb" / "demo"));
  }
}

}  // namespace
}  // namespace zevrindb::sdk
