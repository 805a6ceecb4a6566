// The program's pieces that decide on their own: the pairing text, the
// instance lock, the discovery file, the sidecar search, Oracle candidates.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "discovery_file.hpp"
#include "instance_lock.hpp"
#include "oracle_discovery.hpp"
#include "pairing_notification.hpp"
#include "paths.hpp"
#include "zevrindb/core/app_version.hpp"
#include "zevrindb/core/logging.hpp"
#include "zevrindb/testing/scoped_env.hpp"
#include "zevrindb/testing/test_env.hpp"

namespace zevrindb_desktop {
namespace {

namespace fs = std::filesystem;
namespace logging = zevrindb::core::logging;

// The limit is 60 characters, not bytes: sixty two-byte letters take 120 bytes and pass whole,
// while a 61st ASCII letter is cut. Each control character becomes one space, so "\r\n" leaves
// two. Markup characters are escaped, and an invalid byte turns into U+FFFD.
TEST(PairingTextTest, Table) {
  const std::string sixty_ascii(60, 'a');
  std::string sixty_wide;
  for (int i = 0; i < 60; ++i) sixty_wide += "\u00e9";
  struct Case {
    std::string name;
    std::string shown;
  };
  const Case cases[] = {
      {sixty_ascii + "b", sixty_ascii},
      {sixty_wide, sixty_wide},
      {"<b>x</b>\nline2\t\"q\"", "&lt;b&gt;x&lt;/b&gt; line2 &quot;q&quot;"},
      {"a\r\nb\x7f", "a  b "},
      {std::string("bad\xff", 4), "bad\uFFFD"},
  };
  for (const auto& c : cases) EXPECT_EQ(clean_client_name(c.name), c.shown) << c.name;
  EXPECT_EQ(
      pairing_body("x"),
      "Client name: x (unverified). Approve or deny in ZevrinDB \u2014 this request expires in about two minutes.");
}

// An attempt has three outcomes: the lock itself, HeldElsewhere, or a string saying why it could
// not be tried.
TEST(InstanceLockTest, SecondHolderIsToldAndReleaseFreesIt) {
  zevrindb::testing::TempDir dir;
  // Neither "a" nor "b" exists yet, so taking the lock has to create the folders.
  const auto data = dir.path() / "a" / "b";
  auto first = try_acquire_instance_lock(data);
  ASSERT_TRUE(std::holds_alternative<InstanceLock>(first));
  // The second attempt comes from the same process and must still be refused. Classic fcntl record
  // locks would not do that, since a process never conflicts with its own.
  EXPECT_TRUE(std::holds_alternative<HeldElsewhere>(try_acquire_instance_lock(data)));
  // Assigning another alternative destroys the InstanceLock held in the variant, and that releases
  // the lock.
  first = HeldElsewhere{};
  EXPECT_TRUE(std::holds_alternative<InstanceLock>(try_acquire_instance_lock(data)));

  // A regular file in the middle of the path makes creating the folder impossible, even for root.
  std::ofstream(dir.path() / "file") << "x";
  const auto blocked = try_acquire_instance_lock(dir.path() / "file" / "data");
  ASSERT_TRUE(std::holds_alternative<std::string>(blocked));
  EXPECT_NE(std::get<std::string>(blocked).find("cannot create"), std::string::npos);
}

// Points HOME at a temporary folder and unsets both variables that could move the data directory
// elsewhere, so the discovery file falls under HOME. dir_ has to stay declared before home_, whose
// initialiser reads its path.
class HomeFixture : public ::testing::Test {
 protected:
  fs::path endpoint() const { return dir_.path() / ".local/share/ZevrinDB/mcp/endpoint.json"; }

  zevrindb::testing::TempDir dir_;
  zevrindb::testing::ScopedEnv home_{"HOME", dir_.path().string()};
  zevrindb::testing::ScopedEnv data_home_{"XDG_DATA_HOME", std::nullopt};
  zevrindb::testing::ScopedEnv data_dir_{"ZEVRINDB_DATA_DIR", std::nullopt};
};

using DiscoveryFileTest = HomeFixture;

// The target path is returned in every case, whether or not anything moved. In the first case not
// even the target's parent folders exist, so the move has to create them.
TEST(LegacyDataDirTest, MovesOnceAndNeverOverAnExistingFolder) {
  struct Case {
    const char* name;
    bool legacy;
    bool target;
    bool moved;
  };
  const Case cases[] = {
      {"an earlier version's folder alone moves", true, false, true},
      {"an existing new folder wins and the old one stays", true, true, false},
      {"nothing to move", false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    zevrindb::testing::TempDir dir;
    const auto legacy = dir.path() / "Library/Application Support/ZevrinDB";
    const auto target = dir.path() / ".local/share/ZevrinDB";
    if (c.legacy) {
      fs::create_directories(legacy / "keychain");
      // This file marks the old content: finding it under the target shows that the folder's
      // content came along.
      std::ofstream(legacy / "settings.json") << "old";
    }
    if (c.target) fs::create_directories(target);
    logging::LogCapture capture;
    EXPECT_EQ(move_legacy_data_dir(legacy, target), target);
    EXPECT_EQ(fs::exists(target / "settings.json"), c.moved);
    // The old folder remains only in the second case, where it existed and was not moved.
    EXPECT_EQ(fs::exists(legacy), c.legacy && !c.moved);
    const auto events = capture.events("zevrindb_desktop");
    // Only an actual move is logged; leaving things as they are stays silent.
    ASSERT_EQ(events.size(), c.moved ? 1u : 0u);
    if (c.moved) {
      EXPECT_EQ(events[0].message, "Moved the data directory of an earlier version");
    }
  }
}

// The old file and its folder start out readable by others, so the write has to tighten both, to
// 0600 and 0700, and not just set modes on what it creates.
TEST_F(DiscoveryFileTest, ReplacesAStaleFilePrivatelyAndRemovesIt) {
  fs::create_directories(endpoint().parent_path());
  ::chmod(endpoint().parent_path().c_str(), 0755);
  std::ofstream(endpoint()) << "stale";
  ::chmod(endpoint().c_str(), 0644);

  write_mcp_discovery_file(4321, "inst-1", "file");
  std::stringstream text;
  text << std::ifstream(endpoint()).rdbuf();
  // Only the start and the end are compared, because the process id between them differs from run
  // to run.
  EXPECT_TRUE(text.str().starts_with("{\n  \"v\": 1,\n  \"port\": 4321,\n  \"pid\": ")) << text.str();
  EXPECT_TRUE(text.str().ends_with("\"instance_id\": \"inst-1\",\n  \"app_version\": \"" +
                                   std::string(zevrindb::core::kAppVersion) + "\",\n  \"keychain\": \"file\"\n}"))
      << text.str();
  struct stat file{}, folder{};
  ASSERT_EQ(::stat(endpoint().c_str(), &file), 0);
  ASSERT_EQ(::stat(endpoint().parent_path().c_str(), &folder), 0);
  EXPECT_EQ(file.st_mode & 0777, 0600u);
  EXPECT_EQ(folder.st_mode & 0777, 0700u);
  // A single entry in the folder means no temporary file was left beside the result.
  EXPECT_EQ(std::distance(fs::directory_iterator(endpoint().parent_path()), fs::directory_iterator()), 1);

  // Capturing starts after the write, so only the two removals can add events, and the second must
  // add none.
  logging::LogCapture capture;
  remove_mcp_discovery_file();
  remove_mcp_discovery_file();  // already gone: silent
  EXPECT_FALSE(fs::exists(endpoint()));
  const auto events = capture.events("zevrindb_desktop");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].message, "MCP discovery file removed");
}

TEST_F(DiscoveryFileTest, UnwritableFolderIsLoggedNotFatal) {
  fs::create_directories(dir_.path() / ".local/share/ZevrinDB");
  // With a regular file in the folder's place, the folder cannot be created. The call must still
  // return normally, and the failure shows as one event with an error field.
  std::ofstream(dir_.path() / ".local/share/ZevrinDB/mcp") << "a file where the folder goes";
  logging::LogCapture capture;
  write_mcp_discovery_file(1, "i", "");
  const auto events = capture.events("zevrindb_desktop");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].message, "MCP discovery file write failed; MCP clients will report not-running");
  EXPECT_TRUE(events[0].field("error"));
}

// The resource folder, when given, is searched before the program's own folder. The steps add
// candidates from last to first: a mere folder gives nothing, then bin/mcp-sidecar is found, then
// res/mcp-sidecar wins over it. The program path itself need not exist, as it only tells where to
// look.
TEST(SidecarSearchTest, FirstRegularFileWinsAndFoldersAreSkipped) {
  zevrindb::testing::TempDir dir;
  const auto bin = dir.path() / "bin";
  fs::create_directories(bin / "zevrindb-mcp");  // a folder of that name is no sidecar
  EXPECT_EQ(resolve_mcp_sidecar_path(std::nullopt, bin / "zevrindb"), std::nullopt);
  std::ofstream(bin / "mcp-sidecar-file") << "x";
  fs::create_directories(bin / "mcp-sidecar");
  std::ofstream(bin / "mcp-sidecar" / "zevrindb-mcp") << "x";
  EXPECT_EQ(resolve_mcp_sidecar_path(std::nullopt, bin / "zevrindb"), bin / "mcp-sidecar" / "zevrindb-mcp");
  fs::create_directories(dir.path() / "res" / "mcp-sidecar");
  std::ofstream(dir.path() / "res" / "mcp-sidecar" / "zevrindb-mcp") << "x";
  EXPECT_EQ(resolve_mcp_sidecar_path(dir.path() / "res", bin / "zevrindb"),
            dir.path() / "res" / "mcp-sidecar" / "zevrindb-mcp");
}

TEST(OracleDiscoveryTest, MarkerAndCandidates) {
  zevrindb::testing::TempDir dir;
  const auto versioned = dir.path() / "versioned";
  fs::create_directories(versioned);
  // Only a versioned name is present, and it counts as the marker without a plain libclntsh.so.
  std::ofstream(versioned / "libclntsh.so.23.1") << "x";
  EXPECT_TRUE(oracle_discovery::has_marker(versioned, oracle_discovery::kMarker));
  // The marker must lie directly in the folder: the parent does not count, and neither does the
  // path of the library file itself.
  EXPECT_FALSE(oracle_discovery::has_marker(dir.path(), oracle_discovery::kMarker));
  EXPECT_FALSE(oracle_discovery::has_marker(versioned / "libclntsh.so.23.1", oracle_discovery::kMarker));

  // None of these folders exist, so the list is built from the arguments without looking at the
  // disk. The explicitly given folder comes first and the one under the home directory last; ".."
  // is kept as written.
  const auto candidates = oracle_discovery::candidate_folders("/client", fs::path("/app/bin/zevrindb"), "/home/u");
  ASSERT_GE(candidates.size(), 5u);
  EXPECT_EQ(candidates.front(), "/client");
  EXPECT_EQ(candidates[1], "/app/bin/../Resources/oracle-client");
  EXPECT_EQ(candidates.back(), "/home/u/Library/Application Support/ZevrinDB/oracle");
  for (const auto& candidate : candidates) {
    EXPECT_EQ(candidate.string().find("Downloads"), std::string::npos) << candidate;
  }
}

// The folder and the library in it are both checked. The starting modes, writable by the owner
// alone, must be accepted first, so that each later refusal can be put down to the mode just
// changed.
TEST(OracleDiscoveryTest, WritableByOthersIsRefused) {
  zevrindb::testing::TempDir dir;
  const auto client = dir.path() / "client";
  fs::create_directories(client);
  std::ofstream(client / "libclntsh.so") << "x";
  ::chmod(client.c_str(), 0755);
  ::chmod((client / "libclntsh.so").c_str(), 0644);
  EXPECT_EQ(oracle_discovery::refusal_reason(client, ::geteuid()), std::nullopt);

  struct Case {
    fs::path path;
    mode_t mode;
  };
  // The cases add group write on the folder, write for others on the folder, and group write on
  // the library. Each mode is put back afterwards, so two faults never overlap.
  for (const auto& c : {Case{client, 0775}, Case{client, 0757}, Case{client / "libclntsh.so", 0664}}) {
    ::chmod(c.path.c_str(), c.mode);
    EXPECT_TRUE(oracle_discovery::refusal_reason(client, ::geteuid())) << c.path << " " << c.mode;
    ::chmod(c.path.c_str(), c.path == client ? 0755 : 0644);
  }
  // A link to a writable library counts as that library.
  const auto elsewhere = dir.path() / "lib-elsewhere.so";
  std::ofstream(elsewhere) << "x";
  ::chmod(elsewhere.c_str(), 0666);
  // The client's own modes are back to accepted ones by now, so the refusal has to come from the
  // 0666 file behind the link. The mode shown by the link itself would say nothing about it.
  fs::create_symlink(elsewhere, client / "libclntshcore.so");
  EXPECT_TRUE(oracle_discovery::refusal_reason(client, ::geteuid()));
}

}  // namespace
}  // namespace zevrindb_desktop
