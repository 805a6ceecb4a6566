#pragma once

// Google OAuth access tokens for Vertex AI: the JWT-bearer grant signed RS256
// for a service-account key, the refresh-token grant for gcloud's
// "authorized_user" file, and application-default discovery (the file named
// by GOOGLE_APPLICATION_CREDENTIALS, then gcloud's well-known file, then the
// machine's metadata server). Every token request but the metadata server's
// goes through the AI HTTP client and its request check.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "zevrindb/ai/config.hpp"
#include "zevrindb/ai/http_client.hpp"
#include "zevrindb/ai/security.hpp"
#include "zevrindb/core/secret_string.hpp"

namespace zevrindb::ai {

inline constexpr std::string_view kCloudPlatformScope = "https://www.googleapis.com/auth/cloud-platform";
inline constexpr std::string_view kGoogleTokenUri = "https://oauth2.googleapis.com/token";
// Credential files are small; anything larger (or not a regular file) is refused.
inline constexpr std::uintmax_t kMaxCredentialFileBytes = 64 * 1024;
// Google's documented metadata server; only GCE_METADATA_HOST replaces it.
inline constexpr std::string_view kMetadataHost = "169.254.169.254";
inline constexpr std::string_view kMetadataTokenPath = "/computeMetadata/v1/instance/service-accounts/default/token";
// Off Google Cloud nothing answers there, so discovery must give up quickly.
inline constexpr std::uint64_t kMetadataTimeoutSecs = 3;

// Errors are texts that never quote key material.
template <typename T>
using AuthResult = std::expected<T, std::string>;

// A regular file of at most kMaxCredentialFileBytes holding UTF-8 text.
AuthResult<core::SecretString> read_credentials_file(const std::string& path);

// Shared by all requests of a provider; any number of callers may ask at
// once. A token is kept until shortly before it expires, and only one
// refresh is in flight at a time.
class GoogleTokenSource {
 public:
  virtual ~GoogleTokenSource();

  boost::asio::awaitable<AuthResult<core::SecretString>> token();

  // A service-account key's JSON text ("type": "service_account").
  static AuthResult<std::shared_ptr<GoogleTokenSource>> from_service_account_json(std::string_view json,
                                                                                  std::uint64_t timeout_secs,
                                                                                  HostLookup lookup = system_lookup());
  // A service account or gcloud's authorized_user file, else the metadata
  // server (unless NO_GCE_CHECK is "true"), which must hand out a first token
  // within kMetadataTimeoutSecs. Read from the environment `env` (blank values
  // count as absent; nothing is ever written to it).
  static boost::asio::awaitable<AuthResult<std::shared_ptr<GoogleTokenSource>>> application_default(
      const EnvSource& env, std::uint64_t timeout_secs, HostLookup lookup = system_lookup());

  // One answer of a token endpoint.
  struct Fetched {
    core::SecretString token;
    std::chrono::seconds lifetime;
  };

 protected:
  GoogleTokenSource();
  virtual boost::asio::awaitable<AuthResult<Fetched>> fetch() const = 0;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace zevrindb::ai
