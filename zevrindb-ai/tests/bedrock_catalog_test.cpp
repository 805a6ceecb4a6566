#include <gtest/gtest.h>

#include "peers/ai_peer.hpp"
#include "zevrindb/ai/bedrock_catalog.hpp"
#include "zevrindb/testing/scoped_env.hpp"

namespace zevrindb::ai {
namespace {

using testing::AiPeer;
using testing::reason;
using zevrindb::testing::run_sync;
using json = nlohmann::json;

FoundationInput chat_model(std::string id, std::string provider = "Amazon", bool on_demand = true) {
  return FoundationInput{id, id + " name", std::move(provider), true, true, true, on_demand};
}

TEST(BedrockCatalogTest, SelectionKeepsInvocableChatModels) {
  FoundationInput image_in = chat_model("amazon.image-in");
  image_in.text_in = false;
  FoundationInput legacy = chat_model("amazon.legacy");
  legacy.active = false;
  const std::vector<FoundationInput> models = {
      chat_model("anthropic.claude-x", "Anthropic"),
      chat_model("anthropic.claude-global-only", "Anthropic", false),
      chat_model("anthropic.claude-profiled", "Anthropic", false),
      chat_model("amazon.titan-Embed-text", "Amazon"),
      chat_model("meta.llama-guard", "Meta"),
      chat_model("cohere.rerank-v3", "Cohere"),
      image_in,
      legacy,
      chat_model("amazon.nova-sonic-v1:0"),
      chat_model("amazon.nova-pro-v1:0"),
      chat_model("amazon.nova-pro-v1:0"),
      chat_model("zeta.model", "Other"),
      chat_model("amazon.nova", "Amazon"),
  };
  const std::vector<ProfileInput> profiles = {
      {"us.anthropic.claude-x", {"anthropic.claude-x"}, true},
      {"eu.anthropic.claude-x", {"anthropic.claude-x"}, true},
      {"us.anthropic.claude-x", {"anthropic.claude-x"}, true},
      {"apac.anthropic.claude-x", {"anthropic.claude-x"}, false},
      {"global.anthropic.claude-global-only", {"anthropic.claude-global-only"}, true},
      {"apac.anthropic.claude-profiled", {"anthropic.claude-profiled"}, true},
      {"apac.other", {"anthropic.claude-profiled"}, true},
  };
  const auto options = select_models(models, profiles);
  std::vector<std::string> ids;
  for (const auto& option : options) ids.push_back(option.provider + "/" + option.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"Amazon/amazon.nova", "Amazon/amazon.nova-pro-v1:0",
                                           "Anthropic/anthropic.claude-profiled", "Anthropic/anthropic.claude-x",
                                           "Other/zeta.model"}));
  EXPECT_EQ(options[3],
            (BedrockModelOption{
                "anthropic.claude-x", "anthropic.claude-x name", "Anthropic", true, {"eu.", "us."}, {"converse"}}));
  EXPECT_EQ(options[2].profile_prefixes, std::vector<std::string>{"apac."});
  EXPECT_FALSE(options[2].on_demand);
  EXPECT_EQ(
      to_json(options[3]).dump(),
      R"({"id":"anthropic.claude-x","name":"anthropic.claude-x name","provider":"Anthropic","onDemand":true,"profilePrefixes":["eu.","us."],"apis":["converse"]})");

  EXPECT_EQ(model_id_from_arn("arn:aws:bedrock:us-east-1::foundation-model/anthropic.claude-x"), "anthropic.claude-x");
  EXPECT_EQ(model_id_from_arn("arn:aws:bedrock:us-east-1:1:inference-profile/us.x"), std::nullopt);
  EXPECT_EQ(model_id_from_arn("a/foundation-model/"), "");
}

json page(json summaries, std::optional<std::string> next = std::nullopt) {
  json body{{"inferenceProfileSummaries", std::move(summaries)}};
  if (next) body["nextToken"] = *next;
  return json{{"status", 200}, {"body", body.dump()}};
}

json profile(std::string id, std::string model, std::string type = "SYSTEM_DEFINED", std::string status = "ACTIVE") {
  return json{{"inferenceProfileId", id},
              {"type", type},
              {"status", status},
              {"models", json::array({{{"modelArn", "arn:aws:bedrock:us-east-1::foundation-model/" + model}}})}};
}

TEST(BedrockCatalogTest, ReadsEveryProfilePageOrFailsWhole) {
  zevrindb::testing::ScopedEnv metadata("AWS_EC2_METADATA_DISABLED", "true");
  constexpr std::string_view kId = "AKIAIOSFODNN7EXAMPLE";
  constexpr std::string_view kSecret = "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY";
  const json foundation{
      {"status", 200},
      {"body", json{{"modelSummaries", json::array({{{"modelId", "anthropic.claude-3-haiku"},
                                                     {"inputModalities", {"TEXT"}},
                                                     {"outputModalities", {"TEXT"}},
                                                     {"inferenceTypesSupported", {"INFERENCE_PROFILE"}},
                                                     {"modelLifecycle", {{"status", "ACTIVE"}}}}})}}
                   .dump()}};
  const json script = json::array(
      {foundation, page(json::array({profile("us.anthropic.claude-3-haiku", "anthropic.claude-3-haiku")}), "tok/2+"),
       page(json::array({profile("eu.anthropic.claude-3-haiku", "anthropic.claude-3-haiku", "APPLICATION")}), "t3"),
       page(json::array({profile("apac.anthropic.claude-3-haiku", "anthropic.claude-3-haiku")})), foundation,
       page(json::array(), "again"),
       json{{"status", 403},
            {"headers", json::array({json::array({"x-amzn-ErrorType", "AccessDeniedException"})})},
            {"body", R"({"message":"no"})"}}});
  AiPeer p("bedrock_peer.py", script, {"--keys", json{{kId, kSecret}}.dump()});
  AIConfig config;
  config.provider = "aws-bedrock";
  config.model = "m";
  config.location = "us-east-1";
  config.api_key = core::SecretString(json{{"access_key_id", kId}, {"secret_access_key", kSecret}}.dump());

  auto listed = run_sync(list_bedrock_models_at(config, p.base()));
  ASSERT_TRUE(listed) << reason(listed.error());
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].profile_prefixes, (std::vector<std::string>{"apac.", "us."}));
  EXPECT_FALSE((*listed)[0].on_demand);
  const std::vector<std::string> paths = {"/foundation-models", "/inference-profiles",
                                          "/inference-profiles?nextToken=tok%2F2%2B",
                                          "/inference-profiles?nextToken=t3"};
  for (const std::string& path : paths) {
    const json seen = p.request();
    EXPECT_EQ(seen["path"], path);
    EXPECT_EQ(seen["sig"], "ok") << path;
  }

  auto failed = run_sync(list_bedrock_models_at(config, p.base()));
  ASSERT_FALSE(failed);
  EXPECT_TRUE(reason(failed.error()).starts_with("Bedrock ListInferenceProfiles: access denied."))
      << reason(failed.error());

  config.location = "nowhere";
  auto bad_region = run_sync(list_bedrock_models_at(config, p.base()));
  ASSERT_FALSE(bad_region);
  EXPECT_EQ(reason(bad_region.error()), "AWS Bedrock requires a valid region");
}

}  // namespace
}  // namespace zevrindb::ai
