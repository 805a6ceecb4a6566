
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

#include "zevrindb/base/settings.hpp"
#include "zevrindb/testing/scoped_env.hpp"

namespace {

using zevrindb::base::Setting;
using zevrindb::testing::ScopedEnv;
namespace base = zevrindb::base;

bool is_variable_name(std::string_view name) {
  if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return false;
  for (const char c : name) {
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  return true;
}

TEST(SettingsTableTest, EveryRowIsAUsableVariableOwnedByAComponent) {
  std::set<std::string_view> seen;
  for (const auto& info : base::all_settings()) {
    SCOPED_TRACE(std::string(info.name));
    EXPECT_TRUE(is_variable_name(info.name));
    EXPECT_TRUE(seen.insert(info.name).second) << "listed twice";
    EXPECT_FALSE(info.description.empty());
    EXPECT_TRUE(std::filesystem::is_directory(std::filesystem::path(ZEVRINDB_SOURCE_DIR) / info.owner))
        << "owner '" << info.owner << "' is no component folder";
    const auto found = Setting::named(info.name);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->name(), info.name);
  }
  EXPECT_FALSE(base::all_settings().front().with_above);
}

TEST(SettingsTableTest, NamesOutsideTheTableAreNotSettings) {
  for (const std::string_view name : {"", "ZEVRINDB_NO_SUCH_SETTING", "zevrindb_data_dir", "ZEVRINDB_DATA_DIR "}) {
    EXPECT_FALSE(Setting::named(name).has_value()) << "'" << name << "'";
  }
}

// Values are read when asked for, so a variable set after start-up counts.
TEST(SettingsReadTest, ReadsTheEnvironmentAsItIsNow) {
  struct Case {
    std::optional<std::string> set;
    std::optional<std::string> value;
    std::optional<std::string> non_empty;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, std::nullopt},
      {"", "", std::nullopt},
      {"/srv/zevrindb", "/srv/zevrindb", "/srv/zevrindb"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.set.value_or("<unset>"));
    ScopedEnv env("ZEVRINDB_DATA_DIR", c.set);
    EXPECT_EQ(base::value("ZEVRINDB_DATA_DIR"), c.value);
    EXPECT_EQ(base::non_empty("ZEVRINDB_DATA_DIR"), c.non_empty);
    EXPECT_EQ(base::raw("ZEVRINDB_DATA_DIR") == nullptr, !c.set.has_value());
  }
}

// The lines --help has always printed for these settings.
constexpr std::string_view kEarlierHelp =
    "  ZEVRINDB_DATA_DIR      data folder (default $XDG_DATA_HOME/ZevrinDB,\n"
    "                         that is ~/.local/share/ZevrinDB)\n"
    "  ZEVRINDB_KEYCHAIN      \"secret-service\" (default) or \"file\": where the key of\n"
    "                         the secrets file is kept\n"
    "  ZEVRINDB_OWNER_PROMPT  \"dialog\", \"deny\" or \"allow\": how unlocking is confirmed\n"
    "  ZEVRINDB_LOG           log filter, for example \"debug\" or \"zevrindb_desktop=debug,info\"\n"
    "  NO_COLOR               any value turns colours off in the terminal log\n"
    "  ZEVRINDB_HOST, ZEVRINDB_PORT  server mode: the address to listen on\n"
    "                         (default 127.0.0.1, any free port)\n"
    "  ZEVRINDB_URL_LOGIN_KEY server mode: standard base64 of a 32-byte key; URL\n"
    "                         sign-in then takes only blobs sealed with it\n"
    "  ZEVRINDB_ENTRA_CLIENT_ID, ZEVRINDB_ENTRA_TENANT, ZEVRINDB_ENTRA_AUTHORITY\n"
    "                         Microsoft sign-in for SQL Server: the registered\n"
    "                         application id (the built-in one is a placeholder),\n"
    "                         the tenant (default organizations) and the authority\n"
    "  ZEVRINDB_OPENER        program that opens web pages and the log folder\n"
    "                         (default xdg-open)\n";

TEST(SettingsHelpTest, KeepsTheEarlierLinesAndListsEverySetting) {
  const std::string help = base::settings_help();
  EXPECT_TRUE(help.starts_with(kEarlierHelp)) << help.substr(0, kEarlierHelp.size());
  for (const auto& info : base::all_settings()) {
    // Each name starts a line or sits in the list that heads its block.
    const std::string line_start = "\n  " + std::string(info.name);
    const bool listed = ("\n" + help).find(line_start) != std::string::npos ||
                        help.find(", " + std::string(info.name)) != std::string::npos;
    EXPECT_TRUE(listed) << info.name << " is not in --help";
  }
  // The generated lines fit a terminal.
  for (std::size_t start = kEarlierHelp.size(); start < help.size();) {
    const std::size_t end = help.find('\n', start);
    ASSERT_NE(end, std::string::npos) << "the last line is not ended";
    EXPECT_LE(end - start, 80U) << help.substr(start, end - start);
    start = end + 1;
  }
}

}  // namespace
