#pragma once

// Reads the database records a user keeps in a vault ("databaseCredentials",
// "pamDatabase" and the privileged-access user records the latter link to)
// into the few values a saved connection needs. Pure: no I/O, no logging.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zevrin_secrets_manager_core/utils.hpp"
#include "zevrindb/core/database_type.hpp"
#include "zevrindb/core/secret_string.hpp"
#include "zevrindb/storage/vault_storage/serializer.hpp"

namespace zevrindb::storage::vault {

using vault_storage::RecordData;

struct ParseError {
  enum class Kind : std::uint8_t { MissingField, Malformed };
  Kind kind = Kind::MissingField;
  std::string detail;  // a fixed text naming the field

  // "missing required field: {}" or "malformed field value: {}".
  std::string display() const;
  friend bool operator==(const ParseError&, const ParseError&) = default;
};

template <typename T>
using ParseResult = std::expected<T, ParseError>;

struct DbCredentialsRecord {
  std::string host;
  std::optional<std::uint16_t> port;
  core::DatabaseType database_type = core::DatabaseType::Postgres;
  std::string login;
  std::optional<core::SecretString> password;
  std::string database;
};

struct PamDatabaseRecord {
  std::string host;
  std::optional<std::uint16_t> port;
  core::DatabaseType database_type = core::DatabaseType::Postgres;
  std::string database;
  std::optional<std::string> credential_uid;
};

struct PamUserRecord {
  std::string login;
  core::SecretString password;
};

ParseResult<DbCredentialsRecord> parse_database_credentials(const RecordData& data);
ParseResult<PamDatabaseRecord> parse_pam_database(const RecordData& data);
ParseResult<PamUserRecord> parse_pam_user(const RecordData& data);

// The linked record that signs in: the first launch credential, else the
// first admin one. Links that do not decode are passed over.
std::optional<std::string> pam_link_credential_uid(
    const std::vector<zevrin_secrets_manager_core::utils::JsonMap>& links);

// Trimmed and ASCII lower-cased, then looked up exactly ("postgresql",
// "sql server", "amazon redshift", ...). MongoDB and DynamoDB have no label.
std::optional<core::DatabaseType> db_type_from_label(std::string_view label);

}  // namespace zevrindb::storage::vault
