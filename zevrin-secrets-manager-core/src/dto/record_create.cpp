// A new record: its checks and its record data JSON.

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/text.hpp"
#include "zevrin_secrets_manager_core/dto/dtos.hpp"
#include "zevrin_secrets_manager_core/json_error.hpp"

namespace zevrin_secrets_manager_core::dto {
namespace {

ZSMRError record_create_error(std::string message) { return {ZSMRErrorKind::RecordDataError, std::move(message)}; }

// Keeps the order of the fields; an empty vector gives [] and not null.
SecretJson field_list(const std::vector<ZevrinField>& fields) {
  SecretJson list = SecretJson::array();
  for (const auto& field : fields) list.push_back(field.to_json());
  return list;
}

}  // namespace

// Built once, on first use, and alive to the end of the program, so callers may keep the
// reference. validate() searches it with an exact comparison and prints it in this order in its
// error message, the repeated name included.
const std::vector<std::string_view>& allowed_field_types() {
  // "birthDate" is listed twice, as the service's own list has it.
  static const std::vector<std::string_view> kTypes = {"accountNumber",
                                                       "address",
                                                       "addressRef",
                                                       "appFiller",
                                                       "bankAccount",
                                                       "birthDate",
                                                       "cardRef",
                                                       "checkbox",
                                                       "databaseType",
                                                       "date",
                                                       "directoryType",
                                                       "dropdown",
                                                       "email",
                                                       "birthDate",
                                                       "expirationDate",
                                                       "fileRef",
                                                       "host",
                                                       "isSSIDHidden",
                                                       "keyPair",
                                                       "licenseNumber",
                                                       "login",
                                                       "multiline",
                                                       "name",
                                                       "note",
                                                       "oneTimeCode",
                                                       "otp",
                                                       "pamHostname",
                                                       "pamRemoteBrowserSettings",
                                                       "pamResources",
                                                       "pamSettings",
                                                       "passkey",
                                                       "password",
                                                       "paymentCard",
                                                       "phone",
                                                       "pinCode",
                                                       "rbiUrl",
                                                       "recordRef",
                                                       "schedule",
                                                       "script",
                                                       "secret",
                                                       "securityQuestion",
                                                       "text",
                                                       "trafficEncryptionSeed",
                                                       "url",
                                                       "wifiEncryption"};
  return kTypes;
}

// Checks go from title to notes to fields, and the first kind of problem found is the one
// returned. Only `fields` is held against the list of types; `custom` and the record type are not
// looked at here.
std::expected<void, ZSMRError> RecordCreate::validate() const {
  // Trimming makes a title of nothing but white space count as empty, so "  " is refused.
  if (core::trim_unicode(title).empty()) {
    return std::unexpected(record_create_error("Record title should not be empty."));
  }
  // Absent notes are fine; notes that are present but blank are not.
  if (notes && core::trim_unicode(*notes).empty()) {
    return std::unexpected(record_create_error("Record notes should not be empty."));
  }
  // A record without fields is valid, and so is one with an empty field list, since the loop below
  // then finds nothing.
  if (!fields) return {};
  const auto& allowed = allowed_field_types();
  // Both lists are gathered over all fields so that one message can name every offending type,
  // instead of making the caller correct them one at a time.
  std::vector<std::string> not_allowed;
  std::vector<std::string> empty_values;
  for (const auto& field : *fields) {
    if (std::ranges::find(allowed, field.field_type) == allowed.end()) not_allowed.push_back(field.field_type);
    // Ends the check at once, ahead of anything gathered so far: type "foo" with [] followed by a
    // field whose value is "x" reports only this error. It also has to precede empty(), which is
    // true for null and false for a string, and so tells of an empty list only once the value is
    // known to be an array.
    if (!field.value.is_array()) return std::unexpected(record_create_error("Field value is not Array"));
    if (field.value.empty()) empty_values.push_back(field.field_type);
  }
  // Reported before empty values, so a field of type "foo" with [] is first refused for its type,
  // and the empty list is not mentioned.
  if (!not_allowed.empty()) {
    return std::unexpected(
        record_create_error(fmt::format("Following field types are not allowed: [{}]. Allowed field types are: [{}]",
                                        fmt::join(not_allowed, ", "), fmt::join(allowed, ", "))));
  }
  if (!empty_values.empty()) {
    return std::unexpected(record_create_error(fmt::format(
        "Fields with the following types should have non-empty list values: [{}]", fmt::join(empty_values, ", "))));
  }
  return {};
}

// Validates first, so a map is returned only for a record that passed. Type and title are written
// in every case; notes, fields and custom are left out when unset, while a list that is set but
// empty is written as [].
std::expected<SecretJsonMap, ZSMRError> RecordCreate::to_dict() const {
  if (auto valid = validate(); !valid) return std::unexpected(valid.error());
  SecretJsonMap dict;
  dict.emplace("type", SecretString(record_type));
  dict.emplace("title", SecretString(title));
  if (notes) dict.emplace("notes", SecretString(*notes));
  if (fields) dict.emplace("fields", field_list(*fields));
  if (custom) dict.emplace("custom", field_list(*custom));
  return dict;
}

// Goes through to_dict() and so through validate(); a refused record returns that error unchanged.
std::expected<SecretString, ZSMRError> RecordCreate::to_json() const {
  auto dict = to_dict();
  if (!dict) return std::unexpected(dict.error());
  try {
    SecretJson object = SecretJson::object();
    // The map is a local copy made by to_dict(), so its values can be moved out without touching
    // the record.
    for (auto& [name, value] : *dict) object[name] = std::move(value);
    return object.dump();
  } catch (const nlohmann::json::exception& error) {
    // dump() throws on text that is not valid UTF-8; that is reported as a serialization error,
    // apart from the record data errors of validate().
    return std::unexpected(custom_error::serialization_error(
        fmt::format("Error serializing record field data: {}", custom_error::json_error_text(error))));
  }
}

}  // namespace zevrin_secrets_manager_core::dto
