#pragma once

// The configuration an AI provider is built from, and its reading from the
// environment: each value through a short chain of variable names, the
// product's own first, then the gateway's, then for a few the vendor's.

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zevrindb/core/entities/storage_models/ai_settings.hpp"
#include "zevrindb/core/secret_string.hpp"

namespace zevrindb::ai {

// Looks one variable up: its raw bytes, or none when it is not set. Reading
// goes through this so that tests choose the environment; nothing here ever
// writes one.
using EnvSource = std::function<std::optional<std::string>(std::string_view name)>;

// The process environment.
const EnvSource& process_env();

struct AIConfig {
  std::string provider;  // one of the factory ids, or an unknown id kept as given
  std::string model;     // never empty (Azure: the deployment name)
  std::vector<core::CustomHeaderEntry> custom_headers;
  std::optional<core::SecretString> api_key;      // Bedrock: also credential JSON or a Bedrock API key
  std::optional<std::string> base_url;            // from the environment: always "http://" or "https://"
  std::optional<std::string> location;            // AWS region or Vertex AI location
  std::optional<std::string> api_version;         // Azure OpenAI
  std::optional<std::string> project_id;          // Vertex AI
  std::optional<core::SecretString> credentials;  // service-account file path or JSON
  // Time allowed for each HTTP exchange. 0 means no time at all (every
  // request times out at once), never "no limit".
  std::uint64_t timeout_secs = 60;
  bool keyless = false;  // an "openai-generic" or "custom" endpoint used without a key

  // None when the environment configures no provider; every reason is a log
  // event (target "zevrindb_ai::config"), never an error.
  static std::optional<AIConfig> from_env();
  static std::optional<AIConfig> from_env(const EnvSource& env);
};

// The model used when none is configured, by exact provider id; unknown ids
// get the OpenAI-compatible default.
std::string_view default_model(std::string_view provider) noexcept;

// The first variable, in order, whose value is valid UTF-8 and not blank,
// trimmed of white space at both ends; absent, invalid and blank ones are
// passed over.
std::optional<std::string> env_chain(const EnvSource& env, std::initializer_list<std::string_view> names);
std::optional<std::string> env_chain(std::initializer_list<std::string_view> names);

// The host of a URL for log lines (no user information, port, path or query),
// or "(invalid url)".
std::string log_host(std::string_view url);

// "Name: value, Other: value": split at every ",", each piece at its first
// ":", both sides trimmed; pieces without ":" or with a blank name are
// skipped. Nothing is validated here; duplicates all stay, in text order.
std::vector<core::CustomHeaderEntry> parse_custom_headers_env(std::string_view text);

}  // namespace zevrindb::ai
