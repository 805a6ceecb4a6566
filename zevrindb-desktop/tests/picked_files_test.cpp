// Files reached from the page: only what a dialog picked in this run, written
// in one step, read only as regular UTF-8 files.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "picked_files.hpp"
#include "zevrindb/testing/test_env.hpp"

namespace zevrindb_desktop {
namespace {

namespace fs = std::filesystem;

// A missing file and an empty one both give an empty string, so tests that care about the
// difference check existence separately.
std::string content_of(const fs::path& path) {
  std::stringstream text;
  text << std::ifstream(path).rdbuf();
  return text.str();
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  // Directory iteration has no fixed order, so the names are sorted before being compared with a
  // list.
  std::ranges::sort(names);
  return names;
}

// Each test starts with its own temporary folder and a list with no picks granted.
class PickedFilesTest : public ::testing::Test {
 protected:
  fs::path dir() const { return temp_.path(); }
  zevrindb::testing::TempDir temp_;
  PickedFiles picked_;
};

// A pick is matched by its exact text, not by the file it leads to. "./a.sql" inside the folder
// resolves to the same file and is still refused, for reading and writing alike.
TEST_F(PickedFilesTest, OnlyTheExactPickedNameIsReached) {
  fs::create_directories(dir() / "sub");
  const auto picked = (dir() / "a.sql").string();
  std::ofstream(picked) << "select 1;";
  picked_.grant(picked);

  // Names that lead to the same file, or beside it, are not the pick.
  const std::string others[] = {
      (dir() / "." / "a.sql").string(),
      (dir() / "sub" / ".." / "a.sql").string(),
      (dir() / "b.sql").string(),
      "a.sql",
      picked + "/",
  };
  for (const auto& other : others) {
    EXPECT_FALSE(picked_.read_text(other)) << other;
    auto written = picked_.write_text(other, "drop table t;");
    ASSERT_FALSE(written) << other;
    EXPECT_EQ(written.error(), "file not chosen in a dialog during this run");
  }
  // The refused writes must have touched nothing: the picked file keeps its text and b.sql was not
  // created.
  EXPECT_EQ(content_of(picked), "select 1;");
  EXPECT_FALSE(fs::exists(dir() / "b.sql"));

  // One grant serves repeated use: the same name is read here and then written.
  EXPECT_EQ(picked_.read_text(picked).value(), "select 1;");
  ASSERT_TRUE(picked_.write_text(picked, "select 2;"));
  EXPECT_EQ(content_of(picked), "select 2;");
  // The run's picks are not shared with another list.
  EXPECT_FALSE(PickedFiles().read_text(picked));
}

TEST_F(PickedFilesTest, WriteReplacesWholeKeepsModeAndFollowsLinks) {
  const auto existing = dir() / "existing.sql";
  // The old content is far longer than the new, so any tail left by writing over it in place would
  // show.
  std::ofstream(existing) << std::string(100000, 'x');
  ::chmod(existing.c_str(), 0640);
  ASSERT_TRUE(replace_file_content(existing.string(), "short"));
  EXPECT_EQ(content_of(existing), "short");
  struct stat info{};
  ASSERT_EQ(::stat(existing.c_str(), &info), 0);
  // 0640 is neither 0600 nor 0644, the modes a new file commonly gets, so a match means the old
  // file's mode was carried over. The mask drops the file type bits.
  EXPECT_EQ(info.st_mode & 0777, 0640u);

  const auto fresh = dir() / "fresh.sql";
  ASSERT_TRUE(replace_file_content(fresh.string(), "new\nfile\n"));
  EXPECT_EQ(content_of(fresh), "new\nfile\n");

  const auto link = dir() / "link.sql";
  // The link's target is relative to the link's own folder. Writing through it must change
  // existing.sql; renaming a new file onto the link would replace the link itself.
  fs::create_symlink("existing.sql", link);
  ASSERT_TRUE(replace_file_content(link.string(), "through the link"));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(content_of(existing), "through the link");

  // Nothing of the temporary files stays behind.
  EXPECT_EQ(names_in(dir()), (std::vector<std::string>{"existing.sql", "fresh.sql", "link.sql"}));
}

// Neither target can become a file: one lacks its parent folder, the other is a folder with
// content. The listing afterwards shows that no temporary file stayed and that "missing" was not
// created.
TEST_F(PickedFilesTest, FailedWriteLeavesNothingBehind) {
  fs::create_directories(dir() / "folder.sql");
  std::ofstream(dir() / "folder.sql" / "inside") << "kept";
  struct Case {
    const char* name;
    fs::path target;
  };
  const Case cases[] = {
      {"missing folder", dir() / "missing" / "a.sql"},
      {"a folder", dir() / "folder.sql"},
  };
  for (const auto& c : cases) {
    auto written = replace_file_content(c.target.string(), "x");
    ASSERT_FALSE(written) << c.name;
    EXPECT_TRUE(written.error().starts_with("Could not write " + c.target.string() + ": ")) << written.error();
  }
  EXPECT_EQ(names_in(dir()), std::vector<std::string>{"folder.sql"});
  EXPECT_EQ(content_of(dir() / "folder.sql" / "inside"), "kept");
}

TEST_F(PickedFilesTest, ReadWantsARegularUtf8File) {
  std::ofstream(dir() / "text.sql") << "select '\xc3\xa9';";
  // The explicit length keeps all ten bytes; 0xff and 0xfe occur nowhere in UTF-8.
  std::ofstream(dir() / "binary.bin") << std::string("\x89PNG\r\n\x1a\n\xff\xfe", 10);
  // Without the length the string would end at the zero byte. That byte is valid UTF-8, yet the
  // reader refuses it as not being text.
  std::ofstream(dir() / "nul.bin") << std::string("a\0b", 3);
  ASSERT_EQ(::mkfifo((dir() / "pipe").c_str(), 0600), 0);
  fs::create_directories(dir() / "folder");

  EXPECT_EQ(read_text_file((dir() / "text.sql").string()).value(), "select '\xc3\xa9';");
  struct Case {
    std::string name;
    std::string reason;
  };
  const Case cases[] = {
      {"binary.bin", "not UTF-8 text"}, {"nul.bin", "not UTF-8 text"},
      {"pipe", "not a regular file"},  // would block a plain read forever
      {"folder", "not a regular file"}, {"missing.sql", "No such file or directory"},
  };
  for (const auto& c : cases) {
    auto text = read_text_file((dir() / c.name).string());
    ASSERT_FALSE(text) << c.name;
    // The whole message is compared: the path as given, then the reason, which for a missing file
    // is the system's own text.
    EXPECT_EQ(text.error(), "Could not read " + (dir() / c.name).string() + ": " + c.reason);
  }
}

}  // namespace
}  // namespace zevrindb_desktop
