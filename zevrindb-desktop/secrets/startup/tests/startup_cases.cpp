// The start-up secrets steps over one keychain back end (instantiated per
// back end by the test programs): every situation the unlock meets at start,
// with its one log line and the vault's state afterwards, and the one-time
// migration that follows.

#include <atomic>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "startup_cases.hpp"
#include "support/run_sync.hpp"
#include "zevrindb/desktop/startup_unlock.hpp"
#include "zevrindb/sdk/master_key.hpp"

namespace zevrindb::desktop::testing {

using core::ZevrinDbError;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Not;
using namespace std::chrono_literals;

// Builds the keychain service name from the running test. A parameterised test's name holds a
// slash, as in "NoMigrationWhileMarkedOrLocked/file", which becomes a dot, giving
// "org.zevrindb.test.startup.NoMigrationWhileMarkedOrLocked.file.main". The suffix keeps apart
// several worlds made within one test.
std::unique_ptr<StartupWorld> StartupTest::world(std::string_view suffix) const {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string service = std::string("org.zevrindb.test.startup.") + info->name();
  for (char& c : service) {
    if (c == '/') c = '.';
  }
  return std::make_unique<StartupWorld>(GetParam(), service + "." + std::string(suffix));
}

namespace {

// Reads in binary so that sealed files compare byte for byte. A file that can't be opened yields
// an empty string, so comparing with "v2\n" also shows that the marker exists.
std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The three builders below repeat the program's full wording around the error's debug text, so a
// change to a message in the start-up step must be made here too.
std::string unlock_failed(const ZevrinDbError& error) {
  return line("WARN", "Master key exists but unlock failed: " + error.debug() +
                          ". App opens in a locked state — the user can retry on the lock screen.");
}
std::string initialize_failed(const ZevrinDbError& error) {
  return line("WARN", "First-launch master key initialize failed: " + error.debug() +
                          ". SecretStore reads will return Locked until the user retries.");
}
std::string exists_failed(const ZevrinDbError& error) {
  return line("WARN", "master_key_exists check failed: " + error.debug() +
                          ". App opens locked — the lock screen will guide the user to retry.");
}
const std::string kUnlocked = line("INFO", "Secrets vault unlocked from keychain");
const std::string kInitialized = line("INFO", "First-launch master key initialized");
const std::string kMigrated = line("INFO", "Legacy keychain migration finished");

// One situation at start: how to prepare the installation, how the owner responds, and what must
// be seen afterwards.
struct StateRow {
  std::string name;
  std::function<void(StartupWorld&)> arrange;
  std::optional<OwnerPromptAnswer> answer;  // none: the prompt is never answered
  // How many times the owner must have been asked by the end of the start.
  std::size_t prompts;
  bool unlocked;
  // The first line logged, and the only one if the vault stays locked.
  std::string log_line;
};

// The rows cover a stored key with each kind of answer, a stored key that does not fit, a first
// launch, and a keychain that fails. Rows that expect no prompt carry no answer.
std::vector<StateRow> state_rows() {
  // The same key goes into the keychain and seals the file, so whether the vault opens depends on
  // the prompt alone.
  const auto stored_key = [](StartupWorld& w) {
    w.put_keychain_raw(kMasterKeyAccount, key_text(test_key(1)));
    w.write_secrets_file(test_key(1), {{"user:shared:conn:c1:password", "pw-1"}});
  };
  const auto internal = [](std::string message) { return ZevrinDbError::internal(std::move(message)); };
  const auto unreadable = [](std::string reason) {
    return ZevrinDbError(core::errors::SecretsUnreadable{std::move(reason)});
  };
  return {
      {"confirmed and the file opens", stored_key, OwnerPromptAnswer::allow(), 1, true, kUnlocked},
      {"cancelled by the user", stored_key, OwnerPromptAnswer::fail(-2), 1, false,
       unlock_failed(core::errors::Auth{"unlock cancelled"})},
      {"cancelled by the system", stored_key, OwnerPromptAnswer::fail(-4), 1, false,
       unlock_failed(core::errors::Auth{"unlock cancelled"})},
      {"refused with another code", stored_key, OwnerPromptAnswer::fail(-1), 1, false,
       unlock_failed(unreadable("keychain error: biometric: LAError code=-1"))},
      {"refused without an error", stored_key, OwnerPromptAnswer::fail_without_error(), 1, false,
       unlock_failed(unreadable("keychain error: biometric: LocalAuthentication: unknown failure (null error)"))},
      {"no answer before the deadline", stored_key, std::nullopt, 1, false,
       unlock_failed(unreadable("keychain error: biometric prompt timed out"))},
      {"file sealed with another key",
       [](StartupWorld& w) {
         // Key 2 is stored but key 1 sealed the file, so the owner's consent succeeds and the
         // failure comes from decrypting.
         w.put_keychain_raw(kMasterKeyAccount, key_text(test_key(2)));
         w.write_secrets_file(test_key(1), {{"k", "v"}});
       },
       OwnerPromptAnswer::allow(), 1, false,
       unlock_failed(unreadable("secrets.enc: Decryption failed — wrong master key or corrupted file"))},
      {"stored key of the wrong length",
       [](StartupWorld& w) { w.put_keychain_raw(kMasterKeyAccount, std::string(31, 'k')); }, OwnerPromptAnswer::allow(),
       1, false, unlock_failed(unreadable("keychain error: unexpected master-key length: 31 bytes"))},
      {"key stored but no secrets file yet",
       [](StartupWorld& w) { w.put_keychain_raw(kMasterKeyAccount, key_text(test_key(1))); },
       OwnerPromptAnswer::allow(), 1, true, kUnlocked},
      {"first launch", [](StartupWorld&) {}, std::nullopt, 0, true, kInitialized},
      {"first launch, the keychain add fails", [](StartupWorld& w) { w.keychain()->fail_add = true; }, std::nullopt, 0,
       false,
       initialize_failed(
           internal("master key initialize: Keychain error: Platform secure storage failure: injected add failure"))},
      {"the keychain lookup fails", [](StartupWorld& w) { w.keychain()->fail_exists = true; }, std::nullopt, 0, false,
       exists_failed(internal("master key exists check: Keychain error: Couldn't access platform secure storage: "
                              "injected lookup failure"))},
  };
}

TEST_P(StartupTest, EachSituationAtStartEndsInItsOneLineAndLockState) {
  // The index becomes the service suffix, so items stored for one row can't be found by the next.
  std::size_t index = 0;
  for (const StateRow& row : state_rows()) {
    SCOPED_TRACE(row.name);
    auto w = world(std::to_string(index++));
    // The row without an answer has to wait out the whole deadline, so it is cut from the default
    // 60 seconds to 300 milliseconds.
    w->prompt_deadline = 300ms;
    row.arrange(*w);
    if (row.answer) {
      w->prompt->answer_next(*row.answer);
    } else {
      // This also covers the rows that expect no prompt: one that appeared by mistake would get no
      // consent, and the count below would show it.
      w->prompt->hold_next();
    }

    const std::vector<std::string> lines = w->start();
    EXPECT_EQ(w->prompt->asked(), row.prompts);
    EXPECT_EQ(w->locked(), !row.unlocked);
    // This is an ASSERT because front() on an empty vector is undefined.
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), row.log_line);
    if (row.prompts > 0) {
      EXPECT_THAT(w->prompt->reasons(), ElementsAre("Unlock ZevrinDB"));
    }

    // The migration follows only an unlock, and then marks itself done.
    EXPECT_EQ(std::filesystem::exists(w->marker_path()), row.unlocked);
    if (row.unlocked) {
      // Nothing was put in the keychain to migrate, yet the copy still runs, reports no error and
      // writes its marker.
      EXPECT_THAT(lines, ElementsAre(row.log_line, kMigrated));
      EXPECT_EQ(slurp(w->marker_path()), "v2\n");
    } else {
      EXPECT_THAT(lines, ElementsAre(row.log_line));
    }
  }
}

TEST_P(StartupTest, FirstLaunchOpensAnEmptyVaultUnderANewStoredKey) {
  auto w = world();
  // The first start creates and stores a key without asking the owner, and its migration leaves
  // the marker behind.
  w->start();
  ASSERT_FALSE(w->locked());
  EXPECT_TRUE(w->master_key_stored());
  EXPECT_EQ(w->vault_value("anything"), std::nullopt);
  w->set_vault_value("user:shared:conn:c1:password", "pw-1");

  // The next start finds the key, asks the owner and opens what was saved.
  w->prompt->answer_next(OwnerPromptAnswer::allow());
  // There is no migration line here, because the marker from the first start is still in the data
  // directory.
  EXPECT_THAT(w->start(), ElementsAre(kUnlocked));
  EXPECT_EQ(w->vault_value("user:shared:conn:c1:password"), "pw-1");
}

// With a secrets file present but no stored key, start-up must refuse to create one: a new key
// could not open the file, and storing it would hide that the old one is missing.
TEST_P(StartupTest, ASecretsFileWithoutItsKeyIsNeverLockedOutByANewKey) {
  auto w = world();
  w->write_secrets_file(test_key(7), {{"user:shared:conn:c1:password", "kept"}});
  // The bytes are kept to prove later that the refused starts did not rewrite the file.
  const std::string before = slurp(w->secrets_path());

  const std::string refused = initialize_failed(
      ZevrinDbError(core::errors::SecretsUnreadable{std::string(sdk::MasterKey::kOrphanedSecretsFile)}));
  // The second pass shows that a refusal leaves nothing behind that would let the next start
  // through.
  for (int start = 0; start < 2; ++start) {
    SCOPED_TRACE(start);
    EXPECT_THAT(w->start(), ElementsAre(refused));
    EXPECT_TRUE(w->locked());
    EXPECT_FALSE(w->master_key_stored()) << "no key may be made over an existing file";
    EXPECT_EQ(slurp(w->secrets_path()), before);
    EXPECT_EQ(w->prompt->asked(), 0u);
  }

  // Putting the old key back opens the file again.
  w->put_keychain_raw(kMasterKeyAccount, key_text(test_key(7)));
  w->prompt->answer_next(OwnerPromptAnswer::allow());
  // The migration runs only now, since both earlier starts ended locked and wrote no marker.
  EXPECT_THAT(w->start(), ElementsAre(kUnlocked, kMigrated));
  EXPECT_EQ(w->vault_value("user:shared:conn:c1:password"), "kept");
}

// Two unlocks that overlap must wait on the same owner prompt and both succeed from its one
// answer.
TEST_P(StartupTest, ConcurrentUnlocksShareOnePromptAndAnOpenVaultAsksNothing) {
  auto w = world();
  w->put_keychain_raw(kMasterKeyAccount, key_text(test_key(1)));
  w->prompt_deadline = 5s;
  // Uses boot() rather than start(), so that the test itself decides when the unlocks run.
  const std::shared_ptr<sdk::ZevrinDb> engine = w->boot();
  // The prompt stays open until answer_held, which gives the second unlock time to arrive while
  // the first is waiting.
  w->prompt->hold_next();

  boost::asio::io_context io;
  // Atomic because the runner thread increments it while the test thread owns it.
  std::atomic<int> succeeded = 0;
  // The coroutines reach their captures through this lambda object, so it must outlive them. The
  // join below ensures that they have finished before it goes out of scope.
  auto unlock_once = [&]() -> boost::asio::awaitable<void> {
    auto unlocked = co_await engine->master_key().unlock("Unlock ZevrinDB");
    if (unlocked) ++succeeded;
  };
  // Both unlocks are queued before the runner thread starts, so they stand ahead of the handler
  // posted later.
  boost::asio::co_spawn(io, unlock_once(), boost::asio::detached);
  boost::asio::co_spawn(io, unlock_once(), boost::asio::detached);
  std::thread runner([&] { io.run(); });

  ASSERT_TRUE(w->prompt->wait_asked(1, 5s));
  // A second prompt would be asked by now: the run time has one thread, so
  // a handler queued behind both unlocks runs once each has gone as far as it can.
  std::promise<void> drained;
  boost::asio::post(io, [&drained] { drained.set_value(); });
  EXPECT_EQ(drained.get_future().wait_for(5s), std::future_status::ready);
  EXPECT_EQ(w->prompt->asked(), 1u);
  // A single answer releases the held prompt, and both waiting unlocks must complete from it.
  EXPECT_TRUE(w->prompt->answer_held(OwnerPromptAnswer::allow()));
  // run() returns once no work is left, so after the join both coroutines are finished and the
  // count is final.
  runner.join();
  EXPECT_EQ(succeeded, 2);
  EXPECT_FALSE(w->locked());

  // The vault is open by now, so this unlock must succeed at once and leave the prompt count at 1.
  EXPECT_TRUE(run_sync(engine->master_key().unlock("Unlock ZevrinDB")).has_value());
  EXPECT_EQ(w->prompt->asked(), 1u);
}

TEST_P(StartupTest, LegacyPasswordsMoveIntoTheVaultOnce) {
  auto w = world();
  // The profile names both connections, so c2's later absence from the vault comes from the marker
  // and not from an unknown id.
  w->edit_profile([](core::Profile& p) {
    p.saved_connections.resize(2);
    p.saved_connections[0].id = "c1";
    p.saved_connections[1].id = "c2";
  });
  ASSERT_TRUE(w->legacy_store().set_secret("conn:c1:password", core::SecretString("legacy-pw")));

  EXPECT_THAT(w->start(), ElementsAre(kInitialized, kMigrated));
  // The entry changes its name on the way: "conn:c1:password" in the keychain becomes
  // "user:shared:conn:c1:password" in the vault.
  EXPECT_EQ(w->vault_value("user:shared:conn:c1:password"), "legacy-pw");
  EXPECT_EQ(slurp(w->marker_path()), "v2\n");

  // Marked done: a later keychain entry is never copied.
  ASSERT_TRUE(w->legacy_store().set_secret("conn:c2:password", core::SecretString("late")));
  w->prompt->answer_next(OwnerPromptAnswer::allow());
  // With the marker in place the second start logs the unlock alone.
  EXPECT_THAT(w->start(), ElementsAre(kUnlocked));
  EXPECT_EQ(w->vault_value("user:shared:conn:c2:password"), std::nullopt);
}

// One unreadable entry must not stop the others from being copied, and repeated runs must not
// overwrite what the vault already holds.
TEST_P(StartupTest, AFailedReadKeepsTheMigrationDueWithoutRevertingNewerValues) {
  auto w = world();
  w->edit_profile([](core::Profile& p) {
    p.saved_connections.resize(1);
    p.saved_connections[0].id = "c1";
    p.vault_descriptors.resize(1);
    p.vault_descriptors[0].vault_id = "v1";
  });
  // This entry already has the long form of the name and keeps it in the vault, unlike the short
  // form used in the test above.
  ASSERT_TRUE(w->legacy_store().set_secret("user:shared:conn:c1:password", core::SecretString("legacy-pw")));
  // Written past the secret store as raw bytes. 0xff can't occur in UTF-8, so reading the entry as
  // text fails.
  w->put_keychain_raw("user:shared:zevrin-vault:v1:config", "\xff\xfe not text");

  const std::string read_failed = line("WARN", "migration error: zevrin_vault_config read failed: Internal error");
  // The summary line comes before the per-entry errors, and it is logged even when there are some.
  EXPECT_THAT(w->start(), ElementsAre(kInitialized, kMigrated, read_failed));
  EXPECT_FALSE(std::filesystem::exists(w->marker_path()));
  EXPECT_EQ(w->vault_value("user:shared:conn:c1:password"), "legacy-pw");

  // The user changes the password; the next run must leave it.
  w->set_vault_value("user:shared:conn:c1:password", "changed");
  w->prompt->answer_next(OwnerPromptAnswer::allow());
  // The same entry fails again, so the copy remains due for a third start.
  EXPECT_THAT(w->start(), ElementsAre(kUnlocked, kMigrated, read_failed));
  EXPECT_EQ(w->vault_value("user:shared:conn:c1:password"), "changed");
  EXPECT_FALSE(std::filesystem::exists(w->marker_path()));

  // Once the entry reads, the run is clean and marks itself done.
  ASSERT_TRUE(w->legacy_store().set_secret("user:shared:zevrin-vault:v1:config", core::SecretString("{}")));
  w->prompt->answer_next(OwnerPromptAnswer::allow());
  EXPECT_THAT(w->start(), ElementsAre(kUnlocked, kMigrated));
  EXPECT_EQ(w->vault_value("user:shared:zevrin-vault:v1:config"), "{}");
  EXPECT_EQ(slurp(w->marker_path()), "v2\n");
}

TEST_P(StartupTest, NoMigrationWhileMarkedOrLocked) {
  auto w = world();
  w->edit_profile([](core::Profile& p) {
    p.saved_connections.resize(1);
    p.saved_connections[0].id = "c1";
  });
  ASSERT_TRUE(w->legacy_store().set_secret("conn:c1:password", core::SecretString("legacy-pw")));

  // An empty marker counts: only its existence is asked.
  {
    // Opening the stream is what creates the file. Nothing is written, so it stays empty.
    std::ofstream(w->marker_path()).flush();
  }
  // This start also stores a master key, which is why the later ones ask the owner.
  EXPECT_THAT(w->start(), ElementsAre(kInitialized));
  EXPECT_EQ(w->vault_value("user:shared:conn:c1:password"), std::nullopt);
  // Without the marker the copy is due again, so from here only the lock state can hold it back.
  std::filesystem::remove(w->marker_path());

  // A start whose unlock is cancelled copies nothing; the next one does.
  w->prompt->answer_next(OwnerPromptAnswer::fail(-2));
  // The missing migration line shows that the step returned before attempting the copy.
  EXPECT_THAT(w->start(), ElementsAre(unlock_failed(core::errors::Auth{"unlock cancelled"})));
  EXPECT_FALSE(std::filesystem::exists(w->marker_path()));
  w->prompt->answer_next(OwnerPromptAnswer::allow());
  EXPECT_THAT(w->start(), ElementsAre(kUnlocked, kMigrated));
  EXPECT_EQ(w->vault_value("user:shared:conn:c1:password"), "legacy-pw");
}

TEST_P(StartupTest, AMarkerThatCannotBeWrittenLeavesTheCopyDue) {
  auto w = world();
  // The marker goes through a temporary file beside it; a folder in its way
  // makes the write fail.
  std::filesystem::create_directories(w->marker_path().string() + ".tmp");

  const std::vector<std::string> lines = w->start();
  // The count is asserted first because the lines are then read by index.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1], kMigrated);
  // The system's error text stands in the middle and may vary, so only the two fixed ends are
  // compared.
  EXPECT_TRUE(lines[2].starts_with("WARN Migration succeeded but writing marker failed: ")) << lines[2];
  EXPECT_TRUE(lines[2].ends_with(". Migration will re-run next launch (idempotent).")) << lines[2];
  EXPECT_FALSE(std::filesystem::exists(w->marker_path()));

  // With the folder gone the temporary file can be created, so the repeated copy gets its marker.
  std::filesystem::remove(w->marker_path().string() + ".tmp");
  w->prompt->answer_next(OwnerPromptAnswer::allow());
  EXPECT_THAT(w->start(), ElementsAre(kUnlocked, kMigrated));
  EXPECT_EQ(slurp(w->marker_path()), "v2\n");
}

}  // namespace
}  // namespace zevrindb::desktop::testing
