#pragma once

// Microsoft Entra ID sign-in for Azure SQL Database: the password grant that
// the engine's connect path runs for SQL Server connections in the Entra
// password mode. The settings are read from the environment on every use.
// Token signatures are never verified here; `upn_from_jwt` only reads the
// user name out of a token's payload.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "zevrindb/core/error.hpp"
#include "zevrindb/core/secret_string.hpp"

namespace zevrindb::aws {
class HttpTransport;
}

namespace zevrindb::auth {

// The Azure SQL Database resource's default scope: the resource identifier
// (ending in a slash) followed by "/.default".
inline constexpr std::string_view kAzureSqlScope = "https://database.windows.net//.default";

struct EntraConfig {
  std::string client_id;
  std::string tenant;
  std::string authority;  // an https origin without a trailing slash

  // ZEVRINDB_ENTRA_CLIENT_ID, ZEVRINDB_ENTRA_TENANT ("organizations") and
  // ZEVRINDB_ENTRA_AUTHORITY, each taken exactly as set; never fails.
  static EntraConfig from_env();

  // authority + "/" + tenant + "/oauth2/v2.0/token"
  std::string token_url() const;
};

// The token endpoint's success body; other keys are ignored.
struct TokenResponse {
  core::SecretString access_token;
  std::optional<std::uint64_t> expires_in;
};

// The token endpoint's error body.
struct TokenError {
  std::optional<std::string> error;
  std::optional<std::string> error_description;
};

// None when the body is not a matching JSON object (or two-element array).
std::optional<TokenResponse> parse_token_response(std::string_view body);
std::optional<TokenError> parse_token_error(std::string_view body);

// "Microsoft sign-in failed: " and the first 300 characters of the
// description (else of the error code), or "Microsoft sign-in failed".
std::string sanitize_entra_error(std::optional<TokenError> error);

// The first text claim of preferred_username, upn and unique_name in the
// token's payload; none when the token cannot be read.
std::optional<std::string> upn_from_jwt(std::string_view token);

class EntraFlowManager {
 public:
  // Its HTTP client allows 30 seconds per request.
  explicit EntraFlowManager(EntraConfig config);
  ~EntraFlowManager();
  EntraFlowManager(const EntraFlowManager&) = delete;
  EntraFlowManager& operator=(const EntraFlowManager&) = delete;

  const EntraConfig& config() const noexcept { return config_; }

  // The resource-owner password grant. Failures are Auth: "could not reach
  // the Microsoft sign-in service: {client error}", the sanitised error
  // answer, or "Microsoft sign-in service returned an unexpected response".
  // The request runs on the blocking pool; the manager must outlive the call.
  boost::asio::awaitable<std::expected<core::SecretString, core::ZevrinDbError>> acquire_password_token(
      std::string username, core::SecretString password) const;

 private:
  EntraConfig config_;
  std::shared_ptr<aws::HttpTransport> http_;
};

}  // namespace zevrindb::auth
