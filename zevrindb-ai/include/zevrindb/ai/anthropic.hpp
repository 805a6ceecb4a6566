#pragma once

// Anthropic's Messages API ("anthropic"): its own request bodies, reply and
// stream reading and error texts; only the HTTP client, the custom-header
// routine and the request-URL check are shared with the OpenAI-style engine.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zevrindb/ai/completion_provider.hpp"
#include "zevrindb/ai/config.hpp"
#include "zevrindb/ai/openai_compat.hpp"
#include "zevrindb/ai/sse_reader.hpp"

namespace zevrindb::ai {

inline constexpr std::string_view kAnthropicApiBase = "https://api.anthropic.com";
inline constexpr std::string_view kAnthropicVersion = "2023-06-01";

// A streamed Messages reply; its error text is "{type}: {message}".
class AnthropicStreamReader final : public EventStreamReader {
 public:
  explicit AnthropicStreamReader(std::string_view model) : EventStreamReader(model) {}

 private:
  void handle_line(std::string_view line, std::vector<std::string>& pieces) override;
};

class AnthropicProvider final : public CompletionProvider {
 public:
  static AIResult<std::unique_ptr<AnthropicProvider>> create(const AIConfig& config,
                                                             HostLookup lookup = system_lookup());

  std::string_view provider_type() const override { return "anthropic"; }
  std::string_view display_name() const override { return "Anthropic"; }
  std::string_view default_model() const override { return model_; }
  boost::asio::awaitable<AIResult<std::vector<std::string>>> list_models() const override;
  boost::asio::awaitable<AIResult<AIResponse>> chat_stream(std::string model,
                                                           std::vector<ops::ai::ChatMessage> messages,
                                                           std::string system_prompt,
                                                           ops::ai::ChunkSender chunks) const override;

  // The one-shot worker of generate_sql and chat.
  boost::asio::awaitable<AIResult<AIResponse>> messages(Json messages, std::string model, std::string system) const;

  static core::ZevrinDbError map_http_error(std::uint16_t status, std::string_view body);

 private:
  AnthropicProvider(const AIConfig& config, HostLookup lookup);
  boost::asio::awaitable<AIResult<AIResponse>> complete(std::string model, std::string system_prompt,
                                                        std::vector<ops::ai::ChatMessage> messages) const override;
  // A 2xx reply with its body unread; every other outcome is an error.
  boost::asio::awaitable<AIResult<HttpResponse>> send(const Json& body, std::string_view failure_event) const;

  core::SecretString api_key_;
  std::string base_url_;
  std::string model_;
  std::vector<core::CustomHeaderEntry> custom_headers_;
  std::shared_ptr<const AiHttpClient> http_;
  HostLookup lookup_;
};

}  // namespace zevrindb::ai
