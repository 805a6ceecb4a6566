#include "zevrindb/core/app_dirs.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "zevrindb/testing/scoped_env.hpp"

namespace {

using zevrindb::testing::ScopedEnv;
namespace app_dirs = zevrindb::core::app_dirs;

struct DirCase {
  const char* name;
  std::optional<std::string> home, data_home, state_home;
  const char* data;
  const char* logs;
};

TEST(AppDirsTest, XdgBaseDirectoriesWithTheirDefaults) {
  const DirCase cases[] = {
      {"defaults under HOME", "/home/u", std::nullopt, std::nullopt, "/home/u/.local/share/ZevrinDB",
       "/home/u/.local/state/ZevrinDB/logs"},
      {"both set", "/home/u", "/data", "/state", "/data/ZevrinDB", "/state/ZevrinDB/logs"},
      // Relative or empty values are invalid by the base-directory rules and ignored.
      {"relative and empty ignored", "/home/u", "rel/data", "", "/home/u/.local/share/ZevrinDB",
       "/home/u/.local/state/ZevrinDB/logs"},
      {"no HOME", std::nullopt, std::nullopt, std::nullopt, "./.local/share/ZevrinDB", "./.local/state/ZevrinDB/logs"},
      {"HOME not UTF-8", std::string("/home/\xff"), std::nullopt, std::nullopt, "./.local/share/ZevrinDB",
       "./.local/state/ZevrinDB/logs"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv home("HOME", c.home);
    ScopedEnv data("XDG_DATA_HOME", c.data_home);
    ScopedEnv state("XDG_STATE_HOME", c.state_home);
    EXPECT_EQ(app_dirs::default_data_dir(), c.data);
    EXPECT_EQ(app_dirs::default_log_dir(), c.logs);
  }
}

TEST(AppDirsTest, LegacyFolderOfEarlierBuilds) {
  ScopedEnv home("HOME", "/home/u");
  EXPECT_EQ(app_dirs::legacy_data_dir(), "/home/u/Library/Application Support/ZevrinDB");
}

}  // namespace
