#include <gtest/gtest.h>

#include "peers/ai_peer.hpp"
#include "zevrindb/ai/custom.hpp"
#include "zevrindb/ai/factory.hpp"
#include "zevrindb/ai/google_ai.hpp"
#include "zevrindb/ai/openai.hpp"
#include "zevrindb/ai/retry.hpp"
#include "zevrindb/core/channel.hpp"
#include "zevrindb/core/logging.hpp"
#include "zevrindb/testing/run_sync.hpp"

namespace zevrindb::ai {
namespace {

namespace asio = boost::asio;
using nlohmann::json;
using testing::AiPeer;
using testing::answer;
using testing::chat_reply;
using testing::reason;
using zevrindb::testing::run_sync;

const json kNoKey = {{"authorization", nullptr}};

AIConfig config(std::string provider, std::optional<std::string> base, std::optional<std::string> key = std::nullopt) {
  AIConfig c;
  c.provider = std::move(provider);
  c.model = "gpt-test";
  c.base_url = std::move(base);
  if (key) c.api_key = core::SecretString(*key);
  c.timeout_secs = 5;
  return c;
}

template <typename Provider>
std::unique_ptr<Provider> make(const AIConfig& c) {
  auto made = Provider::create(c);
  if (!made) throw std::runtime_error(made.error().message());
  return std::move(*made);
}

ops::ai::AIResult<ops::ai::AIResponse> ask(const ops::ai::AIProvider& provider) {
  return run_sync(provider.chat("gpt-test", {{"user", "hi"}}, "sys"));
}

TEST(OpenAIProvider, FallsBackToResponsesAndRemembersIt) {
  const json responses_reply = {{"model", "gpt-test"}, {"output_text", "from responses"}};
  const json only_responses = {{"error", {{"message", "This model is only supported in the Responses API"}}}};
  AiPeer peer(json::array(
      {answer(400, only_responses, {{"path", "/v1/chat/completions"}}),
       answer(200, responses_reply,
              {{"path", "/v1/responses"},
               {"body",
                R"({"model":"gpt-test","input":[{"role":"system","content":"sys"},{"role":"user","content":"hi"}]})"},
               {"headers", {{"authorization", "Bearer sk-1"}}}}),
       answer(200, responses_reply, {{"path", "/v1/responses"}})}));
  const auto provider = make<OpenAIProvider>(config("openai", peer.base() + "/v1///", "sk-1"));
  EXPECT_EQ(provider->display_name(), "OpenAI-compatible");
  core::logging::LogCapture capture;
  const auto first = ask(*provider);
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(first->content, "from responses");
  EXPECT_EQ(first->provider, "openai");
  const auto second = ask(*provider);
  ASSERT_TRUE(second);
  EXPECT_EQ(peer.paths(3), (std::vector<std::string>{"/v1/chat/completions", "/v1/responses", "/v1/responses"}));
  EXPECT_EQ(capture.events("zevrindb_ai::api_ranking").size(), 1u);
}

TEST(OpenAIProvider, UnauthorisedStillTriesResponsesAndReportsTheLast) {
  const json body = {{"error", {{"message", "use the Responses API"}}}};
  AiPeer peer(json::array({answer(401, body), answer(401, body)}));
  const auto provider = make<OpenAIProvider>(config("openai", peer.base(), "sk-1"));
  const auto result = ask(*provider);
  ASSERT_FALSE(result);
  EXPECT_EQ(reason(result.error()), "OpenAI-compatible API key is invalid or expired (401)");
  EXPECT_EQ(peer.paths(2), (std::vector<std::string>{"/chat/completions", "/responses"}));
}

TEST(OpenAIProvider, StreamEndsOnTransportFailureAndGivesResponsesAsOnePiece) {
  {
    AiPeer peer(json::array({{{"stall_ms", 2500}}}));
    auto c = config("openai", peer.base(), "sk-1");
    c.timeout_secs = 1;
    const auto provider = make<OpenAIProvider>(c);
    auto [sender, receiver] = core::make_channel<std::string>(8);
    const auto result = run_sync(provider->chat_stream("gpt-test", {{"user", "hi"}}, "", sender));
    ASSERT_FALSE(result);
    EXPECT_EQ(reason(result.error()), "AI provider did not respond in time");
    peer.request();
    EXPECT_TRUE(peer.idle());  // no Responses attempt
  }
  {
    AiPeer peer(json::array(
        {answer(404, {{"error", "no chat/completions here"}}), answer(404, {{"error", "no chat/completions here"}}),
         answer(200,
                {{"output", json::array({{{"type", "message"}, {"content", json::array({{{"text", "whole"}}})}}})}})}));
    const auto provider = make<OpenAIProvider>(config("openai", peer.base(), "sk-1"));
    auto [sender, receiver] = core::make_channel<std::string>(8);
    const auto result = run_sync(provider->chat_stream("gpt-test", {{"user", "hi"}}, "", sender));
    ASSERT_TRUE(result) << result.error().message();
    {
      auto done = std::move(sender);
    }
    std::vector<std::string> pieces;
    run_sync([&]() -> asio::awaitable<void> {
      while (auto piece = co_await receiver.receive()) pieces.push_back(std::move(*piece));
    }());
    EXPECT_EQ(pieces, (std::vector<std::string>{"whole"}));
    EXPECT_EQ(peer.paths(3), (std::vector<std::string>{"/chat/completions", "/v1/chat/completions", "/responses"}));
  }
}

TEST(OpenAIProvider, CreationAndKeys) {
  EXPECT_EQ(make<OpenAIProvider>(config("openai", "https://api.openai.com/v1/", "k"))->display_name(), "OpenAI");
  EXPECT_EQ(make<OpenAIProvider>(config("openai", "https://API.openai.com/v1", "k"))->display_name(),
            "OpenAI-compatible");
  auto keyless = config("openai", std::nullopt);
  keyless.keyless = true;
  const auto refused = OpenAIProvider::create(keyless);
  ASSERT_FALSE(refused);
  EXPECT_EQ(reason(refused.error()), "OpenAI provider requires an API key");
  const auto bad_key = make<OpenAIProvider>(config("openai", "http://127.0.0.1:9", "sk\nx"));
  const auto result = ask(*bad_key);
  ASSERT_FALSE(result);
  EXPECT_EQ(reason(result.error()), "Invalid OpenAI API key header value");
  EXPECT_TRUE(make<OpenAIProvider>(config("openai", std::nullopt, "sk\tx"))->completion_request("m"));
  EXPECT_EQ(run_sync(bad_key->list_models()).value(), (std::vector<std::string>{"gpt-test"}));
}

TEST(OpenAIProvider, KeylessGenericFromTheFactoryThroughTheDecorator) {
  AiPeer peer(json::array({answer(503, {{"error", "busy"}}, {{"headers", kNoKey}}),
                           answer(503, {{"error", "busy"}}, {{"headers", kNoKey}}),
                           answer(200, chat_reply("SELECT 2"), {{"headers", kNoKey}})}));
  auto c = config("openai-generic", peer.base(), "configured-but-unused");
  c.keyless = true;
  auto created = run_sync(default_factory().create(c));
  auto* provider = std::get_if<std::unique_ptr<ops::ai::AIProvider>>(&created);
  ASSERT_NE(provider, nullptr);
  RetryDecorator decorated(std::move(*provider));
  EXPECT_EQ(decorated.provider_type(), "openai");
  const auto result = ask(decorated);
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(result->content, "SELECT 2");
  EXPECT_EQ(result->provider, "openai");
  // Both APIs answered 503; the decorator's second call succeeded.
  EXPECT_EQ(peer.paths(3), (std::vector<std::string>{"/chat/completions", "/responses", "/chat/completions"}));
}

TEST(CustomProvider, ModelListWithItsV1Retry) {
  AiPeer peer(
      json::array({{{"status", 404}, {"body", ""}, {"expect", {{"method", "GET"}, {"path", "/v1/models"}}}},
                   answer(200, json::parse(R"({"data":[{"id":"b"},{"id":"a"},{"id":"b"},{"object":"model"}]})"),
                          {{"method", "GET"}, {"path", "/models"}, {"headers", {{"authorization", "Bearer k"}}}})}));
  const auto provider = make<CustomProvider>(config("custom", peer.base() + "/v1/", "k"));
  const auto models = run_sync(provider->list_models());
  ASSERT_TRUE(models) << models.error().message();
  EXPECT_EQ(*models, (std::vector<std::string>{"a", "b"}));
}

TEST(CustomProvider, ChatNotFoundRetriesOnceAndNeverTriesResponses) {
  AiPeer peer(json::array({answer(404, {{"error", "nope"}}, {{"headers", kNoKey}}),
                           answer(404, {{"error", "nope"}}, {{"headers", kNoKey}})}));
  auto c = config("custom", peer.base() + "/v1", "k");
  c.keyless = true;
  const auto provider = make<CustomProvider>(c);
  const auto result = ask(*provider);
  ASSERT_FALSE(result);
  EXPECT_EQ(reason(result.error()), "Custom resource not found (404)");
  EXPECT_EQ(peer.paths(2), (std::vector<std::string>{"/v1/chat/completions", "/chat/completions"}));
  EXPECT_TRUE(peer.idle());
}

TEST(CustomProvider, RateLimitThenSuccessThroughTheDecorator) {
  const json limited = {
      {"status", 429},
      {"headers", json::array({json::array({"retry-after", "1"}), json::array({"x-ratelimit-limit-requests", "60"}),
                               json::array({"x-ratelimit-remaining-requests", "0"})})},
      {"body", R"({"error":{"message":"slow down"}})"}};
  AiPeer peer(json::array({limited, answer(200, chat_reply("after the wait"))}));
  std::vector<std::int64_t> waits;
  RetryDecorator decorated(make<CustomProvider>(config("custom", peer.base(), "k")), RetryPolicy{},
                           [&](std::chrono::milliseconds delay) -> asio::awaitable<void> {
                             waits.push_back(delay.count());
                             co_return;
                           });
  const auto result = ask(decorated);
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(result->provider, "custom");
  EXPECT_EQ(waits, (std::vector<std::int64_t>{200}));
  EXPECT_EQ(peer.paths(2), (std::vector<std::string>{"/chat/completions", "/chat/completions"}));
}

TEST(CustomProvider, CreationAndKeys) {
  const auto missing = CustomProvider::create(config("custom", std::nullopt, "k"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(reason(missing.error()), "Custom provider requires a base_url");
  const auto without_key = make<CustomProvider>(config("custom", "http://127.0.0.1:1"));
  EXPECT_EQ(without_key->build_headers()->find("authorization"), nullptr);
  const auto bad = make<CustomProvider>(config("custom", "http://127.0.0.1:1", "k\r"));
  ASSERT_FALSE(bad->build_headers());
  EXPECT_EQ(reason(bad->build_headers().error()), "API key contains invalid characters for an HTTP header");
  EXPECT_TRUE(make<CustomProvider>(config("custom", "http://127.0.0.1:1", "cl\xC3\xA9"))->build_headers());
}

TEST(GoogleAIProvider, CreationModelsAndChat) {
  auto keyless = config("google-ai", std::nullopt);
  keyless.keyless = true;
  const auto refused = GoogleAIProvider::create(keyless);
  ASSERT_FALSE(refused);
  EXPECT_EQ(reason(refused.error()), "Google AI provider requires an API key");

  AiPeer peer(json::array(
      {answer(200, chat_reply("gemini says"),
              {{"path", "/v1beta/openai/chat/completions"}, {"headers", {{"authorization", "Bearer g-key"}}}})}));
  const auto provider = make<GoogleAIProvider>(config("google-ai", peer.base() + "/v1beta/openai//", "g-key"));
  EXPECT_EQ(run_sync(provider->list_models()).value(), (std::vector<std::string>{"gpt-test"}));
  const auto result = ask(*provider);
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(result->provider, "google-ai");
  peer.request();
  EXPECT_TRUE(peer.idle());  // list_models made no request
  EXPECT_EQ(make<GoogleAIProvider>(config("google-ai", std::nullopt, "k"))->completion_request("m")->url,
            std::string(kGoogleAIApiBase) + "/chat/completions");
  const auto bad = make<GoogleAIProvider>(config("google-ai", std::nullopt, "a\nb"));
  EXPECT_EQ(reason(ask(*bad).error()), "The API key contains characters that cannot be sent in a request header");
}

}  // namespace
}  // namespace zevrindb::ai
