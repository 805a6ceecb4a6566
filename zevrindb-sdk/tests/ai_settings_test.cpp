/*
 * Checks how AI provider settings are split between the profile, which holds plain fields and
 * flags, and the secret store, which holds the keys, credentials and headers. Tests on the fixture
 * drive engine->ai() and then look at both sides separately, so a flag that disagrees with the
 * stored secret shows up. Several of them inject store failures to pin down what survives a
 * half-finished operation. The last two tests call the free checking functions directly and need
 * no engine.
 */
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/engine_fixture.hpp"
#include "zevrindb/ai/base_url_policy.hpp"
#include "zevrindb/core/logging.hpp"
#include "zevrindb/sdk/ai_secrets.hpp"
#include "zevrindb/sdk/ai_service.hpp"
#include "zevrindb/sdk/ai_settings.hpp"

namespace zevrindb::sdk {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using namespace testing;

// Names a provider and leaves the other fields unset. Tests then fill in just what they are about,
// since an unset field and an empty one mean different things to an update.
AISettingsUpdate update_for(std::optional<std::string> provider) {
  AISettingsUpdate update;
  update.provider = std::move(provider);
  return update;
}

std::vector<core::CustomHeaderEntry> headers(std::string key, std::string value) {
  std::vector<core::CustomHeaderEntry> list(1);
  list[0].key = std::move(key);
  list[0].value = core::SecretString(value);
  return list;
}

// The helpers default to namespace ns1, and a test names another one only when the separation of
// namespaces matters. api_key reads the secret store directly rather than through the engine, so
// it shows what is really kept there.
class AISettingsTest : public EngineTest {
 protected:
  std::expected<void, core::ZevrinDbError> update(AISettingsUpdate input, const std::string& ns = "ns1") {
    return run_sync(engine->ai().update_ai_settings(ns, std::move(input)));
  }
  // Returns a copy because the pointer leads into a local profile. A missing provider is reported
  // as a failure, and the default value lets the test run on without a null dereference.
  core::AIProviderConfig config(const std::string& provider, const std::string& ns = "ns1") {
    const core::Profile stored = profile(ns);
    const core::AIProviderConfig* found = stored.ai.provider_config(provider);
    EXPECT_NE(found, nullptr) << provider;
    return found ? *found : core::AIProviderConfig{};
  }
  std::optional<std::string> api_key(const std::string& provider, const std::string& ns = "ns1") {
    return secrets.stored(ai_api_key_secret_key(ns, provider));
  }
};

TEST_F(AISettingsTest, AChangedEndpointDropsTheSavedKeyUnlessANewOneComes) {
  AISettingsUpdate first = update_for("aws-bedrock");
  first.region = "us-east-1";
  first.api_key = core::SecretString("K1-secret");
  ASSERT_TRUE(update(std::move(first)));
  EXPECT_TRUE(config("aws-bedrock").has_api_key);
  EXPECT_EQ(api_key("aws-bedrock"), "K1-secret");

  // Only the region changes and no key comes with it, so the old key must leave both the flag and
  // the store: it was saved for us-east-1, not for eu-west-1.
  AISettingsUpdate moved = update_for("aws-bedrock");
  moved.region = "eu-west-1";
  ASSERT_TRUE(update(std::move(moved)));
  EXPECT_FALSE(config("aws-bedrock").has_api_key);
  EXPECT_EQ(config("aws-bedrock").region, "eu-west-1");
  EXPECT_EQ(api_key("aws-bedrock"), std::nullopt);

  // The region moves again, but this time a key arrives in the same update, and that key must
  // survive the drop.
  AISettingsUpdate with_key = update_for("aws-bedrock");
  with_key.region = "us-west-2";
  with_key.api_key = core::SecretString("K2-secret");
  ASSERT_TRUE(update(std::move(with_key)));
  EXPECT_TRUE(config("aws-bedrock").has_api_key);
  EXPECT_EQ(api_key("aws-bedrock"), "K2-secret");

  AISettingsUpdate openai = update_for("openai");
  openai.base_url = "https://api.example.com/v1";
  openai.api_key = core::SecretString("K3-secret");
  ASSERT_TRUE(update(std::move(openai)));
  AISettingsUpdate cleared = update_for("openai");
  // An empty URL clears the saved one, which counts as a change of endpoint and so costs the key
  // as well.
  cleared.base_url = "";
  ASSERT_TRUE(update(std::move(cleared)));
  EXPECT_EQ(config("openai").base_url, std::nullopt);
  EXPECT_FALSE(config("openai").has_api_key);
  EXPECT_EQ(api_key("openai"), std::nullopt);
  // The region change above left the other provider alone.
  EXPECT_EQ(api_key("aws-bedrock"), "K2-secret");
}

// Two comparisons with different strictness are at work. Looking up a saved key ignores outer
// spaces and the trailing slash, while an update treats the added slash as a new endpoint and
// drops the key.
TEST_F(AISettingsTest, ATrailingSlashChangesTheEndpointButStillMatchesTheSavedKey) {
  AISettingsUpdate saved = update_for("custom");
  saved.base_url = "https://llm.example.com/v1";
  saved.api_key = core::SecretString("K4-secret");
  ASSERT_TRUE(update(std::move(saved)));

  auto reused =
      run_sync(engine->ai().saved_key_for_endpoint("ns1", "custom", " https://llm.example.com/v1/ ", std::nullopt));
  // The first test is for an error, the second for an empty optional: a successful lookup may
  // still find no key.
  ASSERT_TRUE(reused && *reused);
  EXPECT_EQ((*reused)->expose_secret(), "K4-secret");
  auto elsewhere =
      run_sync(engine->ai().saved_key_for_endpoint("ns1", "custom", "https://other.example.com", std::nullopt));
  ASSERT_FALSE(elsewhere);
  EXPECT_EQ(elsewhere.error().message(), "Type the API key to test a different endpoint");

  AISettingsUpdate slashed = update_for("custom");
  slashed.base_url = "https://llm.example.com/v1/";
  ASSERT_TRUE(update(std::move(slashed)));
  EXPECT_FALSE(config("custom").has_api_key);
  EXPECT_EQ(api_key("custom"), std::nullopt);
}

TEST_F(AISettingsTest, ASavedKeyIsReusedOnlyForItsEndpointAndRegion) {
  // A requested endpoint for a provider with none saved fails even without a key.
  auto no_key = run_sync(engine->ai().saved_key_for_endpoint("ns1", "openai", "https://x.example.com", std::nullopt));
  ASSERT_FALSE(no_key);
  EXPECT_TRUE(no_key.error().is<core::errors::BadRequest>());
  // With neither an endpoint nor a region requested there is nothing to mismatch, so the absence
  // of a key is a success holding nullopt.
  EXPECT_EQ(run_sync(engine->ai().saved_key_for_endpoint("ns1", "openai", std::nullopt, std::nullopt)).value(),
            std::nullopt);

  AISettingsUpdate bedrock = update_for("aws-bedrock");
  bedrock.region = "us-east-1";
  bedrock.api_key = core::SecretString("K5-secret");
  ASSERT_TRUE(update(std::move(bedrock)));
  struct Case {
    std::optional<std::string> region;
    bool reused;
  };
  // The saved region is us-east-1. The padded form matches after trimming; leaving the region out
  // fails just as naming another one does.
  for (const Case& c : {Case{" us-east-1 ", true}, Case{std::nullopt, false}, Case{"us-west-2", false}}) {
    auto got = run_sync(engine->ai().saved_key_for_endpoint("ns1", "aws-bedrock", std::nullopt, c.region));
    EXPECT_EQ(got.has_value(), c.reused) << c.region.value_or("<none>");
    if (!got) {
      EXPECT_EQ(got.error().message(), "Type the API key to test a different region");
    }
  }
  // An empty region clears the saved one, and the key sent along is then tied to having no region.
  // That is why the lookup without a region, refused in the loop above, now succeeds.
  AISettingsUpdate no_region = update_for("aws-bedrock");
  no_region.region = "";
  no_region.api_key = core::SecretString("K6-secret");
  ASSERT_TRUE(update(std::move(no_region)));
  EXPECT_EQ(run_sync(engine->ai().saved_key_for_endpoint("ns1", "aws-bedrock", std::nullopt, std::nullopt))
                .value()
                .value()
                .expose_secret(),
            "K6-secret");
}

TEST_F(AISettingsTest, AFailureAmongTheSecretWritesKeepsWhatCameBefore) {
  // The failure hits the second of three secret writes. The key goes before the credentials and
  // the headers after them, so the test can see one write done, one failed and one not attempted.
  store->fail("set", ":credentials");
  AISettingsUpdate input = update_for("openai");
  input.model = "gpt-test";
  input.api_key = core::SecretString("K7-secret");
  input.credentials = core::SecretString("C7-secret");
  input.custom_headers = headers("X-Team", "H7-secret");
  auto updated = update(std::move(input));
  ASSERT_FALSE(updated);
  EXPECT_EQ(message_of(updated.error()), "injected secret-store failure");

  // Each flag must match what reached the store: set for the key, clear for the credentials that
  // failed and for the headers that were not tried. The model and the selected provider are kept
  // although the update reported an error.
  const core::AIProviderConfig saved = config("openai");
  EXPECT_EQ(saved.model, "gpt-test");
  EXPECT_TRUE(saved.has_api_key);
  EXPECT_FALSE(saved.has_credentials);
  EXPECT_FALSE(saved.has_custom_headers);
  EXPECT_EQ(profile("ns1").ai.provider, "openai");
  EXPECT_EQ(api_key("openai"), "K7-secret");
  EXPECT_EQ(secrets.stored(ai_secret_key("ns1", "openai", "headers")), std::nullopt);  // skipped
  // Looks at the profile's written text, not its parsed form, so a secret would be found under
  // whatever field it had slipped into.
  const std::string written = profile_file("ns1");
  for (const char* value : {"K7-secret", "C7-secret", "H7-secret"}) EXPECT_THAT(written, Not(HasSubstr(value)));
}

TEST_F(AISettingsTest, SecretsNeedAProviderAndAStore) {
  // An absent provider and an empty name are refused alike.
  for (std::optional<std::string> provider : {std::optional<std::string>(), std::optional<std::string>("")}) {
    AISettingsUpdate input = update_for(provider);
    // Even an empty key, which asks for a removal, counts as touching the secrets and so needs a
    // provider.
    input.api_key = core::SecretString("");
    auto refused = update(std::move(input));
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().is<core::errors::BadRequest>());
    EXPECT_EQ(refused.error().message(), "Cannot update AI secrets without a provider");
  }

  // An engine without a secret store, for the refusals below. Each kind of secret has its own
  // wording, so they are sent one at a time.
  auto bare = make_engine(nullptr);
  // Folds success and failure into one string, so that an unexpected success shows up as a
  // readable mismatch.
  const auto refusal = [&](AISettingsUpdate input) {
    auto result = run_sync(bare->ai().update_ai_settings("ns1", std::move(input)));
    return result ? std::string("<ok>") : message_of(result.error());
  };
  AISettingsUpdate key = update_for("openai");
  key.api_key = core::SecretString("k");
  EXPECT_EQ(refusal(std::move(key)),
            "Secret store not available — cannot store API key. Use environment variables in server mode.");
  AISettingsUpdate credentials = update_for("openai");
  credentials.credentials = core::SecretString("c");
  EXPECT_EQ(refusal(std::move(credentials)),
            "Secret store not available — cannot store credentials. Use environment variables in server mode.");
  AISettingsUpdate list = update_for("openai");
  list.custom_headers = headers("X", "v");
  EXPECT_EQ(refusal(std::move(list)),
            "Secret store not available — cannot store custom headers. Use environment variables in server mode.");
  // The refusals came before anything was saved: not even the provider named in those updates has
  // been selected.
  EXPECT_EQ(profile("ns1").ai, core::AISettings{});

  // Empty values pass; only an empty key clears its flag.
  edit_profile("ns1", [](core::Profile& p) {
    // The flags are written straight into the profile, because without a store no update could
    // have set them.
    p.ai.providers["openai"] = core::AIProviderConfig{{}, {}, {}, {}, true, true, true, false};
  });
  AISettingsUpdate empties = update_for("openai");
  empties.api_key = core::SecretString("");
  empties.credentials = core::SecretString("");
  // emplace makes a list that is present but empty, which asks for removal; leaving the optional
  // unset would ask for nothing.
  empties.custom_headers.emplace();
  EXPECT_EQ(refusal(std::move(empties)), "<ok>");
  const core::AIProviderConfig after = config("openai");
  EXPECT_FALSE(after.has_api_key);
  EXPECT_TRUE(after.has_credentials);
  EXPECT_TRUE(after.has_custom_headers);
}

// Selection and configuration are separate: an update with no provider clears the selection, while
// the model saved for openai stays to be found again.
TEST_F(AISettingsTest, AnUpdateWithoutAProviderUnselectsAndKeepsConfigurations) {
  AISettingsUpdate openai = update_for("openai");
  openai.model = "m1";
  openai.keyless = true;
  ASSERT_TRUE(update(std::move(openai)));
  EXPECT_TRUE(config("openai").keyless);
  ASSERT_TRUE(update(update_for(std::nullopt)));
  EXPECT_EQ(profile("ns1").ai.provider, std::nullopt);
  EXPECT_EQ(config("openai").model, "m1");
  // The update names only the provider. The model is carried over from the saved configuration,
  // but keyless takes the update's own value, which is false here.
  AISettingsUpdate again = update_for("openai");  // keyless is not merged
  ASSERT_TRUE(update(std::move(again)));
  EXPECT_FALSE(config("openai").keyless);
  EXPECT_EQ(config("openai").model, "m1");
}

// In the flat form the model and flags sit directly on the AI settings instead of under a
// provider's entry. Reading shows them as the selected provider's configuration without rewriting
// anything; selecting another provider is what moves them into an entry.
TEST_F(AISettingsTest, AFlatConfigurationIsKeptWhenAnotherProviderIsSelected) {
  edit_profile("ns1", [](core::Profile& p) {
    p.ai.provider = "openai";
    p.ai.model = "flat-model";
    p.ai.has_api_key = true;
  });
  EXPECT_EQ(run_sync(engine->ai().get_ai_settings("ns1")).value().provider_config("openai")->model, "flat-model");
  EXPECT_EQ(repo->cached_profile("ns1")->value.ai.model, "flat-model");  // reading changes nothing

  ASSERT_TRUE(update(update_for("anthropic")));
  const core::AISettings ai = profile("ns1").ai;
  EXPECT_EQ(ai.provider, "anthropic");
  // The flat model has to go once it is moved, or it would read as the model of anthropic, which
  // is now selected.
  EXPECT_EQ(ai.model, std::nullopt);
  ASSERT_NE(ai.provider_config("openai"), nullptr);
  EXPECT_EQ(ai.provider_config("openai")->model, "flat-model");
  // Selecting a provider creates its entry even when the update holds nothing but the name.
  EXPECT_NE(ai.provider_config("anthropic"), nullptr);
}

TEST_F(AISettingsTest, ClearingAProviderDeletesItsSecretsAndEmptiesTheRegistryWhenSelected) {
  auto owner = std::make_shared<int>(0);
  const ZevrinDb::AIRegistry registry(owner, reinterpret_cast<const ops::ai::AIProviderRegistry*>(owner.get()));
  engine->ai().set_ai_registry(registry);
  // The order matters: openai comes last and is therefore the selected provider, which leaves
  // anthropic as the unselected one for the first clearing.
  for (const char* provider : {"anthropic", "openai"}) {
    AISettingsUpdate input = update_for(provider);
    input.api_key = core::SecretString(std::string(provider) + "-key");
    input.credentials = core::SecretString("creds");
    ASSERT_TRUE(update(std::move(input)));
  }
  ASSERT_EQ(profile("ns1").ai.provider, "openai");

  // Clearing a provider that has no configuration answers false and must not reach the store at
  // all, hence the comparison of call counts.
  const std::size_t before = store->calls().size();
  EXPECT_FALSE(run_sync(engine->ai().clear_ai_provider_settings("ns1", "unknown")).value());
  EXPECT_EQ(store->calls().size(), before);

  EXPECT_TRUE(run_sync(engine->ai().clear_ai_provider_settings("ns1", "anthropic")).value());
  // Clearing an unselected provider leaves the registry in place; clearing openai further down
  // empties it.
  EXPECT_EQ(engine->ai().ai_registry(), registry);
  EXPECT_EQ(api_key("anthropic"), std::nullopt);
  EXPECT_EQ(secrets.stored(ai_secret_key("ns1", "anthropic", "credentials")), std::nullopt);

  // A failed secret deletion is logged and the configuration goes all the same.
  store->fail("delete", "openai:credentials");
  // Capturing starts just before the call, so the single event expected below can only be the
  // warning about the failed deletion.
  core::logging::LogCapture capture;
  EXPECT_TRUE(run_sync(engine->ai().clear_ai_provider_settings("ns1", "openai")).value());
  EXPECT_EQ(engine->ai().ai_registry(), nullptr);
  EXPECT_EQ(profile("ns1").ai.provider_config("openai"), nullptr);
  EXPECT_EQ(profile("ns1").ai.provider, std::nullopt);
  const auto events = capture.events("zevrindb_sdk");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].message, "clear_ai_provider_settings: keychain delete failed; clearing profile anyway");
  EXPECT_EQ(events[0].field("provider"), "openai");
}

// A failed deletion for one provider must not stop the clearing of the rest.
TEST_F(AISettingsTest, ClearingAllProvidersGoesOnPastFailures) {
  for (const char* provider : {"anthropic", "openai"}) {
    AISettingsUpdate input = update_for(provider);
    input.api_key = core::SecretString(std::string(provider) + "-key");
    ASSERT_TRUE(update(std::move(input)));
  }
  engine->ai().set_ai_registry(ZevrinDb::AIRegistry(std::make_shared<int>(0), nullptr));
  // Only the deletion of the anthropic key fails. The openai key must be gone afterwards, whereas
  // the anthropic key is still in the store although the profile no longer mentions it.
  store->fail("delete", "anthropic:api-key");
  core::logging::LogCapture capture;
  ASSERT_TRUE(run_sync(engine->ai().clear_all_ai_settings("ns1")));
  EXPECT_EQ(engine->ai().ai_registry(), nullptr);
  EXPECT_EQ(profile("ns1").ai.providers.size(), 0u);
  EXPECT_EQ(api_key("openai"), std::nullopt);
  EXPECT_EQ(api_key("anthropic"), "anthropic-key");
  // One failed deletion gives one event; the successful ones add none at this target.
  EXPECT_EQ(capture.events("zevrindb_sdk").size(), 1u);
}

// Legacy entries have no namespace in their name, as in ai:openai:api-key, while scoped ones start
// with user: and the namespace. Only the namespace called shared may fall back to the legacy form,
// so a key from before the split does not appear in other namespaces.
TEST_F(AISettingsTest, LegacyKeysCountOnlyInTheSharedNamespace) {
  ASSERT_TRUE(secrets.store().set_secret("ai:openai:api-key", core::SecretString("legacy-key")));
  EXPECT_EQ(engine->ai().get_ai_api_key("shared", "openai").value()->expose_secret(), "legacy-key");
  EXPECT_EQ(engine->ai().get_ai_api_key("ns1", "openai").value(), std::nullopt);

  // For a namespace other than shared, migration succeeds without a single store call.
  const std::size_t before = store->calls().size();
  ASSERT_TRUE(engine->ai().migrate_legacy_ai_api_key("ns1", "openai"));
  EXPECT_EQ(store->calls().size(), before);

  // An ordinary update in shared migrates as a side effect: it carries no key, yet the legacy one
  // ends up under the scoped name and its old entry is removed.
  ASSERT_TRUE(update(update_for("openai"), "shared"));
  EXPECT_EQ(api_key("openai", "shared"), "legacy-key");
  EXPECT_EQ(secrets.stored("ai:openai:api-key"), std::nullopt);

  // With both present the scoped key wins and the legacy one goes.
  ASSERT_TRUE(secrets.store().set_secret("ai:openai:api-key", core::SecretString("older-key")));
  // The older key is discarded, not copied over the scoped one.
  ASSERT_TRUE(engine->ai().migrate_legacy_ai_api_key("shared", "openai"));
  EXPECT_EQ(api_key("openai", "shared"), "legacy-key");
  EXPECT_EQ(secrets.stored("ai:openai:api-key"), std::nullopt);

  // Deleting in "shared" reaches the legacy entries too.
  for (const char* key : {"ai:custom:api-key", "ai:custom:credentials", "ai:custom:headers",
                          "user:shared:ai:custom:headers", "user:ns1:ai:custom:api-key"}) {
    ASSERT_TRUE(secrets.store().set_secret(key, core::SecretString("x")));
  }
  ASSERT_TRUE(delete_ai_provider_secrets(*store, "shared", "custom"));
  for (const char* key :
       {"ai:custom:api-key", "ai:custom:credentials", "ai:custom:headers", "user:shared:ai:custom:headers"}) {
    EXPECT_EQ(secrets.stored(key), std::nullopt) << key;
  }
  // The entry of another namespace for the same provider must survive.
  EXPECT_EQ(secrets.stored("user:ns1:ai:custom:api-key"), "x");
}

// A stored header list may be a JSON object of names to values or an array of key and value pairs.
// Both read into the same list, but an update writes the array form.
TEST_F(AISettingsTest, HeaderListsReadInBothForms) {
  const auto read = [&](const std::string& ns, const std::string& provider) {
    return engine->ai().get_ai_custom_headers(ns, provider);
  };
  ASSERT_TRUE(secrets.store().set_secret("user:ns1:ai:custom:headers", core::SecretString(R"({"X-Team":"blue"})")));
  ASSERT_TRUE(secrets.store().set_secret("user:ns1:ai:openai:headers",
                                         core::SecretString(R"([{"key":"X-Team","value":"blue"}])")));
  for (const char* provider : {"custom", "openai"}) {
    auto got = read("ns1", provider);
    ASSERT_TRUE(got && *got) << provider;
    ASSERT_EQ((*got)->size(), 1u);
    EXPECT_EQ((**got)[0].key, "X-Team");
    EXPECT_EQ((**got)[0].value.expose_secret(), "blue");
  }
  // A provider with no stored headers gives a success holding nullopt, not an empty list.
  EXPECT_EQ(read("ns1", "anthropic").value(), std::nullopt);

  ASSERT_TRUE(secrets.store().set_secret("ai:custom:headers", core::SecretString(R"({"A":"1","B":"2"})")));
  auto legacy = read("shared", "custom");
  ASSERT_TRUE(legacy && *legacy);
  ASSERT_EQ((*legacy)->size(), 2u);
  EXPECT_EQ((**legacy)[1].key, "B");
  // The legacy entry that shared has just read stays invisible from ns2.
  EXPECT_EQ(read("ns2", "custom").value(), std::nullopt);

  // Errors name the kind and the position, never a value.
  struct Bad {
    std::string stored;
    std::string error;
  };
  // The column is that of the last character read: 42 ends at column 2, and the closing quote of
  // the string sits at column 15. The text of the string is left out of its message, as it could
  // be a secret.
  const Bad bad[] = {
      {"42",
       "Failed to deserialize custom headers from keychain: invalid type: integer `42`, expected a map at line 1 "
       "column 2"},
      {R"(["hdr-Secret-8"])",
       "Failed to deserialize custom headers from keychain: invalid type: string, expected "
       "struct CustomHeaderEntry at line 1 column 15"},
  };
  for (const Bad& b : bad) {
    ASSERT_TRUE(secrets.store().set_secret("user:ns3:ai:openai:headers", core::SecretString(b.stored)));
    auto failed = read("ns3", "openai");
    ASSERT_FALSE(failed);
    EXPECT_EQ(message_of(failed.error()), b.error);
  }

  // What an update writes reads back.
  AISettingsUpdate input = update_for("openai");
  input.custom_headers = headers("X-Key", "H9-secret");
  ASSERT_TRUE(update(std::move(input), "ns4"));
  EXPECT_TRUE(config("openai", "ns4").has_custom_headers);
  // The order of the fields and the lack of spaces are part of the check, since the whole stored
  // text is compared.
  EXPECT_EQ(secrets.stored("user:ns4:ai:openai:headers"), R"([{"key":"X-Key","value":"H9-secret"}])");
  AISettingsUpdate removal = update_for("openai");
  // A list that is present but empty deletes the stored secret and clears the flag.
  removal.custom_headers.emplace();
  ASSERT_TRUE(update(std::move(removal), "ns4"));
  EXPECT_FALSE(config("openai", "ns4").has_custom_headers);
  EXPECT_EQ(secrets.stored("user:ns4:ai:openai:headers"), std::nullopt);
}

// The three flags stand for the key, the credentials and the headers, in that order. Recording
// them changes the profile alone, so no secret has to exist for the test.
TEST_F(AISettingsTest, SecretFlagsAreRecordedOnlyForAConfiguredProvider) {
  ASSERT_TRUE(update(update_for("openai")));
  ASSERT_TRUE(run_sync(engine->ai().set_ai_secret_flags("ns1", "openai", {true, false, true})));
  EXPECT_TRUE(config("openai").has_api_key);
  EXPECT_TRUE(config("openai").has_custom_headers);
  const core::Profile before = profile("ns1");
  // An unconfigured provider is accepted without an error but must not gain an entry; comparing
  // the whole profile also catches a change elsewhere.
  ASSERT_TRUE(run_sync(engine->ai().set_ai_secret_flags("ns1", "unknown", {true, true, true})));
  EXPECT_EQ(profile("ns1"), before);
}

// Runs both functions on the same inputs and compares outcome, message and kind, so the check
// cannot drift from the policy it stands for. The cases hold an empty URL, plain http to a private
// address, and https for two kinds of provider.
TEST(AISettingsChecks, BaseUrlCheckIsThePolicy) {
  for (const auto& [url, provider] : {std::pair<std::string_view, std::string_view>{"", "openai"},
                                      {"http://192.168.1.20/v1", "custom"},
                                      {"https://llm.example.com/v1", "openai-generic"},
                                      {"https://llm.example.com/v1", "custom"}}) {
    const auto expected = ai::validate_ai_base_url(url, provider);
    const auto checked = check_ai_base_url(url, provider);
    ASSERT_EQ(checked.has_value(), expected.has_value()) << url;
    if (!checked) {
      EXPECT_EQ(checked.error().message(), expected.error().message());
      EXPECT_EQ(checked.error().kind(), expected.error().kind());
    }
  }
  // A private address is not loopback, so plain http is refused even for a custom provider. The
  // wording is fixed here because the loop would still pass if both sides changed together.
  EXPECT_EQ(check_ai_base_url("http://192.168.1.20/v1", "custom").error().message(),
            "AI base_url must use https (http only permitted for loopback)");
}

// probe_model trims the given name, and a blank or absent one falls back to a default that depends
// on the provider.
TEST(AISettingsChecks, ProbeModelAndRegions) {
  EXPECT_EQ(probe_model(" gpt-x ", "openai"), "gpt-x");
  EXPECT_EQ(probe_model("   ", "anthropic"), "claude-haiku-5-5");
  EXPECT_EQ(probe_model(std::nullopt, "openai"), "gpt-6-luna");

  using Opt = std::optional<std::string_view>;
  struct Region {
    std::string_view provider;
    Opt region;
    bool passes;
  };
  // The region is trimmed before the check, but its case counts, so US-EAST-1 fails. The
  // provider's name is matched exactly: with a trailing space it is no longer aws-bedrock, and the
  // missing region passes.
  for (const Region& c : {Region{"aws-bedrock", " us-east-1 ", true}, Region{"aws-bedrock", std::nullopt, false},
                          Region{"aws-bedrock", "US-EAST-1", false}, Region{"openai", std::nullopt, true},
                          Region{"aws-bedrock ", std::nullopt, true}}) {
    const auto checked = check_bedrock_region(c.provider, c.region);
    EXPECT_EQ(checked.has_value(), c.passes) << c.provider << " " << c.region.value_or("<none>");
    if (!checked) {
      EXPECT_EQ(checked.error().message(), "Choose a valid AWS region");
    }
  }

  struct Saved {
    std::string_view provider;
    Opt requested;
    Opt saved;
    bool passes;
  };
  // Both regions are trimmed and then compared with regard to case. Two absent regions agree,
  // while a region on one side only does not, whichever side it is. Other providers pass without a
  // comparison.
  for (const Saved& c :
       {Saved{"aws-bedrock", " us-east-1", "us-east-1 ", true}, Saved{"aws-bedrock", std::nullopt, std::nullopt, true},
        Saved{"aws-bedrock", "us-east-1", std::nullopt, false}, Saved{"aws-bedrock", std::nullopt, "us-east-1", false},
        Saved{"aws-bedrock", "us-east-1", "US-east-1", false}, Saved{"openai", "a", std::nullopt, true}}) {
    const auto checked = check_saved_bedrock_region(c.provider, c.requested, c.saved);
    EXPECT_EQ(checked.has_value(), c.passes);
    if (!checked) {
      EXPECT_EQ(checked.error().message(), "Type the API key to test a different region");
    }
  }
}

}  // namespace
}  // namespace zevrindb::sdk
