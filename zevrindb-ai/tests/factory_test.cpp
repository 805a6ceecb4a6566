#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zevrindb/ai/config.hpp"
#include "zevrindb/ai/factory.hpp"
#include "zevrindb/ai/security.hpp"
#include "zevrindb/core/logging.hpp"
#include "zevrindb/testing/run_sync.hpp"

namespace zevrindb::ai {
namespace {

namespace asio = boost::asio;
using zevrindb::testing::run_sync;

class StubProvider final : public ops::ai::AIProvider {
 public:
  explicit StubProvider(std::string type) : type_(std::move(type)) {}
  std::string_view provider_type() const override { return type_; }
  std::string_view display_name() const override { return "Stub"; }
  std::string_view default_model() const override { return "stub-model"; }
  asio::awaitable<ops::ai::AIResult<std::vector<std::string>>> list_models() const override {
    co_return std::vector<std::string>{};
  }
  asio::awaitable<ops::ai::AIResult<ops::ai::AIResponse>> generate_sql(std::string, std::string) const override {
    co_return ops::ai::AIResponse{};
  }
  asio::awaitable<ops::ai::AIResult<ops::ai::AIResponse>> chat(std::string, std::vector<ops::ai::ChatMessage>,
                                                               std::string) const override {
    co_return ops::ai::AIResponse{};
  }
  asio::awaitable<ops::ai::AIResult<ops::ai::AIResponse>> chat_stream(std::string, std::vector<ops::ai::ChatMessage>,
                                                                      std::string,
                                                                      ops::ai::ChunkSender) const override {
    co_return ops::ai::AIResponse{};
  }

 private:
  std::string type_;
};

// A "custom" factory that builds a stub carrying the configuration's model.
class SecondCustomFactory final : public ProviderFactory {
 public:
  std::string_view provider_id() const override { return "custom"; }
  std::string_view display_name() const override { return "Custom (second)"; }
  asio::awaitable<ProviderResult> create(const AIConfig& config) const override {
    co_return std::make_unique<StubProvider>("second:" + config.model);
  }
};

AIConfig config_for(std::string provider) {
  AIConfig config;
  config.provider = std::move(provider);
  config.model = std::string(default_model(config.provider));
  return config;
}

const std::map<std::string, std::string> kSupported = {
    {"openai", "OpenAI"},
    {"openai-generic", "OpenAI-Generic"},
    {"anthropic", "Anthropic"},
    {"google-ai", "Google AI"},
    {"azure-openai", "Azure OpenAI"},
    {"aws-bedrock", "AWS Bedrock"},
    {"vertex-ai", "Vertex AI"},
    {"custom", "Custom"},
};

// Factories whose providers arrive with later work; each removes its row when
// it binds its constructor.
const std::set<std::string> kUnbound = {};

std::map<std::string, std::string> as_map(const std::vector<std::pair<std::string, std::string>>& pairs) {
  return {pairs.begin(), pairs.end()};
}

TEST(DefaultFactoryTest, HoldsTheEightFactoriesAndLogsEachRegistration) {
  core::logging::LogCapture capture;
  const ProviderFactoryRegistry registry = default_factory();
  const auto supported = registry.supported_providers();
  EXPECT_EQ(supported.size(), 8u);
  EXPECT_EQ(as_map(supported), kSupported);

  const auto events = capture.events("zevrindb_ai::factory");
  ASSERT_EQ(events.size(), 8u);
  EXPECT_EQ(events[0].level, core::logging::Level::Debug);
  EXPECT_EQ(events[0].message, "Registered AI provider factory");
  EXPECT_EQ(events[0].field("provider"), "openai");
  EXPECT_EQ(events[0].field("name"), "OpenAI");
  EXPECT_EQ(events[5].field("provider"), "custom");
}

TEST(DefaultFactoryTest, SupportedIdsAreExact) {
  for (std::string_view id : {"openai", "openai-generic", "custom", "aws-bedrock", "vertex-ai"}) {
    EXPECT_TRUE(is_supported_provider_id(id)) << id;
  }
  for (std::string_view id : {"OpenAI", " custom", "custom ", "", "Custom", "bedrock"}) {
    EXPECT_FALSE(is_supported_provider_id(id)) << id;
  }
  EXPECT_FALSE(is_supported_provider_id(std::string_view("custom\0", 7)));
}

TEST(DefaultFactoryTest, UnknownIdsAreAnsweredUnknownWithOneWarning) {
  const ProviderFactoryRegistry registry = default_factory();
  for (std::string id : {"OpenAI", " openai", "Anthropic", "", "llama"}) {
    core::logging::LogCapture capture;
    const ProviderCreation created = run_sync(registry.create(config_for(id)));
    EXPECT_TRUE(std::holds_alternative<UnknownProvider>(created)) << id;
    const auto events = capture.events();
    ASSERT_EQ(events.size(), 1u) << id;
    EXPECT_EQ(events[0].target, "zevrindb_ai::factory");
    EXPECT_EQ(events[0].level, core::logging::Level::Warn);
    EXPECT_EQ(events[0].message, "Unknown AI provider");
    EXPECT_EQ(events[0].field("provider"), id);
  }
}

TEST(DefaultFactoryTest, UnboundFactoriesFailUntilTheirProviderArrives) {
  const ProviderFactoryRegistry registry = default_factory();
  for (const auto& [id, name] : kSupported) {
    core::logging::LogCapture capture;
    const ProviderCreation created = run_sync(registry.create(config_for(id)));
    const auto* error = std::get_if<core::ZevrinDbError>(&created);
    if (kUnbound.contains(id)) {
      ASSERT_NE(error, nullptr) << id;
      ASSERT_TRUE(error->is<core::errors::NotSupported>()) << id;
      EXPECT_EQ(error->message(), "Not supported: AI provider " + id);
      // Constructor errors pass through unlogged.
      EXPECT_TRUE(capture.events("zevrindb_ai::factory").empty()) << id;
    } else {
      EXPECT_FALSE(error != nullptr && error->is<core::errors::NotSupported>()) << id << " is bound now";
    }
  }
}

TEST(ProviderFactoryRegistryTest, ASecondFactoryOfOneIdReplacesTheFirst) {
  ProviderFactoryRegistry registry = default_factory();
  registry.register_factory(std::make_shared<SecondCustomFactory>());
  const auto supported = as_map(registry.supported_providers());
  EXPECT_EQ(supported.size(), 8u);
  EXPECT_EQ(supported.at("custom"), "Custom (second)");

  AIConfig config = config_for("custom");
  config.model = "m7";
  ProviderCreation created = run_sync(registry.create(config));
  auto* provider = std::get_if<std::unique_ptr<ops::ai::AIProvider>>(&created);
  ASSERT_NE(provider, nullptr);
  EXPECT_EQ((*provider)->provider_type(), "second:m7");
}

TEST(ProviderFactoryRegistryTest, EmptyRegistryKnowsNothing) {
  const ProviderFactoryRegistry registry;
  EXPECT_TRUE(registry.supported_providers().empty());
  EXPECT_TRUE(std::holds_alternative<UnknownProvider>(run_sync(registry.create(config_for("openai")))));
}

// Every log line that reading the environment and building providers writes,
// with secrets planted wherever the environment can carry them.
TEST(AIConfigLogsTest, NoSecretReachesALogLine) {
  const std::vector<std::string> secrets = {"sk-ant-PLANTED-KEY",  "PLANTED-GATEWAY-KEY",  "PLANTED-VENDOR-KEY",
                                            "PLANTED-CREDENTIALS", "PLANTED-HEADER-VALUE", "PLANTED-PASSWORD",
                                            "PLANTED-QUERY-KEY"};
  using Env = std::map<std::string, std::string, std::less<>>;
  const Env planted = {{"ZEVRINDB_AI_CREDENTIALS", "{\"private_key\":\"PLANTED-CREDENTIALS\"}"},
                       {"ZEVRINDB_AI_CUSTOM_HEADERS", "X-Api-Key: PLANTED-HEADER-VALUE, X-Other:PLANTED-HEADER-VALUE"},
                       {"AWS_REGION", "us-east-1"},
                       {"ZEVRINDB_AI_LOCATION", "us-central1"}};
  const std::vector<Env> extras = {
      {{"ZEVRINDB_AI_API_KEY", "sk-ant-PLANTED-KEY"}},
      {{"ZEVRIN_GATEWAY_AI_API_KEY", "PLANTED-GATEWAY-KEY"}, {"ZEVRINDB_AI_PROVIDER", "google-ai"}},
      {{"OPENAI_API_KEY", "PLANTED-VENDOR-KEY"}},
      {{"AZURE_OPENAI_API_KEY", "PLANTED-VENDOR-KEY"}, {"ZEVRINDB_AI_PROVIDER", "azure-openai"}},
      {{"ZEVRINDB_AI_API_KEY", "PLANTED-GATEWAY-KEY"}, {"ZEVRINDB_AI_PROVIDER", "azure-openai"}},
      {{"ZEVRINDB_AI_API_KEY", "sk-ant-PLANTED-KEY"},
       {"ZEVRINDB_AI_BASE_URL", "user:PLANTED-PASSWORD@api.example.com/v1?key=PLANTED-QUERY-KEY"}},
      {{"ZEVRINDB_AI_API_KEY", "sk-ant-PLANTED-KEY"},
       {"ZEVRINDB_AI_BASE_URL", "https://user:PLANTED-PASSWORD@api.example.com/v1?key=PLANTED-QUERY-KEY"}},
      {{"ZEVRINDB_AI_API_KEY", "sk-ant-PLANTED-KEY"}, {"ZEVRINDB_AI_PROVIDER", "Unknown"}},
      {{"ZEVRINDB_AI_API_KEY", "sk-ant-PLANTED-KEY"}, {"ZEVRINDB_AI_PROVIDER", "aws-bedrock"}},
      {{"ZEVRINDB_AI_API_KEY", "sk-ant-PLANTED-KEY"}, {"ZEVRINDB_AI_PROVIDER", "vertex-ai"}},
      {{"ZEVRINDB_AI_API_KEY", "sk-ant-PLANTED-KEY"}, {"ZEVRINDB_AI_ENABLED", "false"}},
      {{"ZEVRINDB_AI_KEYLESS", "1"}, {"ZEVRINDB_AI_PROVIDER", "custom"}},
  };

  core::logging::LogCapture capture;
  const ProviderFactoryRegistry registry = default_factory();
  for (const Env& extra : extras) {
    Env env = planted;
    env.insert(extra.begin(), extra.end());
    const std::optional<AIConfig> config =
        AIConfig::from_env([&env](std::string_view name) -> std::optional<std::string> {
          const auto found = env.find(name);
          return found == env.end() ? std::nullopt : std::optional<std::string>(found->second);
        });
    if (config) (void)run_sync(registry.create(*config));
  }

  const auto events = capture.events();
  EXPECT_GE(events.size(), extras.size());
  for (const core::logging::CapturedEvent& event : events) {
    std::string text = event.target + " " + event.message;
    for (const auto& field : event.fields) text += " " + field.name + "=" + field.value;
    for (const std::string& secret : secrets) EXPECT_EQ(text.find(secret), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace zevrindb::ai
