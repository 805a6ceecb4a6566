/*
 * Offers each call to the engine in two forms, a Chat Completions request and a Responses request.
 * The engine's ranking decides which is tried first, and that ranking is the state calls share: it
 * changes even though the methods here are const. The base class's generate_sql and chat arrive
 * through complete, streaming through chat_stream.
 */
#pragma once

// OpenAI and any endpoint speaking its wire APIs ("openai",
// "openai-generic"): Chat Completions first, Responses when the model is only
// served there, the order remembered per model.

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "zevrindb/ai/completion_provider.hpp"
#include "zevrindb/ai/config.hpp"
#include "zevrindb/ai/openai_compat.hpp"

namespace zevrindb::ai {

inline constexpr std::string_view kOpenAIApiBase = "https://api.openai.com/v1";

class OpenAIProvider final : public CompletionProvider {
 public:
  static AIResult<std::unique_ptr<OpenAIProvider>> create(const AIConfig& config);

  std::string_view provider_type() const override { return "openai"; }
  // provider_type is fixed, so the label handed to the constructor is what sets one endpoint apart
  // from another for the user.
  std::string_view display_name() const override { return engine_.label(); }
  std::string_view default_model() const override { return model_; }
  boost::asio::awaitable<AIResult<std::vector<std::string>>> list_models() const override;
  boost::asio::awaitable<AIResult<AIResponse>> chat_stream(std::string model,
                                                           std::vector<ops::ai::ChatMessage> messages,
                                                           std::string system_prompt,
                                                           ops::ai::ChunkSender chunks) const override;

  AIResult<CompletionRequest> completion_request(std::string_view model) const;
  AIResult<CompletionRequest> responses_request(std::string_view model) const;

 private:
  boost::asio::awaitable<AIResult<AIResponse>> complete(std::string model, std::string system_prompt,
                                                        std::vector<ops::ai::ChatMessage> messages) const override;
  // Base URL, label and key arrive already chosen, separate from the configuration's own optional
  // fields.
  OpenAIProvider(const AIConfig& config, std::string base_url, std::string label,
                 std::optional<core::SecretString> key);
  // Both arguments are references, so they must stay alive until the awaitable completes.
  boost::asio::awaitable<AIResult<AIResponse>> send(const Json& messages, const std::string& model) const;
  // Both request descriptions, built before any traffic.
  AIResult<std::pair<CompletionRequest, CompletionRequest>> requests(std::string_view model) const;

  OpenAICompatibleClient engine_;
  std::string base_url_;
  std::string model_;
  std::vector<core::CustomHeaderEntry> custom_headers_;
  std::optional<core::SecretString> api_key_;
};

}  // namespace zevrindb::ai
