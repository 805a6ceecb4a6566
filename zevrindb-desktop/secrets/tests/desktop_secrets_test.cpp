/*
 * Tests the step from settings to working stores. The settings reader runs against a table of
 * environments and yields a keychain choice and a prompt choice, which make_desktop_secrets()
 * takes together with a data directory. The next tests make that bundle with the file keychain and
 * a headless prompt, and check unlocking and the removal of its items. The last one gives a
 * master-key store a keychain that throws.
 */
#include <map>
#include <stdexcept>

#include <gtest/gtest.h>

#include "support/run_sync.hpp"
#include "zevrindb/desktop/desktop_secrets.hpp"
#include "zevrindb/testing/test_env.hpp"

namespace zevrindb::desktop::testing {
namespace {

using core::MasterKeyError;

TEST(SecretsSettingsTest, ChoicesFollowTheSettingsAndTheDisplay) {
  struct Row {
    bool display;
    std::map<std::string, std::string> env;
    std::optional<os_keychain::KeychainChoice> keychain;  // none: an error is expected
    // Compared only in rows that name a keychain; the error rows just value-initialise it.
    OwnerPromptChoice prompt = OwnerPromptChoice::Deny;
    std::string error;
  };
  // Without a setting the display decides the prompt, Dialog or Deny, but not the keychain. A
  // setting wins over the display, so "dialog" gives Dialog even without one, and an empty value
  // counts as not set.
  const std::vector<Row> rows = {
      {true, {}, os_keychain::KeychainChoice::SecretService, OwnerPromptChoice::Dialog, {}},
      {false, {}, os_keychain::KeychainChoice::SecretService, OwnerPromptChoice::Deny, {}},
      {false,
       {{"ZEVRINDB_KEYCHAIN", "file"}, {"ZEVRINDB_OWNER_PROMPT", "allow"}},
       os_keychain::KeychainChoice::File,
       OwnerPromptChoice::Allow,
       {}},
      {true,
       {{"ZEVRINDB_OWNER_PROMPT", "deny"}},
       os_keychain::KeychainChoice::SecretService,
       OwnerPromptChoice::Deny,
       {}},
      {false,
       {{"ZEVRINDB_OWNER_PROMPT", "dialog"}},
       os_keychain::KeychainChoice::SecretService,
       OwnerPromptChoice::Dialog,
       {}},
      {true,
       {{"ZEVRINDB_KEYCHAIN", ""}, {"ZEVRINDB_OWNER_PROMPT", ""}},
       os_keychain::KeychainChoice::SecretService,
       OwnerPromptChoice::Dialog,
       {}},
      {true,
       {{"ZEVRINDB_KEYCHAIN", "keyring"}},
       std::nullopt,
       {},
       "ZEVRINDB_KEYCHAIN must be \"secret-service\" or \"file\", not \"keyring\""},
      {true,
       {{"ZEVRINDB_OWNER_PROMPT", "yes"}},
       std::nullopt,
       {},
       "ZEVRINDB_OWNER_PROMPT must be \"dialog\", \"deny\" or \"allow\", not \"yes\""},
  };
  for (const auto& row : rows) {
    // Stands in for the environment. A name that is absent gives nullopt while one set to "" gives
    // an empty string, so the reader itself has to treat the two alike.
    const auto lookup = [&](std::string_view name) -> std::optional<std::string> {
      auto it = row.env.find(std::string(name));
      return it == row.env.end() ? std::nullopt : std::optional(it->second);
    };
    auto settings = read_secrets_settings(row.display, lookup);
    if (!row.keychain) {
      ASSERT_FALSE(settings.has_value());
      EXPECT_EQ(settings.error(), row.error);
      continue;
    }
    ASSERT_TRUE(settings.has_value()) << settings.error();
    EXPECT_EQ(settings->keychain, *row.keychain);
    EXPECT_EQ(settings->owner_prompt, row.prompt);
  }
}

TEST(HeadlessOwnerPromptTest, DenyCancelsAtOnceAndAllowHandsOutTheKey) {
  // One directory serves both passes, so the key made in the Deny pass is still there in the Allow
  // pass.
  zevrindb::testing::TempDir dir;
  for (const auto& [choice, allowed] : {std::pair{OwnerPromptChoice::Deny, false}, {OwnerPromptChoice::Allow, true}}) {
    SCOPED_TRACE(to_string(choice));
    DesktopSecrets secrets = make_desktop_secrets({os_keychain::KeychainChoice::File, choice}, dir.path());
    EXPECT_FALSE(secrets.master_key_store->has_biometric());
    // initialize() refuses to replace a stored key, so it runs only in the pass that finds none.
    if (!run_sync(secrets.master_key_store->exists()).value()) {
      ASSERT_TRUE(run_sync(secrets.master_key_store->initialize()).has_value());
    }
    const auto started = std::chrono::steady_clock::now();
    auto unlocked = run_sync(secrets.master_key_store->unlock("Unlock ZevrinDB"));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5)) << "no wait for an answer";
    if (allowed) {
      EXPECT_TRUE(unlocked.has_value());
    } else {
      ASSERT_FALSE(unlocked.has_value());
      // The same error as when an owner cancels the dialog, so a caller can't tell the two apart.
      EXPECT_EQ(unlocked.error(), MasterKeyError::cancelled());
    }
  }
}

TEST(DesktopSecretsTest, DeletingTheServiceItemsGoesThroughTheChosenKeychain) {
  zevrindb::testing::TempDir dir;
  DesktopSecrets secrets =
      make_desktop_secrets({os_keychain::KeychainChoice::File, OwnerPromptChoice::Deny}, dir.path());
  EXPECT_EQ(secrets.service, os_keychain::bundle_identifier());
  ASSERT_TRUE(secrets.make_secret_store()->set_secret("conn:1:password", core::SecretString("a")).has_value());
  ASSERT_TRUE(run_sync(secrets.master_key_store->initialize()).has_value());
  // The secret and the master key, both stored under the bundle's service.
  EXPECT_EQ(secrets.delete_service_items(), 2u);
  EXPECT_EQ(run_sync(secrets.master_key_store->exists()), false);
}

// A keychain whose calls throw: the store's blocking task does not complete normally.
class ThrowingKeychain final : public os_keychain::KeychainAccess {
 public:
  os_keychain::KeychainResult<std::unique_ptr<os_keychain::KeychainEntry>> open(std::string_view,
                                                                                std::string_view) override {
    throw std::runtime_error("keychain thread died");
  }
  // Part of the interface, but not used by the test below.
  os_keychain::KeychainResult<std::size_t> remove_service(std::string_view) override { return 0; }
};

// The exception doesn't escape: its text comes back as a keychain error after "join error: ". The
// headless prompt has to allow, since a refusal would end the unlock before it opened the
// keychain.
TEST(BiometricMasterKeyStoreTest, BlockingTaskThatFailsIsAJoinError) {
  BiometricMasterKeyStore store(std::make_shared<ThrowingKeychain>(), make_headless_owner_prompt(true));
  EXPECT_EQ(run_sync(store.exists()).error(), MasterKeyError::keychain("join error: keychain thread died"));
  EXPECT_EQ(run_sync(store.unlock("Unlock ZevrinDB")).error(),
            MasterKeyError::keychain("join error: keychain thread died"));
}

}  // namespace
}  // namespace zevrindb::desktop::testing
