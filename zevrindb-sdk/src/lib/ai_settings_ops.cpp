/*
 * Saves, clears and selects AI provider configurations, which are split between two stores: the
 * profile holds the plain settings and flags saying which secrets exist, and the secret store
 * holds the secrets themselves. Changes to the profile run as a function inside update_profile, so
 * they apply to the profile handed in there and not to a copy loaded earlier. Profiles are
 * normalised before their provider entries are looked up, because an older flat form may still
 * hold the selected provider's settings. Where a provider is cleared or switched off, the
 * namespace's registry is reset after the profile write has succeeded.
 */
#include <algorithm>
#include <exception>

#include <fmt/format.h>

#include "lib/engine_common.hpp"
#include "lib/engine_state.hpp"
#include "zevrindb/ai/base_url_policy.hpp"
#include "zevrindb/core/logging.hpp"
#include "zevrindb/sdk/ai_secrets.hpp"
#include "zevrindb/sdk/ai_service.hpp"
#include "zevrindb/sdk/ai_settings_ops.hpp"
#include "zevrindb/sdk/secret_keys.hpp"
#include "zevrindb/sdk/zevrindb.hpp"

namespace zevrindb::sdk {

namespace logging = core::logging;
using core::AIProviderConfig;
using core::AISettings;
using core::Profile;
using core::SecretString;
using core::ZevrinDbError;

namespace {

using Status = std::expected<void, ZevrinDbError>;

// An empty text counts as absent when endpoints are compared and stored.
std::optional<std::string> non_empty(const std::optional<std::string>& text) {
  if (text && text->empty()) return std::nullopt;
  return text;
}

// The view points into the string passed in, so that string must outlive every use of the result.
std::optional<std::string_view> view_of(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return std::string_view(*text);
}

// Stores a non-empty value or deletes the entry for an empty one; the flag
// then says whether a value is stored.
Status store_or_delete(core::SecretStore& store, const std::string& key, const SecretString& value, bool& flag) {
  // The flag changes only when the store has accepted the operation; after a failure it still
  // describes what was there before.
  auto done = value.empty() ? store.delete_secret(key) : store.set_secret(key, value);
  if (done) flag = !value.empty();
  return done;
}

std::expected<SecretString, ZevrinDbError> headers_text(const std::vector<core::CustomHeaderEntry>& headers) {
  try {
    return core::custom_headers_secret_text(headers);
  } catch (const std::exception& error) {
    return std::unexpected(
        ZevrinDbError::internal(fmt::format("Failed to serialize custom headers: {}", error.what())));
  }
}

}  // namespace

// Normalises the loaded copy and hands it out; nothing is written back to the repository.
AiService::Result<AISettings> AiService::get_ai_settings(std::string storage_namespace) {
  if (!s_.storage_repo) co_return std::unexpected(detail::storage_not_configured());
  auto profile = co_await s_.storage_repo->load_profile(std::move(storage_namespace));
  if (!profile) co_return std::unexpected(std::move(profile.error()));
  profile->ai.normalize();
  co_return std::move(profile->ai);
}

// Saves one provider's settings and makes it the selected one. Requests that cannot be met are
// refused first, then a key belonging to a changed endpoint is deleted, the profile is written
// with the flags as they stand, the new secrets are stored, and the flags are written again if
// they changed. A failure while storing secrets therefore leaves the new settings saved, with
// flags that match what was actually stored.
AiService::Result<void> AiService::update_ai_settings(std::string storage_namespace, AISettingsUpdate update) {
  if (!s_.storage_repo) co_return std::unexpected(detail::storage_not_configured());
  auto current = co_await s_.storage_repo->load_profile(storage_namespace);
  if (!current) co_return std::unexpected(std::move(current.error()));
  current->ai.normalize();

  std::optional<std::string> provider;
  // An empty provider name counts as none. The update then clears the selection and leaves the
  // saved provider entries in place.
  if (update.provider && !update.provider->empty()) provider = *update.provider;
  AIProviderConfig saved;
  if (provider) {
    if (const AIProviderConfig* found = current->ai.provider_config(*provider)) saved = *found;
  }

  const bool secrets_given = update.api_key || update.credentials || update.custom_headers;
  if (secrets_given && !provider) {
    co_return std::unexpected(ZevrinDbError::bad_request("Cannot update AI secrets without a provider"));
  }
  // Without a secret store, a value that would have to be stored is refused before anything is
  // changed. Empty values pass, since they ask for a removal.
  if (!s_.secret_store) {
    constexpr std::string_view kNoStore =
        "Secret store not available — cannot store {}. Use environment variables in server mode.";
    if (update.api_key && !update.api_key->empty()) {
      co_return std::unexpected(ZevrinDbError::internal(fmt::format(fmt::runtime(kNoStore), "API key")));
    }
    if (update.credentials && !update.credentials->empty()) {
      co_return std::unexpected(ZevrinDbError::internal(fmt::format(fmt::runtime(kNoStore), "credentials")));
    }
    if (update.custom_headers && !update.custom_headers->empty()) {
      co_return std::unexpected(ZevrinDbError::internal(fmt::format(fmt::runtime(kNoStore), "custom headers")));
    }
  }

  // A field missing from the update keeps its saved value, while an empty one replaces it. With
  // "eu-west-1" saved, an absent region stays "eu-west-1"; an empty region counts as a changed
  // endpoint and is stored as none.
  const std::optional<std::string> model = update.model ? update.model : saved.model;
  const std::optional<std::string> base_url = update.base_url ? update.base_url : saved.base_url;
  const std::optional<std::string> region = update.region ? update.region : saved.region;
  const std::optional<std::string> project_id = update.project_id ? update.project_id : saved.project_id;

  // A key saved for one endpoint is never sent to another.
  const bool endpoint_changed =
      non_empty(base_url) != non_empty(saved.base_url) || non_empty(region) != non_empty(saved.region);
  // This has to come before the migration below. In the shared namespace the delete also takes the
  // older entry, so the migration finds nothing and cannot carry the previous endpoint's key over
  // to the new one.
  if (endpoint_changed && provider && s_.secret_store) {
    if (auto deleted = delete_ai_api_key(*s_.secret_store, storage_namespace, *provider); !deleted) co_return deleted;
  }
  // The flags as they stand before any new secret is stored. A changed endpoint starts without a
  // key because its key has just been given up; credentials and headers are kept.
  const AISecretFlags starting{endpoint_changed ? false : saved.has_api_key, saved.has_credentials,
                               saved.has_custom_headers};
  if (provider) {
    if (auto migrated = migrate_legacy_ai_api_key(storage_namespace, *provider); !migrated) co_return migrated;
  }

  // Captures locals by reference, which holds because the update is awaited below while this
  // coroutine's frame is still alive.
  auto apply = [&](Profile& profile) -> Status {
    // Normalised first, so the flat configuration of a previously selected
    // provider is kept as that provider's entry.
    profile.ai.normalize();
    if (provider) {
      // Replaces the provider's whole entry, which is why the values taken over from the saved one
      // were merged beforehand. Entries of other providers are not touched.
      profile.ai.providers.insert_or_assign(
          *provider, AIProviderConfig{model, non_empty(base_url), non_empty(region), project_id, starting.has_api_key,
                                      starting.has_credentials, starting.has_custom_headers, update.keyless});
      profile.ai.provider = provider;
    } else {
      profile.ai.provider.reset();
    }
    profile.ai.normalize();
    return {};
  };
  // The profile is written before the secrets: if this write fails, none of the new secrets has
  // reached the store.
  auto saved_profile = co_await s_.storage_repo->update_profile(storage_namespace, std::move(apply));
  if (!saved_profile) co_return saved_profile;

  AISecretFlags flags = starting;
  Status secret_failure;
  if (!s_.secret_store) {
    if (update.api_key && update.api_key->empty()) flags.has_api_key = false;
  } else if (provider) {
    core::SecretStore& store = *s_.secret_store;
    // Key, credentials and headers are stored in that order, and each step runs only if the one
    // before it succeeded. An empty value deletes the entry instead.
    if (update.api_key) {
      secret_failure = store_or_delete(store, ai_api_key_secret_key(storage_namespace, *provider), *update.api_key,
                                       flags.has_api_key);
    }
    if (secret_failure && update.credentials) {
      secret_failure = store_or_delete(store, ai_secret_key(storage_namespace, *provider, "credentials"),
                                       *update.credentials, flags.has_credentials);
    }
    if (secret_failure && update.custom_headers) {
      // Empty headers are passed on as an empty secret, which store_or_delete takes as a delete.
      // Serialising the empty list would give a text and store it.
      auto text = update.custom_headers->empty() ? std::expected<SecretString, ZevrinDbError>(SecretString())
                                                 : headers_text(*update.custom_headers);
      if (!text) {
        secret_failure = std::unexpected(std::move(text.error()));
      } else {
        secret_failure = store_or_delete(store, ai_secret_key(storage_namespace, *provider, "headers"), *text,
                                         flags.has_custom_headers);
      }
    }
  }

  Status recorded;
  // Runs even after a secret failed. If all flags start false, the key is stored and the
  // credentials fail, then the key's flag alone is true and is recorded here before the
  // credentials error is returned.
  if (provider && flags != starting) {
    recorded = co_await set_ai_secret_flags(storage_namespace, *provider, flags);
  }
  // A secret that could not be stored takes precedence over a failure to record the flags.
  if (!secret_failure) co_return secret_failure;
  co_return recorded;
}

// Touches the three flags and nothing else in the entry. If the provider has no entry, for
// instance because it was removed in the meantime, the profile stays as it is and the call still
// succeeds.
AiService::Result<void> AiService::set_ai_secret_flags(std::string storage_namespace, std::string provider,
                                                       AISecretFlags flags) {
  if (!s_.storage_repo) co_return std::unexpected(detail::storage_not_configured());
  auto record = [&](Profile& profile) -> Status {
    if (auto found = profile.ai.providers.find(provider); found != profile.ai.providers.end()) {
      found->second.has_api_key = flags.has_api_key;
      found->second.has_credentials = flags.has_credentials;
      found->second.has_custom_headers = flags.has_custom_headers;
    }
    return {};
  };
  auto done = co_await s_.storage_repo->update_profile(std::move(storage_namespace), std::move(record));
  co_return done;
}

// Releases the saved key only for the endpoint it was saved with. The base URL is compared first,
// then the key is looked up, and the region is compared last.
AiService::Result<std::optional<SecretString>> AiService::saved_key_for_endpoint(std::string storage_namespace,
                                                                                 std::string provider,
                                                                                 std::optional<std::string> base_url,
                                                                                 std::optional<std::string> region) {
  auto settings = co_await get_ai_settings(storage_namespace);
  if (!settings) co_return std::unexpected(std::move(settings.error()));
  const AIProviderConfig* saved = settings->provider_config(provider);
  // Checked first, so a request for another endpoint fails even with no key saved.
  if (!ai::saved_key_endpoint_matches(saved ? view_of(saved->base_url) : std::nullopt, view_of(base_url))) {
    co_return std::unexpected(ZevrinDbError::bad_request("Type the API key to test a different endpoint"));
  }
  auto key = get_ai_api_key(storage_namespace, provider);
  // With no key to give out, the region no longer matters, so a different region is not reported
  // as an error here.
  if (!key || !*key) co_return key;
  if (auto region_ok =
          check_saved_bedrock_region(provider, view_of(region), saved ? view_of(saved->region) : std::nullopt);
      !region_ok) {
    co_return std::unexpected(std::move(region_ok.error()));
  }
  co_return key;
}

// Returns false when the provider has no saved configuration, and then changes nothing. A failing
// secret store is logged and does not stop the profile from being cleared, so the user can still
// get rid of the provider.
AiService::Result<bool> AiService::clear_ai_provider_settings(std::string storage_namespace, std::string provider) {
  if (!s_.storage_repo) co_return std::unexpected(detail::storage_not_configured());
  auto profile = co_await s_.storage_repo->load_profile(storage_namespace);
  if (!profile) co_return std::unexpected(std::move(profile.error()));
  // A profile still in the flat form holds its selected provider's configuration there.
  profile->ai.normalize();
  if (profile->ai.provider_config(provider) == nullptr) co_return false;
  // Noted before the removal, because the registry must be reset only when it was serving this
  // provider.
  const bool was_selected = profile->ai.provider == provider;

  if (s_.secret_store) {
    if (auto deleted = delete_ai_provider_secrets(*s_.secret_store, storage_namespace, provider); !deleted) {
      logging::warn(detail::kSdkTarget, "clear_ai_provider_settings: keychain delete failed; clearing profile anyway",
                    {logging::field("provider", provider), logging::field("error", deleted.error().message())});
    }
  }
  auto remove = [&](Profile& stored) -> Status {
    stored.ai.remove_provider_config(provider);
    return {};
  };
  auto removed = co_await s_.storage_repo->update_profile(storage_namespace, std::move(remove));
  if (!removed) co_return std::unexpected(std::move(removed.error()));
  // Reached after the profile write has succeeded; on failure the registry stays in step with the
  // configuration that is still saved.
  if (was_selected) set_ai_registry_for(storage_namespace, nullptr);
  co_return true;
}

// Clears all provider configurations of the namespace. As with a single provider, secrets that
// cannot be deleted are logged and the profile is cleared anyway.
AiService::Result<void> AiService::clear_all_ai_settings(std::string storage_namespace) {
  if (!s_.storage_repo) co_return std::unexpected(detail::storage_not_configured());
  auto profile = co_await s_.storage_repo->load_profile(storage_namespace);
  if (!profile) co_return std::unexpected(std::move(profile.error()));
  // Normalised first: a provider kept only in the older flat form is cleared
  // from the profile below, and secrets left behind would be found again by a
  // later save, test or reload of that provider.
  profile->ai.normalize();

  if (s_.secret_store) {
    // The profile is the list of which providers have secrets to delete, so the names must be read
    // from a copy taken before the configurations are cleared. One provider's failure does not
    // keep the others from being tried.
    for (const auto& [provider, config] : profile->ai.providers) {
      if (auto deleted = delete_ai_provider_secrets(*s_.secret_store, storage_namespace, provider); !deleted) {
        logging::warn(detail::kSdkTarget, "clear_all_ai_settings: keychain delete failed; clearing profile anyway",
                      {logging::field("provider", provider), logging::field("error", deleted.error().message())});
      }
    }
  }
  auto clear = [](Profile& stored) -> Status {
    stored.ai.clear_provider_configs();
    return {};
  };
  auto cleared = co_await s_.storage_repo->update_profile(storage_namespace, std::move(clear));
  if (!cleared) co_return cleared;
  set_ai_registry_for(storage_namespace, nullptr);
  co_return Status{};
}

// Selects a provider that already has a saved configuration; none or an empty name clears the
// selection. The registry is not touched here.
AiOpResult<void> activate_ai_provider(ZevrinDb& engine, std::string storage_namespace,
                                      std::optional<std::string> provider) {
  if (provider && provider->empty()) provider.reset();
  const auto repository = engine.storage_repo();
  if (!repository) co_return std::unexpected(detail::storage_not_configured());
  auto select = [&](Profile& profile) -> Status {
    profile.ai.normalize();
    // Checked inside the update, so the test and the selection see the same profile. The error
    // returned here leaves the selection unset by this function.
    if (provider && profile.ai.provider_config(*provider) == nullptr) {
      return std::unexpected(ZevrinDbError::bad_request(fmt::format("No saved configuration for '{}'", *provider)));
    }
    profile.ai.provider = provider;
    profile.ai.normalize();
    return {};
  };
  auto done = co_await repository->update_profile(std::move(storage_namespace), std::move(select));
  co_return done;
}

AiOpResult<void> set_ai_preferences(ZevrinDb& engine, std::string storage_namespace, bool autonomous_default,
                                    bool approve_every_query_default, std::optional<std::uint64_t> max_tables) {
  const auto repository = engine.storage_repo();
  if (!repository) co_return std::unexpected(detail::storage_not_configured());
  // Brings the number into 1 to 1000: 0 becomes 1 and 5000 becomes 1000. An absent value stays
  // absent and clears a saved one.
  if (max_tables) max_tables = std::clamp<std::uint64_t>(*max_tables, 1, 1000);
  auto set = [&](Profile& profile) -> Status {
    profile.ai.autonomous_default = autonomous_default;
    profile.ai.approve_every_query_default = approve_every_query_default;
    profile.ai.max_tables = max_tables;
    return {};
  };
  auto done = co_await repository->update_profile(std::move(storage_namespace), std::move(set));
  co_return done;
}

// Switches AI off by clearing the selection alone. Saved configurations and secrets are not
// deleted, so activate_ai_provider can select the provider again. The registry is reset once the
// profile has been written.
AiOpResult<void> disable_ai_settings(ZevrinDb& engine, std::string storage_namespace) {
  const auto repository = engine.storage_repo();
  if (!repository) co_return std::unexpected(detail::storage_not_configured());
  auto unselect = [](Profile& profile) -> Status {
    profile.ai.provider.reset();
    return {};
  };
  auto done = co_await repository->update_profile(storage_namespace, std::move(unselect));
  if (!done) co_return done;
  engine.ai().set_ai_registry_for(storage_namespace, nullptr);
  co_return Status{};
}

}  // namespace zevrindb::sdk
