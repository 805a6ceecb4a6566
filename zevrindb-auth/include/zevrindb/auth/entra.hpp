#pragma once

// Microsoft Entra ID sign-in for Azure SQL Database: the password grant that
// the engine's connect path runs for SQL Server connections in the Entra
// password mode, and the interactive authorization-code flow with PKCE that
// the sign-in routes drive (one manager per server). Token signatures are
// never verified here; `upn_from_jwt` only reads the user name out of a
// token's payload.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "zevrindb/core/error.hpp"
#include "zevrindb/core/secret_string.hpp"
#include "zevrindb/auth/token.hpp"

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

// A flow lives this long from its start; 600 seconds old is still live.
inline constexpr std::int64_t kEntraFlowLifetimeSecs = 600;

// What a finished sign-in hands over; the token is wiped when it is dropped.
struct FlowResult {
  std::optional<std::uint64_t> expires_in;
  core::SecretString access_token;
  std::optional<std::string> upn;
};

// One interactive flow, kept under its flow identifier.
struct FlowState {
  std::optional<FlowResult> result;
  std::string state;
  core::SecretString verifier;
  std::string redirect_uri;          // exactly as given to start_flow
  std::optional<std::string> error;  // the cleaned text of the last refused exchange
  std::int64_t created_at = 0;       // UTC seconds
};

struct FlowPending {};
struct FlowReady {
  FlowResult result;
};
struct FlowFailed {
  std::string message;
};
using FlowPoll = std::variant<FlowPending, FlowReady, FlowFailed>;

struct StartedFlow {
  std::string flow_id;
  std::string auth_url;
};

// NotFound "sign-in flow not found or expired".
core::ZevrinDbError flow_not_found();

// Test seams: the flow clock and the HTTP client's whole-request limit.
struct EntraSeams {
  std::function<std::int64_t()> clock;  // UTC seconds; the system clock when empty
  std::chrono::milliseconds request_timeout{30'000};
};

class EntraFlowManager {
 public:
  // Its HTTP client allows 30 seconds per request.
  explicit EntraFlowManager(EntraConfig config, EntraSeams seams = {});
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

  // Registers a flow for a loopback redirect address (http, host localhost
  // or 127.0.0.1, any port, path "/", no query or fragment) and builds the
  // authorize URL from the configured authority. Failures: Auth "invalid
  // redirect URI", Auth "redirect URI must be a loopback origin root
  // (http://localhost:<port>/)", Internal "failed to build Entra authorize
  // URL: {reason}".
  std::expected<StartedFlow, core::ZevrinDbError> start_flow(std::string_view redirect_uri);

  // Exchanges the code that came back with `state` for a token and stores
  // it in that flow. No lock is held while the token endpoint is asked; the
  // manager must outlive the call. A transport failure or an unusable 2xx
  // answer leaves the flow as it was; an error answer is stored as its error.
  boost::asio::awaitable<std::expected<void, core::ZevrinDbError>> complete_flow(std::string state,
                                                                                 core::SecretString code);

  // Pending leaves the flow in place; Ready and Failed are reported once and
  // remove it; an unknown or expired flow is `flow_not_found`.
  std::expected<FlowPoll, core::ZevrinDbError> poll_flow(std::string_view flow_id);

  // Removes every flow older than the lifetime.
  void sweep_expired();

  std::size_t flow_count() const;

 private:
  struct Flows;
  std::int64_t now() const;

  EntraConfig config_;
  EntraSeams seams_;
  std::shared_ptr<aws::HttpTransport> http_;
  std::unique_ptr<Flows> flows_;
};

}  // namespace zevrindb::auth
