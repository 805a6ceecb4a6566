#pragma once

// AWS credentials and where they come from.
//
// `default_credentials_chain` tries, in this order:
//   1. the environment: AWS_ACCESS_KEY_ID, AWS_SECRET_ACCESS_KEY and the
//      optional AWS_SESSION_TOKEN (empty values count as unset);
//   2. the shared files (AWS_SHARED_CREDENTIALS_FILE, else ~/.aws/credentials;
//      AWS_CONFIG_FILE, else ~/.aws/config) with one profile: the one passed
//      in, else AWS_PROFILE, else "default". A profile holds keys, or
//      `role_arn` with `source_profile`, which is turned into temporary keys
//      through STS AssumeRole (chains of such profiles included);
//   3. the container credentials endpoint (AWS_CONTAINER_CREDENTIALS_RELATIVE_URI
//      or AWS_CONTAINER_CREDENTIALS_FULL_URI, with AWS_CONTAINER_AUTHORIZATION_TOKEN_FILE
//      or AWS_CONTAINER_AUTHORIZATION_TOKEN);
//   4. the EC2 instance metadata service, IMDSv2 only (AWS_EC2_METADATA_DISABLED,
//      AWS_EC2_METADATA_SERVICE_ENDPOINT).
// A source that finds nothing configured passes to the next; a source that is
// configured but fails ends the chain with its error. When every source passes,
// the error is "no AWS credentials found" with what each source looked at.
// SSO, web identity and `credential_process` are not supported.
//
// The chain is wrapped in a cache that keeps temporary credentials until five
// minutes before they expire. Every provider is thread-safe and blocking: call
// it from the blocking pool, never from a thread of the asynchronous run time.

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zevrindb/aws/error.hpp"
#include "zevrindb/core/secret_string.hpp"

namespace zevrindb::aws {

struct Credentials {
  std::string access_key_id;
  core::SecretString secret_access_key;
  std::optional<core::SecretString> session_token;
  // When temporary credentials stop working; none for long-term keys.
  std::optional<std::chrono::system_clock::time_point> expiry;
};

class CredentialsProvider {
 public:
  virtual ~CredentialsProvider() = default;
  virtual std::expected<Credentials, AwsError> credentials() = 0;
};

class StaticCredentialsProvider final : public CredentialsProvider {
 public:
  explicit StaticCredentialsProvider(Credentials credentials) : credentials_(std::move(credentials)) {}
  std::expected<Credentials, AwsError> credentials() override { return credentials_; }

 private:
  Credentials credentials_;
};

class EnvironmentCredentialsProvider final : public CredentialsProvider {
 public:
  std::expected<Credentials, AwsError> credentials() override;
};

// Options shared by the providers that make HTTP requests.
struct ProviderOptions {
  // The profile of the shared files; none: AWS_PROFILE, else "default".
  std::optional<std::string> profile;
  // Connect time-out of the container and instance-metadata endpoints, which
  // are usually not there at all.
  std::chrono::milliseconds metadata_connect_timeout{1000};
  std::chrono::milliseconds metadata_request_timeout{5000};
  // Time-outs of STS requests.
  std::chrono::milliseconds sts_connect_timeout{3000};
  std::chrono::milliseconds sts_request_timeout{30000};
};

class ProfileCredentialsProvider final : public CredentialsProvider {
 public:
  explicit ProfileCredentialsProvider(ProviderOptions options = {}) : options_(std::move(options)) {}
  std::expected<Credentials, AwsError> credentials() override;

 private:
  ProviderOptions options_;
};

class ContainerCredentialsProvider final : public CredentialsProvider {
 public:
  explicit ContainerCredentialsProvider(ProviderOptions options = {}) : options_(std::move(options)) {}
  std::expected<Credentials, AwsError> credentials() override;

 private:
  ProviderOptions options_;
};

class InstanceMetadataCredentialsProvider final : public CredentialsProvider {
 public:
  explicit InstanceMetadataCredentialsProvider(ProviderOptions options = {}) : options_(std::move(options)) {}
  std::expected<Credentials, AwsError> credentials() override;

 private:
  ProviderOptions options_;
};

// Tries each provider in turn (see the top of this file).
class CredentialsChain final : public CredentialsProvider {
 public:
  struct Link {
    std::string name;  // for the "no AWS credentials found" text
    std::shared_ptr<CredentialsProvider> provider;
  };
  explicit CredentialsChain(std::vector<Link> links) : links_(std::move(links)) {}
  std::expected<Credentials, AwsError> credentials() override;

 private:
  std::vector<Link> links_;
};

// Keeps what the inner provider gave until `refresh_margin` before it expires
// (long-term keys for good). One caller refreshes at a time; when a refresh
// fails while the old credentials are still valid, those are used.
class CachingCredentialsProvider final : public CredentialsProvider {
 public:
  static constexpr std::chrono::minutes kDefaultRefreshMargin{5};

  explicit CachingCredentialsProvider(std::shared_ptr<CredentialsProvider> inner,
                                      std::chrono::seconds refresh_margin = kDefaultRefreshMargin);
  ~CachingCredentialsProvider() override;
  std::expected<Credentials, AwsError> credentials() override;

 private:
  struct State;
  std::shared_ptr<CredentialsProvider> inner_;
  std::chrono::seconds refresh_margin_;
  std::unique_ptr<State> state_;
};

// The cached chain described at the top of this file.
std::shared_ptr<CredentialsProvider> default_credentials_chain(ProviderOptions options = {});

}  // namespace zevrindb::aws
