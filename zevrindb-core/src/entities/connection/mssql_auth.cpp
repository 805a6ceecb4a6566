/*
 * Decides how a SQL Server connection signs in and checks that its credentials suit that mode. The
 * mode comes from the advanced options or, failing that, from the look of the username;
 * validate_mssql_auth then branches on it. The two Entra modes also go through require_encryption,
 * which weighs the encrypt option against ssl_mode. Nothing here contacts a server.
 */
#include "zevrindb/core/entities/connection/connection_info.hpp"
#include "zevrindb/core/sql_lex_white_space.hpp"

namespace zevrindb::core {

namespace {

// Null both when there are no advanced options and when they belong to another driver, so callers
// test one pointer.
const MssqlAdvancedOptions* mssql_options(const ConnectionInfo& info) noexcept {
  return info.advanced_options ? info.advanced_options->get_if<MssqlAdvancedOptions>() : nullptr;
}

bool looks_like_windows_user(std::string_view username) noexcept {
  return username.find_first_of("\\@") != std::string_view::npos;
}

// DOMAIN\user needs the user part; user@domain needs the user part; a plain
// name must not be empty.
bool windows_user_ok(std::string_view username) noexcept {
  // The backslash is looked for first, so it decides even if "@" is also present. "CORP\" has its
  // slash at 4 and size 5, so 5 < 5 fails and the name is refused.
  if (const std::size_t slash = username.find('\\'); slash != std::string_view::npos) {
    return slash + 1 < username.size();
  }
  if (const std::size_t at = username.find('@'); at != std::string_view::npos) return at > 0;
  return !username.empty();
}

std::unexpected<ZevrinDbError> auth_failure(const char* message) {
  return std::unexpected(ZevrinDbError::connection(message));
}

// Entra sign-in must not travel unencrypted: an explicit opt-out, or
// ssl_mode disable with no explicit choice, is refused.
std::expected<void, ZevrinDbError> require_encryption(const ConnectionInfo& info, const char* opted_out,
                                                      const char* ssl_disabled) {
  const auto* options = mssql_options(info);
  const std::optional<bool> encrypt = options != nullptr ? options->encrypt : std::nullopt;
  // An empty optional does not equal false, so this matches only an explicit opt-out. An explicit
  // true passes even when ssl_mode is disable, because the next test needs encrypt to be unset.
  if (encrypt == false) return auth_failure(opted_out);
  if (!encrypt && info.ssl_mode == SslMode::disable) return auth_failure(ssl_disabled);
  return {};
}

}  // namespace

MssqlAuthMode ConnectionInfo::mssql_auth_mode() const {
  const auto* options = mssql_options(*this);
  // An explicit sql_server is treated like no choice: with it, the username "CORP\ann" on an Mssql
  // connection still resolves to windows.
  if (options != nullptr && options->auth_mode && *options->auth_mode != MssqlAuthMode::sql_server) {
    return *options->auth_mode;
  }
  if (database_type == DatabaseType::Mssql && looks_like_windows_user(username)) return MssqlAuthMode::windows;
  return MssqlAuthMode::sql_server;
}

std::expected<void, ZevrinDbError> ConnectionInfo::validate_mssql_auth() const {
  if (database_type != DatabaseType::Mssql) return {};
  switch (mssql_auth_mode()) {
    case MssqlAuthMode::aad_token: {
      // Encryption is checked before the token here, so when both are wrong the encryption message
      // is the one reported.
      auto encrypted = require_encryption(
          *this, "Azure AD authentication requires an encrypted connection; remove the encryption opt-out",
          "Azure AD authentication requires an encrypted connection; remove ssl_mode=disable");
      if (!encrypted) return encrypted;
      // The token is taken as it is: blanks count.
      if (password.empty()) return auth_failure("Azure AD authentication requires an access token");
      return {};
    }
    case MssqlAuthMode::aad_password:
      // A blank username counts as missing, but a password of blanks is accepted. These checks
      // come before the encryption check.
      if (trim_white_space(username).empty() || password.empty()) {
        return auth_failure("Entra password authentication requires a username and password");
      }
      return require_encryption(
          *this, "Entra password authentication requires an encrypted connection; remove the encryption opt-out",
          "Entra password authentication requires an encrypted connection; remove ssl_mode=disable");
    case MssqlAuthMode::windows:
      if (!windows_user_ok(username)) {
        return auth_failure("Windows authentication requires a username in DOMAIN\\user form");
      }
      return {};
    // No credential rule applies to this mode, so even an empty username passes.
    case MssqlAuthMode::sql_server:
      break;
  }
  return {};
}

}  // namespace zevrindb::core
