/*
 * Checks that a whole Profile survives being written to JSON and read back, and that bad documents
 * are refused with a precise message. One builder sets every top-level member, and its result goes
 * through pretty text, compact text, a JSON value and a text with its keys reversed. The other
 * tests cover the opposite end, where members equal to their defaults are left out and missing
 * ones are filled in.
 */
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "storage_models_test_support.hpp"
#include "zevrindb/core/entities/storage_models/profile.hpp"
#include "zevrindb/core/json/writer.hpp"

namespace zevrindb::core {
namespace {

using ::testing::ElementsAre;
using testing::expect_read_errors;
using testing::expect_written;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::read_ok;

// Returns the keys in document order, which lets the caller check the written order as well as the
// names.
std::vector<std::string> top_level_keys(const std::string& text) {
  std::vector<std::string> keys;
  const auto value = json::parse(text);
  // Unparsable text gives an empty list, so the caller's comparison fails instead of the test
  // crashing.
  if (!value || !value->is_object()) return keys;
  for (const auto& [key, member] : value->as_object()) keys.push_back(key);
  return keys;
}

// Each optional member needs a value other than its default, or the writer leaves it out and the
// expected key list no longer matches. A member added to Profile has to be set here too.
Profile full_profile() {
  Profile p;
  p.settings.theme = "dark";
  p.settings.preset = "ocean";
  p.settings.keyboard_shortcuts.query_tab_next = "alt+]";
  p.ui = UiState{"public", SelectedTable{"public", "users"}, false, "query"};
  p.ai.provider = "anthropic";
  p.ai.providers["anthropic"].model = "claude";
  p.ai.providers["anthropic"].has_api_key = true;
  p.ai.max_tables = 200;
  SavedConnection c;
  c.id = "c1";
  c.name = "Prod";
  c.database_type = "postgres";
  c.host = "h1,h2";
  c.port = 5433;
  c.database = "app";
  c.username = "app_user";
  c.has_password = true;
  c.ssl_mode = SslMode::require;
  c.hosts = std::vector<HostEntry>{{"h1", 5433}};
  c.created_at = "2024-05-01T12:00:00Z";
  c.updated_at = "2024-05-02T12:00:00Z";
  c.zsm_record_uid = "uid-1";
  c.record_type_override = VaultRecordType::PamDatabase;
  p.saved_connections = {c};
  p.vault_descriptors = {VaultDescriptor{"v1", "Team", "vault.example.com", std::nullopt, "2024-05-01T12:00:00+00:00"}};
  p.storage_vault_id = "v1";
  p.storage_folder_uid = "folder-1";
  p.storage_record_type_default = VaultRecordType::DatabaseCredentials;
  p.mcp_paired_clients = {PairedMcpClient{"id-1", "Claude", "a2V5", "t0", "t1", true}};
  p.mcp_settings.enabled = true;
  p.mcp_settings.connection_allowlist = {"c1"};
  p.mcp_settings.client_overrides["id-1"].default_rows = 20;
  p.storage_pending_record_deletes = {"uid-0"};
  return p;
}

TEST(ProfileTest, DefaultProfile) {
  EXPECT_EQ(read_ok<Profile>("{}"), Profile{});
  // An empty array is the positional form with nothing given, so every member takes its default.
  EXPECT_EQ(read_ok<Profile>(" [ ] "), Profile{});
  const std::string expected = R"({"settings":)" + json::to_compact(ProfileSettings{}) + R"(,"ui":)" +
                               json::to_compact(UiState{}) + R"(,"ai":)" + json::to_compact(AISettings{}) +
                               R"(,"saved_connections":[],"vault_descriptors":[]})";
  // Built from the parts' own default texts, so this checks which members appear and in what
  // order. The two lists are written even when empty; the other six members are left out.
  expect_written(Profile{}, expected);
  EXPECT_THAT(json::to_pretty(Profile{}), HasSubstr("\n  \"saved_connections\": [],\n  \"vault_descriptors\": []\n}"));
}

TEST(ProfileTest, EveryMemberSetRoundTrips) {
  const Profile full = full_profile();
  const std::string pretty = json::to_pretty(full);
  EXPECT_THAT(top_level_keys(pretty),
              ElementsAre("settings", "ui", "ai", "saved_connections", "vault_descriptors", "storage_vault_id",
                          "storage_folder_uid", "storage_record_type_default", "mcp_paired_clients", "mcp_settings",
                          "storage_pending_record_deletes"));
  const Profile reread = read_ok<Profile>(pretty);
  EXPECT_EQ(reread, full);
  // Writing the reread profile must give identical text, so repeated loading and saving does not
  // alter the document.
  EXPECT_EQ(json::to_pretty(reread), pretty);
  EXPECT_EQ(read_ok<Profile>(json::to_compact(full)), full);
  EXPECT_EQ(json::from_value<Profile>(json::to_value(full)), full);

  // Keys in any order read the same.
  std::string reversed = "{";
  const auto value = json::to_value(full);
  const auto& members = value.as_object().members();
  for (auto it = members.rbegin(); it != members.rend(); ++it) {
    // The text starts as a single brace; once it is longer a member has been added, so a comma is
    // due before the next one.
    if (reversed.size() > 1) reversed += ",";
    // The key goes through the JSON writer to get its quotes and any escapes.
    reversed += json::to_compact(json::JsonValue(it->first)) + ":" + json::to_compact(it->second);
  }
  EXPECT_EQ(read_ok<Profile>(reversed + "}"), full);
}

TEST(ProfileTest, OptionalMembersAreLeftOutWhenTheyReadBackTheSame) {
  Profile p;
  // One change from the default is enough to make the whole mcp_settings object appear.
  p.mcp_settings.remember_paired_clients = false;
  const auto value = json::to_value(p);
  const json::JsonValue* written = value.as_object().find("mcp_settings");
  ASSERT_NE(written, nullptr);
  EXPECT_EQ(*written, json::to_value(p.mcp_settings));  // whole, not just the changed field
  p.mcp_settings.remember_paired_clients = true;
  EXPECT_THAT(json::to_compact(p), Not(HasSubstr("mcp_settings")));

  const auto nulls = read_ok<Profile>(
      R"({"storage_vault_id":null,"storage_folder_uid":null,"storage_record_type_default":null,)"
      R"("mcp_paired_clients":[],"mcp_settings":{},"storage_pending_record_deletes":[],"later":{"x":[1,2]}})");
  // Null identifiers, empty lists, an empty settings object and the unknown key "later" all read
  // as the defaults.
  EXPECT_EQ(nulls, Profile{});
  EXPECT_EQ(json::to_compact(nulls), json::to_compact(Profile{}));

  // Three positions fill settings, ui and ai; the eight after them keep their defaults.
  const auto three = read_ok<Profile>(R"([{"theme":"dark"},{"sidebar_open":false},{"provider":"p"}])");
  EXPECT_EQ(three.settings.theme, "dark");
  EXPECT_FALSE(three.ui.sidebar_open);
  EXPECT_EQ(three.ai.provider, "p");
  EXPECT_TRUE(three.saved_connections.empty());
  EXPECT_TRUE(three.mcp_settings.is_default());
}

TEST(ProfileTest, RefusesBadDocumentsWhole) {
  // Null is refused for structs and lists even though absent ones get defaults. A repeated key is
  // an error even if both values agree. Enum names must match exactly, so "READ_ONLY" fails. An
  // array of 12 is one longer than the 11 members, and a second value after the document is
  // refused too.
  expect_read_errors<Profile>({
      {R"({"settings":null})", "invalid type: null, expected struct ProfileSettings"},
      {R"({"ui":null})", "invalid type: null, expected struct UiState"},
      {R"({"ai":null})", "invalid type: null, expected struct AISettings"},
      {R"({"saved_connections":{}})", "invalid type: map, expected a sequence"},
      {R"({"vault_descriptors":null})", "invalid type: null, expected a sequence"},
      {R"({"mcp_paired_clients":null})", "invalid type: null, expected a sequence"},
      {R"({"mcp_settings":null})", "invalid type: null, expected struct McpSettings"},
      {R"({"mcp_settings":{"mode":"READ_ONLY"}})",
       "unknown variant `READ_ONLY`, expected `read_only` or `writes_with_confirmation`"},
      {R"({"mcp_paired_clients":[{"client_id":"c","name":"n","pubkey":"k","created":"t"}]})",
       "missing field `last_seen`"},
      {R"({"storage_record_type_default":"pamDatabase"})",
       "unknown variant `pamDatabase`, expected `pam_database` or `database_credentials`"},
      {R"({"storage_vault_id":"a","storage_vault_id":"a"})", "duplicate field `storage_vault_id`"},
      {R"({"ui":{},"ui":{}})", "duplicate field `ui`"},
      {R"({"settings":{"connect_timeout":-1}})", "invalid value: integer `-1`, expected u32"},
      {R"({"storage_pending_record_deletes":null})", "invalid type: null, expected a sequence"},
      {R"([{},{},{},[],[],null,null,null,[],{},[],1])", "invalid length 12, expected struct Profile with 11 elements"},
      {R"("profile")", "invalid type: string, expected struct Profile"},
      {R"({} {})", "trailing characters"},
      {"", "EOF while parsing a value"},
  });

  const auto nested = json::from_text<Profile>(R"({"saved_connections":[{"id":"c"}]})");
  ASSERT_FALSE(nested);
  // The path gives the index of the bad connection, so one faulty entry in a long list can be
  // found.
  EXPECT_EQ(nested.error().path, "saved_connections[0]");
  // Compares the first 18 characters, which end partway through the name of the missing field.
  EXPECT_EQ(nested.error().message.substr(0, 18), "missing field `nam");
}

}  // namespace
}  // namespace zevrindb::core
