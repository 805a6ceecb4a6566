#pragma once

// The one interface every AI back end is reached through, the records that
// cross it, and the registry the AI engine looks providers up in. Providers
// live in zevrindb-ai and depend on this header, never the reverse.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "zevrindb/core/channel.hpp"
#include "zevrindb/core/error.hpp"
#include "zevrindb/core/json/fwd.hpp"

namespace zevrindb::ops::ai {

template <typename T>
using AIResult = std::expected<T, core::ZevrinDbError>;

// One turn of a conversation. Client messages carry "user" or "assistant";
// the system prompt travels as its own argument.
struct ChatMessage {
  std::string role;
  std::string content;

  // Only "user" and "assistant", exactly; every chat entry point checks each
  // client message before anything reaches a provider.
  AIResult<void> validate_role() const;

  friend bool operator==(const ChatMessage&, const ChatMessage&) = default;
};

// Counts as the service reports them; absent ones are written as null.
struct TokenUsage {
  std::optional<std::uint32_t> prompt_tokens;
  std::optional<std::uint32_t> completion_tokens;
  std::optional<std::uint32_t> total_tokens;

  friend bool operator==(const TokenUsage&, const TokenUsage&) = default;
};

void write_json(core::json::Writer& w, const TokenUsage& usage);

// The whole answer of one call; no JSON form of its own (routes copy fields).
struct AIResponse {
  std::string content;  // for chat_stream, everything streamed, joined
  std::string model;
  std::string provider;
  std::optional<TokenUsage> tokens_used;

  friend bool operator==(const AIResponse&, const AIResponse&) = default;
};

struct ProviderInfo {
  std::string provider_type;
  std::string display_name;
  std::vector<std::string> models;  // exactly the provider's default model

  friend bool operator==(const ProviderInfo&, const ProviderInfo&) = default;
};

void write_json(core::json::Writer& w, const ProviderInfo& info);

// Streamed answer text, one owned piece per item.
using ChunkSender = core::ChannelSender<std::string>;

// Providers are shared between tasks and called concurrently through const
// references; whatever state they keep is theirs to guard.
class AIProvider {
 public:
  virtual ~AIProvider() = default;

  // The registry key, and normally the `provider` of the answers.
  virtual std::string_view provider_type() const = 0;
  virtual std::string_view display_name() const = 0;
  virtual std::string_view default_model() const = 0;
  virtual boost::asio::awaitable<AIResult<std::vector<std::string>>> list_models() const = 0;
  // The prompt as the single user turn under the provider's own SQL-only
  // instruction; the raw answer text comes back.
  virtual boost::asio::awaitable<AIResult<AIResponse>> generate_sql(std::string model, std::string prompt) const = 0;
  // The system prompt first, then the messages in order.
  virtual boost::asio::awaitable<AIResult<AIResponse>> chat(std::string model, std::vector<ChatMessage> messages,
                                                            std::string system_prompt) const = 0;
  // As chat, pushing each piece to `chunks` as it arrives; the answer's
  // content is the full text.
  virtual boost::asio::awaitable<AIResult<AIResponse>> chat_stream(std::string model, std::vector<ChatMessage> messages,
                                                                   std::string system_prompt,
                                                                   ChunkSender chunks) const = 0;
};

// Provider type -> provider. Filled once right after construction, then
// shared read-only; a reload builds a new registry instead of changing one.
class AIProviderRegistry {
 public:
  AIProviderRegistry() = default;
  AIProviderRegistry(const AIProviderRegistry&) = delete;
  AIProviderRegistry& operator=(const AIProviderRegistry&) = delete;
  AIProviderRegistry(AIProviderRegistry&&) noexcept = default;
  AIProviderRegistry& operator=(AIProviderRegistry&&) noexcept = default;

  // Keyed by the provider's type; replaces (and drops) one registered under
  // the same type.
  void register_provider(std::unique_ptr<AIProvider> provider);
  // Exact, case-sensitive; null when none.
  const AIProvider* get(std::string_view provider_type) const;
  // One entry per provider, in no defined order; list_models is not called.
  std::vector<ProviderInfo> list_providers() const;

 private:
  struct KeyHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view key) const noexcept { return std::hash<std::string_view>{}(key); }
  };
  std::unordered_map<std::string, std::unique_ptr<AIProvider>, KeyHash, std::equal_to<>> providers_;
};

}  // namespace zevrindb::ops::ai
