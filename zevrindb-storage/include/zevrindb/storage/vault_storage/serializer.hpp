#pragma once

// The vault records in which saved connections and preferences are kept in a
// storage folder, and field lookups over a vault record's data (its "fields"
// and "custom" arrays), shared by the reader of users' database records and
// the records the program writes itself. Labels and types match ASCII
// case-insensitively.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "zevrin_secrets_manager_core/dto/dtos.hpp"
#include "zevrin_secrets_manager_core/dto/field_structs.hpp"
#include "zevrin_secrets_manager_core/dto/secret_json.hpp"

namespace zevrindb::core {
struct Profile;
struct SavedConnection;
}  // namespace zevrindb::core

namespace zevrindb::storage::vault_storage {

using RecordData = zevrin_secrets_manager_core::dto::SecretJson;
using zevrin_secrets_manager_core::dto::Record;
using zevrin_secrets_manager_core::dto::RecordCreate;
using zevrin_secrets_manager_core::dto::ZevrinField;

inline constexpr std::string_view kLocalIdLabel = "zevrindb_local_id";
inline constexpr std::string_view kPreferencesTitle = "ZevrinDB Preferences";

// The compact JSON of a profile's settings, UI state and AI settings, carried
// unparsed.
struct PreferencesPayload {
  std::string settings_json;
  std::string ui_json;
  std::string ai_json;
  friend bool operator==(const PreferencesPayload&, const PreferencesPayload&) = default;
};

struct SerializerError {
  enum class Kind { MissingField, Malformed, NotManaged, InvalidJson };
  Kind kind;
  std::string field;    // MissingField, InvalidJson; Malformed's description
  std::string message;  // InvalidJson

  std::string display() const;
};

// A record's data as one JSON object.
RecordData record_data(const Record& record);

ZevrinField field(std::string field_type, std::string label, RecordData value);

// A "databaseCredentials" record when `as_credentials`, else "pamDatabase".
// No password writes the empty text.
RecordCreate connection_to_record(const core::SavedConnection& connection,
                                  const std::optional<std::string_view>& password, bool as_credentials);
std::expected<PreferencesPayload, SerializerError> preferences_payload_from_profile(const core::Profile& profile);
std::expected<RecordCreate, SerializerError> preferences_to_record(const core::Profile& profile);
std::expected<PreferencesPayload, SerializerError> record_to_preferences(const Record& record);
// The "zevrindb_local_id" custom field; an empty text counts as none.
std::optional<std::string> record_local_id(const Record& record);
// record_local_id(record) == id, without reading the record's data when its
// text cannot hold `id`.
bool has_local_id(const Record& record, std::string_view id);

// The first value of the first field, standard fields before custom ones,
// whose label or type is `name` and whose value is a non-empty array.
const RecordData* first_value(const RecordData& data, std::string_view name);

// The first custom field labelled `label` decides alone: the first element
// of its value when that is a text, else none.
std::optional<std::string> custom_field_first_string(const RecordData& data, std::string_view label);

// A port given as a decimal text (surrounding white space and one leading
// "+" allowed) or as a non-negative integer below 65536.
std::optional<std::uint16_t> coerce_port(const RecordData& value);

}  // namespace zevrindb::storage::vault_storage
