// The vault records that saved connections and preferences are pushed as,
// and what is read back from them.

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zevrindb/core/entities/storage_models/profile.hpp"
#include "zevrindb/core/json/writer.hpp"
#include "zevrindb/storage/vault_storage/serializer.hpp"

namespace zevrindb::storage::vault_storage {
namespace {

// Renders a field list as one JSON string, so a test can compare every member and the order of the
// fields with a single literal. A list that isn't set gives "absent", which keeps it apart from a
// list that is set but empty.
std::string dump(const std::optional<std::vector<ZevrinField>>& fields) {
  if (!fields) return "absent";
  RecordData array = RecordData::array();
  for (const ZevrinField& f : *fields) array.push_back(f.to_json());
  const auto text = array.dump();
  return std::string(text.data(), text.size());
}

// Base connection that the tests change to suit each case. A new object is returned on every call,
// so a change made for one case can't leak into the next. SSL mode, advanced options and hosts are
// left unset, which is why only the id and database custom fields appear by default.
core::SavedConnection connection() {
  core::SavedConnection c;
  c.id = "c1";
  c.name = "Orders";
  c.database_type = "postgres";
  c.host = "db.internal";
  c.port = 5432;
  c.database = "app";
  c.username = "alice";
  return c;
}

// Stands in for a store and fetch: the type and title are copied and the rest goes through
// to_dict(), so the reading functions work on what the writing functions really produced. If
// to_dict() fails, the test is marked as failed but still goes on with a record that has no
// members, because ASSERT_TRUE can't be used in a function that returns a value.
Record record_of(const RecordCreate& created) {
  Record record;
  record.record_type = created.record_type;
  record.title = created.title;
  auto dict = created.to_dict();
  EXPECT_TRUE(dict.has_value());
  if (dict) record.record_dict_mut() = std::move(*dict);
  return record;
}

// Tail that each expected field shares, including its closing brace. The literal before it has to
// end with a comma, and the literal that starts another field has to begin with one.
constexpr std::string_view kPlain = R"("required":false,"privacyScreen":false})";

TEST(VaultSerializer, ConnectionRecordsOfBothTypes) {
  // The last argument picks the record type: true gives databaseCredentials, false gives
  // pamDatabase.
  const auto creds = connection_to_record(connection(), std::string_view("s3cret"), true);
  EXPECT_EQ(creds.record_type, "databaseCredentials");
  EXPECT_EQ(creds.title, "Orders");
  EXPECT_FALSE(creds.notes);
  // The port is a number in the connection but text in the record, so 5432 is expected as "5432".
  EXPECT_EQ(dump(creds.fields),
            std::string(R"([{"type":"text","label":"type","value":["postgres"],)") + std::string(kPlain) +
                R"(,{"type":"host","label":"host","value":[{"hostName":"db.internal","port":"5432"}],)" +
                std::string(kPlain) + R"(,{"type":"login","label":"login","value":["alice"],)" + std::string(kPlain) +
                R"(,{"type":"password","label":"password","value":["s3cret"],)" + std::string(kPlain) + "]");
  // The standard fields of this type hold no database name, so the custom field is the place where
  // "app" is kept.
  EXPECT_EQ(dump(creds.custom),
            std::string(R"([{"type":"text","label":"zevrindb_local_id","value":["c1"],)") + std::string(kPlain) +
                R"(,{"type":"text","label":"zevrindb_database","value":["app"],)" + std::string(kPlain) + "]");

  // Without a password the field is still written, holding an empty string. The port appears twice
  // in this layout, once beside the host name and once in the connection settings.
  const auto pam = connection_to_record(connection(), std::nullopt, false);
  EXPECT_EQ(pam.record_type, "pamDatabase");
  EXPECT_EQ(
      dump(pam.fields),
      std::string(
          R"([{"type":"pamHostname","label":"pamHostname","value":[{"hostName":"db.internal","port":"5432"}],)") +
          std::string(kPlain) +
          R"(,{"type":"pamSettings","label":"pamSettings","value":[{"connection":{"protocol":"postgres","port":"5432","database":"app"}}],)" +
          std::string(kPlain) + R"(,{"type":"login","label":"login","value":["alice"],)" + std::string(kPlain) +
          R"(,{"type":"password","label":"password","value":[""],)" + std::string(kPlain) + "]");
}

TEST(VaultSerializer, CustomFieldsOnlyUnderTheirConditions) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    void (*change)(core::SavedConnection&);
    std::vector<std::string> labels;
    std::string port_text;
  };
  // An unset port and port 0 must stay distinct: the first gives "" and the second "0", so a test
  // for zero can't replace the test for a missing value. The labels are compared as a list, which
  // also fixes their order.
  const Case cases[] = {
      {"no database, no port",
       [](core::SavedConnection& c) {
         c.database.clear();
         c.port.reset();
       },
       {"zevrindb_local_id"},
       ""},
      {"port 0", [](core::SavedConnection& c) { c.port = 0; }, {"zevrindb_local_id", "zevrindb_database"}, "0"},
      {"every option",
       [](core::SavedConnection& c) {
         c.ssl_mode = core::SslMode::require;
         c.advanced_options = core::AdvancedOptions{};
         c.hosts = std::vector<core::HostEntry>{core::HostEntry{"h1", 5433}};
       },
       {"zevrindb_local_id", "zevrindb_database", "zevrindb_ssl_mode", "zevrindb_advanced_options_json",
        "zevrindb_hosts_json"},
       "5432"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    core::SavedConnection saved = connection();
    c.change(saved);
    const auto record = connection_to_record(saved, std::nullopt, false);
    std::vector<std::string> labels;
    for (const ZevrinField& f : *record.custom) labels.push_back(f.label);
    EXPECT_EQ(labels, c.labels);
    // Index 1 is pamSettings in the pamDatabase layout, so this lookup depends on the field order
    // checked in the test above. A cleared database drops its custom field, yet the settings are
    // still expected to carry it as "".
    const auto& settings = (*record.fields)[1].value[0]["connection"];
    EXPECT_EQ(settings["port"], RecordData(RecordData::string_t(c.port_text)));
    EXPECT_EQ(settings["database"], RecordData(RecordData::string_t(saved.database)));
  }
  // The optional custom fields are also written for databaseCredentials. Here they are looked up
  // by label after a trip through record_of, and the hosts must come back as the compact JSON of
  // the whole list.
  core::SavedConnection tls = connection();
  tls.ssl_mode = core::SslMode::require;
  tls.hosts = std::vector<core::HostEntry>{core::HostEntry{"h1", 5433}};
  const auto record = connection_to_record(tls, std::nullopt, true);
  const auto data = record_data(record_of(record));
  EXPECT_EQ(custom_field_first_string(data, "zevrindb_ssl_mode"), "require");
  EXPECT_EQ(custom_field_first_string(data, "zevrindb_hosts_json"), core::json::to_compact(*tls.hosts));
  EXPECT_EQ(record_local_id(record_of(record)), "c1");
}

TEST(VaultSerializer, PreferencesRoundTripAndUnmanagedRecords) {
  core::Profile profile;
  profile.settings.theme = "dark";
  profile.ui.sidebar_open = false;
  const auto created = preferences_to_record(profile);
  ASSERT_TRUE(created);
  EXPECT_EQ(created->record_type, "login");
  EXPECT_EQ(created->title, "ZevrinDB Preferences");
  EXPECT_EQ(created->notes, "Auto-generated by ZevrinDB Desktop. Edits here are overwritten on next sync.");
  EXPECT_FALSE(created->fields);
  const auto read = record_to_preferences(record_of(*created));
  ASSERT_TRUE(read);
  // The payload read from the record must equal the one built straight from the profile, so
  // writing and reading lose nothing.
  EXPECT_EQ(*read, *preferences_payload_from_profile(profile));
  EXPECT_EQ(read->settings_json, core::json::to_compact(profile.settings));
  EXPECT_FALSE(record_local_id(record_of(*created)));

  // Only the presence of the first custom field matters: with its value changed to "false" the
  // record can still be read as preferences, while erasing the field, as done next, makes the read
  // fail.
  auto marked_false = *created;
  (*marked_false.custom)[0].value = RecordData::array({"false"});
  EXPECT_TRUE(record_to_preferences(record_of(marked_false)));

  auto unmarked = *created;
  unmarked.custom->erase(unmarked.custom->begin());
  const auto not_managed = record_to_preferences(record_of(unmarked));
  ASSERT_FALSE(not_managed);
  EXPECT_EQ(not_managed.error().display(),
            "record is not ZevrinDB-managed storage (no `zevrindb_local_id` custom field)");

  // Index 2 is the field with the UI settings. The first field stays in place, so the read gets
  // past the managed check and fails on the missing field instead.
  auto missing_ui = *created;
  missing_ui.custom->erase(missing_ui.custom->begin() + 2);
  const auto missing = record_to_preferences(record_of(missing_ui));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "missing required field: zevrindb_ui_json");

  // In a connection record the first custom field holds the local id. An empty id counts as no id
  // at all.
  auto empty_id = connection_to_record(connection(), std::nullopt, true);
  (*empty_id.custom)[0].value = RecordData::array({""});
  EXPECT_FALSE(record_local_id(record_of(empty_id)));
}

// A record as a fetch leaves it: its data text, members not built yet.
Record fetched(std::string_view text) {
  Record record;
  record.raw_json = RecordData::string_t(text.data(), text.size());
  return record;
}

TEST(VaultSerializer, LocalIdMatchSkipsOnlyTextsThatCannotHoldTheId) {
  struct Case {
    const char* name;
    std::string_view text;
    std::string_view id;
    bool matches;
  };
  // Several cases fix which value wins. With two "custom" members the later one counts, even when
  // it is empty. With two fields of the same label the first decides, so a value of 7 there hides
  // the "c1" behind it.
  const Case cases[] = {
      {"plain", R"({"custom":[{"type":"text","label":"zevrindb_local_id","value":["c1"]}]})", "c1", true},
      {"longer id", R"({"custom":[{"label":"zevrindb_local_id","value":["c10"]}]})", "c1", false},
      {"id elsewhere", R"({"title":"c1","custom":[{"label":"zevrindb_local_id","value":["c2"]}]})", "c1", false},
      {"escaped id", R"({"custom":[{"label":"zevrindb_local_id","value":["c\u0031"]}]})", "c1", true},
      {"escaped label", R"({"custom":[{"label":"zevrindb\u005flocal_id","value":["c1"]}]})", "c1", true},
      {"label case", R"({"custom":[{"label":"ZEVRINDB_Local_Id","value":["c1"]}]})", "c1", true},
      {"quote in id", R"({"custom":[{"label":"zevrindb_local_id","value":["a\"b"]}]})", "a\"b", true},
      {"non-ASCII id", "{\"custom\":[{\"label\":\"zevrindb_local_id\",\"value\":[\"c\xE2\x82\xAC\"]}]}",
       "c\xE2\x82\xAC", true},
      {"last custom counts", R"({"custom":[{"label":"zevrindb_local_id","value":["c1"]}],"custom":[]})", "c1", false},
      {"first labelled field decides",
       R"({"custom":[{"label":"zevrindb_local_id","value":[7]},{"label":"zevrindb_local_id","value":["c1"]}]})", "c1",
       false},
      {"in the standard fields", R"({"fields":[{"label":"zevrindb_local_id","value":["c1"]}]})", "c1", false},
      {"empty id", R"({"custom":[{"label":"zevrindb_local_id","value":[""]}]})", "", false},
      {"not JSON", R"({"custom":[{"label":"zevrindb_local_id","value":["c1"]}])", "c1", false},
      {"id at the very end", R"("c1")", "c1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(has_local_id(fetched(c.text), c.id), c.matches);
    // An absent result equals no string, not even "". That is what makes the empty id case come
    // out false here, since a returned "" would compare equal to the id.
    EXPECT_EQ(record_local_id(fetched(c.text)) == c.id, c.matches);
  }

  // Members once built or edited are what counts, not the text they came from.
  Record edited = fetched(R"({"custom":[{"label":"zevrindb_local_id","value":["c1"]}]})");
  edited.record_dict_mut().at("custom")[0]["value"][0] = RecordData::string_t("c2");
  EXPECT_TRUE(has_local_id(edited, "c2"));
  EXPECT_FALSE(has_local_id(edited, "c1"));
  // record_of sets no raw_json, so this match has to come from the members.
  EXPECT_TRUE(has_local_id(record_of(connection_to_record(connection(), std::nullopt, true)), "c1"));
}

}  // namespace
}  // namespace zevrindb::storage::vault_storage
