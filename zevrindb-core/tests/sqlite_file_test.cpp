/*
 * Exercises the SQLite path functions with tables of input text and expected results, covering
 * plain names and "file:" URIs. Parsing is tested for the path and the read and create flags it
 * yields, and checking for the problem it reports. Symlinks in temporary folders give
 * harmless-looking names that lead to system folders. The last tests require an absolute base
 * folder whatever HOME holds, and allow creation only inside a given list of folders.
 */
#include "zevrindb/core/sqlite_file.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "zevrindb/testing/scoped_env.hpp"
#include "zevrindb/testing/test_env.hpp"

namespace zevrindb::core {
namespace {

namespace fs = std::filesystem;
using Problem = SqlitePathProblem;

// Turns success into nullopt, so one table can list refused and accepted inputs and compare both
// with a single EXPECT_EQ.
std::optional<Problem> problem_of(std::string_view text, const fs::path& base) {
  auto file = check_sqlite_file(text, base);
  if (file) return std::nullopt;
  return file.error().problem;
}

TEST(SqliteFile, ReadsTheFileUriFormsAsSqliteDoes) {
  zevrindb::testing::TempDir dir;
  // Expected paths are compared as text, so the base must be free of symlinks before they are
  // built from it.
  const fs::path base = fs::canonical(dir.path());
  const std::string x = (base / "x.db").string();
  // The flag defaults describe a plain name: writable and may be created. Only the mode=ro and
  // mode=rw rows override them. In the "#part?mode=ro" row the fragment starts before the question
  // mark, so mode=ro is not a query and the defaults still hold.
  const struct {
    std::string text;
    std::string path;
    bool read_only = false;
    bool may_create = true;
  } cases[] = {
      {"x.db", x},
      {x, x},
      {"file:x.db", x},
      {"file:" + x, x},
      {"file://" + x, x},
      {"file://localhost" + x, x},
      {"file:" + (base / "x%2edb").string(), x},
      {"file:" + x + "#part?mode=ro", x},
      {"file:x.db?mode=ro", x, true, false},
      {"file:x.db?mode=rw&cache=shared", x, false, false},
      {"file:x.db?mode=rwc", x},
      {"./sub/../x.db", x},
      {"", ":memory:"},
      {":memory:", ":memory:"},
      {"file::memory:", ":memory:"},
      {"file:", ":memory:"},
      {"file:x.db?mode=memory", ":memory:"},
  };
  for (const auto& c : cases) {
    auto file = parse_sqlite_file(c.text, base);
    // ASSERT, not EXPECT: the lines below dereference the result, which holds no value after a
    // parse error.
    ASSERT_TRUE(file) << c.text << ": " << sqlite_path_message(file.error(), "");
    EXPECT_EQ(file->path, c.path) << c.text;
    EXPECT_EQ(file->read_only, c.read_only) << c.text;
    EXPECT_EQ(file->may_create, c.may_create) << c.text;
  }
}

TEST(SqliteFile, RefusesEveryWayIntoASystemFolder) {
  zevrindb::testing::TempDir dir;
  const fs::path base = fs::canonical(dir.path());
  fs::create_symlink("/etc/shadow", base / "shadow.db");
  fs::create_symlink("/etc/zevrindb-not-there.db", base / "dangling.db");
  fs::create_symlink("/etc", base / "config");
  // Read physically, "config/../.." is "/"; read by its letters it would be base's parent.
  fs::create_symlink("config/../..", base / "up");
  // Each link names the other, so following them never ends. The first is created before its
  // target exists, which create_symlink allows.
  fs::create_symlink(base / "loop-b", base / "loop-a");
  fs::create_symlink(base / "loop-a", base / "loop-b");
  // Each row carries its own base because "etc/shadow" reaches the system folder only when
  // resolved against "/". A nullopt problem means the input must be accepted.
  const struct {
    std::string text;
    fs::path base;
    std::optional<Problem> problem;
  } cases[] = {
      {"file:/etc/shadow", base, Problem::UnixSystemDir},
      {"file:///etc/shadow", base, Problem::UnixSystemDir},
      {"file://localhost/etc/shadow", base, Problem::UnixSystemDir},
      {"file:%2Fetc%2Fshadow", base, Problem::UnixSystemDir},
      {"file:/etc/shadow?mode=ro", base, Problem::UnixSystemDir},
      {"file:/ETC/shadow", base, Problem::UnixSystemDir},
      {"etc/shadow", "/", Problem::UnixSystemDir},
      {"shadow.db", base, Problem::UnixSystemDir},
      {"dangling.db", base, Problem::UnixSystemDir},
      {"config/passwd", base, Problem::UnixSystemDir},
      {"file:" + (base / "config" / "passwd").string(), base, Problem::UnixSystemDir},
      {"up/etc/passwd", base, Problem::UnixSystemDir},
      {"loop-a", base, Problem::SymlinkLoop},
      {"file:%2e%2e/x.db", base, Problem::DotDot},
      {"file://server/share/x.db", base, Problem::UriAuthority},
      {"file:x.db?vfs=unix-none", base, Problem::UriParameter},
      {"file:x.db?immutable=1", base, Problem::UriParameter},
      {"file:x.db?modeof=/etc/shadow", base, Problem::UriParameter},
      {"file:x.db?mode=ro&nolock=1", base, Problem::UriParameter},
      {"file:x.db?mode=bogus", base, Problem::UriParameter},
      {"file:x%00y.db", base, Problem::UriNul},
      {"file:x.db?mode=ro", base, std::nullopt},
      {"FILE:/etc/shadow", base, std::nullopt},  // SQLite reads only "file:" as a URI: a relative name
  };
  for (const auto& c : cases) {
    EXPECT_EQ(problem_of(c.text, c.base), c.problem) << c.text;
  }
  // The error detail must name the offending parameter, without its value.
  EXPECT_EQ(check_sqlite_file("file:x.db?vfs=unix-none", base).error().detail, "vfs");
}

TEST(SqliteFile, RelativePathsNeverComeFromTheWorkingFolder) {
  // Covers HOME given as nullopt and as a relative path; using the latter unchanged would fail the
  // absolute check.
  for (const std::optional<std::string>& home :
       {std::optional<std::string>(), std::optional<std::string>("relative")}) {
    const zevrindb::testing::ScopedEnv env("HOME", home);
    EXPECT_TRUE(sqlite_base_folder().is_absolute()) << home.value_or("unset");
  }
}

TEST(SqliteFile, CreatesOnlyInTheOwnFolders) {
  zevrindb::testing::TempDir own;
  zevrindb::testing::TempDir other;
  const std::vector<fs::path> folders{fs::canonical(own.path())};
  auto may_create = [&](const std::string& text, const fs::path& base) {
    // ASSERT macros return void and cannot be used in this bool lambda, so the && below guards the
    // dereference after a failed parse.
    auto file = parse_sqlite_file(text, base);
    EXPECT_TRUE(file) << text;
    return file && sqlite_may_create_in(*file, folders);
  };
  EXPECT_TRUE(may_create("new.db", own.path()));
  // The test never creates "deep", so a missing parent folder must not prevent a yes.
  EXPECT_TRUE(may_create("deep/new.db", own.path()));
  EXPECT_TRUE(may_create(":memory:", other.path()));
  EXPECT_FALSE(may_create("new.db", other.path()));
  // Being in an own folder is not enough: mode=rw opens existing files only, so the answer is
  // still no.
  EXPECT_FALSE(may_create("file:new.db?mode=rw", own.path()));
  EXPECT_FALSE(may_create("file:new.db?mode=ro", own.path()));
  // A name that starts like the folder is not inside it.
  EXPECT_FALSE(may_create(fs::canonical(own.path()).string() + "x/new.db", other.path()));
}

}  // namespace
}  // namespace zevrindb::core
