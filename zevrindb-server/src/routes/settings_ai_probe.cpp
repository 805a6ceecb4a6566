// Trying a configuration from the AI settings screen: the connection test,
// model discovery and the Bedrock catalogue. Nothing is saved.

#include <chrono>
#include <string>
#include <utility>

#include <openssl/crypto.h>

#include "routes/settings.hpp"
#include "routes/settings_ai_records.hpp"
#include "zevrindb/ai/bedrock_catalog.hpp"
#include "zevrindb/ai/config.hpp"
#include "zevrindb/core/json/writer.hpp"
#include "zevrindb/core/sql_lex_white_space.hpp"
#include "zevrindb/sdk/ai_settings_ops.hpp"

namespace zevrindb::server::routes::settings {

namespace asio = boost::asio;
namespace json = core::json;
using core::ZevrinDbError;

namespace {

constexpr std::size_t kReplyChars = 2000;

// The first `count` characters of UTF-8 text.
std::string_view first_chars(std::string_view text, std::size_t count) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (seen == count) return text.substr(0, i);
    ++seen;
  }
  return text;
}

bool says_ok(std::string_view reply) {
  std::string lower(reply);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower.find("ok") != std::string::npos;
}

struct ProbeCall {
  std::string storage_namespace;
  sdk::AiProbe probe;
};

asio::awaitable<Expected<ProbeCall>> read_ai_probe_request(const AppState& state, Request& request) {
  auto storage_namespace = co_await caller_namespace(state, request);
  if (!storage_namespace) co_return std::unexpected(std::move(storage_namespace.error()));
  auto body = co_await read_ai_record<AiProbeRequest>(request, kProbeBody);
  if (!body) co_return std::unexpected(std::move(body.error()));
  co_return ProbeCall{std::move(*storage_namespace),
                      sdk::AiProbe{std::move(body->provider), std::move(body->model), std::move(body->base_url),
                                   std::move(body->api_key), std::move(body->region), body->keyless.value_or(false)}};
}

}  // namespace

Response probe_report(std::string_view provider, const std::optional<std::string>& requested_model,
                      Expected<sdk::AiProbeOutcome> outcome) {
  if (!outcome && outcome.error().kind() == core::ErrorKind::BadRequest)
    return error_answer(std::move(outcome.error()));
  std::string out;
  json::TextWriter w(out);
  w.begin_object();
  w.key("ok");
  if (outcome) {
    const std::string_view reply = first_chars(outcome->reply, kReplyChars);
    w.boolean(says_ok(reply));
    w.key("reply");
    w.string(reply);
    w.key("model");
    w.string(outcome->model);
  } else {
    w.boolean(false);
    w.key("error");
    if (const auto* service = outcome.error().get_if<core::errors::AIServiceError>()) {
      w.string(service->reason + "\n" + service->action);
    } else {
      w.string(outcome.error().message());
    }
    w.key("model");
    const bool named = requested_model && !core::trim_white_space(*requested_model).empty();
    w.string(named ? std::string_view(*requested_model) : ai::default_model(provider));
  }
  w.key("provider");
  w.string(provider);
  w.key("latencyMs");
  w.unsigned_integer(outcome ? outcome->latency_ms : 0);
  w.end_object();
  return data_answer(out);
}

namespace {

asio::awaitable<Response> test_within(const AppState& state, Request& request, std::chrono::milliseconds limit) {
  auto call = co_await read_ai_probe_request(state, request);
  if (!call) co_return error_answer(std::move(call.error()));
  auto engine = engine_of(state);
  if (!engine) co_return error_answer(std::move(engine.error()));
  const std::string provider = call->probe.provider;
  const std::optional<std::string> model = call->probe.model;
  auto probing = sdk::probe_ai_connection(**engine, std::move(call->storage_namespace), std::move(call->probe), limit);
  auto outcome = co_await std::move(probing);
  co_return probe_report(provider, model, std::move(outcome));
}

asio::awaitable<Response> discover_within(const AppState& state, Request& request, std::chrono::milliseconds limit) {
  auto call = co_await read_ai_probe_request(state, request);
  if (!call) co_return error_answer(std::move(call.error()));
  auto engine = engine_of(state);
  if (!engine) co_return error_answer(std::move(engine.error()));
  auto listing = sdk::discover_ai_models(**engine, std::move(call->storage_namespace), std::move(call->probe), limit);
  auto models = co_await std::move(listing);
  if (!models) co_return error_answer(std::move(models.error()));
  std::string out;
  json::TextWriter w(out);
  w.begin_object();
  w.key("models");
  w.begin_array();
  for (const std::string& id : *models) w.string(id);
  w.end_array();
  w.end_object();
  co_return data_answer(out);
}

}  // namespace

asio::awaitable<Response> test_ai_settings(const AppState& state, Request& request, RouteInput&) {
  co_return co_await test_within(state, request, std::chrono::seconds(60));
}

asio::awaitable<Response> discover_ai_models(const AppState& state, Request& request, RouteInput&) {
  co_return co_await discover_within(state, request, std::chrono::seconds(30));
}

Handler test_ai_settings_within(std::chrono::milliseconds limit) {
  return [limit](const AppState& state, Request& request, RouteInput&) { return test_within(state, request, limit); };
}

Handler discover_ai_models_within(std::chrono::milliseconds limit) {
  return
      [limit](const AppState& state, Request& request, RouteInput&) { return discover_within(state, request, limit); };
}

asio::awaitable<Response> list_bedrock_models(const AppState& state, Request& request, RouteInput&) {
  auto storage_namespace = co_await caller_namespace(state, request);
  if (!storage_namespace) co_return error_answer(std::move(storage_namespace.error()));
  auto body = co_await read_ai_record<BedrockCatalogRequest>(request, kBedrockBody);
  if (!body) co_return error_answer(std::move(body.error()));
  auto engine = engine_of(state);
  if (!engine) co_return error_answer(std::move(engine.error()));
  auto listing = sdk::list_bedrock_models(**engine, std::move(*storage_namespace), std::move(body->region),
                                          std::move(body->api_key));
  auto models = co_await std::move(listing);
  if (!models) co_return error_answer(std::move(models.error()));
  std::string out;
  json::TextWriter w(out);
  w.begin_object();
  w.key("models");
  w.begin_array();
  for (const ai::BedrockModelOption& option : *models) {
    w.begin_object();
    w.key("id");
    w.string(option.id);
    w.key("name");
    w.string(option.name);
    w.key("provider");
    w.string(option.provider);
    w.key("onDemand");
    w.boolean(option.on_demand);
    w.key("profilePrefixes");
    w.begin_array();
    for (const auto& prefix : option.profile_prefixes) w.string(prefix);
    w.end_array();
    w.key("apis");
    w.begin_array();
    for (const auto& api : option.apis) w.string(api);
    w.end_array();
    w.end_object();
  }
  w.end_array();
  w.end_object();
  co_return data_answer(out);
}

}  // namespace zevrindb::server::routes::settings
