/*
 * Checks how log settings follow from two optional variables and a terminal flag, how console
 * lines are coloured and held back, and how a new filter is applied. The sink tests go through the
 * process-wide logger into a temporary file: they install a sink, log, clear the sinks, and only
 * then read and close the file. The filter test also changes global state, so it puts the saved
 * filter back at its end.
 */
#include "logging_setup.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "zevrindb/core/logging.hpp"
#include "zevrindb/core/logging_spdlog.hpp"

namespace zevrindb_desktop {
namespace {

namespace logging = zevrindb::core::logging;

// The filter is what takes effect and level_text is what gets reported; they differ only for text
// that does not parse. An empty no_color counts as unset, so colour stays on at a terminal, while
// "1" turns it off.
TEST(LoggingSettingsTest, Table) {
  struct Case {
    std::optional<std::string> zevrindb_log;
    std::optional<std::string> no_color;
    std::string filter;
    std::string level_text;
    bool terminal;
    bool colour;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, "info", "info", true, true},
      {"zevrindb_sdk=debug,info", std::nullopt, "zevrindb_sdk=debug,info", "zevrindb_sdk=debug,info", true, true},
      // Garbage keeps info but the controller reports what was given.
      {"not a =filter", std::nullopt, "info", "not a =filter", true, true},
      {"warn", "", "warn", "warn", true, true},
      {"warn", "1", "warn", "warn", true, false},
      // A pipe or a file never gets colour codes.
      {std::nullopt, std::nullopt, "info", "info", false, false},
      {"warn", "", "warn", "warn", false, false},
  };
  for (const auto& c : cases) {
    const auto settings = read_logging_settings(c.zevrindb_log, c.no_color, c.terminal);
    EXPECT_EQ(settings.filter, c.filter) << c.zevrindb_log.value_or("<unset>");
    EXPECT_EQ(settings.level_text, c.level_text) << c.zevrindb_log.value_or("<unset>");
    EXPECT_EQ(settings.colour, c.colour) << c.no_color.value_or("<unset>");
  }
}

// A directive covers the modules below its target, so zevrindb_sdk::engine may log at debug.
// zevrindb_server matches no directive and gets the default, info.
TEST(LoggingSettingsTest, TargetDirectiveLetsThatTargetDebug) {
  const auto filter =
      logging::Filter::parse(read_logging_settings("zevrindb_sdk=debug,info", std::nullopt, true).filter);
  ASSERT_TRUE(filter);
  EXPECT_TRUE(filter->allows(logging::Level::Debug, "zevrindb_sdk::engine"));
  EXPECT_FALSE(filter->allows(logging::Level::Debug, "zevrindb_server"));
  EXPECT_TRUE(filter->allows(logging::Level::Info, "zevrindb_server"));
}

// Everything written to `out`; closes it.
std::string read_and_close(std::FILE* out) {
  // Writing left the position at the end, and a stream needs a reposition between writing and
  // reading.
  std::rewind(out);
  std::string text;
  char buffer[512];
  while (auto n = std::fread(buffer, 1, sizeof buffer, out)) text.append(buffer, n);
  std::fclose(out);
  return text;
}

std::string console_text(bool colour) {
  std::FILE* out = std::tmpfile();
  logging::set_sinks({make_console_sink(out, colour)});
  logging::warn("zevrindb_desktop", "careful", {logging::field("path", "/x")});
  // The sink must go before the file is closed, or the global logger would keep writing to a dead
  // stream.
  logging::set_sinks({});
  return read_and_close(out);
}

TEST(ConsoleSinkTest, ColourCodesOnlyWhenAsked) {
  const auto plain = console_text(false);
  EXPECT_EQ(plain.find('\x1b'), std::string::npos) << plain;
  EXPECT_NE(plain.find(" WARN zevrindb_desktop: careful path=/x"), std::string::npos) << plain;
  EXPECT_NE(console_text(true).find('\x1b'), std::string::npos);
}

TEST(ConsoleSinkTest, HoldsLinesUntilReleasedThenKeepsTheirOrder) {
  std::FILE* out = std::tmpfile();
  auto holding = make_holding_sink(make_console_sink(out, false));
  logging::set_sinks({holding});
  logging::warn("zevrindb_desktop", "first");
  std::fflush(out);
  // After the flush, position 0 means the held line has not reached the file.
  const bool empty_while_held = std::ftell(out) == 0;
  // Written straight to the file while "first" is held, so it must land at offset 0, ahead of both
  // log lines.
  std::fputs("the address line\n", out);
  release_holding_sink(holding);
  logging::warn("zevrindb_desktop", "second");
  logging::set_sinks({});
  const std::string text = read_and_close(out);
  EXPECT_TRUE(empty_while_held) << text;
  const auto address = text.find("the address line");
  const auto first = text.find("first");
  const auto second = text.find("second");
  // Only "second" needs this check: a missing "first" would be npos, the largest value, and fail
  // the last comparison.
  ASSERT_NE(second, std::string::npos) << text;
  EXPECT_EQ(address, 0u) << text;
  EXPECT_LT(address, first);
  EXPECT_LT(first, second);
}

TEST(LevelSetterTest, RefusesGarbageAndKeepsTheFilter) {
  const auto saved = logging::filter_text();
  ASSERT_TRUE(apply_log_filter("warn"));
  auto refused = apply_log_filter("zevrindb=loudest");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("Invalid filter: ")) << refused.error();
  // The refused text leaves "warn" in force, which is why info stays disabled below.
  EXPECT_EQ(logging::filter_text(), "warn");
  EXPECT_FALSE(logging::enabled(logging::Level::Info, "zevrindb_desktop"));
  ASSERT_TRUE(apply_log_filter(saved));
}

}  // namespace
}  // namespace zevrindb_desktop
