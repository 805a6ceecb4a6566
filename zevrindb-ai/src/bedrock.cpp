/*
 * Answers chat requests through AWS Bedrock, working through the APIs and inference profiles a
 * model may need until one replies. A whole answer asks for the model's APIs in ranked order,
 * tries each in turn, records the one that worked and otherwise reports a line for each failed
 * attempt. A streamed answer opens a ConverseStream and decodes its events, unless the model has
 * two or more APIs, in which case the whole answer is sent as one chunk. Requests leave through
 * one signing helper that uses the client settings fixed at creation. The API ranking is the state
 * that carries over between calls.
 */
#include "zevrindb/ai/bedrock.hpp"

#include <chrono>
#include <exception>

#include "zevrindb/ai/api_styles.hpp"
#include "bedrock_transport.hpp"
#include "zevrindb/ai/reasoning_filter.hpp"
#include "zevrindb/ai/security.hpp"
#include "zevrindb/aws/endpoint.hpp"
#include "zevrindb/aws/event_stream.hpp"
#include "zevrindb/aws/sigv4.hpp"
#include "zevrindb/core/blocking_pool.hpp"
#include "zevrindb/core/logging.hpp"
#include "zevrindb/core/sql_lex_white_space.hpp"

namespace zevrindb::ai {

namespace {

namespace asio = boost::asio;
namespace logging = core::logging;
using bedrock_routes::converse_candidates;
using bedrock_routes::endpoint_url;
using bedrock_routes::needs_another_profile;
using bedrock_routes::strip_profile_prefix;
using bedrock_routes::supported_apis;

constexpr std::string_view kBedrockLogTarget = "zevrindb_ai::bedrock";
constexpr std::string_view kLabel = "AWS Bedrock";
// Goes into the Messages body; the Converse body built below sets no limit.
constexpr std::uint32_t kBedrockMaxTokens = 4096;

using bedrock_detail::HeaderPairs;
using bedrock_detail::SendFailure;

// The reason of an AI service error, else the error's display text.
std::string failure_text(const core::ZevrinDbError& error) {
  const auto* pair = error.get_if<core::errors::AIServiceError>();
  return pair != nullptr ? pair->reason : error.message();
}

// Converse's message shape: the assistant role only for exactly "assistant".
Json to_bedrock_messages(const std::vector<ops::ai::ChatMessage>& messages) {
  Json out = Json::array();
  for (const auto& message : messages) {
    out.push_back(Json{{"role", message.role == "assistant" ? "assistant" : "user"},
                       {"content", Json::array({Json{{"text", message.content}}})}});
  }
  return out;
}

// Unlike the Converse shape, the role passes through unchanged and the content stays a plain
// string.
Json native_messages(const std::vector<ops::ai::ChatMessage>& messages) {
  Json out = Json::array();
  for (const auto& message : messages) out.push_back(Json{{"role", message.role}, {"content", message.content}});
  return out;
}

// Encoding can fail on text that is not UTF-8.
AIResult<std::string> encode(const Json& body) {
  try {
    return body.dump();
  } catch (const std::exception& failure) {
    return std::unexpected(
        core::ZevrinDbError::internal(std::string("Failed to encode Bedrock request: ") + failure.what()));
  }
}

Json converse_body(std::string_view system, const Json& messages) {
  Json body = Json::object();
  body["messages"] = messages;
  body["system"] = Json::array({Json{{"text", system}}});
  return body;
}

// A body that cannot be read becomes an empty string, so callers still report the HTTP status or
// fail on parsing the empty text.
asio::awaitable<std::string> body_text(HttpResponse& response) {
  auto text = co_await response.body.read_all();
  co_return text ? decode_body_text(*text, response.header("content-type")) : std::string();
}

std::optional<std::uint32_t> count(const Json& usage, std::string_view key) { return usage_count(usage, key); }

// The cast makes a byte such as 0xC3 compare as 195 whatever the sign of char, so it is rejected.
// An empty value passes.
bool is_visible_ascii(std::string_view value) {
  for (const char c : value) {
    const auto b = static_cast<unsigned char>(c);
    if (!(b == '\t' || (b >= 0x20 && b <= 0x7E))) return false;
  }
  return true;
}

}  // namespace

// A stream that answered with a 2xx status and whose body is still unread, with the model id that
// opened it. That id is reported as the model of the final answer.
struct BedrockProvider::Opened {
  HttpResponse response;
  std::string candidate;
};

AIResult<BedrockEndpoints> bedrock_endpoints(std::string_view region) {
  auto runtime = aws::resolve_service_endpoint("BEDROCK_RUNTIME", "bedrock-runtime", region);
  if (!runtime) {
    return std::unexpected(ai_service_error("Invalid Bedrock endpoint: " + runtime.error().describe(),
                                            "Check AWS_ENDPOINT_URL_BEDROCK_RUNTIME and AWS_ENDPOINT_URL"));
  }
  return BedrockEndpoints{runtime->origin() + runtime->base_path,
                          "https://bedrock-mantle." + std::string(region) + ".api.aws"};
}

// The region is validated before it becomes part of a host name. config is held by reference
// across suspension, so the caller must keep it alive until the await finishes.
asio::awaitable<AIResult<std::unique_ptr<BedrockProvider>>> BedrockProvider::create(const AIConfig& config,
                                                                                    HostLookup lookup) {
  auto region = validated_region(config);
  if (!region) co_return std::unexpected(std::move(region.error()));
  auto endpoints = bedrock_endpoints(*region);
  if (!endpoints) co_return std::unexpected(std::move(endpoints.error()));
  co_return co_await create_at(config, std::move(*endpoints), std::move(lookup));
}

// Takes the endpoints as given. The region used for profile candidates and error text comes from
// the loaded SDK settings, not from these URLs.
asio::awaitable<AIResult<std::unique_ptr<BedrockProvider>>> BedrockProvider::create_at(const AIConfig& config,
                                                                                       BedrockEndpoints endpoints,
                                                                                       HostLookup lookup) {
  auto sdk = load_sdk_config(config);
  if (!sdk) co_return std::unexpected(std::move(sdk.error()));
  auto token = bearer_token(config.api_key);
  BedrockClientConfig client = runtime_config(std::move(*sdk), std::move(token));
  std::string label = ai::credential_label(config);
  co_return std::unique_ptr<BedrockProvider>(
      new BedrockProvider(config, std::move(client), std::move(endpoints), std::move(label), std::move(lookup)));
}

// region_ is copied out of client before client is moved, and lookup is used for http_ before it
// moves into lookup_. Members initialize in declaration order, so the class must declare them in
// this order.
BedrockProvider::BedrockProvider(const AIConfig& config, BedrockClientConfig client, BedrockEndpoints endpoints,
                                 std::string label, HostLookup lookup)
    : model_(config.model),
      custom_headers_(config.custom_headers),
      region_(client.sdk.region),
      client_(std::move(client)),
      label_(std::move(label)),
      endpoints_(std::move(endpoints)),
      http_(build_ai_http_client(config.timeout_secs, lookup)),
      lookup_(std::move(lookup)) {}

// A header that apply_custom_headers refuses fails the whole call, whereas a value with bytes
// outside visible ASCII is just left out. The result holds the secret values in plain text, so it
// must not be logged.
AIResult<HeaderPairs> BedrockProvider::custom_header_pairs() const {
  HeaderMap headers;
  if (auto applied = apply_custom_headers(headers, custom_headers_); !applied) {
    return std::unexpected(std::move(applied.error()));
  }
  HeaderPairs out;
  for (const auto& [name, value] : headers.entries()) {
    // Anything else could not be sent as given, nor signed as sent.
    if (is_visible_ascii(value.expose_secret())) out.emplace_back(name, std::string(value.expose_secret()));
  }
  return out;
}

std::string BedrockProvider::model_url(std::string_view model, std::string_view action) const {
  // One path segment whatever the id holds, so "/", "?" or "#" cannot move a signed request.
  return endpoints_.runtime_base + "/model/" + encode_path_segment(model) + "/" + std::string(action);
}

// Text for error messages only. The id appears as given, not encoded, so this is not the URL to
// request; model_url builds that one.
std::string BedrockProvider::converse_context(std::string_view candidate) const {
  const std::string id(candidate);
  return "Bedrock Converse API at " + endpoints_.runtime_base + "/model/" + id + "/converse (region " + region_ +
         ", model " + id + ")";
}

// Builds one bullet of the final failure report: API name, URL without scheme or query, then the
// reason.
std::string BedrockProvider::attempt_line(BedrockApi api, std::string_view model,
                                          const core::ZevrinDbError& error) const {
  std::string url;
  if (api == BedrockApi::Converse) {
    url = endpoints_.runtime_base + "/model/" + std::string(model) + "/converse";
  } else {
    // Mirrors the choice made in native_call, so the line shows the id in the form that attempt
    // used.
    const std::string_view text =
        api == BedrockApi::Messages ? model : strip_profile_prefix(core::trim_white_space(model));
    url = endpoint_url(api, text, endpoints_.runtime_base, endpoints_.openai_base);
  }
  if (const auto query = url.find('?'); query != std::string::npos) url.resize(query);
  std::string_view shown = url;
  while (true) {
    if (shown.starts_with("https://"))
      shown.remove_prefix(8);
    else if (shown.starts_with("http://"))
      shown.remove_prefix(7);
    else
      break;
  }
  return "\u2022 " + std::string(style_name(api)) + " \u00b7 " + std::string(shown) + " \u2192 " + failure_text(error);
}

// The error side holds either a finished ZevrinDbError or a raw TransportError. Callers must tell
// them apart, since only the second still needs wording for the user.
asio::awaitable<std::expected<HttpResponse, bedrock_detail::SendFailure>> BedrockProvider::signed_post(
    std::string url, HeaderPairs pairs, std::string body) const {
  // Named before the co_await: GCC 12 destroys a temporary aggregate built inside one twice.
  bedrock_detail::BedrockRequest request{"POST", std::move(url), {}, std::move(pairs), std::move(body)};
  co_return co_await bedrock_detail::send_bedrock_request(client_, *http_, lookup_, std::move(request));
}

// Has three outcomes: an answer, an error, or an empty optional. The empty one means Bedrock said
// this API does not serve the model, which complete turns into its own message before it tries the
// next API.
asio::awaitable<AIResult<std::optional<AIResponse>>> BedrockProvider::native_call(BedrockApi api, std::string model,
                                                                                  std::string system,
                                                                                  Json messages) const {
  const std::string model_text =
      api == BedrockApi::Messages ? model : std::string(strip_profile_prefix(core::trim_white_space(model)));
  // The Messages body carries no model, so the id must travel in the URL and is encoded for it.
  // The other two APIs get the id without its profile prefix, in their bodies as well.
  const std::string url = endpoint_url(api, api == BedrockApi::Messages ? encode_path_segment(model_text) : model_text,
                                       endpoints_.runtime_base, endpoints_.openai_base);
  Json body;
  switch (api) {
    case BedrockApi::Messages:
      body = anthropic_messages_body("anthropic_version", "bedrock-2023-05-31", system, std::move(messages),
                                     kBedrockMaxTokens);
      break;
    case BedrockApi::Responses:
      body = bedrock_routes::responses_body(model_text, system, messages);
      break;
    case BedrockApi::ChatCompletions:
      body = bedrock_routes::chat_completions_body(model_text, system, messages);
      break;
    // complete sends Converse to its own path before it gets here, so this case guards against a
    // wrong call.
    case BedrockApi::Converse:
      co_return std::unexpected(core::ZevrinDbError::internal("Converse replies are parsed by the SDK path"));
  }
  auto bytes = encode(body);
  if (!bytes) co_return std::unexpected(std::move(bytes.error()));
  auto pairs = custom_header_pairs();
  if (!pairs) co_return std::unexpected(std::move(pairs.error()));
  auto sent = co_await signed_post(url, std::move(*pairs), std::move(*bytes));
  if (!sent) {
    // An error that is already worded passes through unchanged; a transport failure gets a general
    // connectivity message instead.
    if (auto* error = std::get_if<core::ZevrinDbError>(&sent.error())) co_return std::unexpected(std::move(*error));
    co_return std::unexpected(
        ai_service_error("Cannot reach AWS Bedrock", "Check network connectivity and the region setting"));
  }
  const std::string text = co_await body_text(*sent);
  if (sent->status < 200 || sent->status > 299) {
    // Must come before the error return below: this reply means "try another API", not a failed
    // request.
    if (bedrock_routes::is_api_not_supported(text)) co_return std::optional<AIResponse>();
    // Logs the length of the body, not its text, so that provider output stays out of the log.
    logging::debug(kBedrockLogTarget, "Bedrock API returned non-2xx",
                   {logging::field("api", style_name(api)), logging::field("status", sent->status),
                    logging::field("body_len", text.size())});
    co_return std::unexpected(bedrock_http_error(sent->status, text));
  }
  Json reply;
  try {
    reply = Json::parse(text);
  } catch (const std::exception& failure) {
    co_return std::unexpected(
        ai_service_error("Failed to parse Bedrock " + std::string(style_name(api)) + " response: " + failure.what(),
                         "This may be a temporary provider issue. Try again."));
  }
  auto parsed = bedrock_routes::parse_native(api, reply, kLabel);
  if (!parsed) co_return std::unexpected(std::move(parsed.error()));
  co_return std::optional<AIResponse>(std::move(*parsed));
}

// Makes one attempt with one candidate id. The profile fallback reads the wording of the error
// returned here to decide whether another candidate is worth trying.
asio::awaitable<AIResult<AIResponse>> BedrockProvider::converse(const std::string& candidate, const std::string& system,
                                                                const Json& messages) const {
  const std::string context = converse_context(candidate);
  auto pairs = custom_header_pairs();
  if (!pairs) co_return std::unexpected(std::move(pairs.error()));
  auto bytes = encode(converse_body(system, messages));
  if (!bytes) co_return std::unexpected(std::move(bytes.error()));
  auto sent = co_await signed_post(model_url(candidate, "converse"), std::move(*pairs), std::move(*bytes));
  if (!sent) {
    if (auto* error = std::get_if<core::ZevrinDbError>(&sent.error())) co_return std::unexpected(std::move(*error));
    const auto& transport = std::get<TransportError>(sent.error());
    // No HTTP reply exists in this case, so the call error carries text alone, starting with
    // "timeout: " or "dispatch failure: ".
    co_return std::unexpected(converse_failure(
        BedrockCallError{
            false, {}, {}, (transport.timeout ? "timeout: " : "dispatch failure: ") + transport.description},
        context));
  }
  const std::string text = co_await body_text(*sent);
  if (sent->status < 200 || sent->status > 299) {
    co_return std::unexpected(
        converse_failure(bedrock_service_error(sent->status, sent->header("x-amzn-errortype"), text), context));
  }
  // Parsing with exceptions off returns a discarded value for bad JSON, so no try block is needed
  // here.
  const Json reply = Json::parse(text, nullptr, false);
  if (reply.is_discarded()) {
    co_return std::unexpected(converse_failure(BedrockCallError{false, {}, {}, "unreadable Converse reply"}, context));
  }
  // Points into reply and is valid only while reply lives. It stays null when any level is missing
  // or the content list is empty, so the single test below handles all those shapes.
  const Json* first = nullptr;
  if (reply.is_object() && reply.contains("output") && reply["output"].is_object() &&
      reply["output"].contains("message")) {
    const Json& message = reply["output"]["message"];
    if (message.is_object() && message.contains("content") && message["content"].is_array() &&
        !message["content"].empty()) {
      first = &message["content"][0];
    }
  }
  if (first == nullptr || !first->is_object() || !first->contains("text") || !(*first)["text"].is_string()) {
    co_return std::unexpected(
        ai_service_error("Bedrock response missing text content", "Try rephrasing your question"));
  }
  // The model reported is the candidate that answered, which may differ from the id the caller
  // asked for.
  AIResponse response{(*first)["text"].get<std::string>(), candidate, "aws-bedrock", std::nullopt};
  if (reply.contains("usage") && reply["usage"].is_object()) {
    const auto prompt = count(reply["usage"], "inputTokens");
    const auto completion = count(reply["usage"], "outputTokens");
    // A missing count adds nothing to the total but itself stays unset: 20 input tokens with no
    // output count give a total of 20.
    response.tokens_used = ops::ai::TokenUsage{prompt, completion, prompt.value_or(0) + completion.value_or(0)};
  }
  co_return response;
}

// Tries the candidate ids in order and moves on only when the error says another profile is
// needed. The first such error is the one reported: if candidate one needs a profile and candidate
// two is denied access, the caller sees the error of candidate one. Any other error on the first
// candidate is returned at once.
asio::awaitable<AIResult<AIResponse>> BedrockProvider::converse_with_profile_fallback(
    std::string model, std::string system, std::vector<ops::ai::ChatMessage> messages) const {
  const Json converted = to_bedrock_messages(messages);
  std::optional<core::ZevrinDbError> profile_failure;
  for (const std::string& candidate : converse_candidates(model, region_)) {
    auto answered = co_await converse(candidate, system, converted);
    if (answered) {
      if (candidate != model) {
        logging::info(kBedrockLogTarget, "Bedrock Converse worked with another inference profile",
                      {logging::field("requested", model), logging::field("used", candidate)});
      }
      co_return answered;
    }
    // Other error types, such as a body that failed to encode, would fail the same way for each
    // candidate, so they end the loop.
    if (answered.error().get_if<core::errors::AIServiceError>() != nullptr &&
        needs_another_profile(failure_text(answered.error()))) {
      logging::debug(kBedrockLogTarget, "Bedrock Converse needs another inference profile; trying the next one",
                     {logging::field("candidate", candidate)});
      if (!profile_failure) profile_failure = std::move(answered.error());
      continue;
    }
    co_return std::unexpected(profile_failure ? std::move(*profile_failure) : std::move(answered.error()));
  }
  // Reached after every candidate asked for another profile, so profile_failure is set. This
  // relies on converse_candidates giving at least one id.
  co_return std::unexpected(std::move(*profile_failure));
}

// The first API that answers wins. Failures are collected instead of returned, so an error from
// one API does not stop the next from being tried.
asio::awaitable<AIResult<AIResponse>> BedrockProvider::complete(std::string model, std::string system,
                                                                std::vector<ops::ai::ChatMessage> messages) const {
  const std::vector<BedrockApi> apis = supported_apis(model);
  if (apis.empty()) {
    co_return std::unexpected(
        ai_service_error(model + " is a speech model and has no text API", "Choose a text model for ZevrinAI"));
  }
  const Json native = native_messages(messages);
  std::vector<std::string> lines;
  for (const BedrockApi api : ranking_.order(model, apis)) {
    // Holds a value only until one of the branches below assigns the real result, so "unreached"
    // does not get out.
    AIResult<AIResponse> outcome = std::unexpected(core::ZevrinDbError::internal("unreached"));
    if (api == BedrockApi::Converse) {
      outcome = co_await converse_with_profile_fallback(model, system, messages);
    } else {
      auto called = co_await native_call(api, model, system, native);
      // Unwraps two layers: called is the expected, *called the optional inside it, and **called
      // the answer.
      if (!called)
        outcome = std::unexpected(std::move(called.error()));
      else if (!*called) {
        outcome =
            std::unexpected(ai_service_error("Bedrock " + std::string(style_name(api)) + " API does not serve " + model,
                                             "Trying the next API for this model"));
      } else {
        outcome = std::move(**called);
      }
    }
    if (outcome) {
      // Reports the API that worked to the ranking that order reads at the start of each call. The
      // return follows directly, so the loop does not go on after this change.
      ranking_.promote(model, apis, api);
      // Reasoning is removed here, after either path has answered, so the Converse and native
      // results get the same treatment.
      outcome->content = strip_reasoning(outcome->content, model);
      co_return outcome;
    }
    logging::debug(kBedrockLogTarget, "Bedrock API failed; trying the next one",
                   {logging::field("api", style_name(api)), logging::field("model", model)});
    lines.push_back(attempt_line(api, model, outcome.error()));
  }
  // The lines stay in the order of the attempts; the hint below points to the first one, so keep
  // that order.
  std::string reason = "Bedrock couldn't answer for " + model + " in " + region_ + " using " + label_ + ".";
  for (const std::string& line : lines) reason += "\n" + line;
  co_return std::unexpected(
      ai_service_error(std::move(reason),
                       "Check the model id, the region, and that this model is enabled for this "
                       "account in this region. The first attempt usually names the real problem."));
}

// Streaming twin of converse_with_profile_fallback, with the same rule of reporting the first
// profile error. It can change candidates only while opening: once a 2xx reply is returned, a
// later failure belongs to the caller.
asio::awaitable<AIResult<BedrockProvider::Opened>> BedrockProvider::converse_stream_with_profile_fallback(
    const std::string& model, const std::string& system, const Json& messages) const {
  constexpr std::string_view context = "Bedrock ConverseStream error";
  std::optional<core::ZevrinDbError> profile_failure;
  for (const std::string& candidate : converse_candidates(model, region_)) {
    // Headers and body are built again for each candidate because both are moved into the request.
    auto pairs = custom_header_pairs();
    if (!pairs) co_return std::unexpected(std::move(pairs.error()));
    auto bytes = encode(converse_body(system, messages));
    if (!bytes) co_return std::unexpected(std::move(bytes.error()));
    auto sent = co_await signed_post(model_url(candidate, "converse-stream"), std::move(*pairs), std::move(*bytes));
    std::optional<core::ZevrinDbError> failure;
    if (!sent) {
      if (auto* error = std::get_if<core::ZevrinDbError>(&sent.error())) {
        failure = std::move(*error);
      } else {
        const auto& transport = std::get<TransportError>(sent.error());
        failure = classify_bedrock_error(
            context, (transport.timeout ? "timeout: " : "dispatch failure: ") + transport.description);
      }
    } else if (sent->status < 200 || sent->status > 299) {
      // The body is read only for a failed status. On success it must stay untouched, because
      // chat_stream decodes it from the first byte.
      const std::string text = co_await body_text(*sent);
      failure = classify_bedrock_error(
          context, bedrock_service_error(sent->status, sent->header("x-amzn-errortype"), text).text);
    } else {
      co_return Opened{std::move(*sent), candidate};
    }
    if (needs_another_profile(failure_text(*failure))) {
      if (!profile_failure) profile_failure = std::move(*failure);
      continue;
    }
    co_return std::unexpected(profile_failure ? std::move(*profile_failure) : std::move(*failure));
  }
  co_return std::unexpected(std::move(*profile_failure));
}

// Asks AWS nothing; the list holds just the configured model.
asio::awaitable<AIResult<std::vector<std::string>>> BedrockProvider::list_models() const {
  co_return std::vector<std::string>{model_};
}

asio::awaitable<AIResult<AIResponse>> BedrockProvider::chat_stream(std::string model,
                                                                   std::vector<ops::ai::ChatMessage> messages,
                                                                   std::string system_prompt,
                                                                   ops::ai::ChunkSender chunks) const {
  const ops::ai::ChunkSender sink = std::move(chunks);  // released when the call returns
  // With two or more APIs, complete can try them all before any text reaches the reader. The price
  // is that the answer arrives as one chunk.
  if (supported_apis(model).size() >= 2) {
    auto whole = co_await complete(model, std::move(system_prompt), std::move(messages));
    if (whole) co_await sink.send(whole->content);
    co_return whole;
  }
  const Json converted = to_bedrock_messages(messages);
  auto opened = co_await converse_stream_with_profile_fallback(model, system_prompt, converted);
  if (!opened) co_return std::unexpected(std::move(opened.error()));

  constexpr std::string_view context = "Bedrock stream error";
  // Keeps state between deltas, so all text must pass through this one filter in order, and finish
  // must be called at the end for what it still holds.
  ReasoningFilter filter = ReasoningFilter::for_model(model);
  // Gathers exactly the pieces passed to the sink, so the returned content equals the streamed
  // text.
  std::string collected;
  std::uint32_t input_tokens = 0;
  std::uint32_t output_tokens = 0;
  // Event messages need not line up with HTTP chunks: one chunk may complete several events or
  // none, and the decoder keeps the rest for the next feed.
  aws::EventStreamDecoder decoder;
  std::vector<aws::EventStreamMessage> events;
  // A gone reader drops the piece; the stream is still read to its end.
  const auto emit = [&](std::string piece) -> asio::awaitable<void> {
    if (piece.empty()) co_return;
    // Must come before the send, which moves piece away.
    collected += piece;
    co_await sink.send(std::move(piece));
  };
  while (true) {
    // An error means the read failed, an empty optional means the body ended, and anything else is
    // the next chunk.
    auto piece = co_await opened->response.body.next();
    if (!piece)
      co_return std::unexpected(
          classify_bedrock_error(context, "response body read failed: " + piece.error().description));
    if (!*piece) break;
    // The vector is reused for each chunk, so it is emptied to keep earlier events from being
    // handled twice.
    events.clear();
    auto fed = decoder.feed(**piece, events);
    for (const aws::EventStreamMessage& event : events) {
      const std::string_view kind = event.header(":message-type").value_or("event");
      // The two failure kinds carry their details differently: "error" in headers, "exception" as
      // a type header plus a JSON payload. Either ends the call with an error, though text sent
      // before it has already reached the reader.
      if (kind == "exception" || kind == "error") {
        std::string text;
        if (kind == "error") {
          text = std::string(event.header(":error-code").value_or("error")) + ": " +
                 std::string(event.header(":error-message").value_or(""));
        } else {
          // An unreadable payload does not throw; the message just stays empty and the exception
          // type is still reported.
          const Json payload = Json::parse(event.payload(), nullptr, false);
          std::string message;
          if (payload.is_object() && payload.contains("message") && payload["message"].is_string()) {
            message = payload["message"].get<std::string>();
          }
          text = std::string(event.header(":exception-type").value_or("exception")) + ": " + message;
        }
        co_return std::unexpected(classify_bedrock_error(context, text));
      }
      const std::string_view type = event.header(":event-type").value_or("");
      // Other events, such as messageStart and messageStop, are skipped before their payload is
      // parsed.
      if (type != "contentBlockDelta" && type != "metadata") continue;
      const Json payload = Json::parse(event.payload(), nullptr, false);
      if (!payload.is_object()) continue;
      if (type == "contentBlockDelta") {
        // Deltas without a text string are ignored, so only answer text reaches the filter.
        if (payload.contains("delta") && payload["delta"].is_object() && payload["delta"].contains("text") &&
            payload["delta"]["text"].is_string()) {
          co_await emit(filter.push(payload["delta"]["text"].get_ref<const std::string&>()));
        }
      } else if (payload.contains("usage") && payload["usage"].is_object()) {
        // The counts are replaced, not added up, so the last metadata event wins, and a missing
        // count becomes 0.
        input_tokens = count(payload["usage"], "inputTokens").value_or(0);
        output_tokens = count(payload["usage"], "outputTokens").value_or(0);
      }
    }
    // Checked after the loop so that events decoded ahead of the damaged data are still delivered
    // before the call fails.
    if (fed) co_return std::unexpected(classify_bedrock_error(context, "event stream: " + *fed));
  }
  // A body that ends partway through an event was cut short, so it is reported as an error instead
  // of passing as a complete answer.
  if (!decoder.at_boundary()) {
    co_return std::unexpected(classify_bedrock_error(context, "event stream: the stream ended inside a message"));
  }
  // Flushes the text the filter still holds. This must run before collected is moved into the
  // response, or that text would be missing from the returned content.
  co_await emit(filter.finish());
  // Without a metadata event all three counts are 0; with 20 in and 5 out the total is 25.
  co_return AIResponse{std::move(collected), opened->candidate, "aws-bedrock",
                       ops::ai::TokenUsage{input_tokens, output_tokens, input_tokens + output_tokens}};
}

}  // namespace zevrindb::ai
