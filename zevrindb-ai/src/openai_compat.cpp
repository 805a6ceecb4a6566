/*
 * Sends chat requests to OpenAI-style endpoints and turns the replies into AIResponse values.
 * Traffic passes through exchange, which checks the URL, sends, and sorts the result: a transport
 * failure is an error, while a non-2xx status is an ordinary ErrorStatus value that callers can
 * act on. On top of it, post retries a 404 at the same URL with /v1 added or removed, and
 * send_ranked and stream_ranked try API styles in the order ranking_ gives. Calls on one client
 * share use_v1_alternative_ and ranking_, which are updated here only after a success, so later
 * calls start with what worked.
 */
#include "zevrindb/ai/openai_compat.hpp"

#include <algorithm>
#include <array>
#include <exception>

#include <openssl/crypto.h>

#include "zevrindb/ai/reasoning_filter.hpp"
#include "zevrindb/ai/sse_reader.hpp"
#include "zevrindb/core/logging.hpp"

namespace zevrindb::ai {

namespace {

namespace asio = boost::asio;
namespace logging = core::logging;

constexpr std::string_view kTarget = "zevrindb_ai::openai_compat";
constexpr std::string_view kHeaderAction = "Check custom headers in AI settings";

// Bytes a header value may not carry; tab and bytes above 127 may pass.
bool has_control_byte(std::string_view value) {
  return std::ranges::any_of(value, [](char c) {
    // Where char is signed, a byte above 127 would be negative and pass the b < 32 test, so UTF-8
    // values would be refused without this cast.
    const auto b = static_cast<unsigned char>(c);
    return (b < 32 && b != '\t') || b == 127;
  });
}

}  // namespace

core::ZevrinDbError ai_service_error(std::string reason, std::string_view action) {
  return core::errors::AIServiceError{std::move(reason), std::string(action)};
}

// Checks the key before building the header, so a key with a line break or other control byte
// leaves headers unchanged. The error carries the caller's fixed reason text, not the key.
AIResult<void> set_key_header(HeaderMap& headers, std::string_view name, std::string_view prefix,
                              const core::SecretString& key, std::string_view reason, std::string_view action) {
  if (has_control_byte(key.expose_secret())) return std::unexpected(ai_service_error(std::string(reason), action));
  std::string value = std::string(prefix) + std::string(key.expose_secret());
  headers.set(name, value);
  // Wipes this buffer before it is freed; a plain memset here could be dropped by the optimiser as
  // a dead store.
  OPENSSL_cleanse(value.data(), value.size());
  return {};
}

AIResult<void> set_bearer(HeaderMap& headers, const core::SecretString& key, std::string_view reason,
                          std::string_view action) {
  return set_key_header(headers, "authorization", "Bearer ", key, reason, action);
}

// Percent-encodes every byte outside the unreserved set, so a slash in the text cannot split the
// segment: "a/b c" becomes "a%2Fb%20c". Works on bytes, so a multi-byte UTF-8 character yields one
// escape per byte.
std::string encode_path_segment(std::string_view text) {
  constexpr std::string_view kHex = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    const bool unreserved = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' ||
                            b == '.' || b == '_' || b == '~';
    if (unreserved) {
      out += c;
    } else {
      out += '%';
      // High four bits first, then low four: '/' is 0x2F, which gives '2' and then 'F'.
      out += kHex[b >> 4];
      out += kHex[b & 0xF];
    }
  }
  // "." and ".." are path steps, not names.
  if (out == "." || out == "..") {
    std::string dots;
    // One escape per dot, so ".." becomes "%2E%2E".
    for (std::size_t i = 0; i < out.size(); ++i) dots += "%2E";
    return dots;
  }
  return out;
}

// Removes all slashes at the end, so "a//" gives "a" and a string of slashes alone gives an empty
// one. Callers can then append a path that starts with a slash without doubling it.
std::string trim_trailing_slashes(std::string_view url) {
  while (url.ends_with('/')) url.remove_suffix(1);
  return std::string(url);
}

// Members initialise in declaration order, whatever the order of this list, so http_ must stay
// declared before lookup_. Otherwise lookup would be moved from before build_ai_http_client reads
// it.
OpenAICompatibleClient::OpenAICompatibleClient(std::string label, std::uint64_t timeout_secs, HostLookup lookup)
    : label_(std::move(label)), http_(build_ai_http_client(timeout_secs, lookup)), lookup_(std::move(lookup)) {}

// The system message comes first and is added even when the prompt is empty, so the array has one
// entry more than messages.
Json build_messages(std::string_view system_prompt, const std::vector<ops::ai::ChatMessage>& messages) {
  Json out = Json::array();
  out.push_back(Json{{"role", "system"}, {"content", system_prompt}});
  for (const auto& message : messages) out.push_back(Json{{"role", message.role}, {"content", message.content}});
  return out;
}

Json chat_body(const CompletionRequest& request, const Json& messages, bool stream) {
  Json body = Json::object();
  body["messages"] = messages;
  body["temperature"] = 0.1;
  if (stream) {
    body["stream"] = true;
    // OpenAI-style streams leave out token counts unless this option asks for them.
    body["stream_options"] = Json{{"include_usage", true}};
  }
  // With omit_model set, the body has no model field at all, rather than an empty one.
  if (!request.omit_model) body["model"] = request.model;
  return body;
}

// Returns the same endpoint with "/v1" removed if it stands before the known suffix, or inserted
// if it does not: "/v1/responses" becomes "/responses", and "/api/models?x=1" becomes
// "/api/v1/models?x=1". URLs with "/deployments/" in the path or with another ending have no
// alternative.
std::optional<std::string> v1_alternative(std::string_view url) {
  const std::size_t mark = url.find('?');
  // Without a query, mark is npos and substr takes the whole URL. The suffix test needs the query
  // cut off; it is put back unchanged at the end.
  const std::string_view base = url.substr(0, mark);
  if (base.find("/deployments/") != std::string_view::npos) return std::nullopt;
  constexpr std::array<std::string_view, 4> kSuffixes = {"/chat/completions", "/responses", "/messages", "/models"};
  for (const std::string_view suffix : kSuffixes) {
    if (!base.ends_with(suffix)) continue;
    std::string_view stem = base.substr(0, base.size() - suffix.size());
    // The 3 is the length of "/v1".
    std::string out = stem.ends_with("/v1") ? std::string(stem.substr(0, stem.size() - 3)) : std::string(stem) + "/v1";
    out += suffix;
    if (mark != std::string_view::npos) out += url.substr(mark);
    return out;
  }
  return std::nullopt;
}

// A reply of the wrong shape gives an empty list rather than an error, and entries without a
// string id are skipped.
std::vector<std::string> parse_model_ids(const Json& reply) {
  std::vector<std::string> ids;
  if (!reply.is_object() || !reply.contains("data") || !reply["data"].is_array()) return ids;
  for (const Json& item : reply["data"]) {
    if (item.is_object() && item.contains("id") && item["id"].is_string()) ids.push_back(item["id"].get<std::string>());
  }
  // unique drops only neighbouring duplicates, so the sort has to come first: b, a, b becomes a,
  // b, b and then a, b.
  std::ranges::sort(ids);
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

core::ZevrinDbError not_served(std::string_view model, ApiStyle style) {
  return ai_service_error(
      "Model " + std::string(model) + " is not served on the " + std::string(style_name(style)) + " API",
      "Trying the next API for this model");
}

// Stops at the first bad name or value; headers from earlier entries are already set by then, so a
// caller must discard the map on error, as completion_request does. Error texts name the header
// but leave out its value.
AIResult<void> apply_custom_headers(HeaderMap& headers, const std::vector<core::CustomHeaderEntry>& entries) {
  for (const auto& entry : entries) {
    // Tested before the name and value checks, so a reserved header is skipped with a warning and
    // does not fail the request.
    if (is_reserved_custom_header_name(entry.key)) {
      logging::warn(kTarget, "Skipping Authorization custom header loaded from keychain",
                    {logging::field("header", entry.key)});
      continue;
    }
    if (!is_http_token(entry.key)) {
      return std::unexpected(ai_service_error("Invalid custom header name: " + entry.key, kHeaderAction));
    }
    const std::string_view value = entry.value.expose_secret();
    if (has_control_byte(value))
      return std::unexpected(ai_service_error("Invalid custom header value for: " + entry.key, kHeaderAction));
    headers.set(entry.key, value);
  }
  return {};
}

// Returns an error if the URL check or the transport fails, and otherwise an Upstream holding
// either the 2xx response or an ErrorStatus.
asio::awaitable<AIResult<Upstream>> OpenAICompatibleClient::exchange(const std::string& url, const HeaderMap& headers,
                                                                     std::optional<std::string> body) const {
  // Runs for each send, so the second URL tried by post is checked as well as the first.
  if (auto checked = co_await validate_ai_request_url(url, lookup_); !checked) {
    co_return std::unexpected(std::move(checked.error()));
  }
  auto sent = co_await http_->send(url, headers, std::move(body));
  if (!sent) co_return std::unexpected(map_send_error(sent.error()));
  HttpResponse& response = *sent;
  // The body of a 2xx response is handed over unread, which lets stream_ranked consume it piece by
  // piece. Any other status, a 3xx included, becomes an ErrorStatus below.
  if (response.status >= 200 && response.status <= 299) co_return Upstream(std::move(response));
  // A body that cannot be read whole leaves the status to speak for itself.
  auto text = co_await response.body.read_all();
  std::string decoded = text ? decode_body_text(*text, response.header("content-type")) : std::string();
  co_return Upstream(ErrorStatus{response.status, std::move(decoded)});
}

asio::awaitable<AIResult<Upstream>> OpenAICompatibleClient::send_to(const std::string& url,
                                                                    const CompletionRequest& request,
                                                                    const Json& body) const {
  HeaderMap headers = request.headers;
  // Added only when missing, so a content type from the custom headers wins.
  if (headers.find("content-type") == nullptr) headers.set("content-type", "application/json");
  co_return co_await exchange(url, headers, body.dump());
}

asio::awaitable<AIResult<Upstream>> OpenAICompatibleClient::get_to(const std::string& url,
                                                                   const HeaderMap& headers) const {
  co_return co_await exchange(url, headers, std::nullopt);
}

// Tries one URL and, on a 404, its v1 alternative. Suppose the flag is false and
// "/chat/completions" answers 404 while "/v1/chat/completions" answers 200: the second reply is
// returned, the flag becomes true, and the next call starts with the /v1 form.
asio::awaitable<AIResult<Upstream>> OpenAICompatibleClient::post(const CompletionRequest& request,
                                                                 const Json& body) const {
  // Read once and kept, because another call on this client may change the flag while this one is
  // suspended. The store at the end negates this copy, so it records the form that worked here.
  const bool alternative_first = use_v1_alternative_.load();
  std::string first = request.url;
  if (alternative_first) {
    // Without an alternative, first remains request.url even when the flag is set.
    if (auto other = v1_alternative(request.url)) first = std::move(*other);
  }
  auto outcome = co_await send_to(first, request, body);
  if (!outcome) co_return outcome;
  const auto* failed = std::get_if<ErrorStatus>(&*outcome);
  // Only a 404 suggests a wrong path; other statuses, such as 401 or 429, go back to the caller
  // without a second send.
  if (failed == nullptr || failed->status != 404) co_return outcome;
  const auto second_url = v1_alternative(first);
  if (!second_url) co_return outcome;
  auto second = co_await send_to(*second_url, request, body);
  if (!second) co_return second;
  // If the alternative also answers with an error status, the caller sees the first 404 and the
  // flag stays as it was. A transport failure on the second send is returned instead, by the line
  // above.
  if (std::holds_alternative<ErrorStatus>(*second)) co_return outcome;
  use_v1_alternative_.store(!alternative_first);
  co_return second;
}

// Json::parse throws on malformed text; the catch turns that into the same kind of error as a
// failed body read, so callers have one failure path. It consumes the response body, so call it
// once per response.
asio::awaitable<AIResult<Json>> OpenAICompatibleClient::read_json(HttpResponse& response) const {
  auto text = co_await response.body.read_all();
  const std::string_view action = "This may be a temporary provider issue. Try again.";
  if (!text)
    co_return std::unexpected(
        ai_service_error("Failed to parse " + label_ + " response: " + text.error().description, action));
  try {
    co_return Json::parse(*text);
  } catch (const std::exception& failure) {
    co_return std::unexpected(ai_service_error("Failed to parse " + label_ + " response: " + failure.what(), action));
  }
}

// Maps a status to a message for the user. The body's text is not put in the message or the log,
// only its length. Statuses without their own case split at 500: 400 gives "API error (400)", 503
// gives "service error (503)".
core::ZevrinDbError OpenAICompatibleClient::http_error(std::uint16_t status, std::string_view body) const {
  if (!body.empty()) {
    logging::debug(kTarget, "AI provider returned non-2xx response",
                   {logging::field("provider", label_), logging::field("status", status),
                    logging::field("body_len", body.size())});
  }
  const std::string code = std::to_string(status);
  switch (status) {
    case 401:
      return ai_service_error(label_ + " API key is invalid or expired (401)",
                              "Check the API key for this provider in Settings > AI");
    case 403:
      return ai_service_error("Access denied by " + label_ + " (403)",
                              "Verify your API key has the required permissions");
    case 404:
      return ai_service_error(label_ + " resource not found (404)", "Use /api/ai/providers to check available models");
    case 429:
      return ai_service_error("Rate limited by " + label_ + " (429)", "Wait a moment and try again");
    default:
      break;
  }
  if (status < 500)
    return ai_service_error(label_ + " API error (" + code + ")", "Check your AI configuration and try again");
  return ai_service_error(label_ + " service error (" + code + ")", "This is a provider-side issue. Try again later.");
}

core::ZevrinDbError OpenAICompatibleClient::map_send_error(const TransportError& error) const {
  // Handled first because the advice differs: a timeout calls for a longer limit or a simpler
  // question, other failures for a look at network and base URL.
  if (error.timeout) {
    return ai_service_error("AI provider did not respond in time",
                            "Try a simpler question or increase ZEVRINDB_AI_TIMEOUT_SECS");
  }
  logging::debug(kTarget, "AI provider send_error",
                 {logging::field("provider", label_), logging::field("timeout", error.timeout),
                  logging::field("connect", error.connect)});
  return ai_service_error("Cannot reach " + label_ + " API: " + error.description,
                          "Check network connectivity and ZEVRINDB_AI_BASE_URL");
}

// Takes the text of the first choice and ignores further ones. A missing or null content is an
// error, while an empty string is accepted.
AIResult<AIResponse> OpenAICompatibleClient::parse_chat_completion(const Json& reply, std::string_view model) const {
  const Json* content = nullptr;
  if (reply.is_object() && reply.contains("choices") && reply["choices"].is_array() && !reply["choices"].empty()) {
    const Json& choice = reply["choices"][0];
    if (choice.is_object() && choice.contains("message") && choice["message"].is_object() &&
        choice["message"].contains("content") && choice["message"]["content"].is_string()) {
      content = &choice["message"]["content"];
    }
  }
  // Past this check reply is known to be an object, so the lookups of usage and model below need
  // no such test. content points into reply and is valid only as long as reply is.
  if (content == nullptr) {
    return std::unexpected(ai_service_error(label_ + " response missing content", "Try rephrasing your question"));
  }
  // Stays empty when the reply has no usage key, so callers can tell missing counts from zero
  // ones.
  std::optional<ops::ai::TokenUsage> usage;
  if (reply.contains("usage")) {
    const Json& u = reply["usage"];
    usage = ops::ai::TokenUsage{usage_count(u, "prompt_tokens"), usage_count(u, "completion_tokens"),
                                usage_count(u, "total_tokens")};
  }
  const std::string used_model =
      reply.contains("model") && reply["model"].is_string() ? reply["model"].get<std::string>() : std::string(model);
  // Reasoning is stripped by the requested model name, while the answer reports the name the
  // server gave, if any. The empty string is provider, which the caller fills in.
  return AIResponse{strip_reasoning(content->get<std::string>(), model), used_model, "", usage};
}

// Uses this one API style: an error status becomes an http_error at once, with no attempt at
// /responses.
asio::awaitable<AIResult<AIResponse>> OpenAICompatibleClient::chat_completion(const CompletionRequest& request,
                                                                              const Json& messages) const {
  auto outcome = co_await post(request, chat_body(request, messages, false));
  if (!outcome) co_return std::unexpected(std::move(outcome.error()));
  if (auto* failed = std::get_if<ErrorStatus>(&*outcome))
    co_return std::unexpected(http_error(failed->status, failed->body));
  auto reply = co_await read_json(std::get<HttpResponse>(*outcome));
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  co_return parse_chat_completion(*reply, request.model);
}

namespace {

// Counterpart of the end of parse_chat_completion for replies already parsed. It tests is_object
// itself because reply has not been checked in this function.
AIResponse native_response(ParsedReply parsed, const Json& reply, std::string_view model) {
  const std::string used_model = reply.is_object() && reply.contains("model") && reply["model"].is_string()
                                     ? reply["model"].get<std::string>()
                                     : std::string(model);
  return AIResponse{strip_reasoning(parsed.text, model), used_model, "", parsed.usage};
}

}  // namespace

// Separates "this API does not serve the model" from real failures: the first is the value
// StyleNotServed, so the ranked callers can move on to another style, and the second is an error.
asio::awaitable<AIResult<std::variant<AIResponse, StyleNotServed>>> OpenAICompatibleClient::attempt_responses(
    const CompletionRequest& request, const Json& messages) const {
  auto outcome = co_await post(request, responses_body(request.model, messages));
  if (!outcome) co_return std::unexpected(std::move(outcome.error()));
  if (auto* failed = std::get_if<ErrorStatus>(&*outcome)) {
    if (needs_responses_api(failed->status, failed->body)) co_return StyleNotServed{};
    co_return std::unexpected(http_error(failed->status, failed->body));
  }
  auto reply = co_await read_json(std::get<HttpResponse>(*outcome));
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  auto parsed = parse_responses(*reply, label_);
  if (!parsed) co_return std::unexpected(std::move(parsed.error()));
  co_return native_response(std::move(*parsed), *reply, request.model);
}

// Sends in exactly the style asked for, without consulting or updating ranking_. After chat
// completions is handed off, the remaining choice is between Messages and everything else, which
// is treated as Responses; body builder and parser must make the same choice.
asio::awaitable<AIResult<AIResponse>> OpenAICompatibleClient::send_native(const CompletionRequest& request,
                                                                          const Json& messages, ApiStyle style) const {
  if (style == ApiStyle::ChatCompletions) co_return co_await chat_completion(request, messages);
  const Json body =
      style == ApiStyle::Messages ? messages_body(request.model, messages) : responses_body(request.model, messages);
  auto outcome = co_await post(request, body);
  if (!outcome) co_return std::unexpected(std::move(outcome.error()));
  if (auto* failed = std::get_if<ErrorStatus>(&*outcome))
    co_return std::unexpected(http_error(failed->status, failed->body));
  auto reply = co_await read_json(std::get<HttpResponse>(*outcome));
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  auto parsed = style == ApiStyle::Messages ? parse_messages(*reply, label_) : parse_responses(*reply, label_);
  if (!parsed) co_return std::unexpected(std::move(parsed.error()));
  co_return native_response(std::move(*parsed), *reply, request.model);
}

namespace {

// Starting order for a model. The same list goes to both order and promote, so the two work from
// the same set of styles.
const std::vector<ApiStyle> kRankedDefault = {ApiStyle::ChatCompletions, ApiStyle::Responses};

}  // namespace

core::ZevrinDbError OpenAICompatibleClient::status_failure(std::string_view model, ApiStyle style,
                                                           const ErrorStatus& failed) const {
  return needs_responses_api(failed.status, failed.body) ? not_served(model, style)
                                                         : http_error(failed.status, failed.body);
}

// Tries the styles in ranked order until one gives an answer. Any failure, whether transport,
// status or parsing, is kept and the next style is tried, so if all fail the caller gets the error
// of the last one tried. Nothing reaches the user before a full answer exists, which is why moving
// on is harmless here.
asio::awaitable<AIResult<AIResponse>> OpenAICompatibleClient::send_ranked(const CompletionRequest& chat,
                                                                          const CompletionRequest& responses,
                                                                          const Json& messages) const {
  const std::string& model = chat.model;
  std::optional<core::ZevrinDbError> failure;
  for (const ApiStyle style : ranking_.order(model, kRankedDefault)) {
    std::optional<AIResponse> answer;
    if (style == ApiStyle::ChatCompletions) {
      auto outcome = co_await post(chat, chat_body(chat, messages, false));
      if (!outcome) {
        failure = std::move(outcome.error());
      } else if (auto* failed = std::get_if<ErrorStatus>(&*outcome)) {
        failure = status_failure(model, style, *failed);
      } else {
        auto reply = co_await read_json(std::get<HttpResponse>(*outcome));
        auto parsed = reply ? parse_chat_completion(*reply, model) : std::unexpected(std::move(reply.error()));
        if (parsed)
          answer = std::move(*parsed);
        else
          failure = std::move(parsed.error());
      }
    } else {
      auto outcome = co_await attempt_responses(responses, messages);
      if (!outcome)
        failure = std::move(outcome.error());
      else if (std::holds_alternative<StyleNotServed>(*outcome))
        failure = not_served(model, style);
      else
        answer = std::get<AIResponse>(std::move(*outcome));
    }
    if (answer) {
      // Reached only with a parsed answer, so a style that merely returned 2xx with unusable
      // content is not promoted.
      ranking_.promote(model, kRankedDefault, style);
      co_return std::move(*answer);
    }
  }
  // The fallback error applies only if the loop ran for no style at all, since each failed pass
  // sets failure.
  co_return std::unexpected(failure.value_or(not_served(model, ApiStyle::ChatCompletions)));
}

// Stricter than send_ranked about moving on: an error status from chat completions or a
// StyleNotServed leads to the next style, while transport and read failures end the call. A 401
// therefore moves on if it comes from chat completions but ends the call if it comes from
// attempt_responses.
asio::awaitable<AIResult<AIResponse>> OpenAICompatibleClient::stream_ranked(const CompletionRequest& chat,
                                                                            const CompletionRequest& responses,
                                                                            const Json& messages,
                                                                            const ops::ai::ChunkSender& sink) const {
  const std::string& model = chat.model;
  std::optional<core::ZevrinDbError> failure;
  for (const ApiStyle style : ranking_.order(model, kRankedDefault)) {
    std::optional<AIResponse> answer;
    if (style == ApiStyle::ChatCompletions) {
      auto outcome = co_await post(chat, chat_body(chat, messages, true));
      if (!outcome) co_return std::unexpected(std::move(outcome.error()));
      if (auto* failed = std::get_if<ErrorStatus>(&*outcome)) {
        failure = status_failure(model, style, *failed);
        continue;
      }
      auto read = co_await read_openai_stream(std::get<HttpResponse>(*outcome).body, model, sink);
      // Chunks may already have gone to sink, so trying another style now could show the user a
      // second answer after part of the first.
      if (!read) co_return std::unexpected(std::move(read.error()));
      answer = std::move(*read);
    } else {
      auto outcome = co_await attempt_responses(responses, messages);
      if (!outcome) co_return std::unexpected(std::move(outcome.error()));
      if (std::holds_alternative<StyleNotServed>(*outcome)) {
        failure = not_served(model, style);
        continue;
      }
      answer = std::get<AIResponse>(std::move(*outcome));
      // The Responses style is not streamed here: the whole answer, with reasoning already
      // stripped, goes out as a single chunk.
      co_await sink.send(answer->content);
    }
    // Both branches arrive here only with answer set, since their failures return or continue;
    // that makes the dereference below valid.
    ranking_.promote(model, kRankedDefault, style);
    co_return std::move(*answer);
  }
  co_return std::unexpected(failure.value_or(not_served(model, ApiStyle::ChatCompletions)));
}

}  // namespace zevrindb::ai
