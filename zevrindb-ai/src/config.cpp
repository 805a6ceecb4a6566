#include "zevrindb/ai/config.hpp"

#include <cstdlib>
#include <limits>
#include <utility>

#include <openssl/crypto.h>

#include "zevrindb/base/settings.hpp"
#include "zevrindb/core/logging.hpp"
#include "zevrindb/core/net/url.hpp"
#include "zevrindb/core/sql_lex_white_space.hpp"
#include "zevrindb/core/utf8_check.hpp"

namespace zevrindb::ai {

namespace {

namespace logging = core::logging;

constexpr std::string_view kConfigLogTarget = "zevrindb_ai::config";
constexpr std::uint64_t kDefaultTimeoutSecs = 60;

// Secrets leave the environment copy once they are held in a wiping string.
core::SecretString take_secret(std::string& text) {
  core::SecretString secret(text);
  OPENSSL_cleanse(text.data(), text.size());
  text.clear();
  return secret;
}

std::optional<core::SecretString> secret_chain(const EnvSource& env, std::initializer_list<std::string_view> names) {
  std::optional<std::string> value = env_chain(env, names);
  if (!value) return std::nullopt;
  return take_secret(*value);
}

// The vendor's own key variable, read only when neither key variable is set.
std::optional<std::string_view> vendor_key_variable(std::string_view provider) {
  if (provider == "openai" || provider == "openai-generic") return "OPENAI_API_KEY";
  if (provider == "anthropic") return "ANTHROPIC_API_KEY";
  if (provider == "google-ai") return "GOOGLE_API_KEY";
  if (provider == "azure-openai") return "AZURE_OPENAI_API_KEY";
  return std::nullopt;
}

std::string infer_provider(const std::optional<core::SecretString>& key) {
  if (!key) return "openai-generic";
  const std::string_view text = key->expose_secret();
  if (text.starts_with("sk-ant-")) return "anthropic";
  if (text.starts_with("AIza")) return "google-ai";
  return "openai";
}

// Unsigned decimal with an optional leading "+"; anything else, or overflow,
// gives the default.
std::uint64_t parse_timeout(const std::optional<std::string>& text) {
  if (!text) return kDefaultTimeoutSecs;
  std::string_view digits = *text;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return kDefaultTimeoutSecs;
  std::uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return kDefaultTimeoutSecs;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return kDefaultTimeoutSecs;
    value = value * 10 + digit;
  }
  return value;
}

// A configured URL for an error line: whatever precedes an "@" may be a user
// name and password, whatever follows a "?" may be a key.
std::string redact_url(std::string_view url) {
  const std::size_t query = url.find('?');
  std::string_view head = url.substr(0, query);
  std::string out;
  if (const std::size_t at = head.rfind('@'); at != std::string_view::npos) {
    out = "[REDACTED]";
    head.remove_prefix(at);
  }
  out += head;
  if (query != std::string_view::npos) out += "?[REDACTED]";
  return out;
}

}  // namespace

const EnvSource& process_env() {
  static const EnvSource source = [](std::string_view name) -> std::optional<std::string> {
    const auto setting = base::Setting::named(name);
    return setting ? base::value(*setting) : std::nullopt;
  };
  return source;
}

std::string_view default_model(std::string_view provider) noexcept {
  if (provider == "anthropic") return "claude-haiku-5-5";
  if (provider == "google-ai") return "gemini-3.8-flash";
  if (provider == "vertex-ai") return "google/gemini-3.8-flash";
  if (provider == "aws-bedrock") return "anthropic.claude-haiku-5-5";
  return "gpt-6-luna";
}

std::optional<std::string> env_chain(const EnvSource& env, std::initializer_list<std::string_view> names) {
  for (std::string_view name : names) {
    std::optional<std::string> raw = env(name);
    if (!raw) continue;
    std::optional<std::string> found;
    if (core::is_valid_utf8(*raw)) {
      const std::string_view trimmed = core::trim_white_space(*raw);
      if (!trimmed.empty()) found.emplace(trimmed);
    }
    // The raw copy may be a key.
    OPENSSL_cleanse(raw->data(), raw->size());
    if (found) return found;
  }
  return std::nullopt;
}

std::optional<std::string> env_chain(std::initializer_list<std::string_view> names) {
  return env_chain(process_env(), names);
}

std::string log_host(std::string_view url) {
  const auto parsed = core::net::read_url(url);
  if (!parsed || !parsed->host) return "(invalid url)";
  return *parsed->host;
}

std::vector<core::CustomHeaderEntry> parse_custom_headers_env(std::string_view text) {
  std::vector<core::CustomHeaderEntry> headers;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = text.find(',', start);
    const std::string_view piece = text.substr(start, comma == std::string_view::npos ? text.npos : comma - start);
    if (const std::size_t colon = piece.find(':'); colon != std::string_view::npos) {
      const std::string_view name = core::trim_white_space(piece.substr(0, colon));
      if (!name.empty()) {
        headers.push_back({std::string(name), core::SecretString(core::trim_white_space(piece.substr(colon + 1)))});
      }
    }
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return headers;
}

std::optional<AIConfig> AIConfig::from_env() { return from_env(process_env()); }

std::optional<AIConfig> AIConfig::from_env(const EnvSource& env) {
  if (const auto enabled = env_chain(env, {"ZEVRINDB_AI_ENABLED"}); enabled == "0" || enabled == "false") {
    logging::info(kConfigLogTarget, "AI explicitly disabled via ZEVRINDB_AI_ENABLED");
    return std::nullopt;
  }

  AIConfig config;
  config.api_key = secret_chain(env, {"ZEVRINDB_AI_API_KEY", "ZEVRIN_GATEWAY_AI_API_KEY"});
  // Inference looks only at the product's key variables, never the vendors'.
  config.provider = env_chain(env, {"ZEVRINDB_AI_PROVIDER", "ZEVRIN_GATEWAY_AI_LLM_PROVIDER"})
                        .value_or(infer_provider(config.api_key));
  if (!config.api_key) {
    if (const auto vendor = vendor_key_variable(config.provider)) config.api_key = secret_chain(env, {*vendor});
  }
  const auto keyless = env_chain(env, {"ZEVRINDB_AI_KEYLESS"});
  config.keyless = keyless == "1" || keyless == "true";

  const std::string& provider = config.provider;
  const bool keyless_endpoint = config.keyless && (provider == "custom" || provider == "openai-generic");
  if (keyless_endpoint) {
    // No key needed.
  } else if (provider == "vertex-ai") {
    if (!env_chain(env, {"ZEVRINDB_AI_LOCATION", "ZEVRIN_GATEWAY_AI_LOCATION"})) {
      logging::warn(kConfigLogTarget, "vertex-ai requires ZEVRINDB_AI_LOCATION or ZEVRIN_GATEWAY_AI_LOCATION");
      return std::nullopt;
    }
  } else if (provider == "aws-bedrock") {
    if (!env_chain(env, {"AWS_REGION", "AWS_DEFAULT_REGION"})) {
      logging::warn(kConfigLogTarget, "aws-bedrock requires AWS_REGION to be set");
      return std::nullopt;
    }
  } else if (provider == "azure-openai") {
    if (!config.api_key) {
      logging::warn(kConfigLogTarget,
                    "azure-openai requires an API key (ZEVRINDB_AI_API_KEY, ZEVRIN_GATEWAY_AI_API_KEY, or "
                    "AZURE_OPENAI_API_KEY)");
      return std::nullopt;
    }
    if (!env_chain(env, {"ZEVRINDB_AI_BASE_URL", "ZEVRIN_GATEWAY_AI_BASE_URL"})) {
      logging::warn(kConfigLogTarget, "azure-openai requires ZEVRINDB_AI_BASE_URL or ZEVRIN_GATEWAY_AI_BASE_URL");
      return std::nullopt;
    }
  } else if (!config.api_key) {
    logging::debug(kConfigLogTarget, "No AI API key found \u2014 AI disabled");
    return std::nullopt;
  }

  config.model =
      env_chain(env, {"ZEVRINDB_AI_MODEL", "ZEVRIN_GATEWAY_AI_MODEL"}).value_or(std::string(default_model(provider)));

  config.base_url = env_chain(env, {"ZEVRINDB_AI_BASE_URL", "ZEVRIN_GATEWAY_AI_BASE_URL"});
  if (config.base_url && !config.base_url->starts_with("http://") && !config.base_url->starts_with("https://")) {
    logging::error(kConfigLogTarget, "AI base URL must include protocol (http:// or https://)",
                   {logging::field("url", redact_url(*config.base_url))});
    return std::nullopt;
  }

  config.timeout_secs = parse_timeout(env_chain(env, {"ZEVRINDB_AI_TIMEOUT_SECS"}));
  config.location =
      env_chain(env, {"ZEVRINDB_AI_LOCATION", "ZEVRIN_GATEWAY_AI_LOCATION", "AWS_REGION", "AWS_DEFAULT_REGION"});
  config.api_version = env_chain(env, {"ZEVRINDB_AI_API_VERSION", "ZEVRIN_GATEWAY_AI_API_VERSION"});
  config.project_id =
      env_chain(env, {"ZEVRINDB_AI_PROJECT_ID", "ZEVRIN_GATEWAY_AI_PROJECT_ID", "GOOGLE_CLOUD_PROJECT"});
  config.credentials =
      secret_chain(env, {"ZEVRINDB_AI_CREDENTIALS", "ZEVRIN_GATEWAY_AI_CREDENTIALS", "GOOGLE_APPLICATION_CREDENTIALS"});
  if (auto headers = env_chain(env, {"ZEVRINDB_AI_CUSTOM_HEADERS", "ZEVRIN_GATEWAY_AI_CUSTOM_HEADERS"})) {
    config.custom_headers = parse_custom_headers_env(*headers);
    OPENSSL_cleanse(headers->data(), headers->size());
  }

  logging::info(kConfigLogTarget, "AI configured",
                {logging::field("provider", provider), logging::field("model", config.model),
                 logging::field("base_url", config.base_url ? log_host(*config.base_url) : std::string("(default)")),
                 logging::field("region", config.location.value_or("(none)")),
                 logging::field("timeout_secs", config.timeout_secs)});
  return config;
}

}  // namespace zevrindb::ai
