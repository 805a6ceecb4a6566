/*
 * Pins down the JSON form of AISettings and of custom header lists, and the rules for moving old
 * flat settings into the per-provider map. Text is read into a record, changed through normalize,
 * remove_provider_config or clear_provider_configs, and compared as a record, as written JSON or
 * as a short description. Old top-level values such as model are read but not written, so
 * normalize has to run between reading and writing if they are to be kept. The header tests cover
 * the separate functions that write secret values out.
 */
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "storage_models_test_support.hpp"
#include "zevrindb/core/entities/storage_models/ai_settings.hpp"
#include "zevrindb/core/json/writer.hpp"

namespace zevrindb::core {
namespace {

using testing::expect_read_errors;
using testing::expect_written;
using testing::read_ok;

// An unset provider and max_tables have no key here, while the empty map and both flags are
// written. Note that autonomous_default starts as true.
constexpr std::string_view kDefaultText =
    R"({"providers":{},"autonomous_default":true,"approve_every_query_default":false})";

AIProviderConfig config_with_model(std::string model) {
  AIProviderConfig config;
  config.model = std::move(model);
  return config;
}

TEST(AISettingsTest, DefaultsAndForms) {
  expect_written(AISettings{}, kDefaultText);
  EXPECT_EQ(read_ok<AISettings>("{}"), AISettings{});
  // The array form fills members by position: null leaves the provider unset, {} is the provider
  // map, and positions past the end keep their defaults.
  EXPECT_EQ(read_ok<AISettings>("[null,{}]"), AISettings{});

  AISettings set;
  set.provider = "openai";
  set.providers["openai"] =
      AIProviderConfig{"gpt-4o", "https://api.example.com/v1", std::nullopt, std::nullopt, true, false, true, false};
  set.providers["aws-bedrock"] =
      AIProviderConfig{std::nullopt, std::nullopt, "eu-west-1", "", false, true, false, false};
  // Inserted last but written first: 'L' is byte 76 and 'a' is 97, so "Local" sorts before
  // "aws-bedrock".
  set.providers["Local"] =
      AIProviderConfig{std::nullopt, std::nullopt, std::nullopt, std::nullopt, false, false, false, true};
  set.autonomous_default = false;
  set.approve_every_query_default = true;
  // Zero is a set value, distinct from unset, and so appears in the written text.
  set.max_tables = 0;
  // Providers in byte order, texts left out when none, flags always there.
  expect_written(set,
                 R"({"provider":"openai","providers":{)"
                 R"("Local":{"has_api_key":false,"has_credentials":false,"has_custom_headers":false,"keyless":true},)"
                 R"("aws-bedrock":{"region":"eu-west-1","project_id":"","has_api_key":false,"has_credentials":true,)"
                 R"("has_custom_headers":false,"keyless":false},)"
                 R"("openai":{"model":"gpt-4o","base_url":"https://api.example.com/v1","has_api_key":true,)"
                 R"("has_credentials":false,"has_custom_headers":true,"keyless":false}},)"
                 R"("autonomous_default":false,"approve_every_query_default":true,"max_tables":0})");
  EXPECT_EQ(read_ok<AISettings>(json::to_pretty(set)), set);

  // The positional forms, legacy positions included.
  const auto positional = read_ok<AISettings>(R"(["p",{"p":["m",null,null,null,true]},"lm",null,null,null,true])");
  // The outer positions run provider, providers, model, base_url, region, project_id, has_api_key.
  // "lm" in third place is therefore the old top-level model, while "m" belongs to the entry for
  // "p".
  EXPECT_EQ(positional.provider, "p");
  EXPECT_EQ(positional.providers.at("p").model, "m");
  EXPECT_TRUE(positional.providers.at("p").has_api_key);
  EXPECT_EQ(positional.model, "lm");
  EXPECT_TRUE(positional.has_api_key);
  // The array ends before this position, so the default of true applies.
  EXPECT_TRUE(positional.autonomous_default);
}

TEST(AISettingsTest, ReadingRules) {
  // Setting one flag leaves the other at its own default, which is true here and not the usual
  // false of a bool.
  EXPECT_TRUE(read_ok<AISettings>(R"({"approve_every_query_default":true})").autonomous_default);
  EXPECT_FALSE(read_ok<AISettings>(R"({"autonomous_default":false})").autonomous_default);
  EXPECT_EQ(read_ok<AISettings>(R"({"max_tables":0})").max_tables, 0u);
  EXPECT_EQ(read_ok<AISettings>(R"({"max_tables":5000})").max_tables, 5000u);
  // This is 2^64 - 1, the largest u64. It has to come through exactly, which a detour through a
  // double would not allow.
  EXPECT_EQ(read_ok<AISettings>(R"({"max_tables":18446744073709551615})").max_tables, 18446744073709551615u);
  EXPECT_EQ(read_ok<AISettings>(R"({"max_tables":null})").max_tables, std::nullopt);
  // The later configuration of a repeated provider id wins.
  EXPECT_EQ(read_ok<AISettings>(R"({"providers":{"p":{"model":"a"},"p":{"model":"b"}}})").providers.at("p"),
            config_with_model("b"));

  // Null is accepted for optional members but refused for flags, maps and structs. Keys are
  // case-sensitive: "Provider" is skipped as unknown, so the error comes from the later model.
  // Arrays may be shorter than the member list but not longer, hence 9 against 8 and 14 against
  // 13.
  expect_read_errors<AISettings>({
      {R"({"autonomous_default":null})", "invalid type: null, expected a boolean"},
      {R"({"has_api_key":null})", "invalid type: null, expected a boolean"},
      {R"({"providers":null})", "invalid type: null, expected a map"},
      {R"({"providers":{"p":null}})", "invalid type: null, expected struct AIProviderConfig"},
      {R"({"providers":{"p":{"keyless":null}}})", "invalid type: null, expected a boolean"},
      {R"({"providers":{"p":[null,null,null,null,false,false,false,false,1]}})",
       "invalid length 9, expected struct AIProviderConfig with 8 elements"},
      {R"({"max_tables":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"max_tables":2.5})", "invalid type: floating point `2.5`, expected u64"},
      {R"({"provider":"a","provider":"b"})", "duplicate field `provider`"},
      {R"({"Provider":"a","model":1})", "invalid type: integer `1`, expected a string"},
      {R"([null,{},null,null,null,null,false,false,false,false,true,false,null,1])",
       "invalid length 14, expected struct AISettings with 13 elements"},
      {R"(null)", "invalid type: null, expected struct AISettings"},
  });

  // Error paths name the provider.
  const auto failed = json::from_text<AISettings>(R"({"providers":{"openai":{"model":7}}})");
  ASSERT_FALSE(failed);
  // The path joins member names and the map key with dots, so a message can point at the one bad
  // entry.
  EXPECT_EQ(failed.error().path, "providers.openai.model");
}

TEST(AISettingsTest, LegacyKeysAreReadNeverWritten) {
  const auto legacy = read_ok<AISettings>(
      R"({"provider":"p","model":"m","base_url":"u","region":"r","project_id":"j","has_api_key":true,)"
      R"("has_credentials":true,"has_custom_headers":true,"keyless":true})");
  EXPECT_EQ(legacy.model, "m");
  EXPECT_TRUE(legacy.keyless);
  // Written without normalize, the legacy values are gone.
  EXPECT_EQ(json::to_compact(legacy), R"({"provider":"p","providers":{},"autonomous_default":true,)"
                                      R"("approve_every_query_default":false})");
  AISettings normalized = legacy;
  // Builds the entry "p" from the eight old top-level values, which is the form that is written.
  // It works on a copy, so the record as first read stays available for comparison.
  normalized.normalize();
  expect_written(normalized, R"({"provider":"p","providers":{"p":{"model":"m","base_url":"u","region":"r",)"
                             R"("project_id":"j","has_api_key":true,"has_credentials":true,"has_custom_headers":true,)"
                             R"("keyless":true}},"autonomous_default":true,"approve_every_query_default":false})");
}

// A record's state as a short text: selection, then each provider with its
// model, then whether any legacy value is left.
std::string describe(const AISettings& s) {
  std::string out = s.provider ? "[" + *s.provider + "]" : "[-]";
  for (const auto& [id, config] : s.providers) {
    // A provider without a model shows as "-", and of the flags just has_api_key is shown. Model
    // "m" with a key under a selected "p" reads "[p] p=m+key".
    out += " " + id + "=" + config.model.value_or("-") + (config.has_api_key ? "+key" : "");
  }
  // One leftover value among the eight is enough. No expected text below ends in "legacy", so
  // every case also checks that the old values are gone afterwards.
  const bool legacy = s.model || s.base_url || s.region || s.project_id || s.has_api_key || s.has_credentials ||
                      s.has_custom_headers || s.keyless;
  return legacy ? out + " legacy" : out;
}

TEST(AISettingsTest, NormalizeAndRemoval) {
  struct Case {
    std::string name;
    std::string stored;
    std::function<bool(AISettings&)> operation;  // returns what the operation returns (true if none)
    std::string after;
    // Rows for normalize and clear leave this out, since their wrappers return true; it matters
    // for removals, where false means no entry was removed.
    bool returned = true;
  };
  auto normalize = [](AISettings& s) {
    s.normalize();
    return true;
  };
  // Captures the id by value, so the returned function stays valid after this call, and passes on
  // the result of the removal.
  auto remove = [](std::string id) { return [id](AISettings& s) { return s.remove_provider_config(id); }; };
  auto clear = [](AISettings& s) {
    s.clear_provider_configs();
    return true;
  };
  // Old values move in just when the map is empty: with "q" already stored, model "m" is dropped.
  // Removing the selected "p" also clears the selection, even when "p" had no entry and the result
  // is false. Removing "q" while "p" is selected leaves an empty entry for "p". With an empty map,
  // removing "p" returns true, because the old values count as its entry. Ids are case-sensitive,
  // so "Q" does not remove "q".
  const Case cases[] = {
      {"legacy moves in", R"({"provider":"p","model":"m","has_api_key":true})", normalize, "[p] p=m+key"},
      {"legacy beside a map is dropped", R"({"provider":"p","model":"m","providers":{"q":{"model":"x"}}})", normalize,
       "[p] q=x"},
      {"empty provider", R"({"provider":"","model":"m"})", normalize, "[]"},
      {"no provider", R"({"model":"m"})", normalize, "[-]"},
      {"selected without config", R"({"provider":"p"})", normalize, "[p] p=-"},
      {"idempotent", R"({"provider":"p","providers":{"p":{"model":"m"}}})", normalize, "[p] p=m"},
      {"remove selected", R"({"provider":"p","providers":{"p":{},"q":{"model":"x"}}})", remove("p"), "[-] q=x"},
      {"remove selected, not stored", R"({"provider":"p","providers":{"q":{"model":"x"}}})", remove("p"), "[-] q=x",
       false},
      {"remove selected, empty map", R"({"provider":"p","model":"m"})", remove("p"), "[-]"},
      {"remove the only other", R"({"provider":"p","providers":{"q":{"model":"x"}}})", remove("q"), "[p] p=-"},
      {"remove absent", R"({"providers":{"q":{}}})", remove("Q"), "[-] q=-", false},
      {"clear", R"({"provider":"p","model":"m","providers":{"p":{},"q":{}},"max_tables":3})", clear, "[-]"},
  };
  for (const Case& c : cases) {
    // Every case reads its own record, so one operation cannot affect the next.
    AISettings settings = read_ok<AISettings>(c.stored);
    EXPECT_EQ(c.operation(settings), c.returned) << c.name;
    EXPECT_EQ(describe(settings), c.after) << c.name;
  }

  // Clearing keeps the panel preferences.
  auto prefs = read_ok<AISettings>(
      R"({"provider":"p","autonomous_default":false,"approve_every_query_default":true,"max_tables":3})");
  prefs.clear_provider_configs();
  EXPECT_FALSE(prefs.autonomous_default);
  EXPECT_TRUE(prefs.approve_every_query_default);
  EXPECT_EQ(prefs.max_tables, 3u);
}

TEST(AISettingsTest, ActiveAndProviderConfig) {
  auto settings = read_ok<AISettings>(R"({"provider":"p","providers":{"q":{"model":"x"}}})");
  // The selected "p" has no entry, and active_config does not fall back to the stored "q".
  EXPECT_FALSE(settings.active_config());
  // A missing id gives a null pointer, so this must stop the test before the next line
  // dereferences it.
  ASSERT_NE(settings.provider_config("q"), nullptr);
  EXPECT_EQ(settings.provider_config("q")->model, "x");
  EXPECT_EQ(settings.provider_config("Q"), nullptr);

  settings = read_ok<AISettings>(R"({"provider":"p"})");
  EXPECT_FALSE(settings.active_config());  // not normalized
  // Adds an empty entry for the selected "p"; after that active_config has something to return.
  settings.normalize();
  const auto active = settings.active_config();
  ASSERT_TRUE(active);
  EXPECT_EQ(active->provider, "p");
  EXPECT_EQ(active->config, AIProviderConfig{});

  settings = read_ok<AISettings>(R"({"provider":"","model":"m","providers":{"":{}}})");
  EXPECT_FALSE(settings.active_config());
}

TEST(CustomHeaderEntryTest, ReadsBothWaysAndWritesOnlyOnPurpose) {
  using Headers = std::vector<CustomHeaderEntry>;
  // The first header uses the object form with an unknown "note", which is skipped. The second
  // uses the array form, key then value, and its JSON escape decodes to a plain quote.
  const auto headers = read_ok<Headers>(R"([{"key":"X-A","value":"b","note":1},["X-B","c\"d"]])");
  ASSERT_EQ(headers.size(), 2u);
  EXPECT_EQ(headers[0].key, "X-A");
  EXPECT_EQ(headers[0].value.expose_secret(), "b");
  EXPECT_EQ(headers[1].value.expose_secret(), "c\"d");

  // Both headers come out in the object form, whichever form they were read from, without the
  // unknown "note" and with the quote escaped again.
  const std::string expected = R"([{"key":"X-A","value":"b"},{"key":"X-B","value":"c\"d"}])";
  EXPECT_EQ(custom_headers_secret_text(headers).expose_secret(), expected);
  EXPECT_EQ(custom_headers_value(headers), *json::parse(expected));
  EXPECT_EQ(custom_headers_secret_text({}).expose_secret(), "[]");
  // The stored text reads back as the same list, from text and from a parsed value.
  EXPECT_EQ(read_ok<Headers>(custom_headers_secret_text(headers).expose_secret()), headers);
  EXPECT_EQ(json::from_value<Headers>(custom_headers_value(headers)), headers);
  // A request's optional list.
  EXPECT_EQ(read_ok<std::optional<Headers>>("null"), std::nullopt);

  // Both members are required here, unlike the settings above where missing ones get defaults. The
  // list must be an array of entries; an object mapping names to values, or a joined "name: value"
  // string, is refused.
  expect_read_errors<Headers>({
      {R"([{"key":"X-A"}])", "missing field `value`"},
      {R"([{"value":"v"}])", "missing field `key`"},
      {R"([["X-A"]])", "invalid length 1, expected struct CustomHeaderEntry with 2 elements"},
      {R"([["X-A","b","c"]])", "invalid length 3, expected struct CustomHeaderEntry with 2 elements"},
      {R"([{"key":"X-A","value":null}])", "invalid type: null, expected a string"},
      {R"([{"key":null,"value":"v"}])", "invalid type: null, expected a string"},
      {R"([{"key":"X","value":"v","key":"Y"}])", "duplicate field `key`"},
      {R"(["X-A: b"])", "invalid type: string, expected struct CustomHeaderEntry"},
      {R"({"X-A":"b"})", "invalid type: map, expected a sequence"},
  });
}

}  // namespace
}  // namespace zevrindb::core
