/*
 * Maps the provider name in an AI configuration to a factory, and that factory to a ready provider
 * object. Callers start from default_factory(), which fills a registry with the built-in
 * factories, and then await create() on the registry, which looks up config.provider and hands the
 * config to the factory found. The factories hold no data here: six build their provider
 * synchronously through built(), while Bedrock and Vertex AI await an asynchronous create(). The
 * result is a provider, an error from building it, or UnknownProvider when no factory has that id.
 */
#include "zevrindb/ai/factory.hpp"

#include "zevrindb/ai/anthropic.hpp"
#include "zevrindb/ai/azure_openai.hpp"
#include "zevrindb/ai/bedrock.hpp"
#include "zevrindb/ai/custom.hpp"
#include "zevrindb/ai/google_ai.hpp"
#include "zevrindb/ai/openai.hpp"
#include "zevrindb/ai/vertex_ai.hpp"
#include "zevrindb/core/logging.hpp"

namespace zevrindb::ai {

namespace {

namespace logging = core::logging;

constexpr std::string_view kFactoryLogTarget = "zevrindb_ai::factory";

// Turns a provider's own create() result into the common ProviderResult. Provider::create must be
// synchronous and give an expected-like value holding an owning pointer. The errors pass through
// unchanged, and the pointer is moved and widened to the AIProvider base, so ownership goes to the
// caller.
template <typename Provider>
ProviderResult built(const AIConfig& config) {
  auto made = Provider::create(config);
  if (!made) return std::unexpected(std::move(made.error()));
  return std::unique_ptr<ops::ai::AIProvider>(std::move(*made));
}

}  // namespace

std::string_view OpenAIFactory::provider_id() const { return "openai"; }
std::string_view OpenAIFactory::display_name() const { return "OpenAI"; }
boost::asio::awaitable<ProviderResult> OpenAIFactory::create(const AIConfig& config) const {
  co_return built<OpenAIProvider>(config);
}

std::string_view OpenAIGenericFactory::provider_id() const { return "openai-generic"; }
std::string_view OpenAIGenericFactory::display_name() const { return "OpenAI-Generic"; }
boost::asio::awaitable<ProviderResult> OpenAIGenericFactory::create(const AIConfig& config) const {
  // Builds the same OpenAIProvider as OpenAIFactory does. The two factories differ in id and
  // display name, so a difference in behaviour between "openai" and "openai-generic" has to come
  // from the config.
  co_return built<OpenAIProvider>(config);
}

std::string_view AnthropicFactory::provider_id() const { return "anthropic"; }
std::string_view AnthropicFactory::display_name() const { return "Anthropic"; }
boost::asio::awaitable<ProviderResult> AnthropicFactory::create(const AIConfig& config) const {
  co_return built<AnthropicProvider>(config);
}

std::string_view GoogleAIFactory::provider_id() const { return "google-ai"; }
std::string_view GoogleAIFactory::display_name() const { return "Google AI"; }
boost::asio::awaitable<ProviderResult> GoogleAIFactory::create(const AIConfig& config) const {
  co_return built<GoogleAIProvider>(config);
}

std::string_view AzureOpenAIFactory::provider_id() const { return "azure-openai"; }
std::string_view AzureOpenAIFactory::display_name() const { return "Azure OpenAI"; }
boost::asio::awaitable<ProviderResult> AzureOpenAIFactory::create(const AIConfig& config) const {
  co_return built<AzureOpenAIProvider>(config);
}

std::string_view BedrockFactory::provider_id() const { return "aws-bedrock"; }
std::string_view BedrockFactory::display_name() const { return "AWS Bedrock"; }
boost::asio::awaitable<ProviderResult> BedrockFactory::create(const AIConfig& config) const {
  // This create() is a coroutine, so built() cannot be used. The config is held by reference
  // across the suspension and must outlive the awaited call.
  auto made = co_await BedrockProvider::create(config);
  if (!made) co_return std::unexpected(std::move(made.error()));
  co_return std::unique_ptr<ops::ai::AIProvider>(std::move(*made));
}

std::string_view VertexAIFactory::provider_id() const { return "vertex-ai"; }
std::string_view VertexAIFactory::display_name() const { return "Vertex AI"; }
boost::asio::awaitable<ProviderResult> VertexAIFactory::create(const AIConfig& config) const {
  auto made = co_await VertexAIProvider::create(config);
  if (!made) co_return std::unexpected(std::move(made.error()));
  co_return std::unique_ptr<ops::ai::AIProvider>(std::move(*made));
}

std::string_view CustomFactory::provider_id() const { return "custom"; }
std::string_view CustomFactory::display_name() const { return "Custom"; }
boost::asio::awaitable<ProviderResult> CustomFactory::create(const AIConfig& config) const {
  co_return built<CustomProvider>(config);
}

// The factory must not be null, since it is asked for its id at once. That id becomes the lookup
// key that config.provider has to match.
void ProviderFactoryRegistry::register_factory(std::shared_ptr<const ProviderFactory> factory) {
  std::string id(factory->provider_id());
  logging::debug(kFactoryLogTarget, "Registered AI provider factory",
                 {logging::field("provider", id), logging::field("name", factory->display_name())});
  // A second factory with the same id replaces the first, which lets a caller override a built-in
  // provider after default_factory(). The move of id must come after the log call, which still
  // reads it.
  factories_.insert_or_assign(std::move(id), std::move(factory));
}

boost::asio::awaitable<ProviderCreation> ProviderFactoryRegistry::create(const AIConfig& config) const {
  const auto found = factories_.find(std::string_view(config.provider));
  if (found == factories_.end()) {
    logging::warn(kFactoryLogTarget, "Unknown AI provider", {logging::field("provider", config.provider)});
    // An unknown name is reported as its own outcome and not as an error, so a caller can tell a
    // wrong provider name from a provider that failed to build.
    co_return UnknownProvider{};
  }
  // Held for the whole construction, whatever happens to the registry.
  const std::shared_ptr<const ProviderFactory> factory = found->second;
  ProviderResult built = co_await factory->create(config);
  if (!built) co_return std::move(built.error());
  co_return std::move(*built);
}

// The pairs are id first, display name second, in the iteration order of the registry's map. The
// strings are copies, so the list stays valid if the registry changes later.
std::vector<std::pair<std::string, std::string>> ProviderFactoryRegistry::supported_providers() const {
  std::vector<std::pair<std::string, std::string>> listed;
  listed.reserve(factories_.size());
  for (const auto& [id, factory] : factories_) listed.emplace_back(id, std::string(factory->display_name()));
  return listed;
}

// Returned by value, so a caller gets a registry of its own and can add or replace factories
// without affecting others.
ProviderFactoryRegistry default_factory() {
  ProviderFactoryRegistry registry;
  registry.register_factory(std::make_shared<OpenAIFactory>());
  registry.register_factory(std::make_shared<OpenAIGenericFactory>());
  registry.register_factory(std::make_shared<AnthropicFactory>());
  registry.register_factory(std::make_shared<GoogleAIFactory>());
  registry.register_factory(std::make_shared<AzureOpenAIFactory>());
  registry.register_factory(std::make_shared<CustomFactory>());
  registry.register_factory(std::make_shared<BedrockFactory>());
  registry.register_factory(std::make_shared<VertexAIFactory>());
  return registry;
}

}  // namespace zevrindb::ai
