// Named secrets and the master key over one keychain back end (instantiated
// per back end by the test programs).

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/backend_fixture.hpp"
#include "support/run_sync.hpp"
#include "zevrindb/core/logging.hpp"

namespace zevrindb::desktop::testing {

using core::MasterKeyError;
using core::SecretString;
using core::ZevrinDbError;
using namespace std::chrono_literals;

void KeychainBackendTest::SetUp() {
  // The file back end builds on this directory; one that ignores the path, as the Secret Service
  // one does, keeps its items where other tests can see them.
  keychain = GetParam().make(dir.path());
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  // Built from the suite and test name, so each test works under a service of its own and doesn't
  // find items that another test stored in the same keychain.
  service = std::string("org.zevrindb.test.") + info->test_suite_name() + "." + info->name();
}

// Clears the test's own service and drops the result, so a failed clean-up doesn't fail the test.
void KeychainBackendTest::TearDown() { (void)keychain->remove_service(service); }

// Builds a new store on every call over the same keychain, prompt and service. Two calls in one
// test share nothing but those, so a key written through one store is found by the other only
// through the keychain.
std::shared_ptr<BiometricMasterKeyStore> KeychainBackendTest::master_key_store(
    std::chrono::milliseconds deadline) const {
  return std::make_shared<BiometricMasterKeyStore>(
      keychain, prompt, MasterKeyStoreOptions{.service = service, .prompt_deadline = deadline});
}

// Writes straight to the entry, below the stores, so a test can plant exact bytes without going
// through set_secret() or initialize(). It returns void because the ASSERT_ macros return from the
// enclosing function; a failure here ends this helper, not the calling test.
void KeychainBackendTest::put_raw(std::string_view account, std::string_view bytes) const {
  auto entry = keychain->open(service, account);
  ASSERT_TRUE(entry.has_value()) << entry.error().text();
  auto written = (*entry)->write(bytes);
  ASSERT_TRUE(written.has_value()) << written.error().text();
}

namespace {

// For another kind of error the text begins with "not Internal: ", so a comparison with an
// expected message fails and shows what came instead.
std::string internal_message(const ZevrinDbError& error) {
  const auto* internal = error.get_if<core::errors::Internal>();
  return internal != nullptr ? internal->message : "not Internal: " + error.debug();
}

// Gives nullopt both for a missing key and for a failed read, but a failed read also records a
// test failure, so a caller that expects nullopt can't pass on an error.
std::optional<std::string> read(const KeychainSecretStore& store, std::string_view key) {
  auto value = store.get_secret(key);
  EXPECT_TRUE(value.has_value()) << value.error().debug();
  if (!value || !*value) return std::nullopt;
  return std::string((*value)->expose_secret());
}

// Runs 0x80, 0x83, 0x86 up to 0x80 + 31 * 3 = 0xDD, so the cast never wraps. 0x80 can't begin a
// UTF-8 character, which makes the raw key invalid as text.
std::array<std::uint8_t, 32> sample_key() {
  std::array<std::uint8_t, 32> key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(0x80 + i * 3);
  return key;
}

std::string as_text(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

TEST_P(KeychainBackendTest, SecretsRoundTripThroughSetGetAndDelete) {
  KeychainSecretStore store(keychain, service);
  const std::vector<std::string> values = {"hunter2", "p\xC3\xA4ssw\xC3\xB6rd \xE2\x9C\x93",
                                           "line\nbreak\ttab \"quote\"", std::string(4096, 'x')};
  // All values go to one key, so from the second pass on the set also has to replace the value
  // before it.
  for (const auto& value : values) {
    SCOPED_TRACE(value.substr(0, 20));
    ASSERT_TRUE(store.set_secret("conn:42:password", SecretString(value)).has_value());
    EXPECT_EQ(read(store, "conn:42:password"), value);
  }
  ASSERT_TRUE(store.set_secret("ai:openai:api-key", SecretString("sk-other")).has_value());
  EXPECT_EQ(read(store, "conn:42:password"), values.back()) << "each key is an item of its own";

  ASSERT_TRUE(store.delete_secret("conn:42:password").has_value());
  EXPECT_EQ(read(store, "conn:42:password"), std::nullopt);
  EXPECT_EQ(read(store, "ai:openai:api-key"), "sk-other");
}

TEST_P(KeychainBackendTest, MissingKeyReadsAsNothingAndDeletesAsSuccess) {
  KeychainSecretStore store(keychain, service);
  EXPECT_EQ(read(store, "conn:missing:password"), std::nullopt);
  auto deleted = store.delete_secret("conn:missing:password");
  EXPECT_TRUE(deleted.has_value()) << deleted.error().debug();
}

TEST_P(KeychainBackendTest, EmptyKeyNameIsAnInvalidUserAttribute) {
  KeychainSecretStore store(keychain, service);
  const std::string expected = "Keychain error: Attribute user is invalid: cannot be empty";
  auto got = store.get_secret("");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(internal_message(got.error()), expected);
  EXPECT_NE(got.error().debug().find(expected), std::string::npos) << got.error().debug();
  EXPECT_EQ(got.error().message(), "Internal error") << "the detail is for logs only";

  auto set = store.set_secret("", SecretString("x"));
  ASSERT_FALSE(set.has_value());
  EXPECT_EQ(internal_message(set.error()), expected);
  auto deleted = store.delete_secret("");
  ASSERT_FALSE(deleted.has_value());
  EXPECT_EQ(internal_message(deleted.error()), expected);
}

TEST_P(KeychainBackendTest, StoresOverOneKeychainAreInterchangeable) {
  KeychainSecretStore first(keychain, service);
  KeychainSecretStore second(keychain, service);
  ASSERT_TRUE(first.set_secret("user:shared:conn:7:password", SecretString("one")).has_value());
  EXPECT_EQ(read(second, "user:shared:conn:7:password"), "one");
  ASSERT_TRUE(second.set_secret("user:shared:conn:7:password", SecretString("two")).has_value());
  EXPECT_EQ(read(first, "user:shared:conn:7:password"), "two") << "no store keeps a cache";
  ASSERT_TRUE(second.delete_secret("user:shared:conn:7:password").has_value());
  EXPECT_EQ(read(first, "user:shared:conn:7:password"), std::nullopt);
}

TEST_P(KeychainBackendTest, StoredBytesThatAreNotUtf8AreAReadError) {
  put_raw("conn:9:password", "\xFF\xFE\x80");
  KeychainSecretStore store(keychain, service);
  auto got = store.get_secret("conn:9:password");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(internal_message(got.error()), "Keychain error: Data is not UTF-8 encoded");
}

TEST_P(KeychainBackendTest, DeletingTheServiceRemovesItsItemsAndNoOther) {
  KeychainSecretStore store(keychain, service);
  // The name starts with the whole of service, so a removal that matched by prefix would take this
  // item too. TearDown() doesn't cover this service, so the test clears it itself at the end.
  const std::string other_service = service + ".other";
  KeychainSecretStore other(keychain, other_service);
  ASSERT_TRUE(store.set_secret("conn:1:password", SecretString("a")).has_value());
  ASSERT_TRUE(store.set_secret("ai:anthropic:api-key", SecretString("b")).has_value());
  ASSERT_TRUE(run_sync(master_key_store()->initialize()).has_value());
  ASSERT_TRUE(other.set_secret("conn:1:password", SecretString("kept")).has_value());

  auto removed = keychain->remove_service(service);
  ASSERT_TRUE(removed.has_value()) << removed.error().text();
  // Two secrets and the master key, which is stored under the same service as one more item.
  EXPECT_EQ(*removed, 3u);
  EXPECT_EQ(read(store, "conn:1:password"), std::nullopt);
  EXPECT_EQ(read(store, "ai:anthropic:api-key"), std::nullopt);
  EXPECT_EQ(run_sync(master_key_store()->exists()), false);
  EXPECT_EQ(read(other, "conn:1:password"), "kept");
  (void)keychain->remove_service(other_service);
}

TEST_P(KeychainBackendTest, ExistsAndDeleteNeverAsk) {
  auto store = master_key_store();
  // An expected that holds an error equals neither true nor false, so this comparison also fails
  // when exists() itself fails.
  EXPECT_EQ(run_sync(store->exists()), false);
  ASSERT_TRUE(run_sync(store->initialize()).has_value());
  EXPECT_EQ(run_sync(store->exists()), true);
  EXPECT_TRUE(run_sync(store->delete_()).has_value());
  EXPECT_EQ(run_sync(store->exists()), false);
  EXPECT_TRUE(run_sync(store->delete_()).has_value()) << "deleting a missing key succeeds";
  EXPECT_EQ(prompt->asked(), 0u);
}

// Two forms unlock: 32 raw bytes, and 43 characters of unpadded base64 with trailing blanks or
// line ends dropped. 32 bytes are ten groups of three, giving 40 characters, plus two bytes giving
// 3 more. Length alone doesn't decide: 43 characters and a line feed are 44 bytes and pass, while
// the padded form is also 44 bytes and is refused.
TEST_P(KeychainBackendTest, StoredFormsOfTheKey) {
  const auto key = sample_key();
  // The standard base64 of sample_key(), without and with its padding.
  const std::string unpadded = "gIOGiYyPkpWYm56hpKeqrbCztrm8v8LFyMvO0dTX2t0";
  const std::string truncated_raw = as_text(std::span(key).first(31));
  struct Row {
    std::string name;
    std::string stored;
    std::optional<std::string> error;  // none: unlocks with sample_key()
  };
  // The lengths in the errors are those of the stored bytes, not of a decoded key: 31 bytes encode
  // to 40 + 2 = 42 characters, and the message says 42.
  const std::vector<Row> rows = {
      {"32 raw bytes", as_text(key), std::nullopt},
      {"unpadded base64 and a line feed", unpadded + "\n", std::nullopt},
      {"unpadded base64 and blanks", unpadded + " \r\n", std::nullopt},
      {"padded base64", unpadded + "=", "unexpected master-key length: 44 bytes"},
      {"31 raw bytes", truncated_raw, "unexpected master-key length: 31 bytes"},
      {"base64 of 31 bytes", unpadded.substr(0, 42), "unexpected master-key length: 42 bytes"},
  };
  auto store = master_key_store();
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Replaces the form stored by the row before, as the account is the same. Each unlock asks the
    // prompt first, so an answer is queued for every row, also for those that fail.
    put_raw(kMasterKeyAccount, row.stored);
    prompt->answer_next(OwnerPromptAnswer::allow());
    auto unlocked = run_sync(store->unlock("Unlock ZevrinDB"));
    if (row.error) {
      ASSERT_FALSE(unlocked.has_value());
      EXPECT_EQ(unlocked.error(), MasterKeyError::keychain(*row.error));
    } else {
      ASSERT_TRUE(unlocked.has_value()) << unlocked.error().message();
      EXPECT_TRUE(std::ranges::equal(unlocked->bytes.expose_secret(), key));
    }
  }
}

TEST_P(KeychainBackendTest, PromptAnswersDecideTheUnlock) {
  struct Row {
    OwnerPromptAnswer answer;
    MasterKeyError expected;
  };
  // Codes -2 and -4 both end as a cancelled unlock, while -1 is reported as a keychain error with
  // its number in the text. A refusal without an error object has a text of its own.
  const std::vector<Row> rows = {
      {OwnerPromptAnswer::fail(-2), MasterKeyError::cancelled()},
      {OwnerPromptAnswer::fail(-4), MasterKeyError::cancelled()},
      {OwnerPromptAnswer::fail(-1), MasterKeyError::keychain("biometric: LAError code=-1")},
      {OwnerPromptAnswer::fail_without_error(),
       MasterKeyError::keychain("biometric: LocalAuthentication: unknown failure (null error)")},
  };
  auto store = master_key_store();
  // With a key in place, the failures below come from the prompt's answers and not from a missing
  // key.
  ASSERT_TRUE(run_sync(store->initialize()).has_value());
  for (const auto& row : rows) {
    SCOPED_TRACE(row.expected.message());
    prompt->answer_next(row.answer);
    auto unlocked = run_sync(store->unlock("Unlock ZevrinDB"));
    ASSERT_FALSE(unlocked.has_value());
    EXPECT_EQ(unlocked.error(), row.expected);
  }
  EXPECT_EQ(prompt->reasons(), std::vector<std::string>(rows.size(), "Unlock ZevrinDB"));
  EXPECT_EQ(MasterKeyError::cancelled().message(), "User cancelled the unlock prompt");
}

TEST_P(KeychainBackendTest, UnansweredPromptTimesOutAndALateAnswerChangesNothing) {
  auto store = master_key_store(300ms);
  auto stored = run_sync(store->initialize());
  ASSERT_TRUE(stored.has_value());
  const auto key =
      std::vector<std::uint8_t>(stored->bytes.expose_secret().begin(), stored->bytes.expose_secret().end());

  core::logging::LogCapture capture;
  prompt->hold_next();
  const auto started = std::chrono::steady_clock::now();
  auto unlocked = run_sync(store->unlock("Unlock ZevrinDB"));
  ASSERT_FALSE(unlocked.has_value());
  EXPECT_EQ(unlocked.error(), MasterKeyError::keychain("biometric prompt timed out"));
  // The start is taken before the unlock begins, so the time measured can't be shorter than the
  // wait. There is no upper bound, which a loaded machine could exceed.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms);
  EXPECT_EQ(prompt->withdrawn(), 1u);
  bool logged = false;
  for (const auto& event : capture.events("zevrindb_desktop::master_key_keychain::backend")) {
    logged =
        logged || (event.level == core::logging::Level::Warn && event.message == "Owner prompt timed out after 60s");
  }
  EXPECT_TRUE(logged);

  // The owner answers after the deadline: nobody receives it, and the next
  // unlock waits for an answer of its own.
  EXPECT_TRUE(prompt->answer_held(OwnerPromptAnswer::allow()));
  // A refusal, so that a late allow leaking into this unlock would show: it would hand out the key
  // instead of ending as cancelled.
  prompt->answer_next(OwnerPromptAnswer::fail(-2));
  EXPECT_EQ(run_sync(store->unlock("Unlock ZevrinDB")).error(), MasterKeyError::cancelled());
  prompt->answer_next(OwnerPromptAnswer::allow());
  auto again = run_sync(store->unlock("Unlock ZevrinDB"));
  ASSERT_TRUE(again.has_value());
  EXPECT_TRUE(std::ranges::equal(again->bytes.expose_secret(), key));
}

TEST_P(KeychainBackendTest, InitializeNeverReplacesAStoredKey) {
  auto store = master_key_store();
  auto first = run_sync(store->initialize());
  ASSERT_TRUE(first.has_value());
  const auto key = std::vector<std::uint8_t>(first->bytes.expose_secret().begin(), first->bytes.expose_secret().end());

  // Opened after the first initialize(), so the one event expected below belongs to the refused
  // second call.
  core::logging::LogCapture capture;
  auto second = run_sync(store->initialize());
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error(), MasterKeyError::keychain("a master key is already stored and is never replaced"));
  const auto events = capture.events("zevrindb_desktop::master_key_keychain::backend::storage");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].message, "Keychain write of the master key failed");

  prompt->answer_next(OwnerPromptAnswer::allow());
  auto unlocked = run_sync(store->unlock("Unlock ZevrinDB"));
  ASSERT_TRUE(unlocked.has_value());
  EXPECT_TRUE(std::ranges::equal(unlocked->bytes.expose_secret(), key)) << "the first key stays";
}

TEST_P(KeychainBackendTest, ConfirmedPromptWithoutAKeyIsNotInitialised) {
  // The owner allows, so the unlock gets as far as the read; no key was stored under this test's
  // service, so there is none to find.
  prompt->answer_next(OwnerPromptAnswer::allow());
  auto unlocked = run_sync(master_key_store()->unlock("Unlock ZevrinDB"));
  ASSERT_FALSE(unlocked.has_value());
  EXPECT_EQ(unlocked.error(), MasterKeyError::not_initialised());
  EXPECT_EQ(prompt->asked(), 1u) << "the prompt comes before the read";
}

}  // namespace

}  // namespace zevrindb::desktop::testing
