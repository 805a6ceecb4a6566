/*
 * Table tests for the rules on which base URLs an AI provider may use, and for the helpers around
 * them: region labels, the match between a requested and a saved endpoint, and default models. URL
 * results pass through one helper that turns them into a string, so a row names either "ok" or the
 * full error message. The allow list comes from an environment variable, which the policy tests
 * set or clear for themselves.
 */
#include <optional>
#include <string_view>

#include <gtest/gtest.h>

#include "zevrindb/ai/base_url_policy.hpp"
#include "zevrindb/ai/config.hpp"
#include "zevrindb/testing/scoped_env.hpp"

namespace zevrindb::ai {
namespace {

TEST(AwsRegionLabel, AcceptsOnlyLetterPartsEndingInDigits) {
  struct Case {
    std::string_view label;
    bool accepted;
  };
  // Accepted labels have two or three parts of lower-case ASCII letters, then digits alone.
  // us-gov-west-1 has three letter parts and passes; us-gov-west-east-1 has four and fails. An
  // empty part fails too, as in us--1 or -east-1.
  const Case cases[] = {
      {"us-east-1", true},  {"eu-central-2", true},        {"us-gov-west-1", true},
      {"a-b-c-1", true},    {"ap-southeast-22", true},     {"US-east-1", false},
      {"us-east", false},   {"us-east-1a", false},         {"us--1", false},
      {"us-east-", false},  {"us-gov-west-east-1", false}, {"", false},
      {"-east-1", false},   {"us-ea\xc3\xa9st-1", false},  {"us-east-1-", false},
      {"us_east-1", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_aws_region_label(c.label), c.accepted) << c.label;
}

TEST(SavedKeyEndpoint, MatchesOnlyTheSavedEndpoint) {
  using Opt = std::optional<std::string_view>;
  struct Case {
    Opt saved;
    // Unset means that no other endpoint was asked for, so it matches with or without a saved one.
    Opt requested;
    bool matches;
  };
  // Trailing slashes are ignored on both sides, so /v1/ saved and /v1 requested are the same
  // endpoint. The rest is compared as text: a host that differs only in case does not match,
  // although DNS ignores case.
  const Case cases[] = {
      {Opt("https://api.example.com/v1/"), Opt("  https://api.example.com/v1 "), true},
      {Opt("https://api.example.com/v1"), Opt("https://api.example.com/v1///"), true},
      {std::nullopt, Opt(" \t"), true},
      {std::nullopt, std::nullopt, true},
      {Opt("https://api.example.com"), std::nullopt, true},
      {std::nullopt, Opt("https://api.example.com"), false},
      {Opt("https://api.example.com"), Opt("https://API.example.com"), false},
      // The saved text is compared as stored: no trimming on that side.
      {Opt(" https://api.example.com"), Opt("https://api.example.com"), false},
      {Opt(""), Opt("https://api.example.com"), false},
      // Unicode white space around the request is trimmed too.
      {Opt("https://h"), Opt("\xe2\x80\x83https://h/\xe2\x80\x83"), true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(saved_key_endpoint_matches(c.saved, c.requested), c.matches)
        << (c.saved ? *c.saved : "<none>") << " | " << (c.requested ? *c.requested : "<none>");
  }
}

TEST(DefaultModel, ByExactProviderId) {
  EXPECT_EQ(default_model("anthropic"), "claude-haiku-5-5");
  EXPECT_EQ(default_model("google-ai"), "gemini-3.8-flash");
  EXPECT_EQ(default_model("vertex-ai"), "google/gemini-3.8-flash");
  EXPECT_EQ(default_model("aws-bedrock"), "anthropic.claude-haiku-5-5");
  // Ids outside the four above share one default. The match is by exact case, so "Anthropic" gets
  // it too.
  for (std::string_view other : {"openai", "openai-generic", "azure-openai", "custom", "Anthropic", ""}) {
    EXPECT_EQ(default_model(other), "gpt-6-luna") << other;
  }
}

// Flattens the result to one string for the tables, and checks on the way that each refusal is a
// BadRequest.
std::string policy(std::string_view url, std::string_view provider) {
  const auto result = validate_ai_base_url(url, provider);
  if (result) return "ok";
  EXPECT_TRUE(result.error().is<core::errors::BadRequest>());
  return result.error().message();
}

const std::string kHttps = "AI base_url must use https (http only permitted for loopback)";
// Given for schemes other than http and https, even on a loopback host. Plain http to a host that
// is not loopback gets kHttps instead.
const std::string kScheme = "AI base_url scheme must be https";

// The host is reported in normalized form: LLM.Example.com. with its final dot becomes
// llm.example.com.
std::string not_listed(std::string_view host) {
  return "AI base_url host '" + std::string(host) +
         "' is not in the vendor allowlist (set ZEVRINDB_AI_BASE_URL_ALLOWLIST to permit additional hosts)";
}

TEST(AIBaseUrlPolicy, SchemesHostsAndProviders) {
  // A list set in the calling shell could let the refused hosts below through.
  const zevrindb::testing::ScopedEnv no_list("ZEVRINDB_AI_BASE_URL_ALLOWLIST", std::nullopt);
  struct Case {
    std::string_view url;
    std::string_view provider;
    std::string expected;
  };
  // Credentials are reported before the blocked address in the same URL. The custom provider skips
  // the vendor list, but not the blocked hosts or the https rule. The list is shared between
  // vendors, so anthropic may use api.openai.com. Names match at a dot: eu.api.openai.com passes,
  // evilopenai.com does not. Bedrock hosts must start with the exact service label, so
  // x.bedrock-runtime is refused.
  const Case cases[] = {
      {"not a url", "openai", "AI base_url is not a valid URL"},
      {"https://user@api.openai.com/v1", "openai", "AI base_url must not embed credentials"},
      {"https://user:pw@169.254.169.254/", "custom", "AI base_url must not embed credentials"},
      {"data:text/plain,x", "custom", "AI base_url must include a host"},
      {"https://169.254.169.254/", "custom",
       "AI base_url host is not permitted (cloud metadata and link-local addresses are blocked)"},
      {"https://metadata.google.internal./", "custom",
       "AI base_url host is not permitted (cloud metadata and link-local addresses are blocked)"},
      {"http://0.0.0.0:8080/", "custom", kHttps},
      {"http://192.168.1.20/v1", "custom", kHttps},
      {"ftp://127.0.0.1/", "custom", kScheme},
      {"ws://localhost/", "openai", kScheme},
      {"https://llm.example.com/v1", "custom", "ok"},
      {"https://LLM.Example.com./v1", "openai-generic", not_listed("llm.example.com")},
      {"https://api.openai.com/v1", "anthropic", "ok"},
      {"https://eu.api.openai.com/v1", "openai-generic", "ok"},
      {"https://my-resource.openai.azure.com/", "azure-openai", "ok"},
      {"https://us-central1-aiplatform.googleapis.com/v1", "openai-generic", "ok"},
      {"https://aiplatform.googleapis.com/v1", "openai-generic", not_listed("aiplatform.googleapis.com")},
      {"https://bedrock-runtime.ap-southeast-2.amazonaws.com/", "openai-generic", "ok"},
      {"https://bedrock.us-gov-west-1.amazonaws.com/", "openai-generic", "ok"},
      {"https://x.bedrock-runtime.ap-southeast-2.amazonaws.com/", "openai-generic",
       not_listed("x.bedrock-runtime.ap-southeast-2.amazonaws.com")},
      {"https://bedrock-runtimex.us-east-1.amazonaws.com/", "openai-generic",
       not_listed("bedrock-runtimex.us-east-1.amazonaws.com")},
      {"https://evilopenai.com/", "openai", not_listed("evilopenai.com")},
  };
  for (const Case& c : cases) EXPECT_EQ(policy(c.url, c.provider), c.expected) << c.url << " / " << c.provider;

  for (std::string_view provider :
       {"openai", "openai-generic", "anthropic", "google-ai", "azure-openai", "aws-bedrock", "vertex-ai", "custom"}) {
    // An empty URL passes for each provider, and so do the loopback forms below, over http too. A
    // final dot, another 127.x.x.x address, IPv6 or a port makes no difference.
    EXPECT_EQ(policy("", provider), "ok") << provider;
    for (std::string_view url : {"http://localhost:11434/v1", "http://localhost./v1", "http://127.0.0.1/",
                                 "http://127.8.9.10:1234", "http://[::1]:8080/v1", "https://localhost/"}) {
      EXPECT_EQ(policy(url, provider), "ok") << url << " / " << provider;
    }
  }
}

TEST(AIBaseUrlPolicy, AllowListIsReadAtEveryCall) {
  {
    // Entries are split at commas, trimmed and compared without case, and the empty one is
    // skipped. An entry covers its subdomains, so EU.LLM.example.COM passes while
    // notllm.example.com does not.
    const zevrindb::testing::ScopedEnv list("ZEVRINDB_AI_BASE_URL_ALLOWLIST", " LLM.Example.com ,, gateway.internal ");
    EXPECT_EQ(policy("https://llm.example.com/v1", "openai"), "ok");
    EXPECT_EQ(policy("https://EU.LLM.example.COM/v1", "openai"), "ok");
    EXPECT_EQ(policy("https://gateway.internal/", "anthropic"), "ok");
    EXPECT_EQ(policy("https://notllm.example.com/", "openai"), not_listed("notllm.example.com"));
  }
  {
    const zevrindb::testing::ScopedEnv list("ZEVRINDB_AI_BASE_URL_ALLOWLIST", "gateway.internal");
    // A list kept from the block above would still let this host through.
    EXPECT_EQ(policy("https://llm.example.com/v1", "openai"), not_listed("llm.example.com"));
  }
}

}  // namespace
}  // namespace zevrindb::ai
