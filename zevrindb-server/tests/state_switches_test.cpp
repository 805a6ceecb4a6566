// LogController and the environment switches the desktop shell reads.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "zevrindb/server/env_switches.hpp"
#include "zevrindb/server/log_controller.hpp"

namespace zevrindb::server {
namespace {

// The function passed to the controller decides whether a filter is accepted. When it returns an
// error, set_level hands that error back and the recorded level stays "info"; when it succeeds,
// the text is recorded as given, surrounding spaces included.
TEST(LogControllerTest, SetterDecidesAndCurrentFollows) {
  std::vector<std::string> applied;
  LogController controller("info", [&](std::string_view filter) -> std::expected<void, std::string> {
    if (filter == "nonsense") return std::unexpected("Invalid filter: nonsense");
    applied.emplace_back(filter);
    return {};
  });
  EXPECT_EQ(controller.get_level(), "info");
  EXPECT_EQ(controller.set_level("nonsense"), std::unexpected(std::string("Invalid filter: nonsense")));
  EXPECT_EQ(controller.get_level(), "info");
  ASSERT_TRUE(controller.set_level(" zevrindb_sdk=debug,warn "));
  EXPECT_EQ(controller.get_level(), " zevrindb_sdk=debug,warn ");
  // Copies share the filter.
  const LogController copy = controller;
  ASSERT_TRUE(copy.set_level("error"));
  EXPECT_EQ(controller.get_level(), "error");
  // "nonsense" is missing because the setter returns before the append, and "info" because the
  // initial level is not sent through the setter.
  EXPECT_EQ(applied, (std::vector<std::string>{" zevrindb_sdk=debug,warn ", "error"}));
}

// Eight threads make 200 calls each, with the filters "t0=debug" to "t7=debug". Whichever call
// comes last, get_level must match what the setter stored, so applying and recording have to
// happen as one step.
TEST(LogControllerTest, ConcurrentCallsRecordTheFilterAppliedLast) {
  std::string live;  // what the "logging set-up" holds
  std::atomic<bool> inside{false};
  LogController controller("info", [&](std::string_view filter) -> std::expected<void, std::string> {
    // exchange returns the previous value, so true here means another thread has entered the
    // setter and not yet reached the reset below.
    EXPECT_FALSE(inside.exchange(true)) << "setter ran twice at once";
    // Giving up the processor here widens the window in which an overlapping call would be caught.
    std::this_thread::yield();
    live = std::string(filter);
    inside = false;
    return {};
  });
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      const std::string filter = std::string("t").append(std::to_string(t)).append("=debug");
      for (int i = 0; i < 200; ++i) ASSERT_TRUE(controller.set_level(filter));
    });
  }
  // The threads must finish before `live` is read below, since it is a plain string without a lock
  // of its own.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(controller.get_level(), live);
}

TEST(EnvSwitchesTest, EnvTruthyTable) {
  // Blanks around the word are ignored, including the multi-byte ones around "on", and so is
  // letter case. What remains must be exactly "1", "true", "yes" or "on": "y" and "truee" do not
  // count.
  const std::vector<std::pair<std::optional<std::string>, bool>> cases = {
      {std::nullopt, false}, {"", false},
      {"   ", false},        {"\t1", true},
      {" YES ", true},       {"True", true},
      {"On", true},          {"yes", true},
      {"1", true},           {"y", false},
      {"enabled", false},    {"0", false},
      {"1 0", false},        {"\xC2\xA0on\xE3\x80\x80", true},
      {"truee", false},      {"\x0Btrue\n", true},
  };
  for (const auto& [value, expected] : cases) {
    EXPECT_EQ(env_truthy(value), expected) << "'" << value.value_or("<unset>") << "'";
  }
}

TEST(EnvSwitchesTest, McpDisableTable) {
  using Args = std::vector<std::string>;
  // Either source is enough. The flag counts at any position, even the first, but must match
  // exactly: "--disable-mcp=1" and "--Disable-MCP" are ignored.
  EXPECT_TRUE(mcp_runtime_disable_requested(std::nullopt, Args{"/usr/bin/zevrindb", "--x", "--disable-mcp"}));
  EXPECT_TRUE(mcp_runtime_disable_requested(std::nullopt, Args{"--disable-mcp"}));
  EXPECT_TRUE(mcp_runtime_disable_requested("YES ", Args{"zevrindb"}));
  EXPECT_FALSE(mcp_runtime_disable_requested("maybe", Args{"zevrindb", "--disable-mcp=1", "--Disable-MCP"}));
  EXPECT_FALSE(mcp_runtime_disable_requested(std::nullopt, Args{}));
}

TEST(EnvSwitchesTest, EnvVarIsAbsentWhenNotUtf8) {
  setenv("ZEVRINDB_OPENER", "caf\xC3\xA9", 1);
  EXPECT_EQ(env_var("ZEVRINDB_OPENER"), "caf\xC3\xA9");
  // A lone E9 byte opens a three-byte UTF-8 sequence that is not completed, so the value is
  // reported as absent rather than passed on damaged.
  setenv("ZEVRINDB_OPENER", "caf\xE9", 1);
  EXPECT_EQ(env_var("ZEVRINDB_OPENER"), std::nullopt);
  unsetenv("ZEVRINDB_OPENER");
  EXPECT_EQ(env_var("ZEVRINDB_OPENER"), std::nullopt);
}

}  // namespace
}  // namespace zevrindb::server
