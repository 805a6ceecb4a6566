#include <gtest/gtest.h>

#include <map>

#include "zevrindb/ai/bedrock.hpp"

namespace zevrindb::ai {
namespace {

constexpr std::string_view kId = "AKIAIOSFODNN7EXAMPLE";
constexpr std::string_view kTempId = "ASIAIOSFODNN7EXAMPLE";
constexpr std::string_view kSecret = "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY";

std::string reason_of(const core::ZevrinDbError& error) {
  const auto* pair = error.get_if<core::errors::AIServiceError>();
  return pair ? pair->reason : "other: " + error.message();
}

EnvSource env_of(std::map<std::string, std::string, std::less<>> values) {
  return [values = std::move(values)](std::string_view name) -> std::optional<std::string> {
    const auto found = values.find(name);
    return found == values.end() ? std::nullopt : std::optional<std::string>(found->second);
  };
}

AIConfig with_key(std::optional<std::string> key, std::optional<std::string> region = "us-east-1") {
  AIConfig config;
  config.provider = "aws-bedrock";
  config.model = "anthropic.claude-haiku-5-5";
  if (key) config.api_key = core::SecretString(*key);
  config.location = std::move(region);
  return config;
}

TEST(BedrockCredentialsTest, Region) {
  const std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> cases = {
      {"  eu-west-3 ", "eu-west-3"}, {"us-gov-west-1", "us-gov-west-1"}, {"EU-WEST-3", std::nullopt},
      {"us-east", std::nullopt},     {"us-east-1a", std::nullopt},       {std::nullopt, std::nullopt},
      {"   ", std::nullopt},
  };
  for (const auto& [location, want] : cases) {
    auto region = validated_region(with_key(std::nullopt, location));
    if (want) {
      ASSERT_TRUE(region) << location.value_or("(none)");
      EXPECT_EQ(*region, *want);
    } else {
      ASSERT_FALSE(region) << location.value_or("(none)");
      EXPECT_EQ(reason_of(region.error()), "AWS Bedrock requires a valid region");
    }
  }
}

TEST(BedrockCredentialsTest, AccessKeyChecks) {
  struct Case {
    std::string id;
    std::string secret;
    std::optional<std::string> token;
    std::string want;  // "" passes
  };
  const std::string secret39(kSecret.substr(1));
  std::string dashed(kSecret);
  dashed[5] = '-';
  const std::vector<Case> cases = {
      {std::string(kId), std::string(kSecret), std::nullopt, ""},
      {std::string(kId), std::string(kSecret), "", ""},
      {std::string(kId), std::string(kSecret), "   ", ""},
      {std::string(kId.substr(1)), std::string(kSecret), std::nullopt, "Invalid AWS Access Key ID."},
      {"AKIAIOSFODNN7EXAMPL!", std::string(kSecret), std::nullopt, "Invalid AWS Access Key ID."},
      {"BKIAIOSFODNN7EXAMPLE", std::string(kSecret), std::nullopt, "Invalid AWS Access Key ID."},
      {std::string(kId), secret39, std::nullopt, "Invalid AWS Secret Access Key."},
      {std::string(kId), dashed, std::nullopt, "Invalid AWS Secret Access Key."},
      {std::string(kTempId), std::string(kSecret), std::nullopt, "Temporary AWS credentials require a session token."},
      {"asiaiosfodnn7example", std::string(kSecret), "token", ""},
      {std::string(kId), std::string(kSecret), "token", "Session token is only used with temporary ASIA credentials."},
  };
  for (const auto& c : cases) {
    auto checked = validate_aws_access_key_credentials(c.id, c.secret, c.token);
    EXPECT_EQ(checked ? std::string() : reason_of(checked.error()), c.want) << c.id << " / " << c.secret.size();
  }
  auto long_term = validate_aws_access_key_credentials(kId, kSecret, "t");
  ASSERT_FALSE(long_term);
  EXPECT_EQ(long_term.error().get_if<core::errors::AIServiceError>()->action,
            "Remove the session token for long-term AKIA keys, or use an ASIA access key with a session token for "
            "temporary credentials.");
}

TEST(BedrockCredentialsTest, BearerToken) {
  struct Case {
    std::optional<std::string> text;
    std::optional<std::string> env;
    std::optional<std::string> want;
  };
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, std::nullopt},
      {std::nullopt, " ABSKenv ", "ABSKenv"},
      {"   ", "ABSKenv", "ABSKenv"},
      {"  ABSKkey123  ", "ABSKenv", "ABSKkey123"},
      {R"({"bearer_token":" ABSKjson "})", "ABSKenv", "ABSKjson"},
      {R"({"bearer_token":"  "})", "ABSKenv", std::nullopt},
      {R"({"bearer_token":"a","bearer_token":"b"})", "ABSKenv", std::nullopt},
      {R"({"profile":"p"})", "ABSKenv", std::nullopt},
      {"{not json", "ABSKenv", std::nullopt},
      {"sk-other", "ABSKenv", std::nullopt},
      {"ABS", "ABSKenv", std::nullopt},
  };
  for (const auto& c : cases) {
    std::map<std::string, std::string, std::less<>> env;
    if (c.env) env.emplace("AWS_BEARER_TOKEN_BEDROCK", *c.env);
    std::optional<core::SecretString> text;
    if (c.text) text.emplace(*c.text);
    auto token = bearer_token(text, env_of(env));
    EXPECT_EQ(token ? std::optional<std::string>(std::string(token->expose_secret())) : std::nullopt, c.want)
        << c.text.value_or("(none)");
  }
}

TEST(BedrockCredentialsTest, CredentialLabel) {
  const auto env = env_of({{"AWS_BEARER_TOKEN_BEDROCK", "ABSKenv"}});
  const auto no_env = env_of({});
  EXPECT_EQ(credential_label(with_key(" ABSKkey "), env), "Bedrock API key");
  EXPECT_EQ(credential_label(with_key(R"({"profile":"dev","access_key_id":"x"})"), env), "AWS profile dev");
  EXPECT_EQ(credential_label(with_key(R"({"access_key_id":"AKIA"})"), env), "AWS access key");
  EXPECT_EQ(credential_label(with_key(R"({"bearer_token":"ABSKx"})"), env), "Bedrock API key");
  EXPECT_EQ(credential_label(with_key(std::nullopt), env), "Bedrock API key from AWS_BEARER_TOKEN_BEDROCK");
  EXPECT_EQ(credential_label(with_key("  "), env), "Bedrock API key from AWS_BEARER_TOKEN_BEDROCK");
  EXPECT_EQ(credential_label(with_key(std::nullopt), no_env), "AWS default credential chain");
  EXPECT_EQ(credential_label(with_key("sk-raw"), env), "AWS default credential chain");
  EXPECT_EQ(credential_label(with_key(R"({"profile":""})"), no_env), "AWS default credential chain");
  EXPECT_EQ(credential_label(with_key("{broken"), no_env), "AWS default credential chain");
}

TEST(BedrockCredentialsTest, SdkConfigChecksKeysOnlyWhenTheyAreUsed) {
  const std::string pair = R"("access_key_id":")" + std::string(kId) + R"(","secret_access_key":")";
  struct Case {
    std::optional<std::string> key;
    std::string want;  // "" loads
  };
  const std::vector<Case> cases = {
      {R"({"profile":"dev","access_key_id":"bad","secret_access_key":"bad"})", ""},
      {"{" + pair + std::string(kSecret) + "\"}", ""},
      {"{" + pair + std::string(kSecret.substr(1)) + "\"}", "Invalid AWS Secret Access Key."},
      {"{" + pair + std::string(kSecret) + R"(","session_token":"t"})",
       "Session token is only used with temporary ASIA credentials."},
      {R"({"access_key_id":"only-one"})", ""},
      {R"({"profile":""})", ""},
      {"ABSKnot-json", ""},
      {"{broken", ""},
  };
  for (const auto& c : cases) {
    auto loaded = load_sdk_config(with_key(c.key));
    EXPECT_EQ(loaded ? std::string() : reason_of(loaded.error()), c.want) << c.key.value_or("");
    if (loaded) {
      EXPECT_NE(loaded->credentials, nullptr);
    }
  }
  auto bad_region = load_sdk_config(with_key(std::nullopt, " "));
  ASSERT_FALSE(bad_region);
  EXPECT_EQ(reason_of(bad_region.error()), "AWS Bedrock requires a valid region");

  auto client = runtime_config(*load_sdk_config(with_key(std::nullopt)), core::SecretString("ABSKx"));
  EXPECT_EQ(client.auth_scheme_preference, std::vector<std::string>{"httpBearerAuth"});
  EXPECT_TRUE(runtime_config(*load_sdk_config(with_key(std::nullopt)), std::nullopt).auth_scheme_preference.empty());
}

}  // namespace
}  // namespace zevrindb::ai
