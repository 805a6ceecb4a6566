/*
 * Runs the Azure provider against a peer that holds prepared answers, many of them with the path,
 * headers or body they expect. The tests build a config, turn it into a provider and send
 * questions, so the answers must stand in the order of the calls. Between them they cover the
 * choice between the Messages API, a deployment's chat completions and the Responses paths, and
 * the moves between these after a failure.
 */
#include <gtest/gtest.h>

#include "peers/ai_peer.hpp"
#include "zevrindb/ai/azure_openai.hpp"
#include "zevrindb/testing/run_sync.hpp"

namespace zevrindb::ai {
namespace {

using nlohmann::json;
using testing::AiPeer;
using testing::answer;
using testing::chat_reply;
using testing::reason;
using zevrindb::testing::run_sync;

// An empty base or key leaves that field unset, which the creation checks need. The short timeout
// bounds a call that gets no answer.
AIConfig azure_config(std::optional<std::string> base, std::optional<std::string> key = "az-key") {
  AIConfig c;
  c.provider = "azure-openai";
  c.model = "gpt-dep";
  c.base_url = std::move(base);
  if (key) c.api_key = core::SecretString(*key);
  c.timeout_secs = 5;
  return c;
}

// Turns a creation failure into an exception, so a test with a bad setup stops with the provider's
// own message. Tests of creation failures call create directly.
std::unique_ptr<AzureOpenAIProvider> make_azure_provider(const AIConfig& c) {
  auto made = AzureOpenAIProvider::create(c);
  if (!made) throw std::runtime_error(made.error().message());
  return std::move(*made);
}

// The system text is passed apart from the messages; where it ends up in the body depends on the
// API, as the expected bodies below show.
ops::ai::AIResult<ops::ai::AIResponse> ask_deployment(const AzureOpenAIProvider& provider, std::string model) {
  return run_sync(provider.chat(std::move(model), {{"user", "hi"}}, "sys"));
}

const std::string kDeployment = "/openai/deployments/gpt-dep/chat/completions";
const json kUseResponses = {{"error", {{"message", "The chatCompletion operation does not work with this model"}}}};
const json kResponsesReply = {{"model", "gpt-dep"}, {"output_text", "from responses"}};
const json kMessagesReply = {{"model", "claude-sonnet"},
                             {"content", json::array({{{"type", "text"}, {"text", "from claude"}}})},
                             {"usage", {{"input_tokens", 2}, {"output_tokens", 3}}}};

TEST(AzureOpenAIProvider, CreationAndRequestRecords) {
  // Base and key are both missing and the base URL is reported, so it is checked first.
  const auto none = AzureOpenAIProvider::create(azure_config(std::nullopt, std::nullopt));
  ASSERT_FALSE(none);
  EXPECT_EQ(reason(none.error()), "Azure OpenAI requires a base URL");
  const auto keyless = AzureOpenAIProvider::create(azure_config("https://r.openai.azure.com", std::nullopt));
  ASSERT_FALSE(keyless);
  EXPECT_EQ(reason(keyless.error()), "Azure OpenAI requires an API key");

  // All the trailing slashes must go, or the joined path would start with a run of them.
  auto c = azure_config("https://r.openai.azure.com///");
  const auto provider = make_azure_provider(c);
  EXPECT_EQ(provider->chat_request("d")->url,
            "https://r.openai.azure.com/openai/deployments/d/chat/completions?api-version=2024-06-01");
  EXPECT_EQ(provider->responses_request("d")->url, "https://r.openai.azure.com/openai/v1/responses");
  EXPECT_EQ(provider->messages_request("d")->url, "https://r.openai.azure.com/anthropic/v1/messages");
  c.api_version = "2025-01-01-preview";
  EXPECT_TRUE(make_azure_provider(c)->chat_request("d")->url.ends_with("?api-version=2025-01-01-preview"));
  EXPECT_EQ(run_sync(provider->list_models()).value(), (std::vector<std::string>{"gpt-dep"}));

  // A line break cannot stand in an HTTP header value. Creation still succeeds with such a key;
  // the error comes when a request is built. A tab is allowed, as the last check shows.
  const auto bad = make_azure_provider(azure_config("https://r.openai.azure.com", "k\ney"));
  for (const auto& built : {bad->chat_request("d"), bad->responses_request("d"), bad->messages_request("d")}) {
    ASSERT_FALSE(built);
    EXPECT_EQ(reason(built.error()), "Invalid Azure OpenAI API key header value");
  }
  EXPECT_TRUE(make_azure_provider(azure_config("https://r.openai.azure.com", "k\tey"))->chat_request("d"));
}

TEST(AzureOpenAIProvider, ClaudeModelsGoToMessagesOthersToTheDeployment) {
  const json deployment_headers = {{"api-key", "az-key"}, {"x-api-key", nullptr}};
  // Answers are used in call order: claude-sonnet, Claude, claud, then claude-sonnet again as a
  // stream.
  AiPeer peer(json::array(
      {answer(
           200, kMessagesReply,
           {{"path", "/anthropic/v1/messages"},
            {"headers", {{"x-api-key", "az-key"}, {"anthropic-version", "2023-06-01"}, {"api-key", "custom"}}},
            {"body",
             R"({"model":"claude-sonnet","max_tokens":4096,"messages":[{"role":"user","content":"hi"}],"system":"sys"})"}}),
       answer(
           200, chat_reply("big C"),
           {{"path", "/openai/deployments/Claude/chat/completions"},
            {"query", "api-version=2024-06-01"},
            {"headers", deployment_headers},
            {"body",
             R"({"messages":[{"role":"system","content":"sys"},{"role":"user","content":"hi"}],"temperature":0.1})"}}),
       answer(200, chat_reply("claud"), {{"path", "/openai/deployments/claud/chat/completions"}}),
       answer(200, kMessagesReply, {{"path", "/anthropic/v1/messages"}})}));
  auto c = azure_config(peer.base() + "/");
  // This header reaches the Messages path unchanged, because the key travels there as x-api-key.
  // On the deployment path api-key carries the key itself, and the configured az-key wins over the
  // custom value.
  c.custom_headers = {{"api-key", core::SecretString("custom")}};
  const auto provider = make_azure_provider(c);

  const auto claude = ask_deployment(*provider, "claude-sonnet");
  ASSERT_TRUE(claude) << claude.error().message();
  EXPECT_EQ(*claude,
            (ops::ai::AIResponse{"from claude", "claude-sonnet", "azure-openai", ops::ai::TokenUsage{2, 3, 5}}));
  // Near misses for the Claude route: one differs in case, the other lacks the last letter, so
  // each goes to a deployment of that name.
  for (const std::string model : {"Claude", "claud"}) {
    const auto other = ask_deployment(*provider, model);
    ASSERT_TRUE(other) << other.error().message();
    EXPECT_EQ(other->provider, "azure-openai");
  }
  const auto streamed = testing::stream(*provider, "claude-sonnet");
  ASSERT_TRUE(streamed.result) << streamed.result.error().message();
  EXPECT_EQ(streamed.result->provider, "azure-openai");
  EXPECT_EQ(streamed.pieces, (std::vector<std::string>{"from claude"}));
  // Taking the four expected requests first lets idle show that no fifth was sent.
  EXPECT_EQ(peer.paths(4).size(), 4u);
  EXPECT_TRUE(peer.idle());
}

TEST(AzureOpenAIProvider, NotServedFallsBackToResponsesAndRemembersIt) {
  const json api_key = {{"headers", {{"api-key", "az-key"}}}};
  // The first call uses three answers: the deployment and /openai/v1/responses give 404, then
  // /openai/responses succeeds. The fourth is for the second call, which must go straight to the
  // path that worked.
  AiPeer peer(json::array(
      {answer(404, kUseResponses, {{"path", kDeployment}}),
       answer(404, json::object(), {{"path", "/openai/v1/responses"}}),
       answer(200, kResponsesReply,
              {{"path", "/openai/responses"},
               {"headers", {{"api-key", "az-key"}}},
               {"body",
                R"({"model":"gpt-dep","input":[{"role":"system","content":"sys"},{"role":"user","content":"hi"}]})"}}),
       answer(200, kResponsesReply, {{"path", "/openai/responses"}})}));
  const auto provider = make_azure_provider(azure_config(peer.base()));
  const auto first = ask_deployment(*provider, "gpt-dep");
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(first->content, "from responses");
  EXPECT_EQ(first->provider, "azure-openai");
  // Responses first now, and as a stream it gives exactly one piece.
  const auto streamed = testing::stream(*provider, "gpt-dep");
  ASSERT_TRUE(streamed.result) << streamed.result.error().message();
  EXPECT_EQ(streamed.result->provider, "azure-openai");
  EXPECT_EQ(streamed.pieces, (std::vector<std::string>{"from responses"}));
  EXPECT_EQ(peer.paths(4),
            (std::vector<std::string>{kDeployment, "/openai/v1/responses", "/openai/responses", "/openai/responses"}));
}

TEST(AzureOpenAIProvider, FailuresOfOneShotAndStreamedCalls) {
  {
    // A 401 from the deployment still leads to a Responses attempt, and the error of that last
    // attempt is the one reported. The 403 ends the search: /openai/responses is not tried, unlike
    // after a 404.
    AiPeer peer(json::array({answer(401, {{"error", "bad key"}}), answer(403, {{"error", "denied"}})}));
    const auto result = ask_deployment(*make_azure_provider(azure_config(peer.base())), "gpt-dep");
    ASSERT_FALSE(result);
    EXPECT_EQ(reason(result.error()), "Access denied by Azure OpenAI (403)");
    EXPECT_EQ(peer.paths(2), (std::vector<std::string>{kDeployment, "/openai/v1/responses"}));
  }
  {
    // The stall of 2500 ms outlasts the timeout of 1 second set below, so the call ends on the
    // client's side.
    AiPeer peer(json::array({{{"stall_ms", 2500}}}));
    auto c = azure_config(peer.base());
    c.timeout_secs = 1;
    const auto streamed = testing::stream(*make_azure_provider(c), "gpt-dep");
    ASSERT_FALSE(streamed.result);
    EXPECT_EQ(reason(streamed.result.error()), "AI provider did not respond in time");
    // Takes the one request that was sent, so that idle speaks only of later ones.
    peer.request();
    EXPECT_TRUE(peer.idle());  // no Responses attempt
  }
}

TEST(AzureOpenAIProvider, ModelIdIsOneEncodedPathSegment) {
  // Characters with a meaning in a URL are escaped so that the id stays in its segment: / becomes
  // %2F, ? becomes %3F and # becomes %23. Dots within a longer id are kept, but an id that is just
  // .. becomes %2E%2E, since a plain .. segment means the parent path.
  AiPeer peer(json::array(
      {answer(200, chat_reply("one"),
              {{"path", "/openai/deployments/a%2F..%2Fb/chat/completions"}, {"query", "api-version=2024-06-01"}}),
       answer(200, chat_reply("two"),
              {{"path", "/openai/deployments/x%3Fapi-version%3D1%23f/chat/completions"},
               {"query", "api-version=2024-06-01"}}),
       answer(200, chat_reply("three"), {{"path", "/openai/deployments/%2E%2E/chat/completions"}})}));
  const auto provider = make_azure_provider(azure_config(peer.base()));
  for (const std::string model : {"a/../b", "x?api-version=1#f", ".."}) {
    const auto result = ask_deployment(*provider, model);
    EXPECT_TRUE(result) << model << ": " << result.error().message();
  }
}

}  // namespace
}  // namespace zevrindb::ai
