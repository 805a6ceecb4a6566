#pragma once

// The stored settings document of one storage namespace.
//
// JSON: "settings", "ui", "ai", "saved_connections" and "vault_descriptors"
// always; the three storage-vault members only when present;
// "mcp_paired_clients" and "storage_pending_record_deletes" only when not
// empty; "mcp_settings" only when not the default. A member is left out only when it holds what a missing key reads
// as, so a written profile reads back equal (apart from the settings' read
// clamps and the AI section's older keys). Reading takes an object (unknown
// keys skipped, a repeated key refused, null only for the three storage-vault
// members) or a positional array of up to eleven values. Any error rejects the
// whole document.

#include <optional>
#include <string>
#include <vector>

#include "zevrindb/core/entities/connection/vault_binding.hpp"
#include "zevrindb/core/entities/mcp_paired_client.hpp"
#include "zevrindb/core/entities/mcp_settings.hpp"
#include "zevrindb/core/entities/storage_models/ai_settings.hpp"
#include "zevrindb/core/entities/storage_models/profile_settings.hpp"
#include "zevrindb/core/entities/storage_models/saved_connection.hpp"
#include "zevrindb/core/entities/storage_models/ui_state.hpp"
#include "zevrindb/core/json/fwd.hpp"

namespace zevrindb::core {

struct Profile {
  ProfileSettings settings;
  UiState ui;
  AISettings ai;
  std::vector<SavedConnection> saved_connections;
  std::vector<VaultDescriptor> vault_descriptors;
  std::optional<std::string> storage_vault_id;  // none: no storage vault chosen
  std::optional<std::string> storage_folder_uid;
  std::optional<VaultRecordType> storage_record_type_default;
  std::vector<PairedMcpClient> mcp_paired_clients;
  McpSettings mcp_settings;
  // Mirror records of deleted connections that the vault refused to remove;
  // the next push deletes them first.
  std::vector<std::string> storage_pending_record_deletes;

  friend bool operator==(const Profile&, const Profile&) = default;
};

void write_json(json::Writer& w, const Profile& profile);
void read_json(json::Reader& r, Profile& profile);

}  // namespace zevrindb::core
