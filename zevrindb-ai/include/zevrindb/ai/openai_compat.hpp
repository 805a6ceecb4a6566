#pragma once

// The shared engine of every provider speaking an OpenAI-style JSON API: the
// request bodies, the checked exchange with its one "/v1" retry, the error
// texts and the reply parsers. One client per provider, shared by its tasks.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "zevrindb/ai/api_ranking.hpp"
#include "zevrindb/ai/api_styles.hpp"
#include "zevrindb/ai/http_client.hpp"
#include "zevrindb/core/entities/storage_models/ai_settings.hpp"
#include "zevrindb/ops/ai/provider.hpp"

namespace zevrindb::ai {

using Json = nlohmann::ordered_json;
using ops::ai::AIResponse;
using ops::ai::AIResult;

struct CompletionRequest {
  HeaderMap headers;  // authentication and custom headers included
  std::string url;
  std::string model;
  bool omit_model = false;  // the URL names the model already (Azure deployments)
};

// A reply that is not 2xx: its status and body text (never logged or shown).
struct ErrorStatus {
  std::uint16_t status = 0;
  std::string body;
};

// A 2xx reply with its body unread, or a failed status.
using Upstream = std::variant<HttpResponse, ErrorStatus>;

// What attempt_responses answers when the endpoint wants another style.
struct StyleNotServed {};

class OpenAICompatibleClient {
 public:
  OpenAICompatibleClient(std::string label, std::uint64_t timeout_secs, HostLookup lookup = system_lookup());

  const std::string& label() const { return label_; }
  ApiRanking<ApiStyle>& ranking() const { return ranking_; }

  boost::asio::awaitable<AIResult<AIResponse>> chat_completion(const CompletionRequest& request,
                                                               const Json& messages) const;
  boost::asio::awaitable<AIResult<std::variant<AIResponse, StyleNotServed>>> attempt_responses(
      const CompletionRequest& request, const Json& messages) const;
  // Messages or Responses; every failed status is an error.
  boost::asio::awaitable<AIResult<AIResponse>> send_native(const CompletionRequest& request, const Json& messages,
                                                           ApiStyle style) const;
  // Chat Completions and Responses in the order ranked for the model (Chat
  // Completions first by default): each failure is remembered and the next
  // API tried; the API that answers moves to the front. Every API failing
  // gives the last failure. The provider id is left empty.
  boost::asio::awaitable<AIResult<AIResponse>> send_ranked(const CompletionRequest& chat,
                                                           const CompletionRequest& responses,
                                                           const Json& messages) const;
  // The same, streamed: Chat Completions read piece by piece, a Responses
  // reply sent as one piece. Only failed statuses and "not served" go on to
  // the next API; a transport or stream failure ends the call at once.
  boost::asio::awaitable<AIResult<AIResponse>> stream_ranked(const CompletionRequest& chat,
                                                             const CompletionRequest& responses, const Json& messages,
                                                             const ops::ai::ChunkSender& sink) const;
  boost::asio::awaitable<AIResult<Upstream>> post(const CompletionRequest& request, const Json& body) const;
  boost::asio::awaitable<AIResult<Upstream>> send_to(const std::string& url, const CompletionRequest& request,
                                                     const Json& body) const;
  boost::asio::awaitable<AIResult<Upstream>> get_to(const std::string& url, const HeaderMap& headers) const;
  boost::asio::awaitable<AIResult<Json>> read_json(HttpResponse& response) const;

  core::ZevrinDbError http_error(std::uint16_t status, std::string_view body) const;
  core::ZevrinDbError map_send_error(const TransportError& error) const;
  AIResult<AIResponse> parse_chat_completion(const Json& reply, std::string_view model) const;

 private:
  // A failed status names another API (not served) or is an ordinary failure.
  core::ZevrinDbError status_failure(std::string_view model, ApiStyle style, const ErrorStatus& failed) const;
  boost::asio::awaitable<AIResult<Upstream>> exchange(const std::string& url, const HeaderMap& headers,
                                                      std::optional<std::string> body) const;

  std::string label_;
  std::shared_ptr<const AiHttpClient> http_;
  HostLookup lookup_;
  mutable ApiRanking<ApiStyle> ranking_;
  mutable std::atomic<bool> use_v1_alternative_{false};
};

// The system prompt first (also when empty), then the messages in order.
Json build_messages(std::string_view system_prompt, const std::vector<ops::ai::ChatMessage>& messages);
Json chat_body(const CompletionRequest& request, const Json& messages, bool stream);
// The URL with "/v1" toggled before its API suffix; none for deployment URLs
// and URLs without a known suffix.
std::optional<std::string> v1_alternative(std::string_view url);
// The "data" ids, sorted by bytes, without duplicates.
std::vector<std::string> parse_model_ids(const Json& reply);
core::ZevrinDbError not_served(std::string_view model, ApiStyle style);
AIResult<void> apply_custom_headers(HeaderMap& headers, const std::vector<core::CustomHeaderEntry>& entries);
core::ZevrinDbError ai_service_error(std::string reason, std::string_view action);

// Sets "authorization" to "Bearer <key>", replacing earlier values; a
// control byte other than tab fails with `reason` before anything is sent.
AIResult<void> set_bearer(HeaderMap& headers, const core::SecretString& key, std::string_view reason,
                          std::string_view action);
// Sets `name` to `prefix` + key, replacing earlier values; same rule.
AIResult<void> set_key_header(HeaderMap& headers, std::string_view name, std::string_view prefix,
                              const core::SecretString& key, std::string_view reason, std::string_view action);
// One path segment: every byte but the RFC 3986 unreserved characters
// percent-encoded, so a name cannot add segments, a query or a fragment.
std::string encode_path_segment(std::string_view text);
// Every trailing "/" removed.
std::string trim_trailing_slashes(std::string_view url);

}  // namespace zevrindb::ai
