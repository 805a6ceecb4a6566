// The AI settings screen's reads, saves and deletions. Saving and deleting
// change the namespace's profile and secrets; only the reload route fills the
// AI registry, and the routes that turn AI off empty it.

#include <string>
#include <utility>

#include <fmt/format.h>
#include <openssl/crypto.h>

#include "routes/settings.hpp"
#include "routes/settings_ai_records.hpp"
#include "zevrindb/ai/security.hpp"
#include "zevrindb/core/json/writer.hpp"
#include "zevrindb/core/sql_lex_white_space.hpp"
#include "zevrindb/sdk/ai_registry_rebuild.hpp"
#include "zevrindb/sdk/ai_service.hpp"
#include "zevrindb/sdk/ai_settings_ops.hpp"
#include "zevrindb/sdk/engine_stores.hpp"

namespace zevrindb::server::routes::settings {

namespace asio = boost::asio;
namespace json = core::json;
using core::ZevrinDbError;

namespace {

void optional_text(json::Writer& w, std::string_view key, const std::optional<std::string>* text) {
  w.key(key);
  if (text != nullptr && *text)
    w.string(**text);
  else
    w.null();
}

// The settings document: the selected provider, every configuration, the
// active configuration's fields and the panel preferences. No secret.
std::string settings_document(const core::AISettings& settings, bool has_secret_store) {
  const auto active = settings.active_config();
  const core::AIProviderConfig* config = active ? &active->config : nullptr;
  std::string out;
  json::TextWriter w(out);
  w.begin_object();
  optional_text(w, "provider", &settings.provider);
  w.key("providers");
  w.begin_object();
  for (const auto& [id, entry] : settings.providers) {
    w.key(id);
    write_json(w, entry);
  }
  w.end_object();
  optional_text(w, "model", config ? &config->model : nullptr);
  optional_text(w, "base_url", config ? &config->base_url : nullptr);
  optional_text(w, "region", config ? &config->region : nullptr);
  optional_text(w, "project_id", config ? &config->project_id : nullptr);
  w.key("has_api_key");
  w.boolean(config && config->has_api_key);
  w.key("has_credentials");
  w.boolean(config && config->has_credentials);
  w.key("has_secret_store");
  w.boolean(has_secret_store);
  w.key("autonomous_default");
  w.boolean(settings.autonomous_default);
  w.key("approve_every_query_default");
  w.boolean(settings.approve_every_query_default);
  w.key("max_tables");
  if (settings.max_tables)
    w.unsigned_integer(*settings.max_tables);
  else
    w.null();
  w.key("keyless");
  w.boolean(config && config->keyless);
  w.end_object();
  return out;
}

asio::awaitable<Response> ai_settings_answer(const AppState& state, std::string storage_namespace) {
  auto engine = engine_of(state);
  if (!engine) co_return error_answer(std::move(engine.error()));
  auto reading = sdk::service_of<sdk::AiService>(**engine).get_ai_settings(std::move(storage_namespace));
  auto settings = co_await std::move(reading);
  if (!settings) co_return error_answer(std::move(settings.error()));
  co_return data_answer(settings_document(*settings, sdk::secret_store_of(**engine) != nullptr));
}

struct Caller {
  sdk::ZevrinDb* engine;
  std::string storage_namespace;

  sdk::AiService& ai() const noexcept { return sdk::service_of<sdk::AiService>(*engine); }
};

asio::awaitable<Expected<Caller>> caller_of(const AppState& state, const Request& request) {
  auto storage_namespace = co_await caller_namespace(state, request);
  if (!storage_namespace) co_return std::unexpected(std::move(storage_namespace.error()));
  auto engine = engine_of(state);
  if (!engine) co_return std::unexpected(std::move(engine.error()));
  co_return Caller{*engine, std::move(*storage_namespace)};
}

ZevrinDbError unknown_provider(std::string_view provider) {
  return ZevrinDbError::bad_request(fmt::format("Unknown AI provider '{}'", provider));
}

}  // namespace

asio::awaitable<Response> get_ai_settings(const AppState& state, Request& request, RouteInput&) {
  auto storage_namespace = co_await caller_namespace(state, request);
  if (!storage_namespace) co_return error_answer(std::move(storage_namespace.error()));
  co_return co_await ai_settings_answer(state, std::move(*storage_namespace));
}

asio::awaitable<Response> get_ai_settings_public(const AppState& state, Request&, RouteInput&) {
  if (auto refused = unless_standalone(state, "/api/settings/ai-public")) co_return std::move(*refused);
  co_return co_await ai_settings_answer(state, "shared");
}

asio::awaitable<Response> get_ai_provider_secret(const AppState& state, Request& request, RouteInput& input) {
  if (auto refused = unless_standalone(state, "/api/settings/ai/providers/{id}/secrets")) {
    co_return std::move(*refused);
  }
  auto caller = co_await caller_of(state, request);
  if (!caller) co_return error_answer(std::move(caller.error()));
  const std::string& provider = input.captures.at(0);
  if (!ai::is_supported_provider_id(provider)) co_return error_answer(unknown_provider(provider));
  auto reading = caller->ai().get_ai_settings(caller->storage_namespace);
  auto settings = co_await std::move(reading);
  if (!settings) co_return error_answer(std::move(settings.error()));
  const auto* config = settings->provider_config(provider);
  if (config == nullptr || !(config->has_api_key || config->has_credentials || config->has_custom_headers)) {
    co_return error_answer(ZevrinDbError::bad_request(fmt::format("No saved secrets for '{}'", provider)));
  }
  auto api_key = caller->ai().get_ai_api_key(caller->storage_namespace, provider);
  if (!api_key) co_return error_answer(std::move(api_key.error()));
  auto credentials = caller->ai().get_ai_credentials(caller->storage_namespace, provider);
  if (!credentials) co_return error_answer(std::move(credentials.error()));
  auto headers = caller->ai().get_ai_custom_headers(caller->storage_namespace, provider);
  if (!headers) co_return error_answer(std::move(headers.error()));

  std::string out;
  json::TextWriter w(out);
  w.begin_object();
  w.key("api_key");
  if (*api_key)
    w.string((*api_key)->expose_secret());
  else
    w.null();
  w.key("credentials");
  if (*credentials)
    w.string((*credentials)->expose_secret());
  else
    w.null();
  w.key("custom_headers");
  if (*headers)
    write_json(w, core::custom_headers_value(**headers));
  else
    w.null();
  w.end_object();
  Response answer = data_answer(out);
  OPENSSL_cleanse(out.data(), out.size());
  answer.headers.add("cache-control", "no-store");
  co_return answer;
}

asio::awaitable<Response> save_ai_settings(const AppState& state, Request& request, RouteInput&) {
  auto caller = co_await caller_of(state, request);
  if (!caller) co_return error_answer(std::move(caller.error()));
  auto body = co_await read_ai_record<SaveAISettingsRequest>(request, kSaveBody);
  if (!body) co_return error_answer(std::move(body.error()));
  const std::string provider = body->provider.value_or("");
  if (!provider.empty() && !ai::is_supported_provider_id(provider)) co_return error_answer(unknown_provider(provider));
  if (body->activate_only) {
    auto activating = sdk::activate_ai_provider(*caller->engine, caller->storage_namespace, body->provider);
    auto activated = co_await std::move(activating);
    if (!activated) co_return error_answer(std::move(activated.error()));
    co_return data_answer(R"({"saved":true})");
  }
  if (body->base_url) {
    if (auto allowed = sdk::check_ai_base_url(*body->base_url, provider); !allowed) {
      co_return error_answer(std::move(allowed.error()));
    }
  }
  if (body->custom_headers) {
    // What passed the checks is what is stored: a name or value with white
    // space around it would go out as a broken or split header.
    for (core::CustomHeaderEntry& entry : *body->custom_headers) {
      if (auto name_ok = ai::validate_custom_header_name(entry.key); !name_ok) {
        co_return error_answer(std::move(name_ok.error()));
      }
      if (auto value_ok = ai::validate_custom_header_value(entry.key, entry.value.expose_secret()); !value_ok) {
        co_return error_answer(std::move(value_ok.error()));
      }
      entry.key = std::string(core::trim_white_space(entry.key));
      entry.value = core::SecretString(core::trim_white_space(entry.value.expose_secret()));
    }
  }
  sdk::AISettingsUpdate update{body->provider,
                               body->model,
                               body->base_url,
                               std::move(body->api_key),
                               body->region,
                               body->project_id,
                               std::move(body->credentials),
                               std::move(body->custom_headers),
                               body->keyless.value_or(false)};
  auto saving = caller->ai().update_ai_settings(caller->storage_namespace, std::move(update));
  auto saved = co_await std::move(saving);
  if (!saved) co_return error_answer(std::move(saved.error()));
  co_return data_answer(R"({"saved":true})");
}

asio::awaitable<Response> save_ai_preferences(const AppState& state, Request& request, RouteInput&) {
  auto caller = co_await caller_of(state, request);
  if (!caller) co_return error_answer(std::move(caller.error()));
  auto body = co_await read_ai_record<SaveAIPreferencesRequest>(request, kPreferencesBody);
  if (!body) co_return error_answer(std::move(body.error()));
  auto saving = sdk::set_ai_preferences(*caller->engine, caller->storage_namespace, body->autonomous_default,
                                        body->approve_every_query_default, body->max_tables);
  auto saved = co_await std::move(saving);
  if (!saved) co_return error_answer(std::move(saved.error()));
  co_return data_answer(R"({"saved":true})");
}

asio::awaitable<Response> delete_ai_settings(const AppState& state, Request& request, RouteInput&) {
  auto caller = co_await caller_of(state, request);
  if (!caller) co_return error_answer(std::move(caller.error()));
  auto disabling = sdk::disable_ai_settings(*caller->engine, caller->storage_namespace);
  auto disabled = co_await std::move(disabling);
  if (!disabled) co_return error_answer(std::move(disabled.error()));
  co_return data_answer(R"({"disabled":true})");
}

asio::awaitable<Response> delete_all_ai_settings(const AppState& state, Request& request, RouteInput&) {
  auto caller = co_await caller_of(state, request);
  if (!caller) co_return error_answer(std::move(caller.error()));
  auto clearing = caller->ai().clear_all_ai_settings(caller->storage_namespace);
  auto cleared = co_await std::move(clearing);
  if (!cleared) co_return error_answer(std::move(cleared.error()));
  co_return data_answer(R"({"cleared":true})");
}

asio::awaitable<Response> delete_ai_provider_settings(const AppState& state, Request& request, RouteInput& input) {
  auto caller = co_await caller_of(state, request);
  if (!caller) co_return error_answer(std::move(caller.error()));
  const std::string provider = input.captures.at(0);
  if (!provider.empty() && !ai::is_supported_provider_id(provider)) co_return error_answer(unknown_provider(provider));
  auto clearing = caller->ai().clear_ai_provider_settings(caller->storage_namespace, provider);
  auto cleared = co_await std::move(clearing);
  if (!cleared) co_return error_answer(std::move(cleared.error()));
  if (!*cleared) {
    co_return error_answer(
        ZevrinDbError::bad_request(fmt::format("No saved configuration for provider '{}'", provider)));
  }
  std::string out;
  json::TextWriter w(out);
  w.begin_object();
  w.key("cleared");
  w.boolean(true);
  w.key("provider");
  w.string(provider);
  w.end_object();
  co_return data_answer(out);
}

asio::awaitable<Response> reload_ai(const AppState& state, Request& request, RouteInput&) {
  auto caller = co_await caller_of(state, request);
  if (!caller) co_return error_answer(std::move(caller.error()));
  auto rebuilding = sdk::rebuild_ai_registry(*caller->engine, caller->storage_namespace, true);
  auto outcome = co_await std::move(rebuilding);
  if (!outcome) co_return error_answer(std::move(outcome.error()));
  std::string out;
  json::TextWriter w(out);
  sdk::ai_registry::write_json(w, *outcome);
  co_return data_answer(out);
}

}  // namespace zevrindb::server::routes::settings
