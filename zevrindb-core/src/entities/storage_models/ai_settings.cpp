/*
 * Reads and writes the AI provider settings as JSON and brings two forms of them together: a map
 * with one config per provider, and an older flat form with a single config beside the provider
 * name. normalize() moves the flat fields into the map. The lookups see only the map, so settings
 * read from the older form need normalize() before active_config() or provider_config() can find
 * anything. The methods that change the map call it first and last.
 */
#include "zevrindb/core/entities/storage_models/ai_settings.hpp"

#include "zevrindb/core/json/record.hpp"
#include "zevrindb/core/json/string_map.hpp"

namespace zevrindb::core {

namespace {

// has_api_key and the flags after it are plain booleans; the shape has no key for the secrets
// themselves.
constexpr auto kProviderConfigShape =
    json::record("AIProviderConfig",                                                            //
                 json::skip_if_absent("model", &AIProviderConfig::model),                       //
                 json::skip_if_absent("base_url", &AIProviderConfig::base_url),                 //
                 json::skip_if_absent("region", &AIProviderConfig::region),                     //
                 json::skip_if_absent("project_id", &AIProviderConfig::project_id),             //
                 json::defaulted("has_api_key", &AIProviderConfig::has_api_key),                //
                 json::defaulted("has_credentials", &AIProviderConfig::has_credentials),        //
                 json::defaulted("has_custom_headers", &AIProviderConfig::has_custom_headers),  //
                 json::defaulted("keyless", &AIProviderConfig::keyless));

// Declared order is also the positional order; the flat keys of the older
// form sit in the middle and are never written.
constexpr auto kSettingsShape =
    json::record("AISettings",                                                                              //
                 json::skip_if_absent("provider", &AISettings::provider),                                   //
                 json::defaulted("providers", &AISettings::providers),                                      //
                 json::read_only("model", &AISettings::model),                                              //
                 json::read_only("base_url", &AISettings::base_url),                                        //
                 json::read_only("region", &AISettings::region),                                            //
                 json::read_only("project_id", &AISettings::project_id),                                    //
                 json::read_only("has_api_key", &AISettings::has_api_key),                                  //
                 json::read_only("has_credentials", &AISettings::has_credentials),                          //
                 json::read_only("has_custom_headers", &AISettings::has_custom_headers),                    //
                 json::read_only("keyless", &AISettings::keyless),                                          //
                 json::defaulted("autonomous_default", &AISettings::autonomous_default),                    //
                 json::defaulted("approve_every_query_default", &AISettings::approve_every_query_default),  //
                 json::skip_if_absent("max_tables", &AISettings::max_tables));

}  // namespace

// Flat values are used only when the map is empty and a provider is named; otherwise they are
// dropped, so existing map entries win. A second call in a row changes nothing.
void AISettings::normalize() {
  if (providers.empty() && provider && !provider->empty()) {
    providers.emplace(*provider,
                      AIProviderConfig{std::move(model), std::move(base_url), std::move(region), std::move(project_id),
                                       has_api_key, has_credentials, has_custom_headers, keyless});
  }
  // The resets are needed even after the moves above, because a moved-from optional still holds a
  // value.
  model.reset();
  base_url.reset();
  region.reset();
  project_id.reset();
  has_api_key = false;
  has_credentials = false;
  has_custom_headers = false;
  keyless = false;
}

// Gives nothing when provider is unset, is empty text or names an id without an entry. It does not
// fall back on the flat fields.
std::optional<AISettings::Active> AISettings::active_config() const {
  if (!provider || provider->empty()) return std::nullopt;
  const auto found = providers.find(*provider);
  if (found == providers.end()) return std::nullopt;
  return Active{found->first, found->second};
}

// The pointer leads into providers, so it must not be used after that entry is removed or the map
// is cleared. Null means there is no such entry.
const AIProviderConfig* AISettings::provider_config(std::string_view id) const {
  const auto found = providers.find(id);
  return found == providers.end() ? nullptr : &found->second;
}

void AISettings::clear_provider_configs() {
  normalize();
  // The selection must go before the closing normalize(): with an empty map and a provider still
  // named, that call would build a new entry from the blank flat fields.
  provider.reset();
  providers.clear();
  normalize();
}

bool AISettings::remove_provider_config(std::string_view id) {
  // The first pass may create the entry of a selected provider from the
  // flat fields, which then counts as removed.
  normalize();
  bool removed = false;
  if (const auto found = providers.find(id); found != providers.end()) {
    providers.erase(found);
    removed = true;
  }
  // If the removed provider stayed selected and the map were now empty, the normalize() below
  // would create its entry again.
  if (provider && *provider == id) provider.reset();
  normalize();
  return removed;
}

void write_json(json::Writer& w, const AIProviderConfig& config) {
  json::write_record(w, config, kProviderConfigShape);
}
void read_json(json::Reader& r, AIProviderConfig& config) { json::read_record(r, config, kProviderConfigShape); }
// The flat fields are read-only in the shape, so writing before normalize() loses whatever only
// they held.
void write_json(json::Writer& w, const AISettings& settings) { json::write_record(w, settings, kSettingsShape); }
void read_json(json::Reader& r, AISettings& settings) { json::read_record(r, settings, kSettingsShape); }

}  // namespace zevrindb::core
