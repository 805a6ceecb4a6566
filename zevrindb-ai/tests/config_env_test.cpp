#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "probe/describe_config.hpp"
#include "zevrindb/ai/config.hpp"
#include "zevrindb/core/logging.hpp"
#include "zevrindb/testing/child_output.hpp"

namespace zevrindb::ai {
namespace {

using Env = std::map<std::string, std::string, std::less<>>;
using core::logging::Level;

EnvSource source(const Env& env) {
  return [&env](std::string_view name) -> std::optional<std::string> {
    const auto found = env.find(name);
    if (found == env.end()) return std::nullopt;
    return found->second;
  };
}

struct Expected {
  std::string provider;
  std::string model;
  std::optional<std::string> key;
  std::optional<std::string> base_url = std::nullopt;
  std::optional<std::string> location = std::nullopt;
  std::uint64_t timeout_secs = 60;
  bool keyless = false;
};

struct LogLine {
  Level level;
  std::string message;
};

struct Case {
  std::string name;
  Env env;
  std::optional<Expected> expected;           // none: from_env yields none
  std::optional<LogLine> log = std::nullopt;  // the one line of zevrindb_ai::config, when none is yielded
};

const std::string kNoKey = "No AI API key found \u2014 AI disabled";

std::vector<Case> cases() {
  const Env keyless = {{"ZEVRINDB_AI_KEYLESS", "1"}};
  return {
      {"empty environment", {}, std::nullopt, LogLine{Level::Debug, kNoKey}},
      {"keyless alone", keyless,
       Expected{"openai-generic", "gpt-6-luna", std::nullopt, std::nullopt, std::nullopt, 60, true}},
      {"keyless true",
       {{"ZEVRINDB_AI_KEYLESS", " true "}},
       Expected{"openai-generic", "gpt-6-luna", std::nullopt, std::nullopt, std::nullopt, 60, true}},
      {"keyless yes is not keyless", {{"ZEVRINDB_AI_KEYLESS", "yes"}}, std::nullopt, LogLine{Level::Debug, kNoKey}},
      {"keyless needs a key for openai",
       {{"ZEVRINDB_AI_KEYLESS", "1"}, {"ZEVRINDB_AI_PROVIDER", "openai"}},
       std::nullopt,
       LogLine{Level::Debug, kNoKey}},
      {"keyless custom",
       {{"ZEVRINDB_AI_KEYLESS", "true"}, {"ZEVRINDB_AI_PROVIDER", "custom"}},
       Expected{"custom", "gpt-6-luna", std::nullopt, std::nullopt, std::nullopt, 60, true}},
      {"custom without keyless needs a key",
       {{"ZEVRINDB_AI_PROVIDER", "custom"}},
       std::nullopt,
       LogLine{Level::Debug, kNoKey}},
      {"blank key falls through to the gateway",
       {{"ZEVRINDB_AI_API_KEY", " \t "}, {"ZEVRIN_GATEWAY_AI_API_KEY", " gw-key "}},
       Expected{"openai", "gpt-6-luna", "gw-key"}},
      {"blank key falls through to the vendor",
       {{"ZEVRINDB_AI_API_KEY", ""}, {"OPENAI_API_KEY", "vendor-key"}},
       Expected{"openai-generic", "gpt-6-luna", "vendor-key"}},
      {"non-UTF-8 key is passed over",
       {{"ZEVRINDB_AI_API_KEY", "\xff\xfe"}, {"ZEVRIN_GATEWAY_AI_API_KEY", "gw"}},
       Expected{"openai", "gpt-6-luna", "gw"}},
      {"Anthropic key prefix",
       {{"ZEVRINDB_AI_API_KEY", "sk-ant-123"}},
       Expected{"anthropic", "claude-haiku-5-5", "sk-ant-123"}},
      {"Anthropic prefix alone",
       {{"ZEVRINDB_AI_API_KEY", "sk-ant-"}},
       Expected{"anthropic", "claude-haiku-5-5", "sk-ant-"}},
      {"short of the Anthropic prefix",
       {{"ZEVRINDB_AI_API_KEY", "sk-ant"}},
       Expected{"openai", "gpt-6-luna", "sk-ant"}},
      {"Google key prefix", {{"ZEVRINDB_AI_API_KEY", "AIzaXYZ"}}, Expected{"google-ai", "gemini-3.8-flash", "AIzaXYZ"}},
      {"Google prefix in other case",
       {{"ZEVRINDB_AI_API_KEY", "aiza123"}},
       Expected{"openai", "gpt-6-luna", "aiza123"}},
      {"provider variable wins over the prefix",
       {{"ZEVRINDB_AI_API_KEY", "sk-ant-123"}, {"ZEVRINDB_AI_PROVIDER", "openai"}},
       Expected{"openai", "gpt-6-luna", "sk-ant-123"}},
      {"gateway provider and model",
       {{"ZEVRIN_GATEWAY_AI_API_KEY", "k"},
        {"ZEVRIN_GATEWAY_AI_LLM_PROVIDER", "anthropic"},
        {"ZEVRIN_GATEWAY_AI_MODEL", "claude-x"}},
       Expected{"anthropic", "claude-x", "k"}},
      {"vendor key of the named provider",
       {{"ZEVRINDB_AI_PROVIDER", "anthropic"}, {"ANTHROPIC_API_KEY", "ak"}},
       Expected{"anthropic", "claude-haiku-5-5", "ak"}},
      {"another vendor's key does not serve",
       {{"ZEVRINDB_AI_PROVIDER", "anthropic"}, {"OPENAI_API_KEY", "ok"}},
       std::nullopt,
       LogLine{Level::Debug, kNoKey}},
      {"vendor key never infers",
       {{"ANTHROPIC_API_KEY", "sk-ant-1"}, {"GOOGLE_API_KEY", "AIza1"}},
       std::nullopt,
       LogLine{Level::Debug, kNoKey}},
      {"vendor key only when both key variables are absent",
       {{"ZEVRINDB_AI_API_KEY", "mine"}, {"OPENAI_API_KEY", "vendor"}},
       Expected{"openai", "gpt-6-luna", "mine"}},
      {"Google vendor key",
       {{"ZEVRINDB_AI_PROVIDER", "google-ai"}, {"GOOGLE_API_KEY", "g"}},
       Expected{"google-ai", "gemini-3.8-flash", "g"}},
      {"bedrock with our location alone",
       {{"ZEVRINDB_AI_PROVIDER", "aws-bedrock"}, {"ZEVRINDB_AI_LOCATION", "eu-west-1"}},
       std::nullopt,
       LogLine{Level::Warn, "aws-bedrock requires AWS_REGION to be set"}},
      {"bedrock keeps our location first",
       {{"ZEVRINDB_AI_PROVIDER", "aws-bedrock"}, {"ZEVRINDB_AI_LOCATION", "eu-west-1"}, {"AWS_REGION", "us-east-1"}},
       Expected{"aws-bedrock", "anthropic.claude-haiku-5-5", std::nullopt, std::nullopt, "eu-west-1"}},
      {"bedrock with the default region",
       {{"ZEVRINDB_AI_PROVIDER", "aws-bedrock"}, {"AWS_DEFAULT_REGION", "ap-south-1"}},
       Expected{"aws-bedrock", "anthropic.claude-haiku-5-5", std::nullopt, std::nullopt, "ap-south-1"}},
      {"vertex without a key",
       {{"ZEVRINDB_AI_PROVIDER", "vertex-ai"}, {"ZEVRINDB_AI_LOCATION", "us-central1"}},
       Expected{"vertex-ai", "google/gemini-3.8-flash", std::nullopt, std::nullopt, "us-central1"}},
      {"vertex with the gateway location",
       {{"ZEVRINDB_AI_PROVIDER", "vertex-ai"}, {"ZEVRIN_GATEWAY_AI_LOCATION", "europe-west4"}},
       Expected{"vertex-ai", "google/gemini-3.8-flash", std::nullopt, std::nullopt, "europe-west4"}},
      {"vertex with an AWS region only",
       {{"ZEVRINDB_AI_PROVIDER", "vertex-ai"}, {"AWS_REGION", "us-east-1"}},
       std::nullopt,
       LogLine{Level::Warn, "vertex-ai requires ZEVRINDB_AI_LOCATION or ZEVRIN_GATEWAY_AI_LOCATION"}},
      {"azure without a key",
       {{"ZEVRINDB_AI_PROVIDER", "azure-openai"}, {"ZEVRINDB_AI_BASE_URL", "https://r.example"}},
       std::nullopt,
       LogLine{Level::Warn,
               "azure-openai requires an API key (ZEVRINDB_AI_API_KEY, ZEVRIN_GATEWAY_AI_API_KEY, or "
               "AZURE_OPENAI_API_KEY)"}},
      {"azure without a base URL",
       {{"ZEVRINDB_AI_PROVIDER", "azure-openai"}, {"AZURE_OPENAI_API_KEY", "az"}},
       std::nullopt,
       LogLine{Level::Warn, "azure-openai requires ZEVRINDB_AI_BASE_URL or ZEVRIN_GATEWAY_AI_BASE_URL"}},
      {"azure complete",
       {{"ZEVRINDB_AI_PROVIDER", "azure-openai"},
        {"AZURE_OPENAI_API_KEY", "az"},
        {"ZEVRIN_GATEWAY_AI_BASE_URL", "https://r.openai.azure.com"}},
       Expected{"azure-openai", "gpt-6-luna", "az", "https://r.openai.azure.com"}},
      {"base URL without a scheme",
       {{"ZEVRINDB_AI_API_KEY", "k"}, {"ZEVRINDB_AI_BASE_URL", "api.example.com/v1"}},
       std::nullopt,
       LogLine{Level::Error, "AI base URL must include protocol (http:// or https://)"}},
      {"base URL with a capital scheme",
       {{"ZEVRINDB_AI_API_KEY", "k"}, {"ZEVRINDB_AI_BASE_URL", "HTTPS://api.example.com"}},
       std::nullopt,
       LogLine{Level::Error, "AI base URL must include protocol (http:// or https://)"}},
      {"http base URL",
       {{"ZEVRINDB_AI_API_KEY", "k"}, {"ZEVRINDB_AI_BASE_URL", " http://localhost:1234/v1 "}},
       Expected{"openai", "gpt-6-luna", "k", "http://localhost:1234/v1"}},
      {"time-out with a plus",
       {{"ZEVRINDB_AI_API_KEY", "k"}, {"ZEVRINDB_AI_TIMEOUT_SECS", "+30"}},
       Expected{"openai", "gpt-6-luna", "k", std::nullopt, std::nullopt, 30}},
      {"time-out zero",
       {{"ZEVRINDB_AI_API_KEY", "k"}, {"ZEVRINDB_AI_TIMEOUT_SECS", "0"}},
       Expected{"openai", "gpt-6-luna", "k", std::nullopt, std::nullopt, 0}},
      {"time-out at the top of the range",
       {{"ZEVRINDB_AI_API_KEY", "k"}, {"ZEVRINDB_AI_TIMEOUT_SECS", "18446744073709551615"}},
       Expected{"openai", "gpt-6-luna", "k", std::nullopt, std::nullopt, UINT64_MAX}},
      {"AI switched on by other words",
       {{"ZEVRINDB_AI_ENABLED", "False"}, {"ZEVRINDB_AI_KEYLESS", "1"}},
       Expected{"openai-generic", "gpt-6-luna", std::nullopt, std::nullopt, std::nullopt, 60, true}},
      {"AI switched off by 0",
       {{"ZEVRINDB_AI_ENABLED", "0"}, {"ZEVRINDB_AI_KEYLESS", "1"}},
       std::nullopt,
       LogLine{Level::Info, "AI explicitly disabled via ZEVRINDB_AI_ENABLED"}},
      {"AI switched off by false",
       {{"ZEVRINDB_AI_ENABLED", " false "}, {"ZEVRINDB_AI_API_KEY", "k"}},
       std::nullopt,
       LogLine{Level::Info, "AI explicitly disabled via ZEVRINDB_AI_ENABLED"}},
      {"unknown id in capitals needs a key",
       {{"ZEVRINDB_AI_PROVIDER", "Anthropic"}},
       std::nullopt,
       LogLine{Level::Debug, kNoKey}},
      {"unknown id in capitals with a key",
       {{"ZEVRINDB_AI_PROVIDER", "Anthropic"}, {"ANTHROPIC_API_KEY", "a"}, {"ZEVRINDB_AI_API_KEY", "k"}},
       Expected{"Anthropic", "gpt-6-luna", "k"}},
  };
}

TEST(AIConfigFromEnvTest, ChainsInferenceAndRequirements) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    core::logging::LogCapture capture;
    const std::optional<AIConfig> config = AIConfig::from_env(source(c.env));
    const auto events = capture.events("zevrindb_ai::config");
    if (!c.expected) {
      EXPECT_FALSE(config.has_value());
      ASSERT_EQ(events.size(), 1u);
      ASSERT_TRUE(c.log.has_value());
      EXPECT_EQ(events[0].level, c.log->level);
      EXPECT_EQ(events[0].message, c.log->message);
      continue;
    }
    ASSERT_TRUE(config.has_value());
    const Expected& e = *c.expected;
    EXPECT_EQ(config->provider, e.provider);
    EXPECT_EQ(config->model, e.model);
    EXPECT_EQ(config->api_key ? std::optional<std::string>(config->api_key->expose_secret()) : std::nullopt, e.key);
    EXPECT_EQ(config->base_url, e.base_url);
    EXPECT_EQ(config->location, e.location);
    EXPECT_EQ(config->timeout_secs, e.timeout_secs);
    EXPECT_EQ(config->keyless, e.keyless);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].level, Level::Info);
    EXPECT_EQ(events[0].message, "AI configured");
  }
}

TEST(AIConfigFromEnvTest, UnparsableTimeOutsGiveSixty) {
  for (std::string_view text : {"-1", "1.5", "abc", "18446744073709551616", "99999999999999999999999", "+", "1e3",
                                "0x10", "+-1", "\xef\xbc\x91"}) {
    const Env env = {{"ZEVRINDB_AI_API_KEY", "k"}, {"ZEVRINDB_AI_TIMEOUT_SECS", std::string(text)}};
    const auto config = AIConfig::from_env(source(env));
    ASSERT_TRUE(config.has_value()) << text;
    EXPECT_EQ(config->timeout_secs, 60u) << text;
  }
}

TEST(AIConfigFromEnvTest, ConfiguredLineAndTheOptionalFields) {
  const Env env = {{"ZEVRINDB_AI_API_KEY", "k"},
                   {"ZEVRINDB_AI_BASE_URL", "https://user:pw@Proxy.Example.com:8443/v1?key=q"},
                   {"ZEVRINDB_AI_API_VERSION", "2025-01-01"},
                   {"ZEVRIN_GATEWAY_AI_PROJECT_ID", "proj"},
                   {"GOOGLE_CLOUD_PROJECT", "ignored"},
                   {"GOOGLE_APPLICATION_CREDENTIALS", "/etc/sa.json"},
                   {"ZEVRIN_GATEWAY_AI_CUSTOM_HEADERS", "X-Team: data, X-Trace:on"},
                   {"AWS_REGION", "us-west-2"}};
  core::logging::LogCapture capture;
  const auto config = AIConfig::from_env(source(env));
  ASSERT_TRUE(config.has_value());
  EXPECT_EQ(config->api_version, "2025-01-01");
  EXPECT_EQ(config->project_id, "proj");
  ASSERT_TRUE(config->credentials.has_value());
  EXPECT_EQ(config->credentials->expose_secret(), "/etc/sa.json");
  EXPECT_EQ(config->location, "us-west-2");
  ASSERT_EQ(config->custom_headers.size(), 2u);
  EXPECT_EQ(config->custom_headers[1].key, "X-Trace");
  EXPECT_EQ(config->custom_headers[1].value.expose_secret(), "on");

  const auto events = capture.events("zevrindb_ai::config");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].field("provider"), "openai");
  EXPECT_EQ(events[0].field("model"), "gpt-6-luna");
  EXPECT_EQ(events[0].field("base_url"), "proxy.example.com");
  EXPECT_EQ(events[0].field("region"), "us-west-2");
  EXPECT_EQ(events[0].field("timeout_secs"), "60");

  capture.clear();
  ASSERT_TRUE(AIConfig::from_env(source({{"ZEVRINDB_AI_API_KEY", "k"}})).has_value());
  const auto plain = capture.events("zevrindb_ai::config");
  ASSERT_EQ(plain.size(), 1u);
  EXPECT_EQ(plain[0].field("base_url"), "(default)");
  EXPECT_EQ(plain[0].field("region"), "(none)");
}

TEST(AIConfigFromEnvTest, RefusedBaseUrlIsLoggedWithoutUserInformationOrQuery) {
  struct Row {
    std::string url;
    std::string logged;
  };
  const Row rows[] = {
      {"admin:hunter2@api.example.com/v1?key=abc", "[REDACTED]@api.example.com/v1?[REDACTED]"},
      {"HTTPS://u@h.example/p", "[REDACTED]@h.example/p"},
      {"a@b@host/x", "[REDACTED]@host/x"},
      {"host/path?token=t@x", "host/path?[REDACTED]"},
      {"api.example.com/v1", "api.example.com/v1"},
  };
  for (const Row& row : rows) {
    core::logging::LogCapture capture;
    EXPECT_FALSE(AIConfig::from_env(source({{"ZEVRINDB_AI_API_KEY", "k"}, {"ZEVRINDB_AI_BASE_URL", row.url}})));
    const auto events = capture.events("zevrindb_ai::config");
    ASSERT_EQ(events.size(), 1u) << row.url;
    EXPECT_EQ(events[0].level, Level::Error);
    EXPECT_EQ(events[0].field("url"), row.logged);
  }
}

TEST(EnvChainTest, SkipsAbsentBlankAndInvalidValuesAndTrims) {
  const Env env = {{"BLANK", " \t\n"}, {"BAD", "ok\xc3"}, {"GOOD", "  value \xe2\x80\x83"}, {"LATER", "later"}};
  EXPECT_EQ(env_chain(source(env), {"MISSING", "BLANK", "BAD", "GOOD", "LATER"}), "value");
  EXPECT_EQ(env_chain(source(env), {"LATER", "GOOD"}), "later");
  EXPECT_EQ(env_chain(source(env), {"MISSING", "BLANK", "BAD"}), std::nullopt);
  EXPECT_EQ(env_chain(source(env), {}), std::nullopt);
}

TEST(LogHostTest, HostOnlyOrInvalid) {
  const std::pair<std::string_view, std::string_view> rows[] = {
      {"https://user:pw@API.Example.com:8443/v1?key=1#f", "api.example.com"},
      {"http://10.0.0.5:8080", "10.0.0.5"},
      {"http://[::1]:1234/v1", "[::1]"},
      {"https://example.com", "example.com"},
      {"api.example.com/v1", "(invalid url)"},
      {"mailto:someone@example.com", "(invalid url)"},
      {"file:///etc/passwd", "(invalid url)"},
      {"", "(invalid url)"},
      {"not a url", "(invalid url)"},
  };
  for (const auto& [url, host] : rows) EXPECT_EQ(log_host(url), host) << url;
}

TEST(CustomHeadersEnvTest, PiecesOfTheFormat) {
  struct Row {
    std::string_view text;
    std::vector<std::pair<std::string, std::string>> headers;
  };
  const Row rows[] = {
      {" X-Team : data ,X-Trace:on", {{"X-Team", "data"}, {"X-Trace", "on"}}},
      {"", {}},
      {",,", {}},
      {"no-colon", {}},
      {" : value", {}},
      {"X-Empty:", {{"X-Empty", ""}}},
      {"X-Empty:   ", {{"X-Empty", ""}}},
      {"X-Url: http://a:b", {{"X-Url", "http://a:b"}}},
      {"A:1,A:2", {{"A", "1"}, {"A", "2"}}},
      {"A:1,,bad,B:2", {{"A", "1"}, {"B", "2"}}},
  };
  for (const Row& row : rows) {
    std::vector<std::pair<std::string, std::string>> got;
    for (const core::CustomHeaderEntry& entry : parse_custom_headers_env(row.text)) {
      got.emplace_back(entry.key, std::string(entry.value.expose_secret()));
    }
    EXPECT_EQ(got, row.headers) << row.text;
  }
}

// The probe's output when `env` is its whole environment.
std::string run_probe(const Env& env) {
  std::vector<std::string> entries;
  for (const auto& [name, value] : env) entries.emplace_back(name).append("=").append(value);
  return zevrindb::testing::run_for_output(ZEVRINDB_AI_ENV_PROBE, entries);
}

TEST(AIConfigFromEnvTest, TheRealProcessEnvironmentReadsLikeAnInjectedOne) {
  const Env envs[] = {
      {{"ZEVRINDB_AI_API_KEY", " sk-ant-child-key "},
       {"ZEVRINDB_AI_BASE_URL", "https://proxy.example.com/v1"},
       {"ZEVRINDB_AI_TIMEOUT_SECS", "+15"},
       {"ZEVRINDB_AI_CUSTOM_HEADERS", "X-Team: data, X-Secret: s3cr3t"},
       {"GOOGLE_APPLICATION_CREDENTIALS", "/etc/sa.json"},
       {"AWS_REGION", "eu-central-1"}},
      {{"ZEVRINDB_AI_PROVIDER", "vertex-ai"}, {"ZEVRIN_GATEWAY_AI_LOCATION", "us-central1"}},
      {{"ZEVRINDB_AI_ENABLED", "0"}, {"ZEVRINDB_AI_KEYLESS", "1"}},
      {},
  };
  for (const Env& env : envs) {
    const std::string expected = testing::describe(AIConfig::from_env(source(env)));
    const std::string printed = run_probe(env);
    EXPECT_EQ(printed, expected);
    EXPECT_EQ(printed.find("sk-ant-child-key"), std::string::npos);
  }
  // The record the child built is the one read here, not a default.
  EXPECT_NE(run_probe(envs[0]).find("provider=anthropic\n"), std::string::npos);
}

}  // namespace
}  // namespace zevrindb::ai
