/*
 * Covers the plain functions that plan a Bedrock call: changing the regional prefix of a model id,
 * listing the APIs a model can use, choosing the URL, building the body and reading the reply. Two
 * text checks then tell from an error whether the API or the profile was the wrong choice. The
 * functions work on their arguments alone here, so most cases fit in tables.
 */
#include <gtest/gtest.h>

#include "zevrindb/ai/bedrock_routes.hpp"
#include "zevrindb/core/error.hpp"

namespace zevrindb::ai {
namespace {

using namespace bedrock_routes;
using A = BedrockApi;

TEST(BedrockRoutesTest, StripProfilePrefix) {
  // The prefix goes only when the rest still holds a dot. us.titan would leave titan, so it stays
  // whole, and us.us.a.b loses just the first us.
  const std::vector<std::pair<std::string_view, std::string_view>> cases = {
      {"us.anthropic.claude-x", "anthropic.claude-x"},
      {"apac.amazon.nova-lite-v1:0", "amazon.nova-lite-v1:0"},
      {"global.anthropic.claude-x", "anthropic.claude-x"},
      {"us.titan", "us.titan"},
      {"eu.", "eu."},
      {"apac", "apac"},
      {"global.x", "global.x"},
      {"us", "us"},
      {"us.us.a.b", "us.a.b"},
      {" us.a.b", " us.a.b"},  // no trimming here
  };
  for (const auto& [id, want] : cases) EXPECT_EQ(strip_profile_prefix(id), want) << id;
}

TEST(BedrockRoutesTest, ProfilePrefixForRegion) {
  // Some ap- regions have a prefix of their own, and the other ap- rows get apac. The remaining
  // rows, an empty region too, fall back to us. The hyphen counts: eu alone does not give the eu
  // prefix.
  const std::vector<std::pair<std::string_view, std::string_view>> cases = {
      {"us-east-1", "us."},
      {"eu-west-1", "eu."},
      {"  eu-central-1 ", "eu."},
      {"ap-northeast-1", "jp."},
      {"ap-northeast-3", "jp."},
      {"ap-southeast-2", "au."},
      {"ap-southeast-4", "au."},
      {"ap-southeast-6", "au."},
      {"ap-northeast-2", "apac."},
      {"ap-southeast-1", "apac."},
      {"ca-central-1", "us."},
      {"sa-east-1", "us."},
      {"me-central-1", "us."},
      {"", "us."},
      {"eu", "us."},
  };
  for (const auto& [region, want] : cases) EXPECT_EQ(profile_prefix_for_region(region), want) << region;
}

TEST(BedrockRoutesTest, ConverseCandidates) {
  using L = std::vector<std::string>;
  // The trimmed id as given comes first, then the same model with the prefix of the region.
  EXPECT_EQ(converse_candidates("anthropic.claude-3-haiku", "eu-west-1"),
            (L{"anthropic.claude-3-haiku", "eu.anthropic.claude-3-haiku"}));
  // The region would give the same id again, and a duplicate is not listed.
  EXPECT_EQ(converse_candidates("us.anthropic.claude-x", "us-east-2"), (L{"us.anthropic.claude-x"}));
  // The old prefix is removed before the new one is added, so the second entry is not
  // jp.global.anthropic.claude-x.
  EXPECT_EQ(converse_candidates("global.anthropic.claude-x", "ap-northeast-1"),
            (L{"global.anthropic.claude-x", "jp.anthropic.claude-x"}));
  EXPECT_EQ(converse_candidates("  amazon.nova-pro-v1:0 ", "us-west-2"),
            (L{"amazon.nova-pro-v1:0", "us.amazon.nova-pro-v1:0"}));
}

TEST(BedrockRoutesTest, SupportedApis) {
  using L = std::vector<A>;
  // Order is part of the result, and Converse comes last in each list that is not empty. The two
  // sonic ids get no API at all. A regional prefix and outer spaces make no difference, but case
  // does: Anthropic with a capital loses Messages. Versions count within a family: grok-4.7 has
  // Responses, grok-4.1 does not.
  const std::vector<std::pair<std::string_view, L>> cases = {
      {"anthropic.claude-opus-4-8-v1:0", {A::Messages, A::Converse}},
      {"us.anthropic.claude-opus-4-7-v1:0", {A::Messages, A::Converse}},
      {"  us.anthropic.claude-opus-4-7-v1:0  ", {A::Messages, A::Converse}},
      {"Anthropic.claude-opus-4-7", {A::Converse}},
      {"anthropic.claude-sonnet-4-5-20250929-v1:0", {A::Converse}},
      {"openai.gpt-oss-120b-1:0", {A::Responses, A::ChatCompletions, A::Converse}},
      {"us.openai.gpt-oss-20b-1:0", {A::Responses, A::ChatCompletions, A::Converse}},
      {"zai.glm-5.3", {A::Responses, A::ChatCompletions, A::Converse}},
      {"zai.glm-4.6", {A::ChatCompletions, A::Converse}},
      {"deepseek.v3-v1:0", {A::ChatCompletions, A::Converse}},
      {"qwen.qwen3-32b", {A::ChatCompletions, A::Converse}},
      {"google.gemma-4-x", {A::Responses, A::Converse}},
      {"xai.grok-4.7", {A::Responses, A::Converse}},
      {"moonshotai.kimi-k3", {A::Responses, A::Converse}},
      {"amazon.nova-pro-v1:0", {A::Converse}},
      {"meta.llama3", {A::Converse}},
      {"xai.grok-4.1", {A::Converse}},
      {"amazon.nova-sonic-v1:0", {}},
      {"us.amazon.nova-2-sonic-v1:0", {}},
  };
  for (const auto& [id, want] : cases) EXPECT_EQ(supported_apis(id), want) << id;
}

TEST(BedrockRoutesTest, EndpointUrl) {
  const std::string_view rt = "https://rt";
  const std::string_view oa = "https://oa";
  struct Case {
    A api;
    std::string_view model;
    std::string_view want;
  };
  // The base address depends on API and model together: xai.grok-4.3 uses rt for chat completions
  // but oa for Responses, where xai.grok-4.7 uses rt. Messages and Converse put the model id into
  // the path, regional prefix included.
  const std::vector<Case> cases = {
      {A::Messages, "us.anthropic.claude-opus-4-7", "https://rt/model/us.anthropic.claude-opus-4-7/invoke"},
      {A::Converse, "amazon.nova-pro-v1:0", "https://rt/model/amazon.nova-pro-v1:0/converse"},
      {A::ChatCompletions, "openai.gpt-oss-20b-1:0", "https://rt/openai/v1/chat/completions"},
      {A::ChatCompletions, "xai.grok-4.3", "https://rt/openai/v1/chat/completions"},
      {A::ChatCompletions, "qwen.qwen3-32b", "https://oa/v1/chat/completions"},
      {A::Responses, "xai.grok-4.3", "https://oa/v1/responses"},
      {A::Responses, "xai.grok-4.7", "https://rt/openai/v1/responses"},
      {A::Responses, "openai.gpt-oss-20b-1:0", "https://rt/openai/v1/responses"},
  };
  for (const auto& c : cases) EXPECT_EQ(endpoint_url(c.api, c.model, rt, oa), c.want) << c.model;
}

TEST(BedrockRoutesTest, SystemMessageAndBodies) {
  const Json user = Json::array({Json{{"role", "user"}, {"content", "hi"}}});
  // An empty system text adds no message, rather than one with empty content.
  EXPECT_EQ(with_system("", user).dump(), user.dump());
  EXPECT_EQ(with_system("sys", Json::array()).dump(), R"([{"role":"system","content":"sys"}])");
  EXPECT_EQ(
      chat_completions_body("qwen.q", "sys", user).dump(),
      R"({"model":"qwen.q","messages":[{"role":"system","content":"sys"},{"role":"user","content":"hi"}],"max_tokens":4096})");
  EXPECT_EQ(responses_body("openai.x", "", user).dump(),
            R"({"model":"openai.x","input":[{"role":"user","content":"hi"}]})");
}

TEST(BedrockRoutesTest, ParseChatCompletions) {
  // Reduces a result to one string, with "parsed" for an unexpected success, so that a mismatch
  // shows what came back.
  const auto missing = [](const Json& reply) {
    auto parsed = parse_chat_completions(reply, "AWS Bedrock");
    if (parsed) return std::string("parsed");
    const auto* pair = parsed.error().get_if<core::errors::AIServiceError>();
    return pair ? pair->reason + " / " + pair->action : parsed.error().message();
  };
  const std::string want = "AWS Bedrock response missing content / Try rephrasing your question";
  EXPECT_EQ(missing(Json{{"choices", Json::array()}}), want);
  // Content of null counts as missing, just as no choices at all. The empty string further down is
  // a real answer.
  EXPECT_EQ(missing(Json::parse(R"({"choices":[{"message":{"content":null}}]})")), want);
  EXPECT_EQ(missing(Json::object()), want);

  auto empty =
      parse_chat_completions(Json::parse(R"({"choices":[{"message":{"content":""}}],"model":"m"})"), "AWS Bedrock");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->content, "");
  EXPECT_EQ(empty->model, "m");
  EXPECT_FALSE(empty->tokens_used.has_value());

  auto total_only = parse_chat_completions(
      Json::parse(R"({"choices":[{"message":{"content":"x"}}],"usage":{"total_tokens":9}})"), "L");
  ASSERT_TRUE(total_only);
  // The total is taken from the reply as it stands, and the two counts it lacks stay unset, not
  // zero.
  EXPECT_EQ(total_only->tokens_used, (ops::ai::TokenUsage{std::nullopt, std::nullopt, 9u}));
  EXPECT_EQ(total_only->model, "");

  // Converse replies are refused with an internal error. The expected text comes from an error
  // built with the same wording, so the test does not depend on what message() adds to it.
  auto converse = parse_native(A::Converse, Json::object(), "AWS Bedrock");
  ASSERT_FALSE(converse);
  EXPECT_EQ(converse.error().message(),
            core::ZevrinDbError::internal("Converse replies are parsed by the SDK path").message());

  // A model that is not a string is left empty, and the reply still parses.
  auto messages =
      parse_native(A::Messages, Json::parse(R"({"content":[{"type":"text","text":"ok"}],"model":7})"), "AWS Bedrock");
  ASSERT_TRUE(messages);
  EXPECT_EQ(messages->content, "ok");
  EXPECT_EQ(messages->model, "");
}

TEST(BedrockRoutesTest, ErrorTextTests) {
  // Phrases are matched inside the text and in any case. The plain validation error below says
  // nothing about the API, so it must not match.
  for (std::string_view text : {"The model DOES NOT SUPPORT THE MODEL", "x doesn't support the model",
                                "Not supported for this model", "unsupported model for this action"}) {
    EXPECT_TRUE(is_api_not_supported(text)) << text;
  }
  EXPECT_FALSE(is_api_not_supported("ValidationException: bad input"));
  // Three different wordings lead to the same result. Throttling is not among them, since it does
  // not concern the model id.
  for (std::string_view text : {"Invocation with On-Demand throughput isn't supported",
                                "The provided model identifier is invalid.", "use an INFERENCE PROFILE"}) {
    EXPECT_TRUE(needs_another_profile(text)) << text;
  }
  EXPECT_FALSE(needs_another_profile("ThrottlingException: slow down"));
}

}  // namespace
}  // namespace zevrindb::ai
