/*
 * Runs SQL generation and non-streaming chat through one private hook: the base class's final
 * generate_sql and chat both end in complete, while chat_stream and list_models are entry points
 * of their own. Settings are members of the provider, and its methods are const, so concurrent
 * calls share only what engine_ remembers between requests.
 */
#pragma once

// A user-given endpoint speaking Chat Completions ("custom"), a local model
// server for example: base URL required, key optional, models listed by the
// endpoint.

#include <memory>
#include <optional>
#include <string>

#include "zevrindb/ai/completion_provider.hpp"
#include "zevrindb/ai/config.hpp"
#include "zevrindb/ai/openai_compat.hpp"

namespace zevrindb::ai {

class CustomProvider final : public CompletionProvider {
 public:
  // The constructor is private and cannot return an error, so a configuration that must be refused
  // has to be refused here.
  static AIResult<std::unique_ptr<CustomProvider>> create(const AIConfig& config);

  std::string_view provider_type() const override { return "custom"; }
  std::string_view display_name() const override { return "Custom"; }
  std::string_view default_model() const override { return model_; }
  boost::asio::awaitable<AIResult<std::vector<std::string>>> list_models() const override;
  boost::asio::awaitable<AIResult<AIResponse>> chat_stream(std::string model,
                                                           std::vector<ops::ai::ChatMessage> messages,
                                                           std::string system_prompt,
                                                           ops::ai::ChunkSender chunks) const override;

  AIResult<HeaderMap> build_headers() const;

 private:
  boost::asio::awaitable<AIResult<AIResponse>> complete(std::string model, std::string system_prompt,
                                                        std::vector<ops::ai::ChatMessage> messages) const override;
  explicit CustomProvider(const AIConfig& config);
  // Takes messages by reference: the caller keeps the Json alive until the awaitable completes.
  boost::asio::awaitable<AIResult<AIResponse>> send(const Json& messages, std::string model) const;

  OpenAICompatibleClient engine_;
  std::string base_url_;
  std::string model_;
  std::vector<core::CustomHeaderEntry> custom_headers_;
  std::optional<core::SecretString> api_key_;
  // Tells an endpoint meant to run without a key from one whose api_key_ is merely absent.
  bool keyless_;
};

}  // namespace zevrindb::ai
