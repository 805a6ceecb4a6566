/*
 * Sends chat completions to an Azure OpenAI resource, choosing the URL and headers by model.
 * Claude models go to the Anthropic Messages path; for other models a chat request and a Responses
 * request are both built and handed to the engine together. Whole and streamed calls first fold
 * the system prompt and history into one message list. The built requests share one helper that
 * applies custom headers and the key, so a refused header ends a call before anything is sent.
 */
#include "zevrindb/ai/azure_openai.hpp"

namespace zevrindb::ai {

namespace asio = boost::asio;

// Both optionals must be checked before construction: the base URL is dereferenced in the call
// below and the API key in the constructor. Trailing slashes are trimmed because the request paths
// appended later start with "/".
AIResult<std::unique_ptr<AzureOpenAIProvider>> AzureOpenAIProvider::create(const AIConfig& config, HostLookup lookup) {
  if (!config.base_url) {
    return std::unexpected(ai_service_error("Azure OpenAI requires a base URL",
                                            "Set ZEVRINDB_AI_BASE_URL to https://<resource>.openai.azure.com"));
  }
  if (!config.api_key) {
    return std::unexpected(
        ai_service_error("Azure OpenAI requires an API key", "Set ZEVRINDB_AI_API_KEY or AZURE_OPENAI_API_KEY"));
  }
  return std::unique_ptr<AzureOpenAIProvider>(
      new AzureOpenAIProvider(config, trim_trailing_slashes(*config.base_url), std::move(lookup)));
}

AzureOpenAIProvider::AzureOpenAIProvider(const AIConfig& config, std::string base_url, HostLookup lookup)
    : engine_("Azure OpenAI", config.timeout_secs, std::move(lookup)),
      api_key_(*config.api_key),
      base_url_(std::move(base_url)),
      model_(config.model),
      api_version_(config.api_version.value_or(std::string(kAzureDefaultApiVersion))),
      custom_headers_(config.custom_headers) {}

// The key header's name is a parameter because the paths differ: chat and Responses use "api-key",
// Messages uses "x-api-key". A custom header or key that is refused returns its error, and no
// request comes out.
AIResult<CompletionRequest> AzureOpenAIProvider::request(std::string url, std::string_view model,
                                                         std::string_view key_header) const {
  CompletionRequest built;
  if (auto applied = apply_custom_headers(built.headers, custom_headers_); !applied) {
    return std::unexpected(std::move(applied.error()));
  }
  if (auto set = set_key_header(built.headers, key_header, "", api_key_, "Invalid Azure OpenAI API key header value",
                                "Check the API key in AI settings");
      !set) {
    return std::unexpected(std::move(set.error()));
  }
  built.url = std::move(url);
  built.model = model;
  return built;
}

AIResult<CompletionRequest> AzureOpenAIProvider::chat_request(std::string_view model) const {
  // The deployment is one encoded segment: a model id cannot move the request
  // (and its key) to another path or query.
  auto built = request(
      base_url_ + "/openai/deployments/" + encode_path_segment(model) + "/chat/completions?api-version=" + api_version_,
      model, "api-key");
  // The deployment in the path already names the model, so the body is marked to go without it.
  // The test is needed because built holds an error when a header was refused.
  if (built) built->omit_model = true;
  return built;
}

// This path has no deployment segment, so omit_model is left alone here, unlike in chat_request.
AIResult<CompletionRequest> AzureOpenAIProvider::responses_request(std::string_view model) const {
  return request(base_url_ + "/openai/v1/responses", model, "api-key");
}

AIResult<CompletionRequest> AzureOpenAIProvider::messages_request(std::string_view model) const {
  auto built = request(base_url_ + "/anthropic/v1/messages", model, "x-api-key");
  if (built) built->headers.set("anthropic-version", "2023-06-01");
  return built;
}

// Makes no network call; the list holds just the configured model.
asio::awaitable<AIResult<std::vector<std::string>>> AzureOpenAIProvider::list_models() const {
  co_return std::vector<std::string>{model_};
}

// For a model that is not Claude, a failure to build either request ends the call, even if the
// other one was built. The arguments are references held across suspension, so callers must keep
// them alive until the await finishes.
asio::awaitable<AIResult<AIResponse>> AzureOpenAIProvider::send(const Json& messages, const std::string& model) const {
  AIResult<AIResponse> answer;
  if (is_claude_model(model)) {
    auto built = messages_request(model);
    if (!built) co_return std::unexpected(std::move(built.error()));
    answer = co_await engine_.send_native(*built, messages, ApiStyle::Messages);
  } else {
    auto chat = chat_request(model);
    if (!chat) co_return std::unexpected(std::move(chat.error()));
    auto responses = responses_request(model);
    if (!responses) co_return std::unexpected(std::move(responses.error()));
    answer = co_await engine_.send_ranked(*chat, *responses, messages);
  }
  if (answer) answer->provider = "azure-openai";
  co_return answer;
}

asio::awaitable<AIResult<AIResponse>> AzureOpenAIProvider::complete(std::string model, std::string system_prompt,
                                                                    std::vector<ops::ai::ChatMessage> messages) const {
  // The temporary list lives until the whole co_await expression ends, which covers send's use of
  // it by reference.
  co_return co_await send(build_messages(system_prompt, messages), model);
}

asio::awaitable<AIResult<AIResponse>> AzureOpenAIProvider::chat_stream(std::string model,
                                                                       std::vector<ops::ai::ChatMessage> messages,
                                                                       std::string system_prompt,
                                                                       ops::ai::ChunkSender chunks) const {
  const Json list = build_messages(system_prompt, messages);
  if (is_claude_model(model)) {
    // Claude answers are not streamed here: the full text is fetched, sent as a single chunk, then
    // returned. On failure no chunk is sent and the caller gets just the error.
    auto answer = co_await send(list, model);
    if (answer) co_await chunks.send(answer->content);
    co_return answer;
  }
  auto chat = chat_request(model);
  if (!chat) co_return std::unexpected(std::move(chat.error()));
  auto responses = responses_request(model);
  if (!responses) co_return std::unexpected(std::move(responses.error()));
  auto answer = co_await engine_.stream_ranked(*chat, *responses, list, chunks);
  if (answer) answer->provider = "azure-openai";
  co_return answer;
}

}  // namespace zevrindb::ai
