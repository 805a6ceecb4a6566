#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "zevrindb/core/json/fwd.hpp"

namespace zevrindb::core {

// How a SQL Server connection signs in. JSON: "sql_server", "aad_token",
// "aad_password", "windows". Which mode a connection really uses is
// ConnectionInfo::mssql_auth_mode.
enum class MssqlAuthMode : std::uint8_t {
  sql_server = 0,    // SQL Server login with user name and password
  aad_token = 1,     // Entra ID access token, carried in the password
  aad_password = 2,  // Entra ID user and password; the engine swaps them for a token first
  windows = 3,       // NTLM with DOMAIN\user or user@domain
};

std::string_view wire_form(MssqlAuthMode mode) noexcept;

void write_json(json::Writer& w, MssqlAuthMode mode);
void read_json(json::Reader& r, MssqlAuthMode& mode);

// SQL Server connection options, the payload of AdvancedOptions' "mssql"
// variant. Nothing here is secret.
struct MssqlAdvancedOptions {
  std::optional<std::string> failover_partner;  // tried after every host of the connection
  std::optional<std::uint32_t> connect_timeout_secs;
  std::optional<bool> multi_subnet_failover;  // kept and written back; not acted on
  std::optional<bool> trust_server_certificate;
  // False opts out of encryption, true forces it; absent leaves it to ssl_mode.
  std::optional<bool> encrypt;
  std::optional<MssqlAuthMode> auth_mode;  // absent counts as sql_server

  friend bool operator==(const MssqlAdvancedOptions&, const MssqlAdvancedOptions&) = default;
};

}  // namespace zevrindb::core
