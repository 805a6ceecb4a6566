/*
 * Sends chat requests to Vertex AI through its OpenAI-style endpoint, authorised by an API key or
 * by Google access tokens. create checks the location, settles the base URL and, without an API
 * key, looks for a token source. From then on both the one-shot and the streamed path build their
 * request in completion_request and hand it to engine_. A missing token source does not stop
 * creation: it is logged there and becomes an error when a request needs it.
 */
#include "zevrindb/ai/vertex_ai.hpp"

#include <filesystem>

#include "zevrindb/ai/sse_reader.hpp"
#include "zevrindb/core/logging.hpp"

namespace zevrindb::ai {

namespace {

namespace asio = boost::asio;
namespace logging = core::logging;

constexpr std::string_view kVertexLogTarget = "zevrindb_ai::vertex_ai";

}  // namespace

bool VertexAIProvider::is_valid_vertex_location(std::string_view location) noexcept {
  // The location becomes part of the default host name and path, so it is held to lower-case
  // letters, digits and hyphens, starting with a letter and not ending in a hyphen. "us-central1"
  // passes; "US-central1", "1-us" and "us-" do not.
  if (location.empty() || location.size() > 64 || location.back() == '-') return false;
  if (location.front() < 'a' || location.front() > 'z') return false;
  for (const char c : location) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  }
  return true;
}

// A failure is logged and gives null rather than an error, which auth_headers later turns into an
// answer for the user.
asio::awaitable<std::shared_ptr<GoogleTokenSource>> VertexAIProvider::build_token_provider(
    const std::optional<core::SecretString>& credentials, const EnvSource& env, std::uint64_t timeout_secs,
    const HostLookup& lookup) {
  if (!credentials) {
    // A blank GOOGLE_APPLICATION_CREDENTIALS counts as absent; the
    // environment is left alone, as other threads read it meanwhile.
    auto found = co_await GoogleTokenSource::application_default(env, timeout_secs, lookup);
    if (found) co_return std::move(*found);
    logging::error(kVertexLogTarget,
                   "Failed to initialize GCP auth: " + found.error() +
                       ". Run 'gcloud auth application-default login' or set ZEVRINDB_AI_CREDENTIALS");
    co_return nullptr;
  }
  // The setting holds either a path or the service account JSON itself. If the status query works,
  // it is read as a file; if it reports an error, the text is taken as JSON.
  const std::string_view text = credentials->expose_secret();
  std::optional<core::SecretString> read;
  std::error_code failed;
  (void)std::filesystem::status(std::string(text), failed);
  if (!failed) {
    auto file = read_credentials_file(std::string(text));
    if (!file) {
      logging::error(kVertexLogTarget, "Failed to read credentials file: " + file.error());
      co_return nullptr;
    }
    read = std::move(*file);
  }
  auto source = GoogleTokenSource::from_service_account_json(read ? read->expose_secret() : text, timeout_secs, lookup);
  if (source) co_return std::move(*source);
  logging::error(kVertexLogTarget, "Invalid service account JSON: " + source.error());
  co_return nullptr;
}

asio::awaitable<AIResult<std::unique_ptr<VertexAIProvider>>> VertexAIProvider::create(const AIConfig& config,
                                                                                      const EnvSource& env,
                                                                                      HostLookup lookup) {
  if (!config.location) {
    co_return std::unexpected(
        ai_service_error("Vertex AI requires a location", "Set ZEVRINDB_AI_LOCATION or ZEVRIN_GATEWAY_AI_LOCATION"));
  }
  const std::string& location = *config.location;
  // Checked ahead of the URL, and also when a configured base_url leaves the location unused.
  if (!is_valid_vertex_location(location)) {
    co_return std::unexpected(ai_service_error("Vertex AI location '" + location + "' is not a valid region id",
                                               "Use a Google-documented region, e.g. us-central1, europe-west4"));
  }
  // Without a base_url, "us-central1" and no project give a path ending in
  // projects/default/locations/us-central1/endpoints/openapi.
  std::string base =
      config.base_url.value_or("https://" + location + "-aiplatform.googleapis.com/v1beta1/projects/" +
                               config.project_id.value_or("default") + "/locations/" + location + "/endpoints/openapi");
  std::shared_ptr<GoogleTokenSource> tokens;
  // An API key takes precedence, so credentials are not even looked at. lookup is still needed
  // here and may be moved from only afterwards.
  if (!config.api_key) tokens = co_await build_token_provider(config.credentials, env, config.timeout_secs, lookup);
  // Trailing slashes go, as completion_request appends a path that starts with one.
  co_return std::unique_ptr<VertexAIProvider>(
      new VertexAIProvider(config, trim_trailing_slashes(base), std::move(tokens), std::move(lookup)));
}

VertexAIProvider::VertexAIProvider(const AIConfig& config, std::string base_url,
                                   std::shared_ptr<GoogleTokenSource> tokens, HostLookup lookup)
    : engine_("Vertex AI", config.timeout_secs, std::move(lookup)),
      base_url_(std::move(base_url)),
      model_(config.model),
      custom_headers_(config.custom_headers),
      api_key_(config.api_key),
      tokens_(std::move(tokens)) {}

asio::awaitable<AIResult<HeaderMap>> VertexAIProvider::auth_headers() const {
  HeaderMap headers;
  // The API key wins over a token source; a key that cannot stand in a header is an error, with no
  // fallback to tokens.
  if (api_key_) {
    auto set = set_bearer(headers, *api_key_, "The API key contains characters that cannot be sent in a request header",
                          "Check the API key for this provider in Settings > AI");
    if (!set) co_return std::unexpected(std::move(set.error()));
    co_return headers;
  }
  if (!tokens_) {
    co_return std::unexpected(ai_service_error(
        "No Vertex AI credentials available",
        "Set ZEVRINDB_AI_API_KEY or ZEVRINDB_AI_CREDENTIALS, or run 'gcloud auth application-default login'"));
  }
  // Asked for anew with each request rather than kept in the provider, since access tokens expire.
  auto token = co_await tokens_->token();
  if (!token) {
    co_return std::unexpected(
        ai_service_error("Failed to get Vertex AI access token: " + token.error(),
                         "Check ZEVRINDB_AI_CREDENTIALS or run 'gcloud auth application-default login'"));
  }
  auto set = set_bearer(headers, *token, "The access token contains characters that cannot be sent in a request header",
                        "Run 'gcloud auth application-default login' and try again");
  if (!set) co_return std::unexpected(std::move(set.error()));
  co_return headers;
}

asio::awaitable<AIResult<CompletionRequest>> VertexAIProvider::completion_request(std::string model) const {
  auto auth = co_await auth_headers();
  if (!auth) co_return std::unexpected(std::move(auth.error()));
  CompletionRequest request;
  if (auto applied = apply_custom_headers(request.headers, custom_headers_); !applied) {
    co_return std::unexpected(std::move(applied.error()));
  }
  // Applied after the custom headers, so that the provider's own authorization is set last.
  for (const auto& [name, value] : auth->entries()) request.headers.set(name, value.expose_secret());
  request.url = base_url_ + "/chat/completions";
  request.model = std::move(model);
  co_return request;
}

asio::awaitable<AIResult<std::vector<std::string>>> VertexAIProvider::list_models() const {
  // No request is made: the configured model is the whole list.
  co_return std::vector<std::string>{model_};
}

asio::awaitable<AIResult<AIResponse>> VertexAIProvider::send(Json messages, std::string model) const {
  auto request = co_await completion_request(std::move(model));
  if (!request) co_return std::unexpected(std::move(request.error()));
  auto answer = co_await engine_.chat_completion(*request, messages);
  if (answer) answer->provider = "vertex-ai";
  co_return answer;
}

asio::awaitable<AIResult<AIResponse>> VertexAIProvider::complete(std::string model, std::string system_prompt,
                                                                 std::vector<ops::ai::ChatMessage> messages) const {
  co_return co_await send(build_messages(system_prompt, messages), std::move(model));
}

// Arguments are taken by value because the coroutine suspends; chunks is lent by reference to the
// stream reading and lives in this frame until that ends.
asio::awaitable<AIResult<AIResponse>> VertexAIProvider::chat_stream(std::string model,
                                                                    std::vector<ops::ai::ChatMessage> messages,
                                                                    std::string system_prompt,
                                                                    ops::ai::ChunkSender chunks) const {
  auto request = co_await completion_request(std::move(model));
  if (!request) co_return std::unexpected(std::move(request.error()));
  auto answer = co_await stream_chat_completion(engine_, *request, build_messages(system_prompt, messages), chunks);
  // The stream reader leaves the provider empty, so it is named here. An error passes through
  // unchanged.
  if (answer) answer->provider = "vertex-ai";
  co_return answer;
}

}  // namespace zevrindb::ai
