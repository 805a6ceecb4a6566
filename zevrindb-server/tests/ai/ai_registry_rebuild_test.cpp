// Rebuilding the AI registry from a namespace's saved settings, over the
// settings directory and the real secrets file, locked and unlocked.
#include <functional>
#include <memory>
#include <string>
#include <variant>

#include <gtest/gtest.h>

#include "ai/ai_world.hpp"
#include "zevrindb/ai/config.hpp"
#include "zevrindb/core/json/writer.hpp"
#include "zevrindb/sdk/ai_registry_rebuild.hpp"
#include "zevrindb/sdk/ai_service.hpp"
#include "zevrindb/sdk/ai_settings.hpp"
#include "zevrindb/sdk/secret_keys.hpp"
#include "zevrindb/sdk/zevrindb.hpp"

namespace zevrindb::server::testing {
namespace {

// A registry that no rebuild would make, to see whether a rebuild kept it.
sdk::ZevrinDb::AIRegistry marker_registry() { return std::make_shared<ops::ai::AIProviderRegistry>(); }

// gtest constructs the fixture anew for each test, so every test starts with its own `AiWorld` and
// an unfilled settings profile.
class AiRegistryRebuild : public ::testing::Test {
 protected:
  // Saves a keyless provider, so the rebuild needs no API key. The assertion only returns from
  // this helper: a failed save is recorded, but the calling test goes on.
  void save(std::string provider, std::optional<std::string> model, std::optional<std::string> base_url) {
    sdk::AISettingsUpdate update;
    update.provider = std::move(provider);
    update.model = std::move(model);
    update.base_url = std::move(base_url);
    update.keyless = true;
    ASSERT_TRUE(env.world().run(env.engine().ai().update_ai_settings(ns, std::move(update))));
  }
  // Hands the result back unchecked, because one test expects an error here and the others an
  // outcome.
  std::expected<sdk::AiRegistryOutcome, core::ZevrinDbError> rebuild(bool clear_on_failure) {
    return env.world().run(sdk::rebuild_ai_registry(env.engine(), ns, clear_on_failure));
  }

  AiWorld env;
  const std::string ns = "ns1";
};

TEST_F(AiRegistryRebuild, OutcomesThatRegisterNothingEmptyTheSlotOnlyWhenAsked) {
  // A link-local address. Saving it succeeds, since `save` asserts that, so the refusal first
  // shows up when the rebuild checks the URL.
  const std::string refused = "http://169.254.169.254/v1";
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::string answer;
  };
  // The cases share one `env` and run in this order. "nothing selected" has an empty `arrange` and
  // holds only because no earlier case has saved anything; each later case saves over the one
  // before.
  const std::vector<Case> cases = {
      {"nothing selected", [] {}, R"({"enabled":false})"},
      {"unknown provider id", [&] { save("no-such-ai", "m", std::nullopt); },
       R"({"enabled":false,"error":"Unknown provider"})"},
      {"refused base URL", [&] { save("custom", "m", refused); },
       R"({"enabled":false,"error":")" + sdk::check_ai_base_url(refused, "custom").error().message() + R"("})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    for (const bool clear : {false, true}) {
      // A new marker for every pass, because the pass with `clear` set leaves the slot null and
      // would give the next one nothing to keep.
      const auto marker = marker_registry();
      env.engine().ai().set_ai_registry(marker);
      auto outcome = rebuild(clear);
      ASSERT_TRUE(outcome) << outcome.error().message();
      EXPECT_EQ(core::json::to_compact(*outcome), c.answer);
      // Compares pointers, not contents: without clearing, the slot must hold the very same
      // object, not an equal empty registry.
      EXPECT_EQ(env.engine().ai().ai_registry(), clear ? nullptr : marker);
    }
  }
}

TEST_F(AiRegistryRebuild, ALockedStoreLeavesTheRegistryAndUnlockingBuildsTheSavedModel) {
  // No peer listens for this test; the provider is built and listed, but no chat is sent through
  // it.
  save("custom", "model-7", "http://127.0.0.1:9/v1");
  const auto marker = marker_registry();
  env.engine().ai().set_ai_registry(marker);
  ASSERT_EQ(env.world().send("POST", "/api/lock", env.world().approved()).status, 200u);
  // Clearing is asked for, and still the marker must survive: a locked store is an outcome of its
  // own, not one of those that empty the slot.
  auto locked = rebuild(true);
  ASSERT_TRUE(locked) << locked.error().message();
  EXPECT_TRUE(std::holds_alternative<sdk::ai_registry::StoreLocked>(*locked));
  EXPECT_EQ(core::json::to_compact(*locked), R"({"enabled":false,"locked":true})");
  EXPECT_EQ(env.engine().ai().ai_registry(), marker);

  ASSERT_EQ(env.world().send("POST", "/api/lock/unlock", env.world().approved()).status, 200u);
  // Nothing is saved again after unlocking, so "model-7" below can only come from the settings
  // saved before the lock.
  auto built = rebuild(true);
  ASSERT_TRUE(built);
  EXPECT_EQ(core::json::to_compact(*built), R"({"enabled":true,"provider":"custom"})");
  EXPECT_EQ(
      core::json::to_compact(env.engine().ai().ai_status(ns)),
      R"({"enabled":true,"providers":[{"provider_type":"custom","display_name":"Custom","models":["model-7"]}]})");
}

TEST_F(AiRegistryRebuild, AConfigurationWithoutModelGetsTheProvidersDefault) {
  save("openai-generic", std::nullopt, "http://127.0.0.1:9/v1");
  ASSERT_TRUE(rebuild(false));
  ASSERT_NE(env.engine().ai().ai_registry(), nullptr);
  const auto listed = env.engine().ai().ai_registry()->list_providers();
  ASSERT_EQ(listed.size(), 1u);
  // The expected model is looked up rather than written out, so a changed default does not break
  // this test.
  EXPECT_EQ(listed[0].models, std::vector<std::string>{std::string(ai::default_model("openai-generic"))});
}

TEST_F(AiRegistryRebuild, AStoredHeaderListThatIsNotJsonIsAnErrorAndChangesNothing) {
  save("custom", "m", "http://127.0.0.1:9/v1");
  // Written straight to the secret store, since the text is an unfinished JSON object that the
  // rebuild has to trip over when it decodes the headers.
  ASSERT_TRUE(env.world().secrets().set_secret(sdk::ai_secret_key(ns, "custom", "headers"), core::SecretString("{")));
  const auto marker = marker_registry();
  env.engine().ai().set_ai_registry(marker);
  // Passing true makes this the stricter check: an error return leaves the slot alone even when
  // clearing was requested.
  auto outcome = rebuild(true);
  ASSERT_FALSE(outcome);
  EXPECT_TRUE(outcome.error().is<core::errors::Internal>()) << outcome.error().message();
  EXPECT_EQ(env.engine().ai().ai_registry(), marker);
}

}  // namespace
}  // namespace zevrindb::server::testing
