#pragma once

#include <optional>
#include <string>

#include "zevrindb/ai/config.hpp"

namespace zevrindb::ai::testing {

// One line per field; secrets appear only as whether they are set and their
// length, so the text can cross a pipe and be compared.
inline std::string describe(const std::optional<AIConfig>& config) {
  if (!config) return "none\n";
  const auto text = [](const std::optional<std::string>& value) { return value ? "\"" + *value + "\"" : "none"; };
  const auto secret = [](const std::optional<core::SecretString>& value) {
    return value ? "set(" + std::to_string(value->size()) + ")" : std::string("none");
  };
  std::string out;
  out += "provider=" + config->provider + "\n";
  out += "model=" + config->model + "\n";
  out += "api_key=" + secret(config->api_key) + "\n";
  out += "base_url=" + text(config->base_url) + "\n";
  out += "location=" + text(config->location) + "\n";
  out += "api_version=" + text(config->api_version) + "\n";
  out += "project_id=" + text(config->project_id) + "\n";
  out += "credentials=" + secret(config->credentials) + "\n";
  out += "timeout_secs=" + std::to_string(config->timeout_secs) + "\n";
  out += "keyless=" + std::string(config->keyless ? "true" : "false") + "\n";
  for (const core::CustomHeaderEntry& header : config->custom_headers) {
    out += "header=" + header.key + " (" + std::to_string(header.value.size()) + ")\n";
  }
  return out;
}

}  // namespace zevrindb::ai::testing
