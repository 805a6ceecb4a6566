// The AI settings routes against the secret store as it really behaves: none
// at all in server mode, a store that locks after the gate let the request
// in, a keychain that refuses deletions, and the older secret names of the
// namespace "shared".
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ai/ai_world.hpp"
#include "peers/ai_peer.hpp"
#include "zevrindb/core/entities/storage_models/profile.hpp"
#include "zevrindb/core/logging.hpp"
#include "zevrindb/core/secrets_vault/lockable_vault.hpp"
#include "zevrindb/sdk/ai_service.hpp"
#include "zevrindb/sdk/secret_keys.hpp"
#include "zevrindb/sdk/storage_repo.hpp"
#include "zevrindb/sdk/zevrindb.hpp"

namespace zevrindb::server::testing {
namespace {

using ai::testing::AiPeer;
using ai::testing::answer;
using nlohmann::json;

// The secrets file's store with two faults the test switches on: the vault
// locks at the next read (the app locked after the gate), and deletions of
// names holding a marker fail as a refusing keychain's would.
class FaultySecretStore final : public core::SecretStore {
 public:
  // `vault_` is a copy of the world's vault handle, and locking the copy has to lock the app
  // itself. The "App is locked" answers in the tests depend on that.
  FaultySecretStore(std::shared_ptr<core::SecretStore> inner, core::LockableVault vault)
      : inner_(std::move(inner)), vault_(std::move(vault)) {}

  // Arms a single lock. It fires at the next read of any secret, so call it right before the
  // request under test, with no other secret read in between.
  void lock_at_next_read() { lock_next_ = true; }
  // The marker is matched anywhere in a secret's name, and an empty one switches the fault off.
  void fail_deletes_of(std::string marker) {
    std::lock_guard lock(mutex_);
    failing_ = std::move(marker);
  }

  std::expected<std::optional<core::SecretString>, core::ZevrinDbError> get_secret(
      std::string_view name) const override {
    // The exchange takes the flag down in the same step that reads it, so one arming locks once
    // even if reads run in parallel. Locking comes before the inner read, so that this very read
    // already meets a locked vault.
    if (lock_next_.exchange(false)) vault_.lock();
    return inner_->get_secret(name);
  }
  std::expected<void, core::ZevrinDbError> set_secret(std::string_view name, const core::SecretString& value) override {
    return inner_->set_secret(name, value);
  }
  std::expected<void, core::ZevrinDbError> delete_secret(std::string_view name) override {
    {
      // Held only while the marker is compared; the inner store's deletion runs without this
      // mutex.
      std::lock_guard lock(mutex_);
      // The test for an empty marker is needed because an empty string is found in every name,
      // which would make all deletions fail.
      if (!failing_.empty() && name.find(failing_) != std::string_view::npos) {
        // Returns before the inner store is called, so the secret is still there afterwards and
        // tests can read it back.
        return std::unexpected(core::ZevrinDbError::internal("keychain refused the deletion"));
      }
    }
    return inner_->delete_secret(name);
  }

 private:
  std::shared_ptr<core::SecretStore> inner_;
  core::LockableVault vault_;
  // Mutable because `get_secret` is const and still has to take the flag down.
  mutable std::atomic<bool> lock_next_{false};
  // Guards `failing_`, which a test changes between requests while deletions read it.
  std::mutex mutex_;
  std::string failing_;
};

// Gives null when the answer is an object without an "error" member, so a comparison with an
// expected code fails rather than throws.
json error_of(const ClientResponse& got) { return json::parse(got.body).value("error", json()); }

// Whether any captured message or field holds `text`.
bool logged(const core::logging::LogCapture& logs, std::string_view text) {
  // Looks through field values as well as messages, since a key could be logged as a structured
  // field and never appear in the text.
  for (const auto& event : logs.events()) {
    if (event.message.find(text) != std::string::npos) return true;
    for (const auto& field : event.fields) {
      if (field.value.find(text) != std::string::npos) return true;
    }
  }
  return false;
}

std::vector<core::logging::CapturedEvent> warnings_in(const core::logging::LogCapture& logs) {
  std::vector<core::logging::CapturedEvent> out;
  for (auto& event : logs.events()) {
    // Errors count as well as warnings, so a test that expects exactly one warning also fails on
    // an extra error.
    if (event.level >= core::logging::Level::Warn) out.push_back(std::move(event));
  }
  return out;
}

class AiSettingsStore : public ::testing::Test {
 protected:
  WorldOptions faulty_store() {
    WorldOptions options;
    // The world calls this hook while it is being built. `store` keeps the concrete type and
    // shares the object with the world, so switching a fault on here affects the routes.
    options.wrap_secrets = [this](std::shared_ptr<core::SecretStore> inner, const core::LockableVault& vault) {
      store = std::make_shared<FaultySecretStore>(std::move(inner), vault);
      return store;
    };
    return options;
  }

  // Sends with the fixture's session, so every settings change lands in `ns`.
  ClientResponse send(std::string_view method, std::string_view path, std::string_view body = {}) {
    return env.world().send(method, path, env.world().as(token), body);
  }
  void save(const json& body) { ASSERT_EQ(send("POST", "/api/settings/ai", body.dump()).status, 200u) << body; }
  // A failed read and a missing name both give nullopt. On a locked store a secret would therefore
  // look deleted, so unlock before using this to prove a deletion.
  std::optional<std::string> secret(const std::string& name) {
    auto got = env.world().secrets().get_secret(name);
    if (!got || !*got) return std::nullopt;
    return std::string((*got)->expose_secret());
  }
  // The vault stays locked once the fault has fired, so each armed request must be followed by
  // this before the next step.
  void unlock() { ASSERT_EQ(env.world().send("POST", "/api/lock/unlock", env.world().approved()).status, 200u); }

  // The order of these members matters. `env`'s initializer installs the hook that assigns
  // `store`, so `store` must already be constructed; `token` needs `env`, and `ns` needs `token`.
  std::shared_ptr<FaultySecretStore> store;
  AiWorld env{faulty_store()};
  std::string token = env.connect();
  std::string ns = env.namespace_of(token);
};

TEST(AiSettingsServerMode, WithoutASecretStoreOnlyTheProfilePartsAreSaved) {
  WorldOptions options;
  options.standalone = false;
  // Leaves the world without any secret store, which is why this test uses its own world and not
  // the fixture.
  options.secret_store = false;
  SettingsWorld world(std::move(options));
  const std::string token = world.open_session("u1");

  const auto public_read = world.send("GET", "/api/settings/ai-public", world.approved());
  EXPECT_EQ(public_read.status, 404u);
  EXPECT_EQ(error_of(public_read)["message"], "Not found: /api/settings/ai-public");
  // The message holds the route's pattern with `{id}`, not the requested path with "openai" in it.
  const auto secrets = world.send("GET", "/api/settings/ai/providers/openai/secrets", world.as(token));
  EXPECT_EQ(secrets.status, 404u);
  EXPECT_EQ(error_of(secrets)["message"], "Not found: /api/settings/ai/providers/{id}/secrets");

  {
    core::logging::LogCapture logs;
    // A key that cannot be stored fails the save instead of being dropped silently. The checks
    // below make sure that it shows up neither in the answer nor in the log.
    const auto with_key =
        world.send("POST", "/api/settings/ai", world.as(token), R"({"provider":"openai","api_key":"sk-server"})");
    EXPECT_EQ(with_key.status, 500u);
    EXPECT_EQ(error_of(with_key)["message"], "Internal error");
    EXPECT_EQ(with_key.body.find("sk-server"), std::string::npos);
    EXPECT_FALSE(logged(logs, "sk-server"));
  }
  // The same route without a key succeeds, so it was the secret and not the mode that failed the
  // save above.
  ASSERT_EQ(
      world.send("POST", "/api/settings/ai", world.as(token), R"({"provider":"openai","model":"m-server"})").status,
      200u);
  const json settings = data_of(world.send("GET", "/api/settings/ai", world.as(token)));
  EXPECT_EQ(settings["model"], "m-server");
  EXPECT_EQ(settings["has_api_key"], false);
  EXPECT_EQ(settings["has_secret_store"], false);

  // Deleting needs no store either, and has nothing to warn about.
  core::logging::LogCapture logs;
  EXPECT_EQ(data_of(world.send("DELETE", "/api/settings/ai/providers/openai", world.as(token))),
            json::parse(R"({"cleared":true,"provider":"openai"})"));
  EXPECT_TRUE(warnings_in(logs).empty());
}

// The app locks between the gate and the route's first secret read.
TEST_F(AiSettingsStore, AStoreLockedAfterTheGateStopsOnlyWhatNeedsTheKey) {
  // One scripted reply for three requests: only model discovery may reach the peer, and the final
  // idle check confirms it.
  AiPeer peer(json::array({answer(200, json{{"object", "list"}, {"data", {{{"id", "m-a"}}}}})}));
  save({{"provider", "aws-bedrock"}, {"region", "us-east-1"}, {"api_key", "bedrock-key"}});
  save({{"provider", "custom"}, {"base_url", peer.base() + "/v1"}, {"api_key", "sk-custom"}});

  // The catalogue cannot be fetched without the stored key, so the lock comes back as the status
  // itself, 423.
  store->lock_at_next_read();
  const auto catalogue = send("POST", "/api/settings/ai/bedrock/models", R"({"region":"us-east-1"})");
  EXPECT_EQ(catalogue.status, 423u) << catalogue.body;
  EXPECT_EQ(error_of(catalogue)["code"], "LOCKED");
  EXPECT_EQ(error_of(catalogue)["message"], "App is locked");
  unlock();

  // The connection test reports the same lock inside a normal answer, with `ok` false. The latency
  // of 0 fits a call that never left the server.
  store->lock_at_next_read();
  EXPECT_EQ(data_of(send("POST", "/api/settings/ai/test", R"({"provider":"custom","model":"m1"})")),
            json::parse(R"({"ok":false,"error":"App is locked","model":"m1","provider":"custom","latencyMs":0})"));
  unlock();

  // Discovery asks the endpoint without the key it could not read.
  store->lock_at_next_read();
  EXPECT_EQ(data_of(send("POST", "/api/settings/ai/models",
                         json{{"provider", "custom"}, {"base_url", peer.base() + "/v1"}}.dump())),
            json::parse(R"({"models":["m-a"]})"));
  // "sk-custom" was saved for this provider, so the missing header shows that the read failed and
  // discovery went on without the key.
  EXPECT_FALSE(peer.request()["headers"].contains("authorization"));
  unlock();
  EXPECT_TRUE(peer.idle());
}

TEST_F(AiSettingsStore, AReloadThatCannotReadTheSecretsKeepsTheWorkingRegistry) {
  AiPeer peer(json::array({whole_reply("still here")}));
  save({{"provider", "custom"}, {"base_url", peer.base() + "/v1"}, {"api_key", "sk-custom"}, {"model", "m-7"}});
  ASSERT_EQ(data_of(send("POST", "/api/ai/reload")), json::parse(R"({"enabled":true,"provider":"custom"})"));
  // Kept as a pointer, so the checks below can tell that the slot still holds this object and not
  // a rebuilt one.
  const auto working = env.engine().ai().ai_registry_for(ns);
  ASSERT_NE(working, nullptr);

  // A reload in a locked app is answered with 200 and "locked", not with an error, and the slot
  // keeps its registry.
  store->lock_at_next_read();
  EXPECT_EQ(data_of(send("POST", "/api/ai/reload")), json::parse(R"({"enabled":false,"locked":true})"));
  EXPECT_EQ(env.engine().ai().ai_registry_for(ns), working);
  unlock();

  // Needs the unlock above, because this writes to the store. The undecodable header list then
  // makes the reload a real error, unlike the lock.
  ASSERT_TRUE(env.world().secrets().set_secret(sdk::ai_secret_key(ns, "custom", "headers"), core::SecretString("{")));
  const auto undecodable = send("POST", "/api/ai/reload");
  EXPECT_EQ(undecodable.status, 500u);
  EXPECT_EQ(error_of(undecodable)["message"], "Internal error");
  EXPECT_EQ(env.engine().ai().ai_registry_for(ns), working);

  // The registry kept is the one that works: the chat still reaches the peer.
  const json chat = {{"provider", "custom"},
                     {"model", "m-7"},
                     {"messages", json::array({{{"role", "user"}, {"content", "hi"}}})},
                     {"schema", "main"}};
  EXPECT_EQ(data_of(send("POST", "/api/ai/chat", chat.dump()))["response"], "still here");
  // The key went into the registry at the first reload, so the chat still sends it after two
  // reloads that failed to read the secrets.
  EXPECT_EQ(peer.request()["headers"]["authorization"], "Bearer sk-custom");
}

// A secret the keychain will not delete does not keep the configuration:
// one warning names the provider and the route still answers 200.
TEST_F(AiSettingsStore, AFailedSecretDeletionIsLoggedAndTheProfileClearedAnyway) {
  struct Case {
    std::string path;
    std::string warning;
    json answer;
  };
  const Case cases[] = {
      {"/api/settings/ai/providers/anthropic",
       "clear_ai_provider_settings: keychain delete failed; clearing profile anyway",
       json::parse(R"({"cleared":true,"provider":"anthropic"})")},
      {"/api/settings/ai/all", "clear_all_ai_settings: keychain delete failed; clearing profile anyway",
       json::parse(R"({"cleared":true})")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // Switches off the fault left by the previous round, so both saves run against a store that
    // works normally.
    store->fail_deletes_of("");
    save({{"provider", "openai"}, {"api_key", "sk-o"}});
    save({{"provider", "anthropic"}, {"api_key", "sk-a"}});
    // Matches "user:shared:ai:anthropic:api-key" and leaves openai's names alone, so in one
    // request one provider's deletion fails and the other's can succeed.
    store->fail_deletes_of("ai:anthropic:");
    // Captures only the deletion, so nothing the two saves log is counted.
    core::logging::LogCapture logs;
    EXPECT_EQ(data_of(send("DELETE", c.path)), c.answer);

    const auto warnings = warnings_in(logs);
    EXPECT_FALSE(logged(logs, "sk-a"));
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].message, c.warning);
    EXPECT_EQ(warnings[0].field("provider"), "anthropic");
    // The profile entry is gone while the next check still finds the secret: the configuration is
    // cleared even though the key stays behind.
    EXPECT_FALSE(data_of(send("GET", "/api/settings/ai"))["providers"].contains("anthropic"));
    EXPECT_EQ(secret(sdk::ai_api_key_secret_key(ns, "anthropic")), "sk-a");
    const bool all = c.path.ends_with("/all");
    // Clearing one provider must not touch openai's key. Clearing all must delete it, even though
    // anthropic's deletion failed in the same request.
    EXPECT_EQ(secret(sdk::ai_api_key_secret_key(ns, "openai")),
              all ? std::nullopt : std::optional<std::string>("sk-o"));
  }
}

TEST_F(AiSettingsStore, TheSharedNamespaceStillHonoursTheOlderSecretNames) {
  // The older names are honoured for this namespace only, so the test has no meaning in another
  // one.
  ASSERT_EQ(ns, "shared");
  // Saving moves an older API key to its scoped name.
  ASSERT_TRUE(env.world().secrets().set_secret("ai:openai:api-key", core::SecretString("sk-older")));
  // No key is sent, so the scoped secret checked below can only be the older one moved over. The
  // old name must then be empty, or the key would exist twice.
  save({{"provider", "openai"}, {"model", "m"}});
  EXPECT_EQ(secret("user:shared:ai:openai:api-key"), "sk-older");
  EXPECT_EQ(secret("ai:openai:api-key"), std::nullopt);

  // Custom headers kept under the oldest name, in their object form.
  save({{"provider", "custom"}, {"base_url", "http://127.0.0.1:9/v1"}, {"keyless", true}});
  // The secrets below are written directly to the store and not through the settings route, so the
  // profile's flags have to be set by hand.
  ASSERT_TRUE(env.world().run(env.engine().ai().set_ai_secret_flags("shared", "custom", {false, false, true})));
  const std::map<std::string, std::string> older = {{"ai:custom:api-key", "sk-oldest"},
                                                    {"ai:custom:credentials", "creds"},
                                                    {"ai:custom:headers", R"({"X-Old":"v1"})"}};
  for (const auto& [name, value] : older) {
    ASSERT_TRUE(env.world().secrets().set_secret(name, core::SecretString(value)));
  }
  // The object form `{"X-Old":"v1"}` comes back as a list with one key and value entry. "creds" is
  // stored too, yet the answer gives null for it.
  EXPECT_EQ(
      data_of(send("GET", "/api/settings/ai/providers/custom/secrets")),
      json::parse(R"({"api_key":"sk-oldest","credentials":null,"custom_headers":[{"key":"X-Old","value":"v1"}]})"));

  EXPECT_EQ(data_of(send("DELETE", "/api/settings/ai/providers/custom")),
            json::parse(R"({"cleared":true,"provider":"custom"})"));
  // All three older names must go, including the credentials that the read above did not show.
  for (const auto& [name, value] : older) EXPECT_EQ(secret(name), std::nullopt) << name;
  // Belongs to another provider, so deleting "custom" must leave it in place.
  EXPECT_EQ(secret("user:shared:ai:openai:api-key"), "sk-older");
}

// A provider kept only in the older single-provider form is a configured
// provider too: clearing everything takes its secrets, or a later save of
// that provider would find the old key again.
TEST_F(AiSettingsStore, ClearingAllTakesTheSecretsOfAnOlderFormProfile) {
  // Fills the single-provider fields of the profile directly. Going through the settings route
  // would not leave the profile in this older form.
  auto flat = [](core::Profile& profile) -> std::expected<void, core::ZevrinDbError> {
    profile.ai.provider = "openai";
    profile.ai.model = "gpt-flat";
    profile.ai.has_api_key = true;
    return {};
  };
  ASSERT_TRUE(env.world().run(env.engine().storage_repo()->update_profile(ns, flat)));
  // Stored by hand to match `has_api_key`, since the profile update writes no secret.
  ASSERT_TRUE(
      env.world().secrets().set_secret(sdk::ai_api_key_secret_key(ns, "openai"), core::SecretString("sk-flat")));
  // Confirms that the older form is read as a configured provider before it is cleared; without
  // this, the deletion below could pass on an empty profile.
  EXPECT_EQ(data_of(send("GET", "/api/settings/ai"))["model"], "gpt-flat");

  EXPECT_EQ(data_of(send("DELETE", "/api/settings/ai/all")), json::parse(R"({"cleared":true})"));
  EXPECT_EQ(secret(sdk::ai_api_key_secret_key(ns, "openai")), std::nullopt);
  const json settings = data_of(send("GET", "/api/settings/ai"));
  // The selection must be null as well as the provider map empty, because the older form keeps its
  // provider outside that map.
  EXPECT_EQ(settings["provider"], nullptr);
  EXPECT_EQ(settings["providers"], json::object());
}

}  // namespace
}  // namespace zevrindb::server::testing
