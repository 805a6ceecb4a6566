#pragma once

// What an AI settings update carries, and the checks the AI settings routes
// run before they save or test a provider configuration.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zevrindb/core/entities/storage_models/ai_settings.hpp"
#include "zevrindb/core/error.hpp"
#include "zevrindb/core/secret_string.hpp"

namespace zevrindb::sdk {

// Inputs of ZevrinDb::update_ai_settings. An absent value keeps what is
// stored; an empty one clears it (for the three secrets: deletes the entry).
struct AISettingsUpdate {
  std::optional<std::string> provider;  // absent or empty: no provider selected
  std::optional<std::string> model;
  std::optional<std::string> base_url;
  std::optional<core::SecretString> api_key;
  std::optional<std::string> region;
  std::optional<std::string> project_id;
  std::optional<core::SecretString> credentials;
  std::optional<std::vector<core::CustomHeaderEntry>> custom_headers;
  bool keyless = false;  // stored as given
};

// Which of a provider's secrets the secret store holds.
struct AISecretFlags {
  bool has_api_key = false;
  bool has_credentials = false;
  bool has_custom_headers = false;

  friend bool operator==(const AISecretFlags&, const AISecretFlags&) = default;
};

// The model for a connection test: the given one trimmed, or the provider's
// default when it is absent or blank.
std::string probe_model(std::optional<std::string_view> model, std::string_view provider);

// The base-URL policy of the AI settings, its answer unchanged.
std::expected<void, core::ZevrinDbError> check_ai_base_url(std::string_view base_url, std::string_view provider);

// "aws-bedrock" needs a region that, trimmed, is an AWS region label
// (BadRequest "Choose a valid AWS region"); other providers pass.
std::expected<void, core::ZevrinDbError> check_bedrock_region(std::string_view provider,
                                                              std::optional<std::string_view> region);

// Before a saved "aws-bedrock" key is used: both regions absent, or both
// present and equal once trimmed; else BadRequest "Type the API key to test a
// different region". Other providers pass.
std::expected<void, core::ZevrinDbError> check_saved_bedrock_region(std::string_view provider,
                                                                    std::optional<std::string_view> requested_region,
                                                                    std::optional<std::string_view> saved_region);

}  // namespace zevrindb::sdk
