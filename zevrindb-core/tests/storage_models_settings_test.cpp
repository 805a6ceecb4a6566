/*
 * Fixes the JSON form of the profile settings and of the UI state. In both, members left out of
 * the input take their defaults, so "{}" and "[]" read as a default value, while a null or a wrong
 * type fails with an exact message unless the member is nullable. Reading the settings also brings
 * two timeouts into range, from text and from a parsed value alike. Most tests are tables of input
 * and expected result, run through the shared reading helpers.
 */
#include <string>

#include <gtest/gtest.h>

#include "storage_models_test_support.hpp"
#include "zevrindb/core/entities/storage_models/profile_settings.hpp"
#include "zevrindb/core/entities/storage_models/ui_state.hpp"
#include "zevrindb/core/json/writer.hpp"

namespace zevrindb::core {
namespace {

using testing::expect_read_errors;
using testing::expect_written;
using testing::read_ok;

// Serves as expected output and as input, so its key order must be the writer's. An unset preset
// is written as null instead of being left out, and the shortcut names are in camel case while the
// outer keys are in snake case.
constexpr std::string_view kDefaultSettingsText =
    R"({"theme":"system","font_size":"medium","spacing":"comfortable","border_radius":"medium",)"
    R"("page_size":50,"query_timeout":30,"connect_timeout":30,"read_only":false,"default_select_limit":1000,)"
    R"("disable_animations":false,"preset":null,"idle_timeout_minutes":10,)"
    R"("keyboard_shortcuts":{"connectionTabNext":"mod+shift+]","connectionTabPrevious":"mod+shift+[",)"
    R"("queryTabNext":"ctrl+tab","queryTabPrevious":"ctrl+shift+tab"}})";

TEST(ProfileSettingsTest, DefaultsAndTheirText) {
  expect_written(ProfileSettings{}, kDefaultSettingsText);
  EXPECT_EQ(read_ok<ProfileSettings>("{}"), ProfileSettings{});
  EXPECT_EQ(read_ok<ProfileSettings>("[]"), ProfileSettings{});
  EXPECT_EQ(read_ok<ProfileSettings>(kDefaultSettingsText), ProfileSettings{});

  // Every member set away from its default comes back unchanged.
  ProfileSettings set{
      "dark", "large", "compact", "none", 0, 0, 300, true, 0, true, "ocean", 0, KeyboardShortcuts{"a", "b", "c", "d"}};
  // The set value must survive three routes: pretty text, compact text and a value tree. Its
  // connect_timeout of 300 and idle_timeout_minutes of 0 lie on the edge of their ranges, so
  // clamping on read does not alter them.
  EXPECT_EQ(read_ok<ProfileSettings>(json::to_pretty(set)), set);
  EXPECT_EQ(read_ok<ProfileSettings>(json::to_compact(set)), set);
  EXPECT_EQ(json::from_value<ProfileSettings>(json::to_value(set)), set);
}

// On reading, connect_timeout is brought into 1 to 300 and idle_timeout_minutes is held to at most
// 1440, with no error. For example 301 becomes 300 and 1441 becomes 1440. Zero differs between the
// two: it becomes 1 for the connect timeout but stays 0 for the idle one.
TEST(ProfileSettingsTest, ReadClampsOnlyTheTwoBoundedMembers) {
  struct Case {
    std::string input;
    std::uint32_t connect_timeout, idle_timeout_minutes;
  };
  // A case that gives only one of the two members expects the other at its default, 30 or 10.
  // 4294967295 is the largest u32, so it still reads as a number and is then clamped. The last
  // case uses the array form, where the seventh element, 0, becomes 1 and the twelfth, 9999,
  // becomes 1440.
  const Case cases[] = {
      {R"({"connect_timeout":0})", 1, 10},
      {R"({"connect_timeout":301})", 300, 10},
      {R"({"connect_timeout":4294967295})", 300, 10},
      {R"({"connect_timeout":300,"idle_timeout_minutes":1440})", 300, 1440},
      {R"({"idle_timeout_minutes":0})", 30, 0},
      {R"({"idle_timeout_minutes":1441})", 30, 1440},
      {R"(["system","medium","comfortable","medium",50,30,0,false,1000,false,null,9999])", 1, 1440},
  };
  for (const Case& c : cases) {
    const auto settings = read_ok<ProfileSettings>(c.input);
    EXPECT_EQ(settings.connect_timeout, c.connect_timeout) << c.input;
    EXPECT_EQ(settings.idle_timeout_minutes, c.idle_timeout_minutes) << c.input;
  }
  // A route's request body is clamped the same way.
  const auto body =
      json::from_value<ProfileSettings>(*json::parse(R"({"connect_timeout":0,"idle_timeout_minutes":2000})"));
  ASSERT_TRUE(body);
  EXPECT_EQ(body->connect_timeout, 1u);
  EXPECT_EQ(body->idle_timeout_minutes, 1440u);

  // The other numeric members have no lower bound, so zero is kept as given and not replaced by a
  // default.
  const auto zeros = read_ok<ProfileSettings>(R"({"query_timeout":0,"page_size":0,"default_select_limit":0})");
  EXPECT_EQ(zeros.query_timeout, 0u);
  EXPECT_EQ(zeros.page_size, 0u);
  EXPECT_EQ(zeros.default_select_limit, 0u);

  // An older writer's out-of-range value comes back clamped after one load and save.
  const auto loaded = read_ok<ProfileSettings>(R"({"connect_timeout":900})");
  EXPECT_EQ(read_ok<ProfileSettings>(json::to_compact(loaded)).connect_timeout, 300u);
}

TEST(ProfileSettingsTest, MembersAndShortcuts) {
  const auto four = read_ok<ProfileSettings>(R"(["light","small","cozy","round",25])");
  EXPECT_EQ(four.theme, "light");
  EXPECT_EQ(four.border_radius, "round");
  EXPECT_EQ(four.page_size, 25u);
  // The array above ends with its fifth element, page_size. From query_timeout on, the members
  // take their defaults.
  EXPECT_EQ(four.query_timeout, 30u);
  EXPECT_EQ(four.keyboard_shortcuts, KeyboardShortcuts{});

  EXPECT_EQ(read_ok<ProfileSettings>(R"({"preset":null})").preset, std::nullopt);
  // An empty string is a set preset and differs from null, which reads as no preset.
  EXPECT_EQ(read_ok<ProfileSettings>(R"({"preset":""})").preset, "");

  const auto one = read_ok<ProfileSettings>(R"({"keyboard_shortcuts":{"queryTabNext":"alt+n"}})");
  // Defaults also apply one level down: an object that names one shortcut changes that one and
  // leaves the other three as they were.
  KeyboardShortcuts expected;
  expected.query_tab_next = "alt+n";
  EXPECT_EQ(one.keyboard_shortcuts, expected);
  // Snake case is another key, skipped.
  EXPECT_EQ(read_ok<ProfileSettings>(R"({"keyboard_shortcuts":{"query_tab_next":"alt+n"}})").keyboard_shortcuts,
            KeyboardShortcuts{});
  // An unknown member is dropped on the next write.
  const auto later = read_ok<ProfileSettings>(R"({"font_family":"mono","theme":"dark"})");
  EXPECT_EQ(json::to_compact(later).find("font_family"), std::string::npos);
  EXPECT_EQ(later.theme, "dark");

  // Clamping applies only to numbers that fit a u32, so -1 is an error and does not become 1. Any
  // fraction or exponent makes a number floating point, which is why 5e1 fails although it equals
  // 50. Null is refused for theme and keyboard_shortcuts, unlike preset. The array form may be
  // short but not longer than 13 elements, and text after the closing brace fails the read.
  expect_read_errors<ProfileSettings>({
      {R"({"connect_timeout":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"page_size":50.5})", "invalid type: floating point `50.5`, expected u32"},
      {R"({"page_size":5e1})", "invalid type: floating point `5e1`, expected u32"},
      {R"({"theme":null})", "invalid type: null, expected a string"},
      {R"({"read_only":"yes"})", "invalid type: string, expected a boolean"},
      {R"({"keyboard_shortcuts":null})", "invalid type: null, expected struct KeyboardShortcuts"},
      {R"({"keyboard_shortcuts":["a","b","c","d","e"]})",
       "invalid length 5, expected struct KeyboardShortcuts with 4 elements"},
      {R"({"theme":"dark","theme":"light"})", "duplicate field `theme`"},
      {R"(["system","medium","comfortable","medium",50,30,30,false,1000,false,null,10,{},1])",
       "invalid length 14, expected struct ProfileSettings with 13 elements"},
      {R"("dark")", "invalid type: string, expected struct ProfileSettings"},
      {R"({} x)", "trailing characters"},
  });
}

TEST(UiStateTest, WritesEveryMemberAndNulls) {
  // Both nullable members are written as null, not left out. The second text is the pretty form,
  // indented by two spaces.
  expect_written(UiState{}, R"({"current_schema":null,"selected_table":null,"sidebar_open":true,"active_tab":"data"})",
                 "{\n  \"current_schema\": null,\n  \"selected_table\": null,\n  \"sidebar_open\": true,\n"
                 "  \"active_tab\": \"data\"\n}");
  // active_tab is a plain string that is not checked against a list of known tabs, so an unknown
  // name is kept and written back.
  const UiState set{"public", SelectedTable{"public", "users"}, false, "sideways"};
  expect_written(set, R"({"current_schema":"public","selected_table":{"schema":"public","table":"users"},)"
                      R"("sidebar_open":false,"active_tab":"sideways"})");
  EXPECT_EQ(read_ok<UiState>(json::to_pretty(set)), set);
}

TEST(UiStateTest, Reads) {
  struct Case {
    std::string input;
    UiState state;
  };
  // Keys here are in snake case, so currentSchema and activeTab are skipped as unknown and the
  // defaults remain. UiState may be a short array, as in ["s"], where the missing elements take
  // defaults. Named keys may come in another order, as table before schema does.
  const Case cases[] = {
      {"{}", UiState{}},
      {"[]", UiState{}},
      {R"({"selected_table":null,"sidebar_open":false})", UiState{std::nullopt, std::nullopt, false, "data"}},
      {R"({"currentSchema":"s","activeTab":"query"})", UiState{}},
      {R"(["s"])", UiState{"s", std::nullopt, true, "data"}},
      {R"({"selected_table":["", ""]})", UiState{std::nullopt, SelectedTable{"", ""}, true, "data"}},
      {R"({"selected_table":{"table":"t","schema":"s","x":1}})",
       UiState{std::nullopt, SelectedTable{"s", "t"}, true, "data"}},
  };
  for (const Case& c : cases) EXPECT_EQ(read_ok<UiState>(c.input), c.state) << c.input;

  // SelectedTable has no defaults: both of its members are required, and its array form needs
  // exactly two elements. When both are missing, the first in declared order, schema, is the one
  // reported. sidebar_open and active_tab may be left out but may not be null.
  expect_read_errors<UiState>({
      {R"({"selected_table":{"schema":"s"}})", "missing field `table`"},
      {R"({"selected_table":{}})", "missing field `schema`"},
      {R"({"selected_table":{"schema":"s","schema":"t","table":"u"}})", "duplicate field `schema`"},
      {R"({"selected_table":["s"]})", "invalid length 1, expected struct SelectedTable with 2 elements"},
      {R"({"selected_table":["s","t","u"]})", "invalid length 3, expected struct SelectedTable with 2 elements"},
      {R"({"selected_table":"s.t"})", "invalid type: string, expected struct SelectedTable"},
      {R"({"sidebar_open":null})", "invalid type: null, expected a boolean"},
      {R"({"active_tab":null})", "invalid type: null, expected a string"},
      {R"([null,null,true,"data",1])", "invalid length 5, expected struct UiState with 4 elements"},
      {R"(true)", "invalid type: boolean `true`, expected struct UiState"},
  });
}

}  // namespace
}  // namespace zevrindb::core
