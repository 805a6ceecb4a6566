#include "zevrindb/core/entities/connection/vault_binding.hpp"

#include "zevrindb/core/json/record.hpp"

namespace zevrindb::core {

namespace {

constexpr auto kSources = json::enum_spellings<ConnectionSource>("ConnectionSource", "local", "vault");
constexpr auto kRecordTypes =
    json::enum_spellings<VaultRecordType>("VaultRecordType", "pam_database", "database_credentials");

constexpr auto kDescriptorShape = json::record("VaultDescriptor",                                               //
                                               json::required("vault_id", &VaultDescriptor::vault_id),          //
                                               json::required("name", &VaultDescriptor::name),                  //
                                               json::skip_if_absent("hostname", &VaultDescriptor::hostname),    //
                                               json::skip_if_absent("device_id", &VaultDescriptor::device_id),  //
                                               json::required("created_at", &VaultDescriptor::created_at));

constexpr auto kBindingShape = json::record("VaultBinding",                                             //
                                            json::required("vault_id", &VaultBinding::vault_id),        //
                                            json::required("vault_name", &VaultBinding::vault_name),    //
                                            json::required("record_uid", &VaultBinding::record_uid),    //
                                            json::required("record_type", &VaultBinding::record_type),  //
                                            json::required("has_credentials", &VaultBinding::has_credentials));

constexpr auto kSharedFolderShape = json::record("SharedFolderInfo",                                           //
                                                 json::required("folder_uid", &SharedFolderInfo::folder_uid),  //
                                                 json::required("name", &SharedFolderInfo::name),              //
                                                 json::required("is_zevrin_drive", &SharedFolderInfo::is_zevrin_drive));

// These two take their spelling as a string only, not as a one-key map.
template <typename E, std::size_t N>
void read_string_enum(json::Reader& r, E& value, const json::EnumSpellings<E, N>& spellings) {
  if (r.peek() != json::ValueKind::String) r.fail_invalid_type("a string");
  json::read_enum(r, value, spellings);
}

}  // namespace

std::string_view wire_form(ConnectionSource source) noexcept { return kSources[source]; }
std::string_view wire_form(VaultRecordType type) noexcept { return kRecordTypes[type]; }

std::string_view vault_type_name(VaultRecordType type) noexcept {
  return type == VaultRecordType::PamDatabase ? "pamDatabase" : "databaseCredentials";
}

void write_json(json::Writer& w, ConnectionSource source) { json::write_enum(w, source, kSources); }
void read_json(json::Reader& r, ConnectionSource& source) { read_string_enum(r, source, kSources); }
void write_json(json::Writer& w, VaultRecordType type) { json::write_enum(w, type, kRecordTypes); }
void read_json(json::Reader& r, VaultRecordType& type) { read_string_enum(r, type, kRecordTypes); }

std::string VaultDescriptor::created_at_text(UtcTimestamp time) {
  return json::format_date_time(time, json::UtcSuffix::PlusZero);
}

void write_json(json::Writer& w, const VaultDescriptor& descriptor) {
  json::write_record(w, descriptor, kDescriptorShape);
}
void read_json(json::Reader& r, VaultDescriptor& descriptor) { json::read_record(r, descriptor, kDescriptorShape); }
void write_json(json::Writer& w, const VaultBinding& binding) { json::write_record(w, binding, kBindingShape); }
void read_json(json::Reader& r, VaultBinding& binding) { json::read_record(r, binding, kBindingShape); }
void write_json(json::Writer& w, const SharedFolderInfo& folder) { json::write_record(w, folder, kSharedFolderShape); }

}  // namespace zevrindb::core
