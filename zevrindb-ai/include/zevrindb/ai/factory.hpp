#pragma once

// Turns an AIConfig into a running provider. Callers take a registry from
// default_factory, ask it to create the provider for a configuration and drop
// it; the provider built is theirs.

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "zevrindb/ai/config.hpp"
#include "zevrindb/core/error.hpp"
#include "zevrindb/ops/ai/provider.hpp"

namespace zevrindb::ai {

using ProviderResult = std::expected<std::unique_ptr<ops::ai::AIProvider>, core::ZevrinDbError>;

// Stateless; shared between threads. `create` borrows the configuration until
// the returned task completes.
class ProviderFactory {
 public:
  virtual ~ProviderFactory() = default;

  virtual std::string_view provider_id() const = 0;
  virtual std::string_view display_name() const = 0;
  virtual boost::asio::awaitable<ProviderResult> create(const AIConfig& config) const = 0;
};

#define ZEVRINDB_AI_FACTORY(Type)                                                         \
  class Type final : public ProviderFactory {                                             \
   public:                                                                                \
    std::string_view provider_id() const override;                                        \
    std::string_view display_name() const override;                                       \
    boost::asio::awaitable<ProviderResult> create(const AIConfig& config) const override; \
  }

ZEVRINDB_AI_FACTORY(OpenAIFactory);
ZEVRINDB_AI_FACTORY(OpenAIGenericFactory);
ZEVRINDB_AI_FACTORY(AnthropicFactory);
ZEVRINDB_AI_FACTORY(GoogleAIFactory);
ZEVRINDB_AI_FACTORY(AzureOpenAIFactory);
ZEVRINDB_AI_FACTORY(BedrockFactory);
ZEVRINDB_AI_FACTORY(VertexAIFactory);
ZEVRINDB_AI_FACTORY(CustomFactory);

#undef ZEVRINDB_AI_FACTORY

// No factory serves the configuration's provider id.
struct UnknownProvider {
  friend bool operator==(const UnknownProvider&, const UnknownProvider&) = default;
};

// What `create` answers: unknown, built, or the factory's error unchanged.
using ProviderCreation = std::variant<UnknownProvider, std::unique_ptr<ops::ai::AIProvider>, core::ZevrinDbError>;

// Provider id -> factory. A plain value: each caller builds its own.
class ProviderFactoryRegistry {
 public:
  // Keyed by the factory's id; replaces (and releases) one with the same id.
  void register_factory(std::shared_ptr<const ProviderFactory> factory);

  // Looks the configuration's provider id up exactly (no case folding, no
  // trimming).
  boost::asio::awaitable<ProviderCreation> create(const AIConfig& config) const;

  // (provider_id, display_name), one per factory, in no defined order.
  std::vector<std::pair<std::string, std::string>> supported_providers() const;

 private:
  struct KeyHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view key) const noexcept { return std::hash<std::string_view>{}(key); }
  };
  std::unordered_map<std::string, std::shared_ptr<const ProviderFactory>, KeyHash, std::equal_to<>> factories_;
};

// The eight factories of the supported providers.
ProviderFactoryRegistry default_factory();

}  // namespace zevrindb::ai
