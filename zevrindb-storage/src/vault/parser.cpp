/*
 * Reads vault records given as JSON into typed database and user records. The parse functions use
 * small lookups that treat an absent member and one of the wrong type alike, as none, and then
 * decide whether the field is required, giving a ParseError, or optional, giving a default. A PAM
 * record may lack its credential uid; pam_link_credential_uid can then find one in the record's
 * links.
 */
#include "zevrindb/storage/vault/parser.hpp"

#include <array>
#include <utility>

#include <nlohmann/json.hpp>

#include "zevrindb/core/sql_lex_white_space.hpp"

namespace zevrindb::storage::vault {

namespace zsm = zevrin_secrets_manager_core;
using core::DatabaseType;
using vault_storage::coerce_port;
using vault_storage::first_value;

namespace {

std::unexpected<ParseError> missing(std::string detail) {
  return std::unexpected(ParseError{ParseError::Kind::MissingField, std::move(detail)});
}
std::unexpected<ParseError> malformed(std::string detail) {
  return std::unexpected(ParseError{ParseError::Kind::Malformed, std::move(detail)});
}

// The result points into the JSON value, so it is valid only while that value lives unchanged. The
// value must be a string, or get_ref throws.
std::string_view view(const RecordData& text) {
  const auto& stored = text.get_ref<const RecordData::string_t&>();
  return {stored.data(), stored.size()};
}

// The member as a text, or none.
std::optional<std::string_view> text_member(const RecordData& object, const char* name) {
  if (!object.is_object()) return std::nullopt;
  const auto found = object.find(name);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return view(*found);
}

std::optional<std::string_view> first_text(const RecordData& data, std::string_view field) {
  const RecordData* value = first_value(data, field);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return view(*value);
}

std::optional<std::uint16_t> port_member(const RecordData& object) {
  if (!object.is_object()) return std::nullopt;
  const auto found = object.find("port");
  if (found == object.end()) return std::nullopt;
  return coerce_port(*found);
}

std::optional<DatabaseType> kind_of(std::optional<std::string_view> label) {
  if (!label) return std::nullopt;
  return db_type_from_label(*label);
}

}  // namespace

std::string ParseError::display() const {
  return (kind == Kind::MissingField ? "missing required field: " : "malformed field value: ") + detail;
}

// Matches the whole label, trimmed and with ASCII letters lowered: "SQL Server" becomes "sql
// server" and gives Mssql, while "postgres 15" matches nothing. Entries in the table must be lower
// case, or they can never match.
std::optional<DatabaseType> db_type_from_label(std::string_view label) {
  struct Label {
    std::string_view text;
    DatabaseType kind;
  };
  static constexpr std::array kLabels{
      Label{"postgres", DatabaseType::Postgres},
      Label{"postgresql", DatabaseType::Postgres},
      Label{"postgre", DatabaseType::Postgres},
      Label{"postgress", DatabaseType::Postgres},
      Label{"mysql", DatabaseType::Mysql},
      Label{"mariadb", DatabaseType::Mysql},
      Label{"sqlite", DatabaseType::Sqlite},
      Label{"sqlite3", DatabaseType::Sqlite},
      Label{"mssql", DatabaseType::Mssql},
      Label{"ms sql", DatabaseType::Mssql},
      Label{"sqlserver", DatabaseType::Mssql},
      Label{"sql server", DatabaseType::Mssql},
      Label{"sql-server", DatabaseType::Mssql},
      Label{"microsoft", DatabaseType::Mssql},
      Label{"microsoft sql", DatabaseType::Mssql},
      Label{"microsoft sql server", DatabaseType::Mssql},
      Label{"oracle", DatabaseType::Oracle},
      Label{"redshift", DatabaseType::Redshift},
      Label{"amazon redshift", DatabaseType::Redshift},
  };
  std::string folded(core::trim_white_space(label));
  if (folded.empty()) return std::nullopt;
  for (char& c : folded) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (const Label& entry : kLabels) {
    if (entry.text == folded) return entry.kind;
  }
  return std::nullopt;
}

// The host, its hostName and a known type are required, checked in that order. Login and database
// default to an empty string, but an absent password stays none, so that has_password and the
// NoCredentials error can tell it from an empty one.
ParseResult<DbCredentialsRecord> parse_database_credentials(const RecordData& data) {
  const RecordData* host = first_value(data, "host");
  if (host == nullptr) return missing("host");
  const auto host_name = text_member(*host, "hostName");
  if (!host_name) return malformed("host.hostName missing");
  DbCredentialsRecord record;
  record.host = std::string(*host_name);
  record.port = port_member(*host);
  const auto kind = kind_of(first_text(data, "type"));
  // An unknown label is reported like an absent one.
  if (!kind) return missing("type");
  record.database_type = *kind;
  record.login = std::string(first_text(data, "login").value_or(""));
  if (const auto password = first_text(data, "password")) record.password.emplace(*password);
  record.database = std::string(first_text(data, "database").value_or(""));
  return record;
}

ParseResult<PamDatabaseRecord> parse_pam_database(const RecordData& data) {
  const RecordData* host = first_value(data, "pamHostname");
  if (host == nullptr) return missing("pamHostname");
  const auto host_name = text_member(*host, "hostName");
  if (!host_name) return malformed("pamHostname.hostName missing");
  PamDatabaseRecord record;
  record.host = std::string(*host_name);
  record.port = port_member(*host);

  const RecordData* settings = first_value(data, "pamSettings");
  if (settings == nullptr) return missing("pamSettings");
  if (!settings->is_object() || !settings->contains("connection")) return malformed("pamSettings.connection missing");
  const RecordData& connection = settings->at("connection");
  // The port in the connection settings wins over the host's: 5432 on the host and 5433 here gives
  // 5433; without a usable one here, 5432 stays.
  if (const auto port = port_member(connection)) record.port = port;
  const auto kind = kind_of(text_member(connection, "protocol"));
  if (!kind) return missing("pamSettings.connection.protocol");
  record.database_type = *kind;
  record.database = std::string(text_member(connection, "database").value_or(""));
  if (connection.is_object()) {
    const auto users = connection.find("userRecords");
    // Only the first user record counts. If it is not a string or is empty, the uid stays none and
    // the caller turns to the links.
    if (users != connection.end() && users->is_array() && !users->empty() && users->front().is_string() &&
        !view(users->front()).empty()) {
      record.credential_uid = std::string(view(users->front()));
    }
  }
  return record;
}

// Unlike database credentials, both fields are required here, though each may be an empty string.
ParseResult<PamUserRecord> parse_pam_user(const RecordData& data) {
  const auto login = first_text(data, "login");
  if (!login) return missing("login");
  const auto password = first_text(data, "password");
  if (!password) return missing("password");
  return PamUserRecord{std::string(*login), core::SecretString(*password)};
}

// A launch credential returns at once, wherever it stands; otherwise the first admin link is used.
// With admin A, admin B and launch credential C in that order the result is C, and without C it is
// A. Links that are incomplete or unreadable are skipped, not reported.
std::optional<std::string> pam_link_credential_uid(const std::vector<zsm::utils::JsonMap>& links) {
  std::optional<std::string> admin;
  for (const zsm::utils::JsonMap& link : links) {
    if (link.empty()) continue;
    const auto uid = link.find("recordUid");
    if (uid == link.end() || !uid->second.is_string() || uid->second.get_ref<const std::string&>().empty()) continue;
    const auto data = link.find("data");
    if (data == link.end() || !data->second.is_string()) continue;
    const std::string& encoded = data->second.get_ref<const std::string&>();
    const auto bytes = zsm::utils::base64_to_bytes(encoded);
    // Only the standard alphabet with canonical padding: re-encoding must give the text back.
    if (!bytes || zsm::utils::bytes_to_base64(*bytes) != encoded) continue;
    const auto text = zsm::utils::bytes_to_string(*bytes);
    // A quick check that the text starts like JSON; one with leading white space is passed over.
    // Arrays pass here but are refused below, as the flags need an object.
    if (!text || text->empty() || (text->front() != '{' && text->front() != '[')) continue;
    // Parsing without exceptions gives a discarded value for bad text, so one broken link does not
    // stop the search.
    const nlohmann::json flags = nlohmann::json::parse(*text, nullptr, false);
    if (flags.is_discarded() || !flags.is_object()) continue;
    auto flag = [&](const char* name) {
      const auto found = flags.find(name);
      // Only a JSON true counts; 1 or "true" does not.
      return found != flags.end() && found->is_boolean() && found->get<bool>();
    };
    if (flag("is_launch_credential")) return uid->second.get<std::string>();
    if (!admin && flag("is_admin")) admin = uid->second.get<std::string>();
  }
  return admin;
}

}  // namespace zevrindb::storage::vault
