// Trying a configuration before it is saved: a one-off provider per request,
// dropped when the request ends; nothing is stored and the registry is not
// touched.

#include <chrono>
#include <utility>

#include <fmt/format.h>

#include "lib/engine_common.hpp"
#include "lib/within.hpp"
#include "zevrindb/ai/base_url_policy.hpp"
#include "zevrindb/ai/bedrock_catalog.hpp"
#include "zevrindb/ai/config.hpp"
#include "zevrindb/ai/factory.hpp"
#include "zevrindb/core/sql_lex_white_space.hpp"
#include "zevrindb/sdk/ai_service.hpp"
#include "zevrindb/sdk/ai_settings_ops.hpp"
#include "zevrindb/sdk/zevrindb.hpp"

namespace zevrindb::sdk {

using core::SecretString;
using core::ZevrinDbError;

namespace {

constexpr std::string_view kBedrockProvider = "aws-bedrock";

// Trimmed, or none when absent or blank.
std::optional<std::string> trimmed(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const std::string_view inner = core::trim_white_space(*text);
  if (inner.empty()) return std::nullopt;
  return std::string(inner);
}

// A blank field counts as no key typed, which lets the callers fall back to the saved one. The
// blanks around a pasted key are dropped.
std::optional<SecretString> typed_key(const std::optional<SecretString>& key) {
  if (!key) return std::nullopt;
  const std::string_view inner = core::trim_white_space(key->expose_secret());
  if (inner.empty()) return std::nullopt;
  return SecretString(inner);
}

// The key a probe sends and the endpoint it may go to.
struct ProbeAccess {
  std::optional<SecretString> key;
  std::optional<std::string> base_url;
};

// A provider built from `config`; BadRequest for an id no factory serves.
boost::asio::awaitable<std::expected<std::unique_ptr<ops::ai::AIProvider>, ZevrinDbError>> build_provider(
    ai::AIConfig config) {
  // The factories and the config both live in this coroutine's frame, so they remain valid until
  // the creation has finished.
  const ai::ProviderFactoryRegistry factories = ai::default_factory();
  auto creating = factories.create(config);
  ai::ProviderCreation created = co_await std::move(creating);
  // Creation ends in one of three ways: an unknown id, which becomes a bad request naming it, an
  // error from the factory, which is passed on unchanged, or the provider.
  if (std::holds_alternative<ai::UnknownProvider>(created)) {
    co_return std::unexpected(ZevrinDbError::bad_request(fmt::format("Unknown AI provider '{}'", config.provider)));
  }
  if (auto* failed = std::get_if<ZevrinDbError>(&created)) co_return std::unexpected(std::move(*failed));
  co_return std::move(std::get<std::unique_ptr<ops::ai::AIProvider>>(created));
}

// Leaves the keyless setting to the caller, since the two probes decide it differently. A blank
// region gives no location.
ai::AIConfig probe_config(const AiProbe& probe, std::string model, ProbeAccess access, std::uint64_t timeout_secs) {
  ai::AIConfig config;
  config.provider = probe.provider;
  config.model = std::move(model);
  config.api_key = std::move(access.key);
  config.base_url = std::move(access.base_url);
  config.location = trimmed(probe.region);
  config.timeout_secs = timeout_secs;
  return config;
}

// The saved key for the probe's endpoint. A key saved for a private gateway
// must not travel to the vendor's public host: when no base URL is asked
// for, the one saved with the key goes with it.
boost::asio::awaitable<std::expected<ProbeAccess, ZevrinDbError>> saved_access(ZevrinDb& engine,
                                                                               std::string storage_namespace,
                                                                               const AiProbe& probe) {
  // The engine and the probe are held by reference, so both must outlive the await; the callers
  // keep them in their own frames.
  ProbeAccess access{std::nullopt, trimmed(probe.base_url)};
  auto looking = engine.ai().saved_key_for_endpoint(storage_namespace, probe.provider, probe.base_url, probe.region);
  auto key = co_await std::move(looking);
  if (!key) co_return std::unexpected(std::move(key.error()));
  // With no key saved, the endpoint asked for is returned as it is, and a saved base URL is not
  // filled in because there is no key that depends on it.
  if (!*key) co_return access;
  access.key = std::move(**key);
  if (!access.base_url) {
    auto loading = engine.ai().get_ai_settings(std::move(storage_namespace));
    auto settings = co_await std::move(loading);
    if (!settings) co_return std::unexpected(std::move(settings.error()));
    if (const auto* saved = settings->provider_config(probe.provider)) access.base_url = trimmed(saved->base_url);
  }
  co_return access;
}

}  // namespace

// Sends one short chat message with the typed or saved key and reports the answer, the model that
// replied and the time taken. The region and base URL are checked before a key is looked up or
// anything is sent. The registry and the profile are left as they are.
AiOpResult<AiProbeOutcome> probe_ai_connection(ZevrinDb& engine, std::string storage_namespace, AiProbe probe,
                                               std::chrono::milliseconds limit) {
  if (auto region = check_bedrock_region(probe.provider, probe.region); !region) {
    co_return std::unexpected(std::move(region.error()));
  }
  if (trimmed(probe.base_url)) {
    if (auto allowed = check_ai_base_url(*probe.base_url, probe.provider); !allowed) {
      co_return std::unexpected(std::move(allowed.error()));
    }
  }
  ProbeAccess access{typed_key(probe.api_key), trimmed(probe.base_url)};
  // A typed key is used with the endpoint given in the probe and skips the lookup. The saved key
  // is fetched only when none was typed and the probe does not ask to go without one, and
  // saved_access then also decides the base URL.
  if (!access.key && !probe.keyless) {
    auto looking = saved_access(engine, storage_namespace, probe);
    auto found = co_await std::move(looking);
    if (!found) co_return std::unexpected(std::move(found.error()));
    access = std::move(*found);
  }
  // Must be worked out before access is moved into the config below. A "custom" provider without a
  // key is tried keyless; other providers without one are not marked so.
  const bool keyless = probe.keyless || (probe.provider == "custom" && !access.key);
  std::string model = probe_model(probe.model, probe.provider);
  ai::AIConfig config = probe_config(probe, model, std::move(access), 60);
  config.keyless = keyless;

  // The clock starts before the provider is built, so the reported time covers its creation as
  // well as the chat.
  const auto started = std::chrono::steady_clock::now();
  auto building = build_provider(std::move(config));
  auto provider = co_await std::move(building);
  if (!provider) co_return std::unexpected(std::move(provider.error()));
  auto chatting = (*provider)->chat(model, {ops::ai::ChatMessage{"user", "Say ok."}}, "Reply briefly.");
  // The result has two layers: an empty outer one means the limit ran out, while the inner one
  // holds the provider's own answer or error. They are tested in that order because the inner one
  // exists only if the call finished in time.
  auto answer = co_await detail::within(std::move(chatting), limit);
  if (!answer) {
    co_return std::unexpected(ZevrinDbError(core::errors::AIServiceError{
        "The provider did not reply within 60 seconds", "Check the base URL and model, then test again"}));
  }
  if (!*answer) co_return std::unexpected(std::move(answer->error()));
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  co_return AiProbeOutcome{std::move((*answer)->content), std::move((*answer)->model),
                           static_cast<std::uint64_t>(elapsed.count())};
}

// Asks the endpoint for its model names, much as the connection test does but with more tolerance:
// the region is not checked, and some failures to get the saved key lead to a request without a
// key.
AiOpResult<std::vector<std::string>> discover_ai_models(ZevrinDb& engine, std::string storage_namespace, AiProbe probe,
                                                        std::chrono::milliseconds limit) {
  const std::optional<std::string> base_url = trimmed(probe.base_url);
  if (base_url) {
    if (auto allowed = check_ai_base_url(*base_url, probe.provider); !allowed) {
      co_return std::unexpected(std::move(allowed.error()));
    }
  }
  ProbeAccess access{typed_key(probe.api_key), base_url};
  if (!access.key && !probe.keyless) {
    auto looking = saved_access(engine, storage_namespace, probe);
    auto found = co_await std::move(looking);
    if (found) {
      // Takes the key and the base URL together, so a saved key travels with the endpoint it was
      // saved for.
      access = std::move(*found);
    } else if (found.error().kind() != core::ErrorKind::BadRequest && found.error().kind() != core::ErrorKind::Locked) {
      co_return std::unexpected(std::move(found.error()));
    }
    // Another endpoint's key, or a locked store: the endpoint is asked without a key.
  }
  // Any provider without a key is asked keyless here, whereas the connection test does so by
  // itself for "custom" alone. Read before access is moved away on the next line.
  const bool keyless = probe.keyless || !access.key;
  ai::AIConfig config = probe_config(probe, std::string(ai::default_model(probe.provider)), std::move(access), 30);
  // probe_config filled this from the probe's region; the listing is requested without one.
  config.location.reset();
  config.keyless = keyless;

  auto building = build_provider(std::move(config));
  auto provider = co_await std::move(building);
  if (!provider) co_return std::unexpected(std::move(provider.error()));
  auto listing = (*provider)->list_models();
  auto models = co_await detail::within(std::move(listing), limit);
  if (!models) {
    co_return std::unexpected(ZevrinDbError(core::errors::AIServiceError{
        "The server did not list its models within 30 seconds", "Check the base URL and that the server is running"}));
  }
  // An error from the provider itself is still inside this result and reaches the caller that way.
  co_return std::move(*models);
}

// Lists the Bedrock models of one region. The region is trimmed and its form checked before a key
// is looked up, and a typed key wins over the saved one.
AiOpResult<std::vector<ai::BedrockModelOption>> list_bedrock_models(ZevrinDb& engine, std::string storage_namespace,
                                                                    std::string region,
                                                                    std::optional<SecretString> api_key) {
  const std::string wanted(core::trim_white_space(region));
  if (wanted.empty()) co_return std::unexpected(ZevrinDbError::bad_request("Choose a region first"));
  if (!ai::is_aws_region_label(wanted))
    co_return std::unexpected(ZevrinDbError::bad_request("Choose a valid AWS region"));

  std::optional<SecretString> key = typed_key(api_key);
  if (!key) {
    // Runs only without a typed key. The settings are needed to learn the region the saved key
    // belongs to.
    auto loading = engine.ai().get_ai_settings(storage_namespace);
    auto settings = co_await std::move(loading);
    if (!settings) co_return std::unexpected(std::move(settings.error()));
    auto saved_key = engine.ai().get_ai_api_key(storage_namespace, kBedrockProvider);
    if (!saved_key) co_return std::unexpected(std::move(saved_key.error()));
    // A saved key is handed over only after the region check has passed. With neither a typed nor
    // a saved key the listing goes ahead without one, and its outcome is returned to the caller.
    if (*saved_key) {
      const auto* saved = settings->provider_config(kBedrockProvider);
      // Views the string inside settings, which stays alive until the end of the enclosing block.
      std::optional<std::string_view> saved_region;
      if (saved && saved->region) saved_region = *saved->region;
      if (auto same = check_saved_bedrock_region(kBedrockProvider, wanted, saved_region); !same) {
        co_return std::unexpected(std::move(same.error()));
      }
      key = std::move(**saved_key);
    }
  }
  ai::AIConfig config;
  config.provider = std::string(kBedrockProvider);
  config.model = std::string(ai::default_model(kBedrockProvider));
  config.api_key = std::move(key);
  config.location = wanted;
  config.timeout_secs = 30;
  auto listing = ai::list_bedrock_models(config);
  auto models = co_await std::move(listing);
  co_return models;
}

}  // namespace zevrindb::sdk
