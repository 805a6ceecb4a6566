#pragma once

// The AI settings screen's engine operations beyond saving a configuration:
// switching and turning off the selected provider, the panel preferences,
// and trying a configuration before it is saved.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "zevrindb/core/error.hpp"
#include "zevrindb/core/secret_string.hpp"

namespace zevrindb::ai {
struct BedrockModelOption;
}  // namespace zevrindb::ai

namespace zevrindb::sdk {

class ZevrinDb;

template <typename T>
using AiOpResult = boost::asio::awaitable<std::expected<T, core::ZevrinDbError>>;

// A configuration being tried (a connection test or a model listing), as
// the settings screen sends it.
struct AiProbe {
  std::string provider;
  std::optional<std::string> model;
  std::optional<std::string> base_url;
  std::optional<core::SecretString> api_key;
  std::optional<std::string> region;
  bool keyless = false;
};

// A connection test that reached the model.
struct AiProbeOutcome {
  std::string reply;
  std::string model;  // as the provider reports it
  std::uint64_t latency_ms = 0;
};

// Selects a configured provider (none or empty: unselects); BadRequest "No
// saved configuration for '{provider}'" for one without a configuration.
AiOpResult<void> activate_ai_provider(ZevrinDb& engine, std::string storage_namespace,
                                      std::optional<std::string> provider);
// The approval defaults and the table limit (clamped to 1..1000; none clears it).
AiOpResult<void> set_ai_preferences(ZevrinDb& engine, std::string storage_namespace, bool autonomous_default,
                                    bool approve_every_query_default, std::optional<std::uint64_t> max_tables);
// Unselects the provider (configurations and secrets stay) and empties the
// namespace's AI registry.
AiOpResult<void> disable_ai_settings(ZevrinDb& engine, std::string storage_namespace);

// Builds a one-off provider for the probe and asks it "Say ok." within
// `limit`. A saved key is used only for the endpoint (and Bedrock region) it
// was saved with; with no base URL asked for, the saved one goes with it.
AiOpResult<AiProbeOutcome> probe_ai_connection(ZevrinDb& engine, std::string storage_namespace, AiProbe probe,
                                               std::chrono::milliseconds limit = std::chrono::seconds(60));
// The model ids the probe's endpoint lists within `limit`, in its order. A
// saved key that belongs elsewhere, or a locked store, means asking without a key.
AiOpResult<std::vector<std::string>> discover_ai_models(ZevrinDb& engine, std::string storage_namespace, AiProbe probe,
                                                        std::chrono::milliseconds limit = std::chrono::seconds(30));
// The region's Bedrock chat models; without a typed key the saved
// "aws-bedrock" key, when it was saved for this region.
AiOpResult<std::vector<ai::BedrockModelOption>> list_bedrock_models(ZevrinDb& engine, std::string storage_namespace,
                                                                    std::string region,
                                                                    std::optional<core::SecretString> api_key);

}  // namespace zevrindb::sdk
