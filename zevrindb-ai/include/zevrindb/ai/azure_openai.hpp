#pragma once

// Models deployed on an Azure OpenAI resource ("azure-openai"); the model id
// names the deployment. Claude models go to the resource's Messages
// endpoint; every other model to the deployment's Chat Completions and the
// resource's Responses endpoint, in the order that last worked for it.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "zevrindb/ai/completion_provider.hpp"
#include "zevrindb/ai/config.hpp"
#include "zevrindb/ai/openai_compat.hpp"

namespace zevrindb::ai {

inline constexpr std::string_view kAzureDefaultApiVersion = "2024-06-01";

class AzureOpenAIProvider final : public CompletionProvider {
 public:
  static AIResult<std::unique_ptr<AzureOpenAIProvider>> create(const AIConfig& config,
                                                               HostLookup lookup = system_lookup());

  std::string_view provider_type() const override { return "azure-openai"; }
  std::string_view display_name() const override { return "Azure OpenAI"; }
  std::string_view default_model() const override { return model_; }
  boost::asio::awaitable<AIResult<std::vector<std::string>>> list_models() const override;
  boost::asio::awaitable<AIResult<AIResponse>> chat_stream(std::string model,
                                                           std::vector<ops::ai::ChatMessage> messages,
                                                           std::string system_prompt,
                                                           ops::ai::ChunkSender chunks) const override;

  AIResult<CompletionRequest> chat_request(std::string_view model) const;
  AIResult<CompletionRequest> responses_request(std::string_view model) const;
  AIResult<CompletionRequest> messages_request(std::string_view model) const;

  // Exactly "claude" as the first six bytes.
  static bool is_claude_model(std::string_view model) noexcept { return model.starts_with("claude"); }

 private:
  boost::asio::awaitable<AIResult<AIResponse>> complete(std::string model, std::string system_prompt,
                                                        std::vector<ops::ai::ChatMessage> messages) const override;
  AzureOpenAIProvider(const AIConfig& config, std::string base_url, HostLookup lookup);
  boost::asio::awaitable<AIResult<AIResponse>> send(const Json& messages, const std::string& model) const;
  // Custom headers, then the key under `key_header`, replacing any of them.
  AIResult<CompletionRequest> request(std::string url, std::string_view model, std::string_view key_header) const;

  OpenAICompatibleClient engine_;
  core::SecretString api_key_;
  std::string base_url_;
  std::string model_;
  std::string api_version_;
  std::vector<core::CustomHeaderEntry> custom_headers_;
};

}  // namespace zevrindb::ai
