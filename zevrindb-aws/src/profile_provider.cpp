/*
 * Turns a named profile into credentials, either from keys it holds or by assuming a role with the
 * credentials of another profile. credentials() loads the files and starts Resolver::resolve() at
 * the chosen profile. resolve() calls itself along source_profile links until it reaches a profile
 * that supplies keys, and the role calls then run on the way back, each signed with what the step
 * before returned. A chosen profile that is absent, or a profile that holds nothing, gives a
 * not_loaded error; a setup that is present but unusable gives a credentials error.
 */
#include <chrono>
#include <set>

#include <fmt/format.h>

#include "profile_files.hpp"
#include "sts.hpp"
#include "zevrindb/aws/credentials.hpp"

namespace zevrindb::aws {
namespace {

using detail::Profile;
using detail::ProfileFiles;

// Credential sources a profile may name that this library does not build.
std::optional<std::string_view> unsupported_source(const Profile& profile) {
  // The first match is the one named in the error. resolve() asks this after it has looked for a
  // source_profile or for keys, so a profile that has those as well still works.
  if (profile.get("sso_start_url") || profile.get("sso_session")) return "SSO (sso_start_url / sso_session)";
  if (profile.get("credential_process")) return "credential_process";
  if (profile.get("web_identity_token_file")) return "web identity (web_identity_token_file)";
  if (profile.get("credential_source")) return "credential_source";
  return std::nullopt;
}

// Three outcomes: an error for half a pair, an empty optional when neither key is present, so that
// the caller can look further, and credentials for a full pair.
std::expected<std::optional<Credentials>, AwsError> static_keys(const Profile& profile, std::string_view name) {
  const auto id = profile.get("aws_access_key_id");
  const auto secret = profile.get("aws_secret_access_key");
  if (!id && !secret) return std::nullopt;
  if (!id || !secret) {
    return std::unexpected(AwsError::credentials(
        fmt::format("profile '{}' needs both aws_access_key_id and aws_secret_access_key", name)));
  }
  Credentials credentials;
  credentials.access_key_id = std::string(*id);
  credentials.secret_access_key = core::SecretString(*secret);
  if (const auto token = profile.get("aws_session_token")) credentials.session_token = core::SecretString(*token);
  return credentials;
}

// One lookup along a chain of profiles. `visiting` gathers the names seen and is never cleared,
// which is enough because a profile has at most one source_profile, so the path does not branch.
// The two references must outlive the resolver.
struct Resolver {
  const ProfileFiles& files;
  const ProviderOptions& options;
  std::set<std::string, std::less<>> visiting;

  std::expected<Credentials, AwsError> resolve(const std::string& name, bool top) {
    const Profile* profile = files.find(name);
    if (profile == nullptr) {
      if (top) {
        return std::unexpected(AwsError::not_loaded(fmt::format("not found in {}", files.locations())));
      }
      return std::unexpected(AwsError::credentials(fmt::format("source profile '{}' not found", name)));
    }
    visiting.insert(name);

    // role_arn is checked before the keys, so a profile with both assumes the role, and its own
    // keys serve just when it names itself as the source.
    if (const auto role = profile->get("role_arn")) {
      const auto source = profile->get("source_profile");
      if (!source) {
        if (const auto other = unsupported_source(*profile)) {
          return std::unexpected(AwsError::credentials(
              fmt::format("profile '{}' takes its role credentials from {}, which is not supported", name, *other)));
        }
        return std::unexpected(
            AwsError::credentials(fmt::format("profile '{}' has role_arn but no source_profile", name)));
      }
      // A placeholder, since std::expected needs an initial state; the branches below replace it
      // or return.
      std::expected<Credentials, AwsError> base = std::unexpected(AwsError::credentials(""));
      // This test has to come before the loop check, because the profile's own name is already in
      // `visiting`.
      if (*source == name) {
        // A profile may name itself to assume a role with its own keys.
        auto keys = static_keys(*profile, name);
        if (!keys) return std::unexpected(std::move(keys.error()));
        if (!*keys) {
          return std::unexpected(
              AwsError::credentials(fmt::format("profile '{}' is its own source_profile but holds no keys", name)));
        }
        base = std::move(**keys);
      } else if (visiting.contains(*source)) {
        // With a -> b -> a, `visiting` holds a and b when b names a, so the recursion ends here.
        return std::unexpected(
            AwsError::credentials(fmt::format("source_profile of profile '{}' loops back to '{}'", name, *source)));
      } else {
        base = resolve(std::string(*source), false);
      }
      if (!base) return base;

      detail::AssumeRoleParams params;
      params.role_arn = std::string(*role);
      // Without role_session_name the name is built from the current time in milliseconds, such as
      // "zevrindb-1700000000000".
      params.session_name = profile->get("role_session_name")
                                ? std::string(*profile->get("role_session_name"))
                                : fmt::format("zevrindb-{}", std::chrono::duration_cast<std::chrono::milliseconds>(
                                                                 std::chrono::system_clock::now().time_since_epoch())
                                                                 .count());
      if (const auto id = profile->get("external_id")) params.external_id = std::string(*id);
      if (const auto duration = profile->get("duration_seconds")) params.duration_seconds = std::string(*duration);
      // The profile that names the role supplies the region for STS, not its source profile.
      params.profile = name;
      return detail::assume_role(*base, params, options);
    }

    auto keys = static_keys(*profile, name);
    if (!keys) return std::unexpected(std::move(keys.error()));
    if (*keys) return std::move(**keys);
    if (const auto other = unsupported_source(*profile)) {
      return std::unexpected(
          AwsError::credentials(fmt::format("profile '{}' uses {}, which is not supported", name, *other)));
    }
    return std::unexpected(AwsError::not_loaded(fmt::format("profile '{}' holds no credentials", name)));
  }
};

}  // namespace

std::expected<Credentials, AwsError> ProfileCredentialsProvider::credentials() {
  const ProfileFiles files = ProfileFiles::load();
  Resolver resolver{files, options_, {}};
  return resolver.resolve(detail::profile_name(options_.profile), true);
}

}  // namespace zevrindb::aws
