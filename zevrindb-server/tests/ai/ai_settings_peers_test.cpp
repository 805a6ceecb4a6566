// The AI settings routes as far as the providers they configure: the Bedrock
// control plane's catalogue, a saved and reloaded provider answering on the
// chat socket and the chat route, and the time limits of the connection test
// and of model discovery, against the scripted peers.
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ai/ai_world.hpp"
#include "peers/ai_peer.hpp"
#include "routes/settings.hpp"
#include "zevrindb/testing/scoped_env.hpp"

namespace zevrindb::server::testing {
namespace {

using ai::testing::AiPeer;
using ai::testing::answer;
using ai::testing::chat_reply;
using nlohmann::json;

json bedrock_page(const char* key, json items) {
  return json{{"status", 200}, {"body", json{{key, std::move(items)}}.dump()}};
}

json foundation_model(std::string id, std::string name, std::string provider, std::string input = "TEXT") {
  return json{{"modelId", id},
              {"modelName", name},
              {"providerName", provider},
              {"inputModalities", {input}},
              {"outputModalities", {"TEXT"}},
              {"inferenceTypesSupported", {"ON_DEMAND"}},
              {"modelLifecycle", {{"status", "ACTIVE"}}}};
}

TEST(AiSettingsPeers, TheBedrockCatalogueListsTheControlPlanesModels) {
  constexpr std::string_view kId = "AKIAIOSFODNN7EXAMPLE";
  constexpr std::string_view kSecret = "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY";
  const json foundation = json::array({foundation_model("anthropic.claude-3-haiku", "Claude 3 Haiku", "Anthropic"),
                                       foundation_model("amazon.nova-lite-v1:0", "Nova Lite", "Amazon"),
                                       foundation_model("stability.sd3", "SD3", "Stability", "IMAGE")});
  const json profiles = json::array(
      {{{"inferenceProfileId", "us.anthropic.claude-3-haiku"},
        {"type", "SYSTEM_DEFINED"},
        {"status", "ACTIVE"},
        {"models",
         json::array({{{"modelArn", "arn:aws:bedrock:us-east-1::foundation-model/anthropic.claude-3-haiku"}}})}}});
  AiPeer peer(
      "bedrock_peer.py",
      json::array({bedrock_page("modelSummaries", foundation), bedrock_page("inferenceProfileSummaries", profiles)}),
      {"--keys", json{{kId, kSecret}}.dump()});
  zevrindb::testing::ScopedEnv endpoint("AWS_ENDPOINT_URL_BEDROCK", peer.base());
  zevrindb::testing::ScopedEnv metadata("AWS_EC2_METADATA_DISABLED", "true");
  SettingsWorld world;
  const std::string token = world.open_session("u1");
  const json credentials = {{"access_key_id", kId}, {"secret_access_key", kSecret}};
  ASSERT_EQ(
      world
          .send("POST", "/api/settings/ai", world.as(token),
                json{{"provider", "aws-bedrock"}, {"region", "us-east-1"}, {"api_key", credentials.dump()}}.dump())
          .status,
      200u);

  // No key typed: the credentials saved for this region sign the calls.
  const json listed =
      data_of(world.send("POST", "/api/settings/ai/bedrock/models", world.as(token), R"({"region":" us-east-1 "})"));
  ASSERT_EQ(listed["models"].size(), 2u) << listed;
  const json& amazon = listed["models"][0];
  const json& anthropic = listed["models"][1];
  EXPECT_EQ(amazon["id"], "amazon.nova-lite-v1:0");
  EXPECT_EQ(amazon["profilePrefixes"], json::array());
  EXPECT_EQ(anthropic["id"], "anthropic.claude-3-haiku");
  EXPECT_EQ(anthropic["name"], "Claude 3 Haiku");
  EXPECT_EQ(anthropic["provider"], "Anthropic");
  EXPECT_EQ(anthropic["onDemand"], true);
  EXPECT_EQ(anthropic["profilePrefixes"], json::array({"us."}));
  EXPECT_FALSE(anthropic["apis"].empty());
  for (const char* path : {"/foundation-models", "/inference-profiles"}) {
    const json seen = peer.request();
    EXPECT_EQ(seen["path"], path);
    EXPECT_EQ(seen["sig"], "ok") << path;
  }
  EXPECT_TRUE(peer.idle());
}

// What the settings screen does after a save: reload, then chat. The saved
// key and headers reach the model; the plain chat call is retried once
// after a 503.
TEST(AiSettingsPeers, ASavedAndReloadedProviderAnswersTheChat) {
  AiPeer peer(json::array({streamed_reply({"Hel", "lo"}, "served"),
                           answer(503, json{{"error", {{"message", "overloaded"}}}}), whole_reply("retried")}));
  AiWorld env;
  const std::string token = env.connect();
  ASSERT_EQ(env.post("/api/settings/ai", token,
                     json{{"provider", "custom"},
                          {"base_url", peer.base() + "/v1"},
                          {"model", "saved-model"},
                          {"api_key", "sk-saved"},
                          {"custom_headers", json::array({{{"key", "X-Team"}, {"value", "blue"}}})}}
                         .dump())
                .status,
            200u);
  EXPECT_EQ(data_of(env.post("/api/ai/reload", token, "")), json::parse(R"({"enabled":true,"provider":"custom"})"));

  auto client = env.open_chat(token);
  EXPECT_EQ(next_frame(*client)["state"], "ready");
  EXPECT_EQ(next_frame(*client)["type"], "write_approval_state");
  client->send_text(json{{"type", "chat"}, {"messages", json::array({{{"role", "user"}, {"content", "hi"}}})}}.dump());
  const auto frames = frames_until_ready(*client);
  ASSERT_GE(frames.size(), 2u);
  EXPECT_EQ(frames[frames.size() - 2]["type"], "response_end") << frames[frames.size() - 2];
  EXPECT_EQ(frames[frames.size() - 2]["content"], "Hello");
  const json streamed = peer.request();
  EXPECT_EQ(streamed["headers"]["authorization"], "Bearer sk-saved");
  EXPECT_EQ(streamed["headers"]["x-team"], "blue");
  EXPECT_EQ(json::parse(streamed["body"].get<std::string>())["model"], "saved-model");

  const json chat = {{"provider", "custom"},
                     {"model", "saved-model"},
                     {"messages", json::array({{{"role", "user"}, {"content", "again"}}})},
                     {"schema", "main"}};
  EXPECT_EQ(data_of(env.post("/api/ai/chat", token, chat.dump()))["response"], "retried");
  for (int attempt = 0; attempt < 2; ++attempt) {
    const json seen = peer.request();
    EXPECT_EQ(seen["headers"]["authorization"], "Bearer sk-saved") << attempt;
    EXPECT_EQ(seen["headers"]["x-team"], "blue") << attempt;
  }
  EXPECT_TRUE(peer.idle());
}

TEST(AiSettingsPeers, TheRoutesReportTheirTimeLimits) {
  AiPeer peer(json::array({json{{"status", 200}, {"body", chat_reply("ok").dump()}, {"stall_ms", 10'000}},
                           json{{"status", 200}, {"body", R"({"data":[]})"}, {"stall_ms", 10'000}}}));
  WorldOptions options;
  options.router.replace(Method::Post, "/api/settings/ai/test",
                         routes::settings::test_ai_settings_within(std::chrono::milliseconds(300)));
  options.router.replace(Method::Post, "/api/settings/ai/models",
                         routes::settings::discover_ai_models_within(std::chrono::milliseconds(300)));
  SettingsWorld world(std::move(options));
  const std::string token = world.open_session("u1");

  const json probe = {{"provider", "openai"}, {"base_url", peer.base()}, {"api_key", "sk-typed"}, {"model", "m1"}};
  EXPECT_EQ(
      data_of(world.send("POST", "/api/settings/ai/test", world.as(token), probe.dump())),
      json({{"ok", false},
            {"error", "The provider did not reply within 60 seconds\nCheck the base URL and model, then test again"},
            {"model", "m1"},
            {"provider", "openai"},
            {"latencyMs", 0}}));

  const auto listing = world.send("POST", "/api/settings/ai/models", world.as(token),
                                  json{{"provider", "custom"}, {"base_url", peer.base()}}.dump());
  EXPECT_EQ(listing.status, 502u);
  const json error = json::parse(listing.body)["error"];
  EXPECT_EQ(error["code"], "AI_SERVICE_ERROR");
  EXPECT_EQ(error["reason"], "The server did not list its models within 30 seconds");
  EXPECT_EQ(error["message"],
            "The server did not list its models within 30 seconds. Check the base URL and that the server is running");
}

}  // namespace
}  // namespace zevrindb::server::testing
