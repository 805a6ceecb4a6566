/*
 * Answers generate_sql and chat through the private complete hook, and streams through
 * chat_stream. It describes a request in one form only, Chat Completions, so unlike OpenAIProvider
 * it has no second API to offer the engine. Instances come from create, which reports failure as
 * an AIResult.
 */
#pragma once

// Google AI's Gemini models through its OpenAI-compatible Chat Completions
// endpoint ("google-ai"); a key is always required.

#include <memory>
#include <string>

#include "zevrindb/ai/completion_provider.hpp"
#include "zevrindb/ai/config.hpp"
#include "zevrindb/ai/openai_compat.hpp"

namespace zevrindb::ai {

// Has no trailing slash, so a path joined to it must start with one.
inline constexpr std::string_view kGoogleAIApiBase = "https://generativelanguage.googleapis.com/v1beta/openai";

class GoogleAIProvider final : public CompletionProvider {
 public:
  static AIResult<std::unique_ptr<GoogleAIProvider>> create(const AIConfig& config);

  std::string_view provider_type() const override { return "google-ai"; }
  std::string_view display_name() const override { return "Google AI (Gemini)"; }
  // The view points into model_ and must not outlive the provider.
  std::string_view default_model() const override { return model_; }
  boost::asio::awaitable<AIResult<std::vector<std::string>>> list_models() const override;
  boost::asio::awaitable<AIResult<AIResponse>> chat_stream(std::string model,
                                                           std::vector<ops::ai::ChatMessage> messages,
                                                           std::string system_prompt,
                                                           ops::ai::ChunkSender chunks) const override;

  AIResult<CompletionRequest> completion_request(std::string_view model) const;

 private:
  boost::asio::awaitable<AIResult<AIResponse>> complete(std::string model, std::string system_prompt,
                                                        std::vector<ops::ai::ChatMessage> messages) const override;
  // The configuration's api_key is optional but api_key_ is not, so a key must be known to be
  // present before this runs.
  explicit GoogleAIProvider(const AIConfig& config);
  boost::asio::awaitable<AIResult<AIResponse>> send(const Json& messages, std::string model) const;

  // Declared first, so it is constructed before the key, URL and model below and cannot be built
  // from them.
  OpenAICompatibleClient engine_;
  core::SecretString api_key_;
  std::string base_url_;
  std::string model_;
  std::vector<core::CustomHeaderEntry> custom_headers_;
};

}  // namespace zevrindb::ai
