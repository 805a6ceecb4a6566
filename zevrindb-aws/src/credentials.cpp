/*
 * Finds AWS credentials by asking a list of sources in order, and keeps the result in memory. The
 * default chain is wrapped in a cache: a call is answered from the stored value while that is
 * fresh, and otherwise runs the chain again from its first source. The chain stops at the first
 * source that delivers, or that fails with any kind but CredentialsNotLoaded, so the error kind a
 * provider picks decides whether later sources get a turn.
 */
#include "zevrindb/aws/credentials.hpp"

#include <mutex>

#include <fmt/format.h>

#include "profile_files.hpp"
#include "zevrindb/base/settings.hpp"
#include "zevrindb/core/logging.hpp"

namespace zevrindb::aws {
namespace {

namespace logging = core::logging;

constexpr std::string_view kCredentialsLogTarget = "zevrindb_aws::credentials";

}  // namespace

std::expected<Credentials, AwsError> EnvironmentCredentialsProvider::credentials() {
  const auto id = detail::env_value("AWS_ACCESS_KEY_ID");
  const char* secret = base::raw("AWS_SECRET_ACCESS_KEY");
  if (!id) return std::unexpected(AwsError::not_loaded("AWS_ACCESS_KEY_ID is not set"));
  // An empty secret counts as unset. A half-set pair is also reported as not loaded, so the chain
  // goes on to the next source.
  if (secret == nullptr || *secret == '\0') {
    return std::unexpected(AwsError::not_loaded("AWS_ACCESS_KEY_ID is set but AWS_SECRET_ACCESS_KEY is not"));
  }
  Credentials credentials;
  credentials.access_key_id = *id;
  credentials.secret_access_key = core::SecretString(secret);
  if (const char* token = base::raw("AWS_SESSION_TOKEN"); token != nullptr && *token != '\0') {
    credentials.session_token = core::SecretString(token);
  }
  return credentials;
}

std::expected<Credentials, AwsError> CredentialsChain::credentials() {
  std::string tried;
  for (const auto& link : links_) {
    auto result = link.provider->credentials();
    if (result) return result;
    if (result.error().kind != AwsErrorKind::CredentialsNotLoaded) {
      return std::unexpected(result.error().within(link.name));
    }
    if (!tried.empty()) tried += "; ";
    tried += fmt::format("{}: {}", link.name, result.error().message);
  }
  // The kind is Credentials, not CredentialsNotLoaded, so a chain that held this one as a link
  // would stop here.
  AwsError error = AwsError::credentials(fmt::format("no AWS credentials found (tried {})", tried));
  return std::unexpected(std::move(error));
}

struct CachingCredentialsProvider::State {
  std::mutex mutex;
  std::optional<Credentials> cached;
};

CachingCredentialsProvider::CachingCredentialsProvider(std::shared_ptr<CredentialsProvider> inner,
                                                       std::chrono::seconds refresh_margin)
    : inner_(std::move(inner)), refresh_margin_(refresh_margin), state_(std::make_unique<State>()) {}

// Defined where State is complete, as destroying the owned pointer requires.
CachingCredentialsProvider::~CachingCredentialsProvider() = default;

std::expected<Credentials, AwsError> CachingCredentialsProvider::credentials() {
  // Held across the refresh: concurrent callers wait for one fetch instead of
  // each asking the metadata service or STS.
  std::lock_guard lock(state_->mutex);
  // Read after the lock is taken, so a caller that waited for another's fetch judges the new value
  // by the present time.
  const auto now = std::chrono::system_clock::now();
  // With a margin of 5 minutes and an expiry at 12:00, the stored value serves until just before
  // 11:55. Credentials without an expiry are never fetched again.
  if (state_->cached && (!state_->cached->expiry || *state_->cached->expiry - refresh_margin_ > now)) {
    return *state_->cached;
  }
  auto fresh = inner_->credentials();
  if (fresh) {
    state_->cached = *fresh;
    return fresh;
  }
  // In the same example, a failed refresh at 11:57 still returns the stored value, and each
  // further call tries again; from 12:00 on the caller gets the error.
  if (state_->cached && state_->cached->expiry && *state_->cached->expiry > now) {
    logging::warn(kCredentialsLogTarget, "Could not refresh AWS credentials; using the current ones until they expire",
                  {logging::field("error", fresh.error().describe())});
    return *state_->cached;
  }
  return fresh;
}

std::shared_ptr<CredentialsProvider> default_credentials_chain(ProviderOptions options) {
  // The profile is fixed now, so the chain and its error texts agree on it.
  const std::string profile = detail::profile_name(options.profile);
  options.profile = profile;
  std::vector<CredentialsChain::Link> links;
  // The order of the links is their precedence: credentials in the environment win over the
  // profile, and instance metadata is asked last.
  links.push_back({"environment", std::make_shared<EnvironmentCredentialsProvider>()});
  links.push_back({fmt::format("profile '{}'", profile), std::make_shared<ProfileCredentialsProvider>(options)});
  links.push_back({"container endpoint", std::make_shared<ContainerCredentialsProvider>(options)});
  links.push_back({"instance metadata (IMDSv2)", std::make_shared<InstanceMetadataCredentialsProvider>(options)});
  return std::make_shared<CachingCredentialsProvider>(std::make_shared<CredentialsChain>(std::move(links)));
}

}  // namespace zevrindb::aws
