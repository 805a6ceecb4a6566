/*
 * Checks stored MCP settings: their defaults, their JSON form and the decisions taken from them.
 * Reading is lenient about content, so absent fields get defaults, unknown keys are skipped and
 * out-of-range numbers move to permitted ones, but a wrong type or a repeated field refuses the
 * whole document. Writing uses a fixed order that reads back to an equal value. row_budget and
 * authorize then answer from the current fields, including values assigned without going through
 * the reader.
 */
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "storage_models_test_support.hpp"
#include "zevrindb/core/entities/mcp_settings.hpp"
#include "zevrindb/core/json/writer.hpp"

namespace zevrindb::core {
namespace {

using testing::expect_read_errors;
using testing::expect_written;
using ::testing::HasSubstr;
using testing::read_ok;

// Fixes both the defaults and the field order of the written form. client_overrides is missing
// because an empty map is not written.
constexpr std::string_view kDefaultMcpSettingsText =
    R"({"enabled":false,"mode":"read_only","connection_allowlist":[],)"
    R"("tool_groups":{"schema":true,"query":true,"perf":true},"remember_paired_clients":true,)"
    R"("tools_while_locked":false,"default_rows":50,"max_rows_cap":500,)"
    R"("activity_retention_days":90,"activity_max_size_mb":50})";

TEST(McpSettingsTest, DefaultValueAndItsText) {
  const McpSettings defaults;
  EXPECT_TRUE(defaults.is_default());
  expect_written(defaults, kDefaultMcpSettingsText);
  // Absent fields take their defaults in the object form and the positional form alike.
  EXPECT_EQ(read_ok<McpSettings>("{}"), defaults);
  EXPECT_EQ(read_ok<McpSettings>("[]"), defaults);

  // Any single change counts.
  std::vector<McpSettings> changed(5);
  changed[0].remember_paired_clients = false;
  // The override itself is empty, but its presence in the map is enough to make the settings
  // differ from the defaults.
  changed[1].client_overrides["c"] = McpClientOverride{};
  changed[2].connection_allowlist = {"x"};
  changed[3].tool_groups.perf = false;
  changed[4].activity_retention_days = 7;
  for (const McpSettings& settings : changed) EXPECT_FALSE(settings.is_default()) << json::to_compact(settings);

  McpSettings on;
  on.enabled = true;
  EXPECT_EQ(read_ok<McpSettings>(R"({"enabled":true})"), on);
}

TEST(McpSettingsTest, ReadingHoldsRowsAndSnapsActivityValues) {
  struct Case {
    std::string input;
    std::uint32_t default_rows, max_rows_cap, retention_days, size_mb;
  };
  // Activity values go up to the next preset, not to the nearest: 31 days becomes 60 and 11 MB
  // becomes 25. Values past the last preset fall back to it, so 365 days becomes 90. Row values
  // are held between 1 and 500 separately, so a default of 500 may stand beside a cap of 1. In the
  // positional case the ninth element is the override map, which puts 61 days in tenth place, read
  // as 90.
  const Case cases[] = {
      {R"({"default_rows":0,"max_rows_cap":9000})", 1, 500, 90, 50},
      {R"({"default_rows":500,"max_rows_cap":1})", 500, 1, 90, 50},
      {R"({"activity_retention_days":45,"activity_max_size_mb":30})", 50, 500, 60, 50},
      {R"({"activity_retention_days":0,"activity_max_size_mb":1})", 50, 500, 7, 10},
      {R"({"activity_retention_days":365,"activity_max_size_mb":11})", 50, 500, 90, 25},
      {R"({"activity_retention_days":30,"activity_max_size_mb":25})", 50, 500, 30, 25},
      {R"({"activity_retention_days":31,"activity_max_size_mb":26})", 50, 500, 60, 50},
      {R"({"activity_retention_days":8,"activity_max_size_mb":4294967295})", 50, 500, 30, 50},
      // The positional form applies the same rules.
      {R"([false,"read_only",[],{},true,false,0,501,{},61,10])", 1, 500, 90, 10},
  };
  for (const Case& c : cases) {
    const auto settings = read_ok<McpSettings>(c.input);
    EXPECT_EQ(settings.default_rows, c.default_rows) << c.input;
    EXPECT_EQ(settings.max_rows_cap, c.max_rows_cap) << c.input;
    EXPECT_EQ(settings.activity_retention_days, c.retention_days) << c.input;
    EXPECT_EQ(settings.activity_max_size_mb, c.size_mb) << c.input;
  }

  // Written back, the snapped values appear.
  const auto snapped = read_ok<McpSettings>(R"({"activity_retention_days":45,"default_rows":0})");
  // The comma in the pattern matters: without it, a value such as 10 would match as well.
  EXPECT_THAT(json::to_compact(snapped), HasSubstr(R"("default_rows":1,)"));
  EXPECT_THAT(json::to_compact(snapped), HasSubstr(R"("activity_retention_days":60,)"));
}

TEST(McpSettingsTest, ModeAndToolGroups) {
  EXPECT_EQ(read_ok<McpSettings>(R"({"mode":"writes_with_confirmation"})").mode, McpMode::WritesWithConfirmation);
  // A mode may also be given as an object with one key, the variant's name, holding null.
  EXPECT_EQ(read_ok<McpSettings>(R"({"mode":{"writes_with_confirmation":null}})").mode,
            McpMode::WritesWithConfirmation);

  struct Case {
    std::string input;
    McpToolGroups groups;
  };
  // "Schema" in the wrong case is an unknown key here and is skipped, leaving schema on; the patch
  // reader refuses such a key. Short arrays fill from the front and the remaining groups stay on.
  const Case cases[] = {
      {R"({"tool_groups":{"perf":false}})", {true, true, false}},
      {R"({"tool_groups":{}})", {true, true, true}},
      {R"({"tool_groups":{"Schema":false,"query":false}})", {true, false, true}},
      {R"({"tool_groups":[false]})", {false, true, true}},
      {R"({"tool_groups":[true,false,false]})", {true, false, false}},
  };
  for (const Case& c : cases) EXPECT_EQ(read_ok<McpSettings>(c.input).tool_groups, c.groups) << c.input;
}

TEST(McpSettingsTest, RefusesBadDocumentsWhole) {
  // One bad field fails the whole read, with no fallback to its default. Correction applies only
  // to numbers that fit in 32 bits: 4294967295 is snapped to a preset, but 4294967296 is an error.
  // Null is refused for these fields, whereas a patch takes it as absent.
  expect_read_errors<McpSettings>({
      {R"({"default_rows":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"default_rows":2.5})", "invalid type: floating point `2.5`, expected u32"},
      {R"({"activity_max_size_mb":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"mode":"READ_ONLY"})", "unknown variant `READ_ONLY`, expected `read_only` or `writes_with_confirmation`"},
      {R"({"mode":"read_only "})", "unknown variant `read_only `, expected `read_only` or `writes_with_confirmation`"},
      {R"({"mode":null})", "invalid type: null, expected enum McpMode"},
      {R"({"enabled":null})", "invalid type: null, expected a boolean"},
      {R"({"connection_allowlist":null})", "invalid type: null, expected a sequence"},
      {R"({"client_overrides":null})", "invalid type: null, expected a map"},
      {R"({"tool_groups":null})", "invalid type: null, expected struct McpToolGroups"},
      {R"({"tool_groups":{"perf":null}})", "invalid type: null, expected a boolean"},
      {R"({"tool_groups":{"perf":false,"perf":true}})", "duplicate field `perf`"},
      {R"({"tool_groups":[true,true,true,true]})", "invalid length 4, expected struct McpToolGroups with 3 elements"},
      {R"({"enabled":true,"enabled":true})", "duplicate field `enabled`"},
      {R"(5)", "invalid type: integer `5`, expected struct McpSettings"},
      {R"([false,"read_only",[],{},true,false,50,500,{},90,50,1])",
       "invalid length 12, expected struct McpSettings with 11 elements"},
      // A stored override is read by its own strict rules.
      {R"({"client_overrides":{"c":{"rows":5}}})",
       "unknown field `rows`, expected one of `connection_allowlist`, `tool_groups`, `default_rows`"},
  });

  // Unknown keys are skipped whatever they hold.
  EXPECT_EQ(read_ok<McpSettings>(R"({"later":{"a":[1,{"b":null}]},"enabled":true})").enabled, true);
}

TEST(McpSettingsTest, OverridesAreWrittenInByteOrder) {
  McpSettings settings;
  // Inserted out of order on purpose. The last id but one is the UTF-8 form of é, whose first byte
  // 0xC3 is above all ASCII letters, so it sorts last; comparing bytes as signed values would put
  // it first. Capital Z comes before the lower-case letters, and "a" before "ab".
  for (const char* id : {"b", "a", "Z", "\xc3\xa9", "ab"}) settings.client_overrides[id] = McpClientOverride{};
  settings.client_overrides["a"].default_rows = 10;
  settings.client_overrides["b"].tool_groups = McpToolGroupsOverride{std::nullopt, false, std::nullopt};
  const std::string text = json::to_compact(settings);
  EXPECT_THAT(text, HasSubstr(R"("client_overrides":{"Z":{},"a":{"default_rows":10},"ab":{},)"
                              R"("b":{"tool_groups":{"query":false}},"é":{}},"activity_retention_days")"));
  // Compact and indented text must both read back to an equal value.
  EXPECT_EQ(read_ok<McpSettings>(text), settings);
  EXPECT_EQ(read_ok<McpSettings>(json::to_pretty(settings)), settings);

  // A client id given twice keeps its last override.
  const auto twice = read_ok<McpSettings>(R"({"client_overrides":{"a":{"default_rows":5},"a":{}}})");
  // The later entry replaces the earlier one whole instead of merging with it, so the 5 default
  // rows are gone.
  EXPECT_EQ(twice.client_overrides.at("a"), McpClientOverride{});
}

TEST(McpSettingsTest, RowBudget) {
  struct Case {
    std::uint32_t default_rows, max_rows_cap;
    std::optional<std::uint32_t> requested;
    std::uint32_t budget;
  };
  // The cap is first held between 1 and 500, then the request, or the default when there is none,
  // is held between 1 and that cap. So 1000 under a cap of 500 gives 500, a default of 400 under a
  // cap of 100 gives 100, and a cap of 0 acts as 1 even for a request of 300.
  const Case cases[] = {
      {50, 500, std::nullopt, 50},
      {50, 500, 1000, 500},
      {50, 500, 0, 1},
      {50, 500, 20, 20},
      {50, 0, std::nullopt, 1},
      {50, 0, 300, 1},
      {400, 100, std::nullopt, 100},
      {0, 500, std::nullopt, 1},
      {9000, 9000, std::nullopt, 500},
  };
  for (const Case& c : cases) {
    McpSettings settings;
    // Set directly, since the reader would correct 0 and 9000 before row_budget saw them.
    settings.default_rows = c.default_rows;
    settings.max_rows_cap = c.max_rows_cap;
    // A missing request is printed as 0 in the failure message.
    EXPECT_EQ(settings.row_budget(c.requested), c.budget)
        << c.default_rows << "/" << c.max_rows_cap << " requested " << c.requested.value_or(0);
  }
}

TEST(McpSettingsTest, Authorize) {
  McpSettings settings;
  settings.connection_allowlist = {"abc", "ABC2"};
  settings.tool_groups.perf = false;

  // Disabled: nothing, whatever is asked.
  EXPECT_FALSE(settings.authorize(McpAccess::Service{}));
  EXPECT_FALSE(settings.authorize(McpAccess::Connection{"abc"}));
  EXPECT_FALSE(settings.authorize(McpAccess::ToolGroup{McpToolGroup::Schema}));

  // The same connection and group were refused just above, so this flag alone makes the
  // difference.
  settings.enabled = true;
  struct Case {
    McpAccess access;
    bool allowed;
  };
  // Connection ids need an exact match: another case, a trailing space or an empty id is refused,
  // and "abc2" does not match the listed "ABC2". Perf is refused because its group was switched
  // off above.
  const Case cases[] = {
      {McpAccess::Service{}, true},
      {McpAccess::Connection{"abc"}, true},
      {McpAccess::Connection{"ABC"}, false},
      {McpAccess::Connection{"abc "}, false},
      {McpAccess::Connection{"abc2"}, false},
      {McpAccess::Connection{""}, false},
      {McpAccess::ToolGroup{McpToolGroup::Schema}, true},
      {McpAccess::ToolGroup{McpToolGroup::Query}, true},
      {McpAccess::ToolGroup{McpToolGroup::Perf}, false},
  };
  for (const Case& c : cases) {
    // The index tells which kind of access failed, not which id or group.
    EXPECT_EQ(settings.authorize(c.access), c.allowed) << c.access.value().index();
  }
  // An empty list allows no connection; it does not mean unrestricted.
  settings.connection_allowlist.clear();
  EXPECT_FALSE(settings.authorize(McpAccess::Connection{"abc"}));
}

TEST(McpSettingsTest, SnapToPresets) {
  struct Case {
    std::uint32_t value;
    std::vector<std::uint32_t> presets;
    std::uint32_t snapped;
  };
  // With no presets the value passes through unchanged. Otherwise the first preset not below it is
  // taken, or the last one when all are smaller, which relies on ascending presets.
  const Case cases[] = {
      {12345, {}, 12345},
      {0, {}, 0},
      {30, {7, 30, 60, 90}, 30},
      {31, {7, 30, 60, 90}, 60},
      {0, {7, 30, 60, 90}, 7},
      {91, {7, 30, 60, 90}, 90},
      {4294967295u, {10, 25, 50}, 50},
  };
  for (const Case& c : cases) EXPECT_EQ(snap_to_presets(c.value, c.presets), c.snapped) << c.value;
  EXPECT_EQ(wire_form(McpToolGroup::Perf), "perf");
}

}  // namespace
}  // namespace zevrindb::core
