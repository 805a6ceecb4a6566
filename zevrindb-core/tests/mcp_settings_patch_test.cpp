/*
 * Checks how MCP settings are changed by a partial patch and narrowed by per-client overrides. A
 * patch is read strictly from JSON and then applied in place to stored settings, touching just the
 * fields it carries. An override is also read strictly, but stays in the settings'
 * client_overrides map until effective_for combines it with the global values for one client id.
 * Both paths hold the row values between 1 and 500.
 */
#include <functional>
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

using testing::expect_written;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using testing::value_read_error;

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. After a failure it
// therefore needs fallbacks: text that does not parse is replaced by a default JSON value, and a
// failed read by an empty patch, so an empty result is not dereferenced.
McpSettingsPatch patch_of(std::string_view body) {
  const auto value = json::parse(body);
  EXPECT_TRUE(value.has_value()) << body;
  auto patch = json::from_value<McpSettingsPatch>(value ? *value : json::JsonValue());
  EXPECT_TRUE(patch.has_value()) << body << " -> " << (patch ? "" : patch.error().with_path());
  return patch ? std::move(*patch) : McpSettingsPatch{};
}

// The list and the override differ from the defaults, so a patch that wrongly resets a field it
// does not carry shows up in the comparison. The "c1" override has to survive each patch.
McpSettings stored_settings() {
  McpSettings settings;
  settings.connection_allowlist = {"a", "b"};
  settings.client_overrides["c1"].default_rows = 5;
  return settings;
}

TEST(McpSettingsPatchTest, AppliesWhatItCarries) {
  struct Case {
    std::string body;
    std::function<void(McpSettings&)> expect;  // applied to the stored settings
  };
  // For these fields null means the same as absent, while an empty list is a real value that
  // clears the stored one. Tool groups merge member by member. Each row value is held in range by
  // itself: 0 becomes 1 and 10000 becomes 500, but a default of 400 stays above a cap of 100, as
  // the two are not reconciled here. Lists are taken as given, duplicates and order included.
  const Case cases[] = {
      {"{}", [](McpSettings&) {}},
      {R"({"default_rows":0})", [](McpSettings& s) { s.default_rows = 1; }},
      {R"({"max_rows_cap":10000})", [](McpSettings& s) { s.max_rows_cap = 500; }},
      {R"({"default_rows":400,"max_rows_cap":100})",
       [](McpSettings& s) {
         s.default_rows = 400;
         s.max_rows_cap = 100;
       }},
      {R"({"connection_allowlist":[]})", [](McpSettings& s) { s.connection_allowlist.clear(); }},
      {R"({"connection_allowlist":["z","z","a"]})", [](McpSettings& s) { s.connection_allowlist = {"z", "z", "a"}; }},
      {R"({"connection_allowlist":null})", [](McpSettings&) {}},
      {R"({"tool_groups":{"perf":false}})", [](McpSettings& s) { s.tool_groups.perf = false; }},
      {R"({"tool_groups":{"schema":null,"query":false}})", [](McpSettings& s) { s.tool_groups.query = false; }},
      {R"({"tool_groups":null})", [](McpSettings&) {}},
      {R"({"activity_retention_days":null,"activity_max_size_mb":null})", [](McpSettings&) {}},
      {R"({"enabled":true,"mode":"writes_with_confirmation","remember_paired_clients":false,)"
       R"("tools_while_locked":true,"activity_retention_days":7,"activity_max_size_mb":10})",
       [](McpSettings& s) {
         s.enabled = true;
         s.mode = McpMode::WritesWithConfirmation;
         s.remember_paired_clients = false;
         s.tools_while_locked = true;
         s.activity_retention_days = 7;
         s.activity_max_size_mb = 10;
       }},
  };
  for (const Case& c : cases) {
    // Both copies start out equal and are compared whole, so a change to a field outside the patch
    // fails the case too.
    McpSettings settings = stored_settings();
    McpSettings expected = stored_settings();
    c.expect(expected);
    settings.apply_patch(patch_of(c.body));
    EXPECT_EQ(settings, expected) << c.body << " -> " << json::to_compact(settings);
  }

  // Out-of-range rows already stored are brought within range by any patch.
  McpSettings odd;
  // Assigning the fields directly gets round the reader, which would have corrected them. The
  // empty patch carries nothing, yet it still turns 0 into 1 and 9000 into 500.
  odd.default_rows = 0;
  odd.max_rows_cap = 9000;
  odd.apply_patch(patch_of("{}"));
  EXPECT_EQ(odd.default_rows, 1u);
  EXPECT_EQ(odd.max_rows_cap, 500u);
}

TEST(McpSettingsPatchTest, ReaderIsStrict) {
  struct Case {
    std::string body;
    std::string error;
  };
  // A patch refuses what stored settings would tolerate: 45 days is an error here, whereas the
  // stored form snaps it to 60. Names match by exact case, and an unknown tool group is an error.
  // The last array has 11 elements for 10 fields.
  const Case cases[] = {
      {R"({"activity_retention_days":45})", "45 is not one of [7, 30, 60, 90]"},
      {R"({"activity_max_size_mb":100})", "100 is not one of [10, 25, 50]"},
      {R"({"activity_retention_days":0})", "0 is not one of [7, 30, 60, 90]"},
      {R"({"default_rows":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"max_rows_cap":1.5})", "invalid type: floating point `1.5`, expected u32"},
      {R"({"mode":"Read_Only"})", "unknown variant `Read_Only`, expected `read_only` or `writes_with_confirmation`"},
      {R"({"tool_groups":{"perf":"no"}})", "invalid type: string, expected a boolean"},
      {R"({"tool_groups":{"Perf":false}})", "unknown field `Perf`, expected one of `schema`, `query`, `perf`"},
      {R"({"tool_groups":"all"})", "invalid type: string, expected struct McpToolGroupsPatch"},
      {R"("enable")", "invalid type: string, expected struct McpSettingsPatch"},
      {R"([true,"read_only",[],{},true,false,50,500,90,50,1])",
       "invalid length 11, expected struct McpSettingsPatch with 10 elements"},
  };
  for (const Case& c : cases) EXPECT_EQ(value_read_error<McpSettingsPatch>(c.body), c.error) << c.body;

  // client_overrides is not a patch field, so overrides cannot be changed this way. Just the start
  // of the list of expected names is compared.
  for (const char* body : {R"({"client_overrides":{}})", R"({"Enabled":true})"}) {
    const std::string error = value_read_error<McpSettingsPatch>(body);
    EXPECT_THAT(error, StartsWith("unknown field `")) << body;
    EXPECT_THAT(error, HasSubstr("expected one of `enabled`, `mode`, `connection_allowlist`")) << body;
  }

  // The positional form fills the fields in order.
  McpSettings settings;
  // An array shorter than the field list is accepted, and the fields past its end count as not
  // carried. The null holds the place of mode so that the list lands in third position.
  settings.apply_patch(patch_of(R"([true,null,["x"]])"));
  EXPECT_TRUE(settings.enabled);
  EXPECT_EQ(settings.connection_allowlist, std::vector<std::string>{"x"});
}

TEST(McpClientOverrideTest, ReadsAndWrites) {
  struct Case {
    std::string body;
    std::string written;  // "" when refused
    std::string error;
  };
  // Row values are corrected on reading (0 to 1, 9999 to 500), and null is dropped as if absent.
  // An empty list or empty group object is kept, because an empty list allows no connection while
  // a missing one inherits the global list. Output follows a fixed field order whatever the input
  // order. In [null,false] the null leaves schema unset, so just query is written.
  const Case cases[] = {
      {"{}", "{}", ""},
      {R"({"tool_groups":{}})", R"({"tool_groups":{}})", ""},
      {R"({"default_rows":0})", R"({"default_rows":1})", ""},
      {R"({"default_rows":9999})", R"({"default_rows":500})", ""},
      {R"({"default_rows":null,"tool_groups":null,"connection_allowlist":null})", "{}", ""},
      {R"({"default_rows":20,"connection_allowlist":[],"tool_groups":{"perf":false,"schema":true}})",
       R"({"connection_allowlist":[],"tool_groups":{"schema":true,"perf":false},"default_rows":20})", ""},
      {R"([["a"],[null,false]])", R"({"connection_allowlist":["a"],"tool_groups":{"query":false}})", ""},
      {R"({"default_rows":-1})", "", "invalid value: integer `-1`, expected u32"},
      {R"({"rows":5})", "",
       "unknown field `rows`, expected one of `connection_allowlist`, `tool_groups`, `default_rows`"},
      {R"({"tool_groups":{"all":false}})", "", "unknown field `all`, expected one of `schema`, `query`, `perf`"},
      {R"([[],{},1,2])", "", "invalid length 4, expected struct McpClientOverride with 3 elements"},
      {"true", "", "invalid type: boolean `true`, expected struct McpClientOverride"},
      {R"({"tool_groups":7})", "", "invalid type: integer `7`, expected struct McpToolGroupsOverride"},
  };
  for (const Case& c : cases) {
    // From a request body and from stored text alike.
    const auto value = json::parse(c.body);
    ASSERT_TRUE(value) << c.body;
    const auto from_value = json::from_value<McpClientOverride>(*value);
    const auto from_text = json::from_text<McpClientOverride>(c.body);
    if (c.written.empty()) {
      // ASSERT stops the test here, since error() may be read only from a failed result.
      ASSERT_FALSE(from_value) << c.body;
      ASSERT_FALSE(from_text) << c.body;
      EXPECT_EQ(from_value.error().message, c.error) << c.body;
      // Errors from text also carry a position, which is removed so that both readers can share
      // one expected message.
      EXPECT_EQ(testing::without_position(from_text.error()), c.error) << c.body;
      continue;
    }
    // The results are dereferenced below, so a failed read has to end the test first.
    ASSERT_TRUE(from_value) << c.body << " -> " << from_value.error().message;
    ASSERT_TRUE(from_text) << c.body;
    EXPECT_EQ(*from_value, *from_text) << c.body;
    expect_written(*from_value, c.written);
  }
}

TEST(McpSettingsEffectiveTest, OverridesOnlyNarrow) {
  McpSettings global;
  global.enabled = true;
  global.connection_allowlist = {"a", "b", "c"};
  global.default_rows = 50;

  struct Case {
    std::string name;
    std::optional<McpClientOverride> override_;
    std::function<void(McpSettings&)> expect;  // applied to the global settings
  };
  // The list is an intersection in global order: {c, x, a} against {a, b, c} gives {a, c}, since x
  // is not allowed globally. In these initialisers {} means not set and inherits, unlike an empty
  // vector, which removes every connection. The default rows take the smaller value: 200 against
  // 50 stays 50, while 10 wins.
  const Case cases[] = {
      {"no override", std::nullopt, [](McpSettings&) {}},
      {"empty override", McpClientOverride{}, [](McpSettings&) {}},
      {"list narrows, keeps global order", McpClientOverride{std::vector<std::string>{"c", "x", "a"}, {}, {}},
       [](McpSettings& s) { s.connection_allowlist = {"a", "c"}; }},
      {"empty list", McpClientOverride{std::vector<std::string>{}, {}, {}},
       [](McpSettings& s) { s.connection_allowlist.clear(); }},
      {"group off", McpClientOverride{{}, McpToolGroupsOverride{{}, false, {}}, {}},
       [](McpSettings& s) { s.tool_groups.query = false; }},
      {"larger default rows", McpClientOverride{{}, {}, 200u}, [](McpSettings&) {}},
      {"smaller default rows", McpClientOverride{{}, {}, 10u}, [](McpSettings& s) { s.default_rows = 10; }},
  };
  for (const Case& c : cases) {
    McpSettings settings = global;
    if (c.override_) settings.client_overrides["client-1"] = *c.override_;
    // Copied from settings without overrides, so equality also requires the result to have dropped
    // the override map.
    McpSettings expected = global;
    c.expect(expected);
    EXPECT_EQ(settings.effective_for("client-1"), expected) << c.name;
    // No id, another id, or an id in another case: the global settings.
    EXPECT_EQ(settings.effective_for(std::nullopt), global) << c.name;
    // Client ids are compared exactly, so a differently cased id does not pick up the override.
    EXPECT_EQ(settings.effective_for("CLIENT-1"), global) << c.name;
  }

  // A group off globally stays off; the others follow the override.
  McpSettings settings = global;
  settings.tool_groups.schema = false;
  // A group is on only if the global value is on and the override does not turn it off. Here
  // schema is false globally and true in the override, which gives false; perf is unset and keeps
  // the global true.
  settings.client_overrides["k"].tool_groups = McpToolGroupsOverride{true, true, std::nullopt};
  EXPECT_EQ(settings.effective_for("k").tool_groups, (McpToolGroups{false, true, true}));
  settings.tool_groups.schema = true;
  // With schema on again globally, an unset member inherits true, and just query is switched off.
  settings.client_overrides["k"].tool_groups = McpToolGroupsOverride{std::nullopt, false, std::nullopt};
  EXPECT_EQ(settings.effective_for("k").tool_groups, (McpToolGroups{true, false, true}));

  // The result never carries overrides, and its rows are held in range.
  settings.default_rows = 0;
  // Written straight into the fields, past the reader's correction, so effective_for has to hold
  // the range itself: 0 becomes 1 and 700 becomes 500.
  settings.max_rows_cap = 700;
  const McpSettings effective = settings.effective_for("k");
  EXPECT_TRUE(effective.client_overrides.empty());
  EXPECT_EQ(effective.default_rows, 1u);
  EXPECT_EQ(effective.max_rows_cap, 500u);
  // An empty override map leaves no key in the text, not even an empty object.
  EXPECT_THAT(json::to_compact(effective), ::testing::Not(HasSubstr("client_overrides")));
}

}  // namespace
}  // namespace zevrindb::core
