#pragma once

// Google Vertex AI through the OpenAI-compatible endpoint of one project and
// location ("vertex-ai"), authorised by an API key or by OAuth access tokens
// from a service-account key or the application default credentials.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zevrindb/ai/completion_provider.hpp"
#include "zevrindb/ai/config.hpp"
#include "zevrindb/ai/google_auth.hpp"
#include "zevrindb/ai/openai_compat.hpp"

namespace zevrindb::ai {

class VertexAIProvider final : public CompletionProvider {
 public:
  // Fails only for a missing or malformed location; credential problems are
  // logged and show at the first request.
  static boost::asio::awaitable<AIResult<std::unique_ptr<VertexAIProvider>>> create(
      const AIConfig& config, const EnvSource& env = process_env(), HostLookup lookup = system_lookup());

  std::string_view provider_type() const override { return "vertex-ai"; }
  std::string_view display_name() const override { return "Google Vertex AI"; }
  std::string_view default_model() const override { return model_; }
  boost::asio::awaitable<AIResult<std::vector<std::string>>> list_models() const override;
  boost::asio::awaitable<AIResult<AIResponse>> chat_stream(std::string model,
                                                           std::vector<ops::ai::ChatMessage> messages,
                                                           std::string system_prompt,
                                                           ops::ai::ChunkSender chunks) const override;

  boost::asio::awaitable<AIResult<HeaderMap>> auth_headers() const;
  boost::asio::awaitable<AIResult<CompletionRequest>> completion_request(std::string model) const;
  const std::string& base_url() const { return base_url_; }

  // 1 to 64 bytes: a lower-case ASCII letter, then lower-case letters, digits
  // and "-", not ending with "-".
  static bool is_valid_vertex_location(std::string_view location) noexcept;
  // None when the credentials cannot be read or no default credentials exist
  // (logged, never failing).
  static boost::asio::awaitable<std::shared_ptr<GoogleTokenSource>> build_token_provider(
      const std::optional<core::SecretString>& credentials, const EnvSource& env, std::uint64_t timeout_secs,
      const HostLookup& lookup);

 private:
  boost::asio::awaitable<AIResult<AIResponse>> complete(std::string model, std::string system_prompt,
                                                        std::vector<ops::ai::ChatMessage> messages) const override;
  VertexAIProvider(const AIConfig& config, std::string base_url, std::shared_ptr<GoogleTokenSource> tokens,
                   HostLookup lookup);
  boost::asio::awaitable<AIResult<AIResponse>> send(Json messages, std::string model) const;

  OpenAICompatibleClient engine_;
  std::string base_url_;
  std::string model_;
  std::vector<core::CustomHeaderEntry> custom_headers_;
  std::optional<core::SecretString> api_key_;
  std::shared_ptr<GoogleTokenSource> tokens_;
};

}  // namespace zevrindb::ai
