/*
 * Saves and loads a whole profile as JSON through a single shape. The main sections are defaulted,
 * the storage ids and the record type are skipped when absent, and the paired clients, MCP
 * settings and pending deletes are skipped while they equal their defaults.
 */
#include "zevrindb/core/entities/storage_models/profile.hpp"

#include "zevrindb/core/json/record.hpp"

namespace zevrindb::core {

namespace {

// mcp_settings is left out exactly when McpSettings::is_default holds.
constexpr auto kProfileShape =
    json::record("Profile",                                                                                   //
                 json::defaulted("settings", &Profile::settings),                                             //
                 json::defaulted("ui", &Profile::ui),                                                         //
                 json::defaulted("ai", &Profile::ai),                                                         //
                 json::defaulted("saved_connections", &Profile::saved_connections),                           //
                 json::defaulted("vault_descriptors", &Profile::vault_descriptors),                           //
                 json::skip_if_absent("storage_vault_id", &Profile::storage_vault_id),                        //
                 json::skip_if_absent("storage_folder_uid", &Profile::storage_folder_uid),                    //
                 json::skip_if_absent("storage_record_type_default", &Profile::storage_record_type_default),  //
                 json::skip_if_default("mcp_paired_clients", &Profile::mcp_paired_clients),                   //
                 json::skip_if_default("mcp_settings", &Profile::mcp_settings),                               //
                 json::skip_if_default("storage_pending_record_deletes", &Profile::storage_pending_record_deletes));

}  // namespace

// Because some members are skipped, a missing key in the output is normal and stands for an absent
// or default value.
void write_json(json::Writer& w, const Profile& profile) { json::write_record(w, profile, kProfileShape); }
// Uses the same shape as the writer, so a new member needs one entry there to be both saved and
// loaded.
void read_json(json::Reader& r, Profile& profile) { json::read_record(r, profile, kProfileShape); }

}  // namespace zevrindb::core
