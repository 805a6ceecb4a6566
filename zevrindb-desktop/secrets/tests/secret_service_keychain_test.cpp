// The keychain layer and stores against a real gnome-keyring on a private
// session bus. Duplicate items are made here with libsecret directly, as
// another program (or an older version of this one) could have left them.

#include <libsecret/secret.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/backend_fixture.hpp"
#include "support/private_session_bus.hpp"
#include "support/run_sync.hpp"

namespace zevrindb::desktop::testing {
namespace {

using core::SecretString;

// The comma expression registers the bus while globals are initialised, before main() runs the
// tests; the constant itself only gives the call a place to run.
const bool kBus = (register_session_bus_environment(/*with_keyring=*/true), true);

// The directory is ignored: the items live in the keyring on the session bus, which the tests of
// this program share. The service name is what keeps them apart.
INSTANTIATE_TEST_SUITE_P(SecretService, KeychainBackendTest,
                         ::testing::Values(KeychainBackend{
                             "secret_service",
                             [](const std::filesystem::path&) { return os_keychain::make_secret_service_keychain(); }}),
                         backend_name);

// The item format as written down for this test, independent of the layer's own.
const SecretSchema* item_schema() {
  static const SecretSchema schema = [] {
    // Zeroing the struct leaves the third attribute without a name, which ends the list for
    // libsecret, and the flags at SECRET_SCHEMA_NONE, so the schema name has to match too.
    SecretSchema s{};
    s.name = "com.zevrin.zevrindb.KeychainItem";
    s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  return &schema;
}

// Plants duplicates with libsecret below the keychain layer, lets a store act on them and reads
// back what is left, again with libsecret. A store's own read couldn't check that, as reading a
// secret already collapses its duplicates.
class SecretServiceDuplicatesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    keychain = os_keychain::make_secret_service_keychain();
    service =
        std::string("org.zevrindb.test.duplicates.") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
  }
  void TearDown() override { (void)keychain->remove_service(service); }

  // Adds one more item for (service, account), never replacing one.
  void add_duplicate(const std::string& account, std::string_view bytes) const {
    GError* error = nullptr;
    SecretService* secret_service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    ASSERT_NE(secret_service, nullptr) << error->message;
    SecretCollection* collection =
        secret_collection_for_alias_sync(secret_service, "default", SECRET_COLLECTION_NONE, nullptr, &error);
    // The lookup can give null without an error when no collection has the alias, so the message
    // covers both cases.
    ASSERT_NE(collection, nullptr) << (error ? error->message : "no default collection");
    GHashTable* attributes =
        secret_attributes_build(item_schema(), "service", service.c_str(), "account", account.c_str(), nullptr);
    SecretValue* value = secret_value_new(bytes.data(), static_cast<gssize>(bytes.size()), "text/plain");
    // Without SECRET_ITEM_CREATE_REPLACE libsecret adds the item beside one with equal attributes,
    // and that is what makes the duplicate.
    SecretItem* item = secret_item_create_sync(collection, item_schema(), attributes, "duplicate", value,
                                               SECRET_ITEM_CREATE_NONE, nullptr, &error);
    EXPECT_NE(item, nullptr) << (error ? error->message : "");
    if (item != nullptr) g_object_unref(item);
    secret_value_unref(value);
    g_hash_table_unref(attributes);
    g_object_unref(collection);
    g_object_unref(secret_service);
  }

  // The values of every item of (service, account), sorted.
  std::vector<std::string> values(const std::string& account) const {
    GError* error = nullptr;
    GHashTable* attributes =
        secret_attributes_build(item_schema(), "service", service.c_str(), "account", account.c_str(), nullptr);
    // SECRET_SEARCH_ALL is needed to see duplicates, since a search returns at most one match
    // without it. SECRET_SEARCH_LOAD_SECRETS brings the values along, which could otherwise be
    // null below.
    GList* items = secret_service_search_sync(
        nullptr, item_schema(), attributes,
        static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS), nullptr,
        &error);
    g_hash_table_unref(attributes);
    EXPECT_EQ(error, nullptr) << error->message;
    std::vector<std::string> out;
    for (GList* node = items; node != nullptr; node = node->next) {
      // Returns a reference of its own, or null. An item without a loaded value goes into the
      // result as an empty string, so the number of items stays right.
      SecretValue* value = secret_item_get_secret(static_cast<SecretItem*>(node->data));
      gsize length = 0;
      const gchar* bytes = value != nullptr ? secret_value_get(value, &length) : "";
      out.emplace_back(bytes, length);
      if (value != nullptr) secret_value_unref(value);
    }
    g_list_free_full(items, g_object_unref);
    // The search order is not relied on, so expected lists are written in sorted order and say
    // nothing about which item came first.
    std::sort(out.begin(), out.end());
    return out;
  }

  std::shared_ptr<os_keychain::KeychainAccess> keychain;
  std::string service;
};

using Values = std::vector<std::string>;

TEST_F(SecretServiceDuplicatesTest, ReadKeepsTheFirstItemsValueInOneItem) {
  struct Row {
    std::string first;
    std::string second;
  };
  KeychainSecretStore store(keychain, service);
  // Both orders are needed: with A then B, a rule that kept the smaller value would pass too; with
  // B then A it would keep A, and the test expects B.
  for (const auto& row : {Row{"A", "B"}, Row{"B", "A"}}) {
    SCOPED_TRACE(row.first + " then " + row.second);
    add_duplicate("conn:1:password", row.first);
    add_duplicate("conn:1:password", row.second);
    ASSERT_EQ(values("conn:1:password").size(), 2u);

    auto got = store.get_secret("conn:1:password");
    ASSERT_TRUE(got.has_value()) << got.error().debug();
    ASSERT_TRUE(got->has_value());
    EXPECT_EQ((*got)->expose_secret(), row.first);
    EXPECT_EQ(values("conn:1:password"), Values{row.first});
    // Leaves nothing for the next row, whose count would otherwise be three.
    ASSERT_TRUE(store.delete_secret("conn:1:password").has_value());
  }
}

// A single item that isn't UTF-8 is a read error, but as the first of duplicates it ends as a
// successful read without a value. The readable "B" is not used in its place and is removed as
// well.
TEST_F(SecretServiceDuplicatesTest, UnreadableFirstItemLeavesNoItemAndNoValue) {
  add_duplicate("conn:1:password", "\xFF\xFE not text");
  add_duplicate("conn:1:password", "B");
  KeychainSecretStore store(keychain, service);
  auto got = store.get_secret("conn:1:password");
  ASSERT_TRUE(got.has_value()) << got.error().debug();
  EXPECT_FALSE(got->has_value());
  EXPECT_EQ(values("conn:1:password"), Values{});
}

TEST_F(SecretServiceDuplicatesTest, SetOverDuplicatesLeavesOneItemWithTheNewValue) {
  add_duplicate("conn:1:password", "A");
  add_duplicate("conn:1:password", "B");
  KeychainSecretStore store(keychain, service);
  ASSERT_TRUE(store.set_secret("conn:1:password", SecretString("C")).has_value());
  EXPECT_EQ(values("conn:1:password"), Values{"C"});
}

TEST_F(SecretServiceDuplicatesTest, DeleteOverDuplicatesRemovesThemAll) {
  add_duplicate("conn:1:password", "A");
  add_duplicate("conn:1:password", "B");
  // Differs from the others in the account alone, so it shows that the removal doesn't match on
  // the service only.
  add_duplicate("conn:2:password", "other");
  KeychainSecretStore store(keychain, service);
  ASSERT_TRUE(store.delete_secret("conn:1:password").has_value());
  EXPECT_EQ(values("conn:1:password"), Values{});
  EXPECT_EQ(values("conn:2:password"), Values{"other"});
}

// Duplicates of a secret are reduced to one when it is read. Those of a master key are not: both
// items stay until delete_() removes them.
TEST_F(SecretServiceDuplicatesTest, DuplicateMasterKeysAreAnErrorNotAGuess) {
  add_duplicate("master-key", "first");
  add_duplicate("master-key", "second");
  auto prompt = std::make_shared<ScriptedOwnerPrompt>();
  // Allowed, so that the failure comes from the read and not from the prompt.
  prompt->answer_next(OwnerPromptAnswer::allow());
  BiometricMasterKeyStore store(keychain, prompt, {.service = service});
  auto unlocked = run_sync(store.unlock("Unlock ZevrinDB"));
  ASSERT_FALSE(unlocked.has_value());
  EXPECT_EQ(unlocked.error().detail().rfind("Entry is matched by 2 credentials: [/org/freedesktop/secrets/", 0), 0u)
      << unlocked.error().detail();
  EXPECT_EQ(values("master-key").size(), 2u) << "a read never deletes a key";

  EXPECT_TRUE(run_sync(store.delete_()).has_value());
  EXPECT_EQ(values("master-key"), Values{});
}

// The real keychain with one injected failure: deleting the second item of
// an ambiguous list fails. A real keyring gives no way to provoke that.
class SecondDeleteFails final : public os_keychain::KeychainAccess {
 public:
  explicit SecondDeleteFails(std::shared_ptr<os_keychain::KeychainAccess> real) : real_(std::move(real)) {}

  os_keychain::KeychainResult<std::unique_ptr<os_keychain::KeychainEntry>> open(std::string_view service,
                                                                                std::string_view account) override {
    auto entry = real_->open(service, account);
    if (!entry) return entry;
    // Wrapped because the list of duplicates reaches the store inside the errors that the entry
    // returns.
    return std::make_unique<Entry>(std::move(*entry));
  }
  os_keychain::KeychainResult<std::size_t> remove_service(std::string_view service) override {
    return real_->remove_service(service);
  }

 private:
  // Reads and describes the real item, but remove() fails without touching it, so the item stays
  // in the keyring.
  class FailingItem final : public os_keychain::KeychainItem {
   public:
    explicit FailingItem(std::shared_ptr<os_keychain::KeychainItem> real) : real_(std::move(real)) {}
    os_keychain::KeychainResult<SecretString> read() override { return real_->read(); }
    os_keychain::KeychainResult<void> remove() override {
      return std::unexpected(os_keychain::KeychainFailure::platform("injected failure"));
    }
    std::string describe() const override { return real_->describe(); }

   private:
    std::shared_ptr<os_keychain::KeychainItem> real_;
  };

  class Entry final : public os_keychain::KeychainEntry {
   public:
    explicit Entry(std::unique_ptr<os_keychain::KeychainEntry> real) : real_(std::move(real)) {}
    os_keychain::KeychainResult<SecretString> read() override { return inject(real_->read()); }
    os_keychain::KeychainResult<void> write(std::string_view bytes) override { return inject(real_->write(bytes)); }
    os_keychain::KeychainResult<void> add(std::string_view bytes) override { return real_->add(bytes); }
    os_keychain::KeychainResult<void> remove() override { return inject(real_->remove()); }
    os_keychain::KeychainResult<bool> exists() override { return real_->exists(); }

   private:
    template <typename T>
    static os_keychain::KeychainResult<T> inject(os_keychain::KeychainResult<T> result) {
      if (result || result.error().kind() != os_keychain::KeychainFailure::Kind::Ambiguous) return result;
      // Works on a copy of the list and puts it into a new failure: for items A, B and C the
      // caller gets A, a failing B and C. The wrapper shares ownership of the real item, which
      // therefore outlives its place in the list.
      auto items = result.error().items();
      if (items.size() > 1) items[1] = std::make_shared<FailingItem>(items[1]);
      return std::unexpected(os_keychain::KeychainFailure::ambiguous(std::move(items)));
    }
    std::unique_ptr<os_keychain::KeychainEntry> real_;
  };

  std::shared_ptr<os_keychain::KeychainAccess> real_;
};

TEST_F(SecretServiceDuplicatesTest, FailedDeleteInsideTheCollapseStopsThere) {
  // Three items are needed: with two, nothing would show whether the collapse goes on after the
  // failure. Here A is removed, removing B fails and C stays.
  for (const char* value : {"A", "B", "C"}) add_duplicate("conn:1:password", value);
  // Only the store gets the failing wrapper; TearDown() still uses the real keychain and can clear
  // what is left.
  KeychainSecretStore store(std::make_shared<SecondDeleteFails>(keychain), service);
  auto got = store.get_secret("conn:1:password");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().get_if<core::errors::Internal>()->message,
            "Keychain error: Platform secure storage failure: injected failure");
  EXPECT_EQ(values("conn:1:password"), (Values{"B", "C"})) << "the first item is gone, the others stay";
}

}  // namespace
}  // namespace zevrindb::desktop::testing
