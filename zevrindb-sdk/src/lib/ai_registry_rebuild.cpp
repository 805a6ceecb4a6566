#include <chrono>
#include <memory>
#include <utility>
#include <variant>

#include "zevrindb/ai/config.hpp"
#include "zevrindb/ai/factory.hpp"
#include "zevrindb/ai/retry.hpp"
#include "zevrindb/core/json/writer.hpp"
#include "zevrindb/sdk/ai_registry_rebuild.hpp"
#include "zevrindb/sdk/ai_service.hpp"
#include "zevrindb/sdk/ai_settings.hpp"
#include "zevrindb/sdk/zevrindb.hpp"

namespace zevrindb::sdk {

namespace {

constexpr ai::RetryPolicy kRebuiltRetries{std::chrono::milliseconds(200), std::chrono::milliseconds(10'000), 1.5, 3};

// A secret read that failed: Locked becomes the outcome, anything else the error.
template <typename T>
std::expected<AiRegistryOutcome, core::ZevrinDbError> secret_failure(std::expected<T, core::ZevrinDbError>& read) {
  if (read.error().template is<core::errors::Locked>()) return ai_registry::StoreLocked{};
  return std::unexpected(std::move(read.error()));
}

}  // namespace

void ai_registry::write_json(core::json::Writer& w, const AiRegistryOutcome& outcome) {
  w.begin_object();
  w.key("enabled");
  w.boolean(std::holds_alternative<ai_registry::Registered>(outcome));
  if (std::holds_alternative<ai_registry::StoreLocked>(outcome)) {
    w.key("locked");
    w.boolean(true);
  } else if (const auto* registered = std::get_if<ai_registry::Registered>(&outcome)) {
    w.key("provider");
    w.string(registered->provider);
  } else if (const auto* failed = std::get_if<ai_registry::Failed>(&outcome)) {
    w.key("error");
    w.string(failed->message);
  } else if (std::holds_alternative<ai_registry::NoFactory>(outcome)) {
    w.key("error");
    w.string("Unknown provider");
  }
  w.end_object();
}

boost::asio::awaitable<std::expected<AiRegistryOutcome, core::ZevrinDbError>> rebuild_ai_registry(
    ZevrinDb& engine, std::string storage_namespace, bool clear_on_failure) {
  const auto unregistered = [&](AiRegistryOutcome outcome) {
    if (clear_on_failure) engine.ai().set_ai_registry_for(storage_namespace, nullptr);
    return outcome;
  };

  auto loading = engine.ai().get_ai_settings(storage_namespace);
  auto settings = co_await std::move(loading);
  if (!settings) co_return std::unexpected(std::move(settings.error()));
  const auto active = settings->active_config();
  if (!active) co_return unregistered(ai_registry::NotConfigured{});
  const std::string provider = active->provider;
  const core::AIProviderConfig& saved = active->config;

  // All three are read whatever the configuration's flags say, so that a
  // locked store is noticed before anything is built.
  auto api_key = engine.ai().get_ai_api_key(storage_namespace, provider);
  if (!api_key) co_return secret_failure(api_key);
  auto credentials = engine.ai().get_ai_credentials(storage_namespace, provider);
  if (!credentials) co_return secret_failure(credentials);
  auto headers = engine.ai().get_ai_custom_headers(storage_namespace, provider);
  if (!headers) co_return secret_failure(headers);

  ai::AIConfig config;
  config.provider = provider;
  config.model = saved.model ? *saved.model : std::string(ai::default_model(provider));
  config.custom_headers = std::move(*headers).value_or(std::vector<core::CustomHeaderEntry>{});
  config.api_key = std::move(*api_key);
  config.credentials = std::move(*credentials);
  config.base_url = saved.base_url;
  config.location = saved.region;
  config.project_id = saved.project_id;
  config.timeout_secs = 60;
  config.keyless = saved.keyless;

  if (config.base_url) {
    if (auto allowed = check_ai_base_url(*config.base_url, provider); !allowed) {
      co_return unregistered(ai_registry::Failed{allowed.error().message()});
    }
  }

  const ai::ProviderFactoryRegistry factories = ai::default_factory();
  auto creating = factories.create(config);
  ai::ProviderCreation created = co_await std::move(creating);
  if (std::holds_alternative<ai::UnknownProvider>(created)) co_return unregistered(ai_registry::NoFactory{});
  if (auto* failed = std::get_if<core::ZevrinDbError>(&created)) {
    co_return unregistered(ai_registry::Failed{failed->message()});
  }
  auto registry = std::make_shared<ops::ai::AIProviderRegistry>();
  registry->register_provider(std::make_unique<ai::RetryDecorator>(
      std::move(std::get<std::unique_ptr<ops::ai::AIProvider>>(created)), kRebuiltRetries));
  engine.ai().set_ai_registry_for(storage_namespace, std::move(registry));
  co_return ai_registry::Registered{provider};
}

}  // namespace zevrindb::sdk
