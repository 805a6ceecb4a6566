// The Bedrock provider against the scripted Bedrock peer, which checks every
// SigV4 signature with botocore.

#include <gtest/gtest.h>

#include <fstream>

#include "peers/ai_peer.hpp"
#include "zevrindb/ai/bedrock.hpp"
#include "zevrindb/core/logging.hpp"
#include "zevrindb/testing/scoped_env.hpp"

namespace zevrindb::ai {
namespace {

using testing::AiPeer;
using testing::reason;
using zevrindb::testing::run_sync;
using zevrindb::testing::ScopedEnv;
using zevrindb::testing::TempDir;
using json = nlohmann::json;

constexpr std::string_view kAccessKeyId = "AKIAIOSFODNN7EXAMPLE";
constexpr std::string_view kTempAccessKeyId = "ASIAIOSFODNN7EXAMPLE";
constexpr std::string_view kProfileId = "AKIAPROFILEDEV000001";
constexpr std::string_view kSecretKey = "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY";

std::string static_keys(std::string_view id = kAccessKeyId, std::optional<std::string> token = std::nullopt) {
  json keys{{"access_key_id", id}, {"secret_access_key", kSecretKey}};
  if (token) keys["session_token"] = *token;
  return keys.dump();
}

// No credentials, profile or endpoint of the machine reaches these tests.
class BedrockProviderTest : public ::testing::Test {
 protected:
  TempDir home_;
  std::vector<std::unique_ptr<ScopedEnv>> env_;

  void SetUp() override {
    env_.push_back(std::make_unique<ScopedEnv>("HOME", home_.path().string()));
    env_.push_back(std::make_unique<ScopedEnv>("AWS_EC2_METADATA_DISABLED", "true"));
    for (const char* name : {"AWS_ACCESS_KEY_ID", "AWS_SECRET_ACCESS_KEY", "AWS_SESSION_TOKEN", "AWS_PROFILE",
                             "AWS_SHARED_CREDENTIALS_FILE", "AWS_CONFIG_FILE", "AWS_BEARER_TOKEN_BEDROCK",
                             "AWS_CONTAINER_CREDENTIALS_RELATIVE_URI", "AWS_CONTAINER_CREDENTIALS_FULL_URI"}) {
      env_.push_back(std::make_unique<ScopedEnv>(name, std::nullopt));
    }
  }

  static AiPeer peer(const json& script) {
    return AiPeer(
        "bedrock_peer.py", script,
        {"--keys", json{{kAccessKeyId, kSecretKey}, {kTempAccessKeyId, kSecretKey}, {kProfileId, kSecretKey}}.dump()});
  }

  static std::unique_ptr<BedrockProvider> provider(AiPeer& peer, std::optional<std::string> key = static_keys(),
                                                   std::string region = "us-east-1",
                                                   std::vector<core::CustomHeaderEntry> headers = {}) {
    AIConfig config;
    config.provider = "aws-bedrock";
    config.model = "anthropic.claude-haiku-5-5";
    if (key) config.api_key = core::SecretString(*key);
    config.location = std::move(region);
    config.custom_headers = std::move(headers);
    auto made = run_sync(BedrockProvider::create_at(config, {peer.base(), peer.base()}));
    if (!made) throw std::runtime_error("provider: " + made.error().message());
    return std::move(*made);
  }

  static ops::ai::AIResult<ops::ai::AIResponse> chat(const BedrockProvider& p, std::string model) {
    return run_sync(p.chat(std::move(model), {{"user", "hi"}}, "sys"));
  }
};

json ok(const json& body, json expect = json::object()) {
  return json{{"status", 200}, {"body", body.dump()}, {"expect", std::move(expect)}};
}
json fail(int status, std::string_view type, std::string_view message) {
  return json{
      {"status", status},
      {"headers", json::array({json::array({"x-amzn-ErrorType", std::string(type) + ":http://internal.amazon.com/"})})},
      {"body", json{{"message", message}}.dump()}};
}
json messages_reply(std::string_view text) {
  return json{{"id", "m1"},
              {"type", "message"},
              {"model", "claude-x"},
              {"content", json::array({{{"type", "text"}, {"text", text}}})},
              {"usage", {{"input_tokens", 4}, {"output_tokens", 2}}}};
}
json converse_reply(std::string_view text) {
  return json{{"output", {{"message", {{"role", "assistant"}, {"content", json::array({{{"text", text}}})}}}}},
              {"stopReason", "end_turn"},
              {"usage", {{"inputTokens", 10}, {"outputTokens", 5}, {"totalTokens", 99}}}};
}
json not_served() { return json{{"status", 400}, {"body", R"({"message":"This API does not support the model."})"}}; }

TEST_F(BedrockProviderTest, SignedNativeCallsPassBotocore) {
  struct Case {
    std::string model;
    std::optional<std::string> token;
    std::vector<std::string> paths;  // the one that answers is last
  };
  const std::vector<Case> cases = {
      {"anthropic.claude-opus-4-7-v1:0", std::nullopt, {"/model/anthropic.claude-opus-4-7-v1%3A0/invoke"}},
      {"us.anthropic.claude-opus-4-7-v1:0",
       "session-token/with+chars=",
       {"/model/us.anthropic.claude-opus-4-7-v1%3A0/invoke"}},
      {"us.openai.gpt-oss-20b-1:0", std::nullopt, {"/openai/v1/responses", "/openai/v1/chat/completions"}},
      {"qwen.qwen3-32b", "tok", {"/v1/chat/completions"}},
  };
  for (const auto& c : cases) {
    json script = json::array();
    for (std::size_t i = 0; i + 1 < c.paths.size(); ++i) script.push_back(not_served());
    const bool messages = c.paths.back().ends_with("/invoke");
    script.push_back(ok(messages ? messages_reply("SELECT 1") : testing::chat_reply("SELECT 1", "m")));
    AiPeer p = peer(script);
    auto bedrock = provider(p, static_keys(c.token ? kTempAccessKeyId : kAccessKeyId, c.token));
    auto answer = chat(*bedrock, c.model);
    ASSERT_TRUE(answer) << c.model << ": " << reason(answer.error());
    EXPECT_EQ(answer->content, "SELECT 1");
    for (const std::string& path : c.paths) {
      const json seen = p.request();
      EXPECT_EQ(seen["path"], path) << c.model;
      EXPECT_EQ(seen["sig"], "ok") << c.model << " " << path;
      EXPECT_EQ(seen["headers"].value("x-amz-security-token", ""), c.token.value_or("")) << c.model;
      if (path.ends_with("/invoke")) {
        EXPECT_EQ(
            seen["body"],
            R"({"anthropic_version":"bedrock-2023-05-31","max_tokens":4096,"messages":[{"role":"user","content":"hi"}],"system":"sys"})");
      }
      if (path.ends_with("/chat/completions") && c.model.starts_with("us.openai")) {
        EXPECT_EQ(json::parse(seen["body"].get<std::string>())["model"], "openai.gpt-oss-20b-1:0");
      }
    }
    EXPECT_TRUE(p.idle());
  }
}

TEST_F(BedrockProviderTest, BearerKeyReplacesTheSignature) {
  AiPeer p = peer(json::array({ok(messages_reply("hello"))}));
  auto bedrock = provider(p, "  ABSKtestkey123  ");
  EXPECT_EQ(bedrock->credential_label(), "Bedrock API key");
  auto answer = chat(*bedrock, "anthropic.claude-opus-4-8-v1:0");
  ASSERT_TRUE(answer) << reason(answer.error());
  const json seen = p.request();
  EXPECT_EQ(seen["headers"]["authorization"], "Bearer ABSKtestkey123");
  EXPECT_EQ(seen["sig"], "none");
  EXPECT_FALSE(seen["headers"].contains("x-amz-date"));
}

TEST_F(BedrockProviderTest, IdsTravelAsOneEncodedSegmentAndOddHeadersStayHome) {
  std::vector<core::CustomHeaderEntry> headers{{"x-note", core::SecretString("h\xc3\xa9llo")},
                                               {"x-team", core::SecretString("data")}};
  AiPeer p = peer(json::array({ok(messages_reply("a")), ok(messages_reply("b"))}));
  auto bedrock = provider(p, static_keys(), "us-east-1", headers);
  for (const std::string model : {"anthropic.claude-opus-4-7/../../x", "anthropic.claude-opus-4-7?x=1#y"}) {
    auto answer = run_sync(bedrock->native_call(BedrockApi::Messages, model, "", json::array()));
    ASSERT_TRUE(answer && *answer) << model;
  }
  json seen = p.request();
  EXPECT_EQ(seen["path"], "/model/anthropic.claude-opus-4-7%2F..%2F..%2Fx/invoke");
  EXPECT_EQ(seen["sig"], "ok");
  EXPECT_EQ(seen["headers"]["x-team"], "data");
  EXPECT_FALSE(seen["headers"].contains("x-note"));
  seen = p.request();
  EXPECT_EQ(seen["path"], "/model/anthropic.claude-opus-4-7%3Fx%3D1%23y/invoke");
  EXPECT_EQ(seen["sig"], "ok");
}

TEST_F(BedrockProviderTest, NativeFailureTexts) {
  const std::string long_message(400, 'x');
  struct Case {
    json step;
    std::string want;
  };
  const std::vector<Case> cases = {
      {fail(403, "AccessDeniedException", "no access"), "HTTP 403 \u00b7 no access"},
      {fail(500, "InternalServerException", "boom\nagain"), "HTTP 500 \u00b7 boom again"},
      {fail(400, "ValidationException", long_message), "HTTP 400 \u00b7 " + std::string(300, 'x')},
      {json{{"status", 302}, {"headers", json::array({json::array({"location", "http://elsewhere/"})})}, {"body", ""}},
       "HTTP 302"},
      {json{{"status", 200}, {"body", ""}}, "Failed to parse Bedrock messages response: "},
  };
  json script = json::array();
  for (const auto& c : cases) script.push_back(c.step);
  AiPeer p = peer(script);
  auto bedrock = provider(p);
  for (const auto& c : cases) {
    auto answer = run_sync(bedrock->native_call(BedrockApi::Messages, "anthropic.claude-opus-4-7", "", json::array()));
    ASSERT_FALSE(answer) << c.want;
    EXPECT_TRUE(reason(answer.error()).starts_with(c.want)) << reason(answer.error());
  }

  AIConfig config;
  config.provider = "aws-bedrock";
  config.model = "m";
  config.location = "us-east-1";
  config.api_key = core::SecretString(static_keys());
  auto closed = run_sync(BedrockProvider::create_at(config, {"http://127.0.0.1:1", "http://127.0.0.1:1"}));
  ASSERT_TRUE(closed);
  auto unreachable =
      run_sync((*closed)->native_call(BedrockApi::Messages, "anthropic.claude-opus-4-7", "", json::array()));
  ASSERT_FALSE(unreachable);
  EXPECT_EQ(reason(unreachable.error()), "Cannot reach AWS Bedrock");
}

TEST_F(BedrockProviderTest, RankingRemembersTheApiThatAnsweredPerModelText) {
  const std::string model = "anthropic.claude-opus-4-7-v1:0";
  AiPeer p = peer(json::array(
      {not_served(), ok(converse_reply("first")), ok(converse_reply("second")), ok(messages_reply("prefixed"))}));
  auto bedrock = provider(p);
  auto first = chat(*bedrock, model);
  ASSERT_TRUE(first) << reason(first.error());
  EXPECT_EQ(first->content, "first");
  EXPECT_EQ(first->model, model);
  EXPECT_EQ(first->provider, "aws-bedrock");
  EXPECT_EQ(first->tokens_used, (ops::ai::TokenUsage{10u, 5u, 15u}));
  auto second = chat(*bedrock, model);
  ASSERT_TRUE(second);
  auto prefixed = chat(*bedrock, "us." + model);
  ASSERT_TRUE(prefixed);
  EXPECT_EQ(prefixed->content, "prefixed");
  const auto paths = p.paths(4);
  EXPECT_EQ(paths, (std::vector<std::string>{"/model/anthropic.claude-opus-4-7-v1%3A0/invoke",
                                             "/model/anthropic.claude-opus-4-7-v1%3A0/converse",
                                             "/model/anthropic.claude-opus-4-7-v1%3A0/converse",
                                             "/model/us.anthropic.claude-opus-4-7-v1%3A0/invoke"}));
}

TEST_F(BedrockProviderTest, EveryApiFailingGivesOneSummary) {
  AiPeer p =
      peer(json::array({fail(500, "InternalServerException", "boom"), fail(403, "AccessDeniedException", "denied"),
                        fail(403, "AccessDeniedException", "no model access")}));
  auto bedrock = provider(p);
  auto answer = chat(*bedrock, "openai.gpt-oss-120b-1:0");
  ASSERT_FALSE(answer);
  const std::string host = "127.0.0.1:" + std::to_string(p.port());
  EXPECT_EQ(reason(answer.error()),
            "Bedrock couldn't answer for openai.gpt-oss-120b-1:0 in us-east-1 using AWS access key.\n"
            "\u2022 responses \u00b7 " +
                host +
                "/openai/v1/responses \u2192 HTTP 500 \u00b7 boom\n"
                "\u2022 chat_completions \u00b7 " +
                host +
                "/openai/v1/chat/completions \u2192 HTTP 403 \u00b7 denied\n"
                "\u2022 converse \u00b7 " +
                host + "/model/openai.gpt-oss-120b-1:0/converse \u2192 AccessDeniedException \u00b7 no model access");
  EXPECT_EQ(p.paths(3).size(), 3u);
  EXPECT_TRUE(p.idle());

  auto speech = run_sync(bedrock->generate_sql("amazon.nova-sonic-v1:0", "q"));
  ASSERT_FALSE(speech);
  EXPECT_EQ(reason(speech.error()), "amazon.nova-sonic-v1:0 is a speech model and has no text API");
  EXPECT_TRUE(p.idle());
}

TEST_F(BedrockProviderTest, ConverseFallsBackToTheRegionsInferenceProfile) {
  AiPeer p = peer(
      json::array({fail(400, "ValidationException",
                        "Invocation of model ID anthropic.claude-3-haiku with on-demand throughput isn't supported."),
                   ok(converse_reply("hi there"), json{{"path", "/model/eu.anthropic.claude-3-haiku/converse"}}),
                   fail(400, "ValidationException", "The provided model identifier is invalid."),
                   fail(429, "ThrottlingException", "Too many requests")}));
  auto bedrock = provider(p, static_keys(), "eu-west-1");
  core::logging::LogCapture capture;
  auto answer = chat(*bedrock, "anthropic.claude-3-haiku");
  ASSERT_TRUE(answer) << reason(answer.error());
  EXPECT_EQ(answer->model, "eu.anthropic.claude-3-haiku");
  bool logged = false;
  for (const auto& event : capture.events("zevrindb_ai::bedrock")) {
    if (event.message == "Bedrock Converse worked with another inference profile") {
      logged = event.field("requested") == "anthropic.claude-3-haiku" &&
               event.field("used") == "eu.anthropic.claude-3-haiku";
    }
  }
  EXPECT_TRUE(logged);

  auto first_wins = run_sync(bedrock->converse_with_profile_fallback("amazon.nova-pro-v1:0", "s", {{"user", "x"}}));
  ASSERT_FALSE(first_wins);
  EXPECT_EQ(reason(first_wins.error()), "ValidationException \u00b7 The provided model identifier is invalid.");
  EXPECT_EQ(p.paths(4).back(), "/model/eu.amazon.nova-pro-v1%3A0/converse");
}

TEST_F(BedrockProviderTest, ProfileKeysSignAndMissingCredentialsAreNamed) {
  std::filesystem::create_directories(home_.path() / ".aws");
  std::ofstream(home_.path() / ".aws/credentials")
      << "[dev]\naws_access_key_id = " << kProfileId << "\naws_secret_access_key = " << kSecretKey << "\n";
  std::ofstream(home_.path() / ".aws/config") << "[profile dev]\nregion = us-west-2\n";
  AiPeer p = peer(json::array({ok(converse_reply("from dev"))}));
  auto bedrock = provider(p, R"({"profile":"dev","access_key_id":"ignored","secret_access_key":"ignored"})");
  EXPECT_EQ(bedrock->credential_label(), "AWS profile dev");
  auto answer = chat(*bedrock, "amazon.nova-pro-v1:0");
  ASSERT_TRUE(answer) << reason(answer.error());
  const json seen = p.request();
  EXPECT_EQ(seen["key"], kProfileId);
  EXPECT_EQ(seen["sig"], "ok");

  std::filesystem::remove_all(home_.path() / ".aws");
  auto nothing = provider(p, std::nullopt);
  auto refused = chat(*nothing, "amazon.nova-pro-v1:0");
  ASSERT_FALSE(refused);
  EXPECT_NE(reason(refused.error()).find("\u2192 Bedrock credentials: no AWS credentials found. "), std::string::npos)
      << reason(refused.error());
  EXPECT_TRUE(p.idle());
}

json converse_delta(std::string_view text) {
  return json{{"event", "contentBlockDelta"}, {"payload", {{"contentBlockIndex", 0}, {"delta", {{"text", text}}}}}};
}
json converse_event(std::string_view type, json payload = json::object()) {
  return json{{"event", type}, {"payload", std::move(payload)}};
}
json stream_step(json events, int split = 0) {
  json step{{"events", std::move(events)}};
  if (split > 0) step["split"] = split;
  return step;
}

TEST_F(BedrockProviderTest, ConverseStreamSendsPiecesInOrder) {
  const json full = json::array(
      {converse_event("messageStart", {{"role", "assistant"}}), converse_delta("Hel"), converse_delta("lo"),
       converse_event("contentBlockStop", {{"contentBlockIndex", 0}}),
       converse_event("messageStop", {{"stopReason", "end_turn"}}),
       converse_event("metadata", {{"usage", {{"inputTokens", 7}, {"outputTokens", 3}, {"totalTokens", 1}}}})});
  const json bare = json::array({converse_delta("x")});
  AiPeer p = peer(json::array({stream_step(full, 7), stream_step(bare), stream_step(full, 1)}));
  auto bedrock = provider(p);
  auto streamed = testing::stream(*bedrock, "amazon.nova-pro-v1:0");
  ASSERT_TRUE(streamed.result) << reason(streamed.result.error());
  EXPECT_EQ(streamed.pieces, (std::vector<std::string>{"Hel", "lo"}));
  EXPECT_EQ(streamed.result->content, "Hello");
  EXPECT_EQ(streamed.result->model, "amazon.nova-pro-v1:0");
  EXPECT_EQ(streamed.result->tokens_used, (ops::ai::TokenUsage{7u, 3u, 10u}));
  const json seen = p.request();
  EXPECT_EQ(seen["path"], "/model/amazon.nova-pro-v1%3A0/converse-stream");
  EXPECT_EQ(seen["sig"], "ok");

  auto no_usage = testing::stream(*bedrock, "amazon.nova-pro-v1:0");
  ASSERT_TRUE(no_usage.result);
  EXPECT_EQ(no_usage.result->tokens_used, (ops::ai::TokenUsage{0u, 0u, 0u}));

  auto gone = testing::stream(*bedrock, "amazon.nova-pro-v1:0", false);
  ASSERT_TRUE(gone.result) << reason(gone.result.error());
  EXPECT_EQ(gone.result->content, "Hello");
}

TEST_F(BedrockProviderTest, BrokenStreamsFailKeepingWhatWasSent) {
  json bad_crc = converse_delta("lo");
  bad_crc["bad_crc"] = true;
  AiPeer p =
      peer(json::array({stream_step(json::array({converse_delta("Hel"), json{{"exception", "throttlingException"},
                                                                             {"payload", {{"message", "slow"}}}}})),
                        stream_step(json::array({converse_delta("Hel"), bad_crc}), 5)}));
  auto bedrock = provider(p);
  auto exception = testing::stream(*bedrock, "amazon.nova-pro-v1:0");
  ASSERT_FALSE(exception.result);
  EXPECT_EQ(exception.pieces, std::vector<std::string>{"Hel"});
  EXPECT_EQ(reason(exception.result.error()), "Bedrock stream error: rate limited by Bedrock.");
  auto crc = testing::stream(*bedrock, "amazon.nova-pro-v1:0");
  ASSERT_FALSE(crc.result);
  EXPECT_EQ(crc.pieces, std::vector<std::string>{"Hel"});
  EXPECT_EQ(reason(crc.result.error()), "Bedrock stream error: event stream: message checksum mismatch");
}

TEST_F(BedrockProviderTest, MultiApiModelsStreamOneWholePiece) {
  AiPeer p = peer(json::array({ok(messages_reply("whole answer")), ok(messages_reply(""))}));
  auto bedrock = provider(p);
  auto streamed = testing::stream(*bedrock, "anthropic.claude-opus-4-8-v1:0");
  ASSERT_TRUE(streamed.result) << reason(streamed.result.error());
  EXPECT_EQ(streamed.pieces, std::vector<std::string>{"whole answer"});
  auto empty = testing::stream(*bedrock, "anthropic.claude-opus-4-8-v1:0");
  ASSERT_TRUE(empty.result);
  EXPECT_EQ(empty.pieces, std::vector<std::string>{""});
}

}  // namespace
}  // namespace zevrindb::ai
