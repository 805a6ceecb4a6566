#include <optional>
#include <string_view>

#include <gtest/gtest.h>

#include "zevrindb/ai/base_url_policy.hpp"
#include "zevrindb/ai/config.hpp"

namespace zevrindb::ai {
namespace {

TEST(AwsRegionLabel, AcceptsOnlyLetterPartsEndingInDigits) {
  struct Case {
    std::string_view label;
    bool accepted;
  };
  const Case cases[] = {
      {"us-east-1", true},        {"eu-central-2", true},  {"us-gov-west-1", true},
      {"a-b-c-1", true},          {"ap-southeast-22", true},
      {"US-east-1", false},       {"us-east", false},      {"us-east-1a", false},
      {"us--1", false},           {"us-east-", false},     {"us-gov-west-east-1", false},
      {"", false},                {"-east-1", false},      {"us-ea\xc3\xa9st-1", false},
      {"us-east-1-", false},      {"us_east-1", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_aws_region_label(c.label), c.accepted) << c.label;
}

TEST(SavedKeyEndpoint, MatchesOnlyTheSavedEndpoint) {
  using Opt = std::optional<std::string_view>;
  struct Case {
    Opt saved;
    Opt requested;
    bool matches;
  };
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
  for (std::string_view other : {"openai", "openai-generic", "azure-openai", "custom", "Anthropic", ""}) {
    EXPECT_EQ(default_model(other), "gpt-6-luna") << other;
  }
}

}  // namespace
}  // namespace zevrindb::ai
