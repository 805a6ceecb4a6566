#pragma once

// Amazon Bedrock ("aws-bedrock"): credentials and region, error texts, and the
// provider. Messages, Responses and Chat Completions are posted as JSON;
// Converse and ConverseStream are Bedrock's REST-JSON and event-stream calls.
// Every request is signed with SigV4 (service "bedrock") unless a Bedrock API
// key is in use, which is sent as a bearer token instead.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "zevrindb/ai/api_ranking.hpp"
#include "zevrindb/ai/bedrock_routes.hpp"
#include "zevrindb/ai/completion_provider.hpp"
#include "zevrindb/ai/config.hpp"
#include "zevrindb/ai/http_client.hpp"
#include "zevrindb/ai/openai_compat.hpp"
#include "zevrindb/aws/credentials.hpp"
#include "zevrindb/aws/http.hpp"

namespace zevrindb::ai {

// --- credentials and region ---

AIResult<std::string> validated_region(const AIConfig& config);
AIResult<void> validate_aws_access_key_credentials(std::string_view access_key_id, std::string_view secret_access_key,
                                                   std::optional<std::string_view> session_token);
// A Bedrock API key from the credential text, or from AWS_BEARER_TOKEN_BEDROCK
// when that text is absent or blank.
std::optional<core::SecretString> bearer_token(const std::optional<core::SecretString>& credential_text,
                                               const EnvSource& env = process_env());
std::optional<core::SecretString> bearer_token_for(const AIConfig& config, const EnvSource& env = process_env());
std::string credential_label(const AIConfig& config, const EnvSource& env = process_env());

// What the clients are built from: the region and where credentials come
// from (a named profile, static keys, or the default chain).
struct BedrockSdkConfig {
  std::string region;
  std::shared_ptr<aws::CredentialsProvider> credentials;
};
AIResult<BedrockSdkConfig> load_sdk_config(const AIConfig& config);

struct BedrockClientConfig {
  BedrockSdkConfig sdk;
  std::optional<core::SecretString> bearer;
  // {"httpBearerAuth"} with a bearer token, else empty (SigV4).
  std::vector<std::string> auth_scheme_preference;
};
BedrockClientConfig runtime_config(BedrockSdkConfig sdk, std::optional<core::SecretString> token);

// --- error texts ---

core::ZevrinDbError classify_bedrock_error(std::string_view context, std::string_view error_text);

// A failed call to Bedrock's own API (Converse, ConverseStream, catalogue).
struct BedrockCallError {
  bool service = false;  // Bedrock answered with an error reply
  std::string code;      // its exception name, when it sent one
  std::string message;   // its message, when it sent one
  std::string text;      // "{code}: {message}" for service errors; our words otherwise
};
core::ZevrinDbError converse_failure(const BedrockCallError& error, std::string_view context);
// The error reply of a Bedrock call: exception name from x-amzn-ErrorType or
// "__type", message from "message".
BedrockCallError bedrock_service_error(std::uint16_t status, std::optional<std::string_view> error_type_header,
                                       std::string_view body);
core::ZevrinDbError bedrock_http_error(std::uint16_t status, std::string_view body);
// A credentials provider's failure, classified with the context "Bedrock credentials".
core::ZevrinDbError bedrock_credentials_failure(const aws::AwsError& error);

// --- the provider ---

struct BedrockEndpoints {
  std::string runtime_base;  // https://bedrock-runtime.{region}.amazonaws.com unless overridden
  std::string openai_base;   // the second regional endpoint, for "/v1/..." paths
};

// The regional endpoints; AWS_ENDPOINT_URL_BEDROCK_RUNTIME or AWS_ENDPOINT_URL
// move the runtime base.
AIResult<BedrockEndpoints> bedrock_endpoints(std::string_view region);

class BedrockProvider final : public CompletionProvider {
 public:
  static boost::asio::awaitable<AIResult<std::unique_ptr<BedrockProvider>>> create(const AIConfig& config,
                                                                                   HostLookup lookup = system_lookup());
  // Both bases given; reached from tests only.
  static boost::asio::awaitable<AIResult<std::unique_ptr<BedrockProvider>>> create_at(
      const AIConfig& config, BedrockEndpoints endpoints, HostLookup lookup = system_lookup());

  std::string_view provider_type() const override { return "aws-bedrock"; }
  std::string_view display_name() const override { return "AWS Bedrock"; }
  std::string_view default_model() const override { return model_; }
  boost::asio::awaitable<AIResult<std::vector<std::string>>> list_models() const override;
  boost::asio::awaitable<AIResult<AIResponse>> chat_stream(std::string model,
                                                           std::vector<ops::ai::ChatMessage> messages,
                                                           std::string system_prompt,
                                                           ops::ai::ChunkSender chunks) const override;

  boost::asio::awaitable<AIResult<AIResponse>> complete(std::string model, std::string system_prompt,
                                                        std::vector<ops::ai::ChatMessage> messages) const override;
  // None: the API does not serve the model.
  boost::asio::awaitable<AIResult<std::optional<AIResponse>>> native_call(BedrockApi api, std::string model,
                                                                          std::string system, Json messages) const;
  boost::asio::awaitable<AIResult<AIResponse>> converse_with_profile_fallback(
      std::string model, std::string system, std::vector<ops::ai::ChatMessage> messages) const;
  AIResult<std::vector<std::pair<std::string, std::string>>> custom_header_pairs() const;
  std::string converse_context(std::string_view candidate) const;
  std::string attempt_line(BedrockApi api, std::string_view model, const core::ZevrinDbError& error) const;

  const std::string& credential_label() const { return label_; }

 private:
  struct Opened;

  BedrockProvider(const AIConfig& config, BedrockClientConfig client, BedrockEndpoints endpoints, std::string label,
                  HostLookup lookup);

  std::string model_url(std::string_view model, std::string_view action) const;
  // Checks the URL, authenticates and sends; the reply body is left unread.
  // Fails with a final error, or with the transport's failure for the caller to word.
  boost::asio::awaitable<std::expected<HttpResponse, std::variant<core::ZevrinDbError, TransportError>>> signed_post(
      std::string url, std::vector<std::pair<std::string, std::string>> pairs, std::string body) const;
  boost::asio::awaitable<AIResult<AIResponse>> converse(const std::string& candidate, const std::string& system,
                                                        const Json& messages) const;
  boost::asio::awaitable<AIResult<Opened>> converse_stream_with_profile_fallback(const std::string& model,
                                                                                 const std::string& system,
                                                                                 const Json& messages) const;

  std::string model_;
  std::vector<core::CustomHeaderEntry> custom_headers_;
  std::string region_;
  BedrockClientConfig client_;
  std::string label_;
  BedrockEndpoints endpoints_;
  std::shared_ptr<const AiHttpClient> http_;
  HostLookup lookup_;
  mutable ApiRanking<BedrockApi> ranking_;
};

}  // namespace zevrindb::ai
