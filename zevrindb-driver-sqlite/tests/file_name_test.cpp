/*
 * Checks which database files the driver opens or creates, both from the host given on connecting
 * and from ATTACH and VACUUM INTO statements. For each test the fixture points HOME and TMPDIR at
 * temporary folders and keeps a third folder outside both, where existing files may be opened but
 * new ones must not appear. Refusals are checked by their message and, where a file could have
 * been made, by looking for it on disk.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "sqlite_test_support.hpp"
#include "zevrindb/driver_sqlite/factory.hpp"
#include "zevrindb/testing/scoped_env.hpp"

namespace zevrindb::driver_sqlite {
namespace {

namespace fs = std::filesystem;
using test::query;
using test::text_of;

// The home and temporary folders the driver may create files in, and a
// folder outside both.
class SqliteFileNameTest : public ::testing::Test {
 protected:
  // Resolves links in the folder's path, as a temporary folder may be reached through one, so that
  // text comparisons with paths from the driver hold.
  fs::path home() const { return fs::canonical(home_.path()); }
  fs::path outside() const { return fs::canonical(outside_.path()); }

  core::DbResult<std::unique_ptr<core::DatabaseDriver>> connect(const std::string& host) const {
    core::ConnectionInfo info;
    info.database_type = core::DatabaseType::Sqlite;
    info.host = host;
    return SqliteDriverFactory().create(info);
  }

  // The folders are declared before the variables because members are built in that order and the
  // variables take their values from the folders' paths. Destruction runs the other way round.
  zevrindb::testing::TempDir home_;
  zevrindb::testing::TempDir tmp_;
  zevrindb::testing::TempDir outside_;
  zevrindb::testing::ScopedEnv home_env_{"HOME", home_.path().string()};
  zevrindb::testing::ScopedEnv tmp_env_{"TMPDIR", tmp_.path().string()};
};

// What stat shows of a file, with its modification time down to the nanosecond, so two states can
// be compared without reading the file.
struct FileState {
  bool exists = false;
  off_t size = 0;
  timespec modified{};
  bool operator==(const FileState& o) const {
    return exists == o.exists && size == o.size && modified.tv_sec == o.modified.tv_sec &&
           modified.tv_nsec == o.modified.tv_nsec;
  }
};

FileState state_of(const fs::path& path) {
  struct stat seen{};
  // A failed stat gives the default state, so a file missing both before and after compares as
  // equal.
  if (::stat(path.c_str(), &seen) != 0) return {};
  return {true, seen.st_size, seen.st_mtim};
}

TEST_F(SqliteFileNameTest, OpensWhatTheUriFormNamesAndCreatesOnlyInOwnFolders) {
  const std::string db = (home() / "app.db").string();
  {
    // This driver lives only in the inner block, so it is gone before the same file is opened
    // again below.
    auto made = connect("app.db");  // relative: from the home folder, not the working folder
    ASSERT_TRUE(made) << made.error().message();
    test::run_script(**made, "CREATE TABLE t (x); INSERT INTO t VALUES (7)");
  }
  // Four spellings of one file. The third escapes the leading slash: /h/app.db becomes
  // file:%2Fh/app.db, which must be decoded before the path is judged as absolute.
  for (const std::string& host :
       {std::string("file:app.db"), "file://" + db, "file:%2F" + db.substr(1), "file:" + db + "?mode=ro"}) {
    auto opened = connect(host);
    ASSERT_TRUE(opened) << host << ": " << opened.error().message();
    // The cast to a reference throws if the factory returned another kind of driver. The path must
    // be the plain file path, without scheme or parameters.
    EXPECT_EQ(dynamic_cast<SqliteDriver&>(**opened).path(), db) << host;
    EXPECT_EQ(query(**opened, "SELECT x FROM t").rows.size(), 1u) << host;
  }
  auto read_only = connect("file:app.db?mode=ro");
  ASSERT_TRUE(read_only);
  EXPECT_FALSE((*read_only)->execute_with_max_rows("INSERT INTO t VALUES (8)", 10));

  const fs::path elsewhere = outside() / "new.db";
  auto refused = connect(elsewhere.string());
  ASSERT_FALSE(refused);
  EXPECT_NE(text_of(refused.error()).find("does not exist: " + elsewhere.string()), std::string::npos)
      << refused.error().message();
  // The error alone is not enough: a refusal that came after SQLite had opened the file could
  // still have left it behind.
  EXPECT_FALSE(fs::exists(elsewhere));
  // An existing file outside opens as usual.
  std::ofstream(outside() / "old.db").flush();
  // SQLite takes a file of zero bytes as an empty database, so old.db needs no content.
  EXPECT_TRUE(connect((outside() / "old.db").string()));
  // A dangling link would have SQLite create its target.
  fs::create_symlink(elsewhere, home() / "link.db");
  // The link itself lies in the home folder, so the refusal has to come from where it leads.
  EXPECT_FALSE(connect("link.db"));
  EXPECT_FALSE(fs::exists(elsewhere));

  auto parameter = connect("file:app.db?vfs=unix-none");
  ASSERT_FALSE(parameter);
  EXPECT_EQ(text_of(parameter.error()), "SQLite file URI parameter 'vfs' is not permitted (only mode and cache are)");
}

TEST_F(SqliteFileNameTest, AttachAndVacuumIntoHeldToTheRule) {
  auto made = connect("main.db");
  ASSERT_TRUE(made) << made.error().message();
  const core::DatabaseDriver& driver = **made;
  test::run_script(driver, "CREATE TABLE t (x); INSERT INTO t VALUES (1)");
  // A name inside the home folder that leads to a system file: the rule must apply to the link's
  // target.
  fs::create_symlink("/etc/passwd", home() / "passwd.db");
  const fs::path shadow = "/etc/shadow";
  const fs::path planted = "/etc/zevrindb-attach-probe.db";
  const FileState shadow_before = state_of(shadow);
  // The rows cover plain paths, URI forms, an escaped path and a link. The joined '/etc/' ||
  // 'shadow' is an expression, not a literal, so it is refused for its form before any path is
  // judged.
  const struct {
    std::string sql;
    std::string error;  // empty: runs
    fs::path created;   // a file that must not appear (or, when the statement runs, must)
  } cases[] = {
      {"ATTACH DATABASE '/etc/shadow' AS s", "SQLite path is not permitted under a sensitive system directory", {}},
      {"ATTACH 'file:///etc/shadow?mode=ro' AS s",
       "SQLite path is not permitted under a sensitive system directory",
       {}},
      {"ATTACH 'file:%2Fetc%2Fshadow' AS s", "SQLite path is not permitted under a sensitive system directory", {}},
      {"ATTACH '" + (home() / "passwd.db").string() + "' AS s",
       "SQLite path is not permitted under a sensitive system directory",
       {}},
      {"ATTACH '/etc/' || 'shadow' AS s", "ATTACH needs its database file name as a text literal", {}},
      {"ATTACH 'file:x.db?vfs=unix-none' AS s",
       "SQLite file URI parameter 'vfs' is not permitted (only mode and cache are)",
       {}},
      {"ATTACH '" + planted.string() + "' AS s", "SQLite path is not permitted under a sensitive system directory",
       planted},
      {"VACUUM INTO '" + planted.string() + "'", "SQLite path is not permitted under a sensitive system directory",
       planted},
      {"VACUUM INTO '" + (outside() / "copy.db").string() + "'",
       "SQLite creates a new database file only under the home or temporary folder: " +
           (outside() / "copy.db").string(),
       outside() / "copy.db"},
      {"ATTACH '" + (outside() / "side.db").string() + "' AS s",
       "SQLite creates a new database file only under the home or temporary folder: " +
           (outside() / "side.db").string(),
       outside() / "side.db"},
      {"VACUUM INTO '" + (home() / "copy.db").string() + "'", "", home() / "copy.db"},
      {"ATTACH ':memory:' AS m", "", {}},
      {"DETACH m", "", {}},
  };
  // The statements share one connection and run in order: DETACH m works only because the row
  // before it attached m.
  for (const auto& c : cases) {
    auto ran = driver.execute_with_max_rows(c.sql, 10);
    if (c.error.empty()) {
      EXPECT_TRUE(ran) << c.sql << ": " << ran.error().message();
      if (!c.created.empty()) {
        EXPECT_TRUE(fs::exists(c.created)) << c.sql;
      }
    } else {
      // Ends the test if the statement ran, because the next line reads the error.
      ASSERT_FALSE(ran) << c.sql;
      EXPECT_NE(ran.error().message().find(c.error), std::string::npos) << c.sql << ": " << ran.error().message();
      if (!c.created.empty()) {
        EXPECT_FALSE(fs::exists(c.created)) << c.sql;
      }
    }
  }
  // Compared after all the statements, so a change made by any of them would show here.
  EXPECT_TRUE(state_of(shadow) == shadow_before);
  // The guard leaves the connection usable.
  EXPECT_EQ(query(driver, "SELECT x FROM t").rows.size(), 1u);
}

}  // namespace
}  // namespace zevrindb::driver_sqlite
