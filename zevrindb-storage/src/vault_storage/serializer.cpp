/*
 * Translates between the application's connections and preferences and the records of the vault.
 * Writing builds typed fields plus a "custom" array whose labels carry what the vault has no field
 * for; reading finds those labels again, without regard to ASCII case. A local id label ties a
 * record to its connection, and a marker label tells a preferences record from an ordinary login.
 * The lookup helpers hand out pointers into the record's JSON instead of copies, so the record
 * must outlive them and stay unchanged while they are in use.
 */
#include "zevrindb/storage/vault_storage/serializer.hpp"

#include <charconv>

#include <fmt/format.h>

#include "zevrindb/core/entities/storage_models/profile.hpp"
#include "zevrindb/core/json/writer.hpp"
#include "zevrindb/core/sql_lex_white_space.hpp"

namespace zevrindb::storage::vault_storage {

namespace {

bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

// A member that is missing or holds something other than text counts as no match, so oddly shaped
// records are passed over without an error.
bool text_matches(const RecordData& object, const char* member, std::string_view name) {
  const auto found = object.find(member);
  if (found == object.end() || !found->is_string()) return false;
  const auto& text = found->get_ref<const RecordData::string_t&>();
  return ascii_iequal(std::string_view(text.data(), text.size()), name);
}

const RecordData* section(const RecordData& data, const char* name) {
  if (!data.is_object()) return nullptr;
  const auto found = data.find(name);
  if (found == data.end() || !found->is_array()) return nullptr;
  return &*found;
}

// Field values are stored as arrays and only the first element counts: ["a", "b"] yields "a". A
// missing, non-array or empty value gives null.
const RecordData* non_empty_value(const RecordData& field) {
  const auto value = field.find("value");
  if (value == field.end() || !value->is_array() || value->empty()) return nullptr;
  return &value->front();
}

RecordData text(std::string_view value) { return RecordData(RecordData::string_t(value.data(), value.size())); }

RecordData one(RecordData value) {
  RecordData array = RecordData::array();
  array.push_back(std::move(value));
  return array;
}

ZevrinField text_field(std::string label, std::string_view value) {
  return field("text", std::move(label), one(text(value)));
}

// A missing port becomes an empty text, so the "port" member is written either way; 5432 is
// written as the text "5432", not as a number.
std::string port_text(const core::SavedConnection& c) { return c.port ? std::to_string(*c.port) : std::string(); }

RecordData host_object(const core::SavedConnection& c) {
  RecordData host = RecordData::object();
  host["hostName"] = text(c.host);
  host["port"] = text(port_text(c));
  return host;
}

// The first field of a "custom" array labelled `label` decides alone.
std::optional<std::string> first_string_in(const RecordData* custom, std::string_view label) {
  if (custom == nullptr) return std::nullopt;
  for (const RecordData& field : *custom) {
    if (!field.is_object() || !text_matches(field, "label", label)) continue;
    const RecordData* value = non_empty_value(field);
    if (value == nullptr || !value->is_string()) return std::nullopt;
    const auto& text = value->get_ref<const RecordData::string_t&>();
    // An empty text is returned as such and is not the same as nullopt; record_local_id is where
    // the two are made equal.
    return std::string(text.data(), text.size());
  }
  return std::nullopt;
}

// The record's "custom" array, looked up in its members rather than in a
// copy of them all.
const RecordData* custom_of(const Record& record) {
  const auto& members = record.record_dict();
  const auto found = members.find(std::string_view("custom"));
  return found == members.end() || !found->second.is_array() ? nullptr : &found->second;
}

// Whether `text` holds `word` with a quote on each side.
bool quoted_in(std::string_view text, std::string_view word) {
  // The search starts at 1 because a quote has to stand before the word, which also keeps text[at
  // - 1] in range. In {"x":"abcd","y":"abc"} the word abc is first found before a d and passed
  // over, then accepted at the second place. The word must not be empty; has_local_id rules that
  // out beforehand.
  for (auto at = text.find(word, 1); at != std::string_view::npos; at = text.find(word, at + 1)) {
    const std::size_t after = at + word.size();
    if (text[at - 1] == '"' && after < text.size() && text[after] == '"') return true;
  }
  return false;
}

constexpr std::string_view kPreferencesMarker = "zevrindb_preferences";
// upsert_preferences in sync.cpp spells out this label and the two below as literals, so a changed
// text has to be changed there as well or updates would go to other fields than the ones read
// here.
constexpr std::string_view kSettingsLabel = "zevrindb_settings_json";
constexpr std::string_view kUiLabel = "zevrindb_ui_json";
constexpr std::string_view kAiLabel = "zevrindb_ai_json";

}  // namespace

std::string SerializerError::display() const {
  switch (kind) {
    case Kind::MissingField:
      return fmt::format("missing required field: {}", field);
    case Kind::Malformed:
      return fmt::format("malformed field value: {}", field);
    case Kind::NotManaged:
      return "record is not ZevrinDB-managed storage (no `zevrindb_local_id` custom field)";
    case Kind::InvalidJson:
      return fmt::format("invalid JSON in custom field `{}`: {}", field, message);
  }
  return {};
}

RecordData record_data(const Record& record) {
  RecordData data = RecordData::object();
  for (const auto& [name, value] : record.record_dict()) data[name] = value;
  return data;
}

ZevrinField field(std::string field_type, std::string label, RecordData value) {
  return ZevrinField{std::move(field_type), std::move(label), std::move(value), false, false};
}

// Builds one of two layouts: databaseCredentials with separate type and host fields, or
// pamDatabase with a host field and nested settings. The custom fields, login and password are the
// same in both, so the local id is found whichever type a record has.
RecordCreate connection_to_record(const core::SavedConnection& c, const std::optional<std::string_view>& password,
                                  bool as_credentials) {
  std::vector<ZevrinField> custom;
  custom.push_back(text_field(std::string(kLocalIdLabel), c.id));
  // Unset members are left out instead of being written empty. Field order matters as well:
  // upsert_connection compares the whole array with the stored one, so reordering these pushes
  // would make unchanged records look changed.
  if (!c.database.empty()) custom.push_back(text_field("zevrindb_database", c.database));
  if (c.ssl_mode) custom.push_back(text_field("zevrindb_ssl_mode", core::wire_form(*c.ssl_mode)));
  if (c.advanced_options) {
    std::string written;
    written.reserve(128);
    core::json::append_compact(written, *c.advanced_options);
    custom.push_back(text_field("zevrindb_advanced_options_json", written));
  }
  if (c.hosts) {
    std::string written;
    written.reserve(128);
    core::json::append_compact(written, *c.hosts);
    custom.push_back(text_field("zevrindb_hosts_json", written));
  }

  // Without a password the field is still written, holding an empty text.
  RecordData secret = text(password.value_or(std::string_view()));
  std::vector<ZevrinField> fields;
  if (as_credentials) {
    fields.push_back(field("text", "type", one(text(c.database_type))));
    fields.push_back(field("host", "host", one(host_object(c))));
  } else {
    fields.push_back(field("pamHostname", "pamHostname", one(host_object(c))));
    RecordData connection = RecordData::object();
    connection["protocol"] = text(c.database_type);
    // Port and database are repeated inside the settings, as the host object carries only host
    // name and port. The database itself is also kept in a custom field, which both layouts share.
    connection["port"] = text(port_text(c));
    connection["database"] = text(c.database);
    RecordData settings = RecordData::object();
    settings["connection"] = std::move(connection);
    fields.push_back(field("pamSettings", "pamSettings", one(std::move(settings))));
  }
  fields.push_back(field("login", "login", one(text(c.username))));
  fields.push_back(field("password", "password", one(std::move(secret))));

  RecordCreate record;
  record.record_type = as_credentials ? "databaseCredentials" : "pamDatabase";
  record.title = c.name;
  record.fields = std::move(fields);
  record.custom = std::move(custom);
  return record;
}

std::expected<PreferencesPayload, SerializerError> preferences_payload_from_profile(const core::Profile& profile) {
  // The writers cannot fail; InvalidJson stays for callers that match on it.
  PreferencesPayload payload;
  payload.settings_json.reserve(128);
  core::json::append_compact(payload.settings_json, profile.settings);
  payload.ui_json.reserve(128);
  core::json::append_compact(payload.ui_json, profile.ui);
  payload.ai_json.reserve(128);
  core::json::append_compact(payload.ai_json, profile.ai);
  return payload;
}

std::expected<RecordCreate, SerializerError> preferences_to_record(const core::Profile& profile) {
  auto payload = preferences_payload_from_profile(profile);
  if (!payload) return std::unexpected(std::move(payload.error()));
  RecordCreate record;
  record.record_type = "login";
  record.title = std::string(kPreferencesTitle);
  record.notes = "Auto-generated by ZevrinDB Desktop. Edits here are overwritten on next sync.";
  // The marker is what record_to_preferences looks for first; without it the record would be taken
  // for an ordinary login.
  record.custom = std::vector<ZevrinField>{text_field(std::string(kPreferencesMarker), "true"),
                                           text_field(std::string(kSettingsLabel), payload->settings_json),
                                           text_field(std::string(kUiLabel), payload->ui_json),
                                           text_field(std::string(kAiLabel), payload->ai_json)};
  return record;
}

// The marker comes first, so a foreign record gives NotManaged, while a marked one that lacks a
// text gives MissingField with the label. The marker only has to be a text; its value is not
// compared. The three texts are handed back as stored, without being parsed.
std::expected<PreferencesPayload, SerializerError> record_to_preferences(const Record& record) {
  const RecordData* custom = custom_of(record);
  if (!first_string_in(custom, kPreferencesMarker)) {
    return std::unexpected(SerializerError{SerializerError::Kind::NotManaged, {}, {}});
  }
  PreferencesPayload payload;
  for (auto [label, target] : {std::pair{kSettingsLabel, &payload.settings_json}, std::pair{kUiLabel, &payload.ui_json},
                               std::pair{kAiLabel, &payload.ai_json}}) {
    auto value = first_string_in(custom, label);
    if (!value) return std::unexpected(SerializerError{SerializerError::Kind::MissingField, std::string(label), {}});
    *target = std::move(*value);
  }
  return payload;
}

std::optional<std::string> record_local_id(const Record& record) {
  auto id = first_string_in(custom_of(record), kLocalIdLabel);
  if (id && id->empty()) return std::nullopt;
  return id;
}

bool has_local_id(const Record& record, std::string_view id) {
  if (id.empty()) return false;  // an empty text counts as no local id
  // Unbuilt members stand for the data text. Without a backslash in it,
  // each of its texts is spelled as it reads, so one that is `id` shows as
  // `id` in quotes; a record without that is not read further. A push
  // matches every record of the folder for every connection, and building
  // their members each time was most of its work beyond the fetches.
  if (!record.members_built()) {
    const std::string_view text(record.raw_json.data(), record.raw_json.size());
    if (text.find('\\') == std::string_view::npos && !quoted_in(text, id)) return false;
  }
  // The quick test above can only rule a record out. The id may stand in quotes elsewhere, for
  // instance as a title, so the labelled field has the last word; a record without a local id
  // compares unequal.
  return record_local_id(record) == id;
}

// Searches "fields" before "custom" and accepts a match on either label or type. Unlike
// first_string_in, a match with no value does not end the search: if the first "host" field is
// empty and a later one is filled, the later one is returned.
const RecordData* first_value(const RecordData& data, std::string_view name) {
  for (const char* name_of_section : {"fields", "custom"}) {
    const RecordData* fields = section(data, name_of_section);
    if (fields == nullptr) continue;
    for (const RecordData& field : *fields) {
      if (!field.is_object()) continue;
      if (!text_matches(field, "label", name) && !text_matches(field, "type", name)) continue;
      if (const RecordData* value = non_empty_value(field)) return value;
    }
  }
  return nullptr;
}

std::optional<std::string> custom_field_first_string(const RecordData& data, std::string_view label) {
  return first_string_in(section(data, "custom"), label);
}

// Accepts a port as text or as a whole number from 0 to 65535. "+5432" gives 5432, while "++1",
// "-1" and "54a" give nullopt because only one leading plus is removed and the rest must be
// digits.
std::optional<std::uint16_t> coerce_port(const RecordData& value) {
  if (value.is_string()) {
    const auto& stored = value.get_ref<const RecordData::string_t&>();
    std::string_view text = core::trim_white_space(std::string_view(stored.data(), stored.size()));
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    for (const char c : text) {
      if (c < '0' || c > '9') return std::nullopt;
    }
    std::uint16_t port = 0;
    // Digits alone do not make a port: "70000" passes the loop above but does not fit 16 bits, so
    // from_chars reports an error.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return port;
  }
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    if (number < 65536) return static_cast<std::uint16_t>(number);
    return std::nullopt;
  }
  // Reached by signed values, where the lower bound turns away -1 before the cast could wrap it to
  // 65535. Fractions and other kinds of value fall through to nullopt.
  if (value.is_number_integer()) {
    const auto number = value.get<std::int64_t>();
    if (number >= 0 && number < 65536) return static_cast<std::uint16_t>(number);
  }
  return std::nullopt;
}

}  // namespace zevrindb::storage::vault_storage
