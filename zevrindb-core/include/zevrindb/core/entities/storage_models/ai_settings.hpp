#pragma once

// The AI section of a profile: the selected provider, one configuration per
// provider and the AI panel's preferences. It holds no secret: API keys,
// credentials and custom header lists live in the secret store, and a
// configuration only flags which of them are kept there.
//
// JSON of AISettings: "provider" (left out when none), "providers" (always,
// in ascending byte order of the ids), "autonomous_default",
// "approve_every_query_default", "max_tables" (left out when none). The
// eight flat keys of the older one-provider form are read, never written;
// normalize() moves them into the map. A provider id given twice inside
// "providers" keeps the later configuration.
//
// JSON of AIProviderConfig: the four texts left out when none, the four
// flags always written.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "zevrindb/core/json/fwd.hpp"
#include "zevrindb/core/secret_string.hpp"

namespace zevrindb::core {

struct AIProviderConfig {
  std::optional<std::string> model;
  std::optional<std::string> base_url;
  std::optional<std::string> region;
  std::optional<std::string> project_id;
  bool has_api_key = false;         // an API key is in the secret store
  bool has_credentials = false;     // a credentials document is in the secret store
  bool has_custom_headers = false;  // a header list is in the secret store
  bool keyless = false;             // used without an API key

  friend bool operator==(const AIProviderConfig&, const AIProviderConfig&) = default;
};

struct AISettings {
  std::optional<std::string> provider;  // none: the assistant is off
  std::map<std::string, AIProviderConfig, std::less<>> providers;
  // The older flat form of one provider's configuration.
  std::optional<std::string> model;
  std::optional<std::string> base_url;
  std::optional<std::string> region;
  std::optional<std::string> project_id;
  bool has_api_key = false;
  bool has_credentials = false;
  bool has_custom_headers = false;
  bool keyless = false;
  bool autonomous_default = true;
  bool approve_every_query_default = false;
  // Most tables in the AI's schema context; the preferences operation stores
  // it within 1..1000, the record takes any value.
  std::optional<std::uint64_t> max_tables;

  struct Active {
    const std::string& provider;
    const AIProviderConfig& config;
  };

  // Moves the flat fields into `providers` under the selected provider when
  // the map is empty, then clears them in every case. Idempotent.
  void normalize();
  // The selected provider and its configuration, when it has one.
  std::optional<Active> active_config() const;
  // The configuration stored under exactly `provider`, or null.
  const AIProviderConfig* provider_config(std::string_view provider) const;
  // No selection and no configurations; the panel preferences stay.
  void clear_provider_configs();
  // Removes one configuration and unselects that provider; whether one was
  // removed.
  bool remove_provider_config(std::string_view provider);

  friend bool operator==(const AISettings&, const AISettings&) = default;
};

// One extra HTTP header sent to an AI provider; its value is secret.
struct CustomHeaderEntry {
  std::string key;
  SecretString value;

  friend bool operator==(const CustomHeaderEntry&, const CustomHeaderEntry&) = default;
};

void write_json(json::Writer& w, const AIProviderConfig& config);
void read_json(json::Reader& r, AIProviderConfig& config);
void write_json(json::Writer& w, const AISettings& settings);
void read_json(json::Reader& r, AISettings& settings);

// Header entries read from an object {"key", "value"} (unknown keys skipped,
// both required) or an array of exactly those two. There is deliberately no
// write_json: a header list is written only by the two functions below, so
// no record that embeds one could print its values by accident.
void read_json(json::Reader& r, CustomHeaderEntry& entry);

// The compact JSON array of the entries, as the secret store keeps it. The
// text is built in one buffer sized in advance and wiped after the copy.
SecretString custom_headers_secret_text(std::span<const CustomHeaderEntry> headers);
// The same array as a value, for the route that hands a provider's stored
// secrets back to the user.
json::JsonValue custom_headers_value(std::span<const CustomHeaderEntry> headers);

}  // namespace zevrindb::core
