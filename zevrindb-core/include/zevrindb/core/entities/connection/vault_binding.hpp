#pragma once

// Where saved connections come from, and how a vault-sourced one is tied to
// its vault record. None of these holds a secret. The two enumerations read
// their exact spelling from a JSON string only.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "zevrindb/core/json/date_time.hpp"
#include "zevrindb/core/json/fwd.hpp"

namespace zevrindb::core {

// JSON: "local" (the default of a saved connection without "source"), "vault".
enum class ConnectionSource : std::uint8_t { Local = 0, Vault = 1 };

// The vault record kind that holds a connection. JSON: "pam_database",
// "database_credentials" -- not the vault's own "pamDatabase" /
// "databaseCredentials", which are vault_type_name's.
enum class VaultRecordType : std::uint8_t { PamDatabase = 0, DatabaseCredentials = 1 };

std::string_view wire_form(ConnectionSource source) noexcept;
std::string_view wire_form(VaultRecordType type) noexcept;
// The record type as the vault itself names it.
std::string_view vault_type_name(VaultRecordType type) noexcept;

void write_json(json::Writer& w, ConnectionSource source);
void read_json(json::Reader& r, ConnectionSource& source);
void write_json(json::Writer& w, VaultRecordType type);
void read_json(json::Reader& r, VaultRecordType& type);

// One registered vault connection source. "hostname" and "device_id" are
// left out when absent.
struct VaultDescriptor {
  std::string vault_id;  // random UUID v4, lower-case, assigned at registration
  std::string name;
  std::optional<std::string> hostname;   // of the secrets-manager service bound against
  std::optional<std::string> device_id;  // the client id the binding created
  std::string created_at;                // RFC 3339 UTC ending "+00:00", kept as read

  // The created_at text of a registration at `time`: no fraction at a whole
  // second, else 3, 6 or 9 digits, then "+00:00".
  static std::string created_at_text(UtcTimestamp time);

  friend bool operator==(const VaultDescriptor&, const VaultDescriptor&) = default;
};

// Ties a saved connection of source Vault to its record; every member is
// required and always written.
struct VaultBinding {
  std::string vault_id;
  std::string vault_name;  // the descriptor's name when the connection was built
  std::string record_uid;
  VaultRecordType record_type = VaultRecordType::DatabaseCredentials;
  bool has_credentials = false;  // the record supplies the sign-in credentials

  friend bool operator==(const VaultBinding&, const VaultBinding&) = default;
};

// A shared folder offered as the storage folder; written only.
struct SharedFolderInfo {
  std::string folder_uid;
  std::string name;
  bool is_zevrin_drive = false;  // listed for the user, but cannot hold the storage records

  friend bool operator==(const SharedFolderInfo&, const SharedFolderInfo&) = default;
};

void write_json(json::Writer& w, const VaultDescriptor& descriptor);
void read_json(json::Reader& r, VaultDescriptor& descriptor);
void write_json(json::Writer& w, const VaultBinding& binding);
void read_json(json::Reader& r, VaultBinding& binding);
void write_json(json::Writer& w, const SharedFolderInfo& folder);

}  // namespace zevrindb::core
