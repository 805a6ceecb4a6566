/*
 * Exercises LockableVault and the SecretStore handed out by its adapter against a real encrypted
 * file in a temporary folder. The vault is unlocked with a path and a master key, after which
 * changes made through the store are saved to that file. Results are checked twice: through the
 * store, which shows what is in memory, and through gcm_codec, a separate decoder that shows what
 * is on disk. The tests cover locking, failed unlocks and saves, an exception inside the lock, and
 * many threads at once.
 */
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "gcm_file_codec.hpp"
#include "secrets_vault/writer_fault.hpp"
#include "zevrindb/core/secrets_vault/lockable_vault.hpp"
#include "zevrindb/testing/test_env.hpp"

namespace zevrindb::core {
namespace {

namespace fs = std::filesystem;

// Byte i is 0xA0 ^ i, so the bytes differ from one another and a key that was cut short or
// reordered would not match.
const gcm_codec::Key kKey = [] {
  gcm_codec::Key key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(0xA0 ^ i);
  return key;
}();

MasterKeyBytes master_key(const gcm_codec::Key& key = kKey) { return MasterKeyBytes(std::span(key)); }

// A file that cannot be opened gives an empty vector rather than an error, so callers must make
// sure the file exists.
std::vector<std::uint8_t> read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The file's secrets, read with the independent decoder.
std::map<std::string, std::string> file_secrets(const fs::path& path) {
  auto plaintext = gcm_codec::decode(kKey, read_bytes(path));
  if (!plaintext) throw std::runtime_error("the secrets file does not decode");
  return nlohmann::json::parse(*plaintext).get<std::map<std::string, std::string>>();
}

std::string secret_text(const std::expected<std::optional<SecretString>, ZevrinDbError>& got) {
  if (!got) return "error: " + got.error().debug();
  if (!*got) return "<none>";
  return std::string((*got)->expose_secret());
}

bool is_locked_error(const ZevrinDbError& error) { return error.is<errors::Locked>(); }

class LockableVaultTest : public ::testing::Test {
 protected:
  testing::TempDir dir;
  // Members are initialized in declaration order, so dir must stay above path, and vault above
  // store.
  fs::path path = dir.path() / "secrets.enc";
  LockableVault vault;
  std::shared_ptr<SecretStore> store = vault.adapter();
};

TEST_F(LockableVaultTest, MissingFileUnlocksEmptyAndIsWrittenOnTheFirstChange) {
  EXPECT_TRUE(vault.is_locked());
  ASSERT_TRUE(vault.unlock(path, master_key()));
  EXPECT_FALSE(vault.is_locked());
  EXPECT_EQ(secret_text(store->get_secret("never-set")), "<none>");
  // Unlocking and reading leave no file behind; the first set_secret creates it.
  EXPECT_FALSE(fs::exists(path));

  ASSERT_TRUE(store->set_secret("pg", SecretString("pw1")));
  EXPECT_EQ(file_secrets(path), (std::map<std::string, std::string>{{"pg", "pw1"}}));
  ASSERT_TRUE(store->set_secret("pg", SecretString("pw2")));
  ASSERT_TRUE(store->set_secret("ai", SecretString("key")));
  EXPECT_EQ(secret_text(store->get_secret("pg")), "pw2");

  // Deleting an absent name still rewrites the file.
  const auto before = read_bytes(path);
  // The stored names and values are the same before and after, so the check relies on two saves of
  // equal content giving different bytes.
  ASSERT_TRUE(store->delete_secret("absent"));
  EXPECT_NE(read_bytes(path), before);
  ASSERT_TRUE(store->delete_secret("ai"));
  EXPECT_EQ(file_secrets(path), (std::map<std::string, std::string>{{"pg", "pw2"}}));
}

TEST_F(LockableVaultTest, EveryOperationIsRefusedWhileLocked) {
  ASSERT_TRUE(vault.unlock(path, master_key()));
  ASSERT_TRUE(store->set_secret("pg", SecretString("pw")));
  vault.lock();
  vault.lock();  // locking a locked vault does nothing
  EXPECT_TRUE(vault.is_locked());

  auto got = store->get_secret("pg");
  ASSERT_FALSE(got);
  EXPECT_TRUE(is_locked_error(got.error()));
  EXPECT_EQ(got.error().message(), "App is locked");
  auto set = store->set_secret("pg", SecretString("other"));
  ASSERT_FALSE(set);
  EXPECT_TRUE(is_locked_error(set.error()));
  auto deleted = store->delete_secret("pg");
  ASSERT_FALSE(deleted);
  EXPECT_TRUE(is_locked_error(deleted.error()));
  // The refused set and delete must not have reached the file either, so it still holds the value
  // saved before the lock.
  EXPECT_EQ(file_secrets(path), (std::map<std::string, std::string>{{"pg", "pw"}}));

  // Every clone sees the same state.
  LockableVault clone = vault;
  // Unlocking the copy also opens the original and the store taken from it, because they share one
  // state instead of each holding its own.
  ASSERT_TRUE(clone.unlock(path, master_key()));
  EXPECT_FALSE(vault.is_locked());
  EXPECT_EQ(secret_text(store->get_secret("pg")), "pw");
}

TEST_F(LockableVaultTest, FailedUnlockKeepsTheStateItHad) {
  ASSERT_TRUE(vault.unlock(path, master_key()));
  ASSERT_TRUE(store->set_secret("pg", SecretString("pw")));

  gcm_codec::Key wrong = kKey;
  // XOR with 0xFF is sure to change the byte, here from 0xBF to 0x40, so the two keys differ in a
  // single byte.
  wrong[31] ^= 0xFF;
  auto failed = vault.unlock(path, master_key(wrong));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), SecretsVaultError::Kind::DecryptionFailed);
  EXPECT_FALSE(vault.is_locked());
  EXPECT_EQ(secret_text(store->get_secret("pg")), "pw");
  // The old key is still the one that saves.
  ASSERT_TRUE(store->set_secret("ai", SecretString("k")));
  // file_secrets decodes with kKey, so finding both entries shows that the failed unlock did not
  // replace the key used for saving.
  EXPECT_EQ(file_secrets(path).size(), 2u);

  // The same failures are now repeated from the locked state, which must also stay as it was: an
  // unreadable path and a wrong key both leave the vault locked, and the right key still opens it.
  vault.lock();
  auto unreadable = vault.unlock(dir.path(), master_key());  // a folder, not a file
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().kind(), SecretsVaultError::Kind::Io);
  EXPECT_TRUE(vault.is_locked());
  ASSERT_FALSE(vault.unlock(path, master_key(wrong)));
  EXPECT_TRUE(vault.is_locked());
  ASSERT_TRUE(vault.unlock(path, master_key()));
  EXPECT_EQ(secret_text(store->get_secret("ai")), "k");
}

TEST_F(LockableVaultTest, FailedSaveKeepsTheChangeInMemory) {
  // The folder is missing at unlock (an empty vault) and a plain file by the first save.
  const fs::path unwritable = dir.path() / "not-a-folder" / "secrets.enc";
  ASSERT_TRUE(vault.unlock(unwritable, master_key()));
  // The temporary stream closes at the end of this statement, so the plain file is in place before
  // the save. Its name is the parent folder in the path, which makes the save fail with an I/O
  // error.
  std::ofstream(dir.path() / "not-a-folder") << "x";

  auto set = store->set_secret("pg", SecretString("pw"));
  ASSERT_FALSE(set);
  const auto* internal = set.error().get_if<errors::Internal>();
  ASSERT_NE(internal, nullptr) << set.error().debug();
  EXPECT_TRUE(internal->message.starts_with("secrets vault save: I/O error: ")) << internal->message;
  // An error from set_secret does not mean the change was dropped. Memory is already updated and
  // only the file is behind; the delete below behaves the same way.
  EXPECT_EQ(secret_text(store->get_secret("pg")), "pw");

  auto deleted = store->delete_secret("pg");
  ASSERT_FALSE(deleted);
  EXPECT_TRUE(deleted.error().is<errors::Internal>());
  EXPECT_EQ(secret_text(store->get_secret("pg")), "<none>");
}

TEST_F(LockableVaultTest, AValueTheFileCannotHoldIsNotKept) {
  ASSERT_TRUE(vault.unlock(path, master_key()));
  // 0xC3 opens a two-byte UTF-8 sequence that is not completed, so the text is not valid UTF-8.
  // Unlike a failed write to disk, this failure leaves the value out of memory too.
  auto set = store->set_secret("pg", SecretString("\xc3"));
  ASSERT_FALSE(set);
  EXPECT_TRUE(set.error().is<errors::Internal>());
  EXPECT_EQ(secret_text(store->get_secret("pg")), "<none>");
  // A rejected value left in the vault would make this save fail as well.
  ASSERT_TRUE(store->set_secret("ok", SecretString("fine")));
}

// A writer that throws while holding the lock poisons the vault for everyone after it.
TEST_F(LockableVaultTest, AWriterFailingInsideTheLockPoisonsTheVault) {
  ASSERT_TRUE(vault.unlock(path, master_key()));
  ASSERT_TRUE(store->set_secret("pg", SecretString("pw")));
  const auto file_before = read_bytes(path);

  // Installs a global hook that makes the next write throw inside the vault.
  secrets_vault_detail::writer_fault = [] { throw std::runtime_error("injected"); };
  EXPECT_THROW((void)store->set_secret("pg", SecretString("half-written")), std::runtime_error);
  // Cleared before the calls below, so that their errors come from the poisoned lock and not from
  // the hook firing again. The hook is global and would otherwise reach later tests too.
  secrets_vault_detail::writer_fault = nullptr;

  auto got = store->get_secret("pg");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().debug(), R"(Internal { message: "LockableVault lock poisoned" })");
  auto set = store->set_secret("pg", SecretString("again"));
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error().debug(), R"(Internal { message: "LockableVault lock poisoned" })");
  // The store reports the poisoned lock as a returned error, whereas these three calls on the
  // vault itself throw VaultLockPoisoned.
  EXPECT_THROW((void)vault.is_locked(), VaultLockPoisoned);
  EXPECT_THROW(vault.lock(), VaultLockPoisoned);
  EXPECT_THROW((void)vault.unlock(path, master_key()), VaultLockPoisoned);
  EXPECT_EQ(read_bytes(path), file_before);
}

// Writers, lockers and a reader of the file at once: every file on disk
// decrypts, and the last completed save matches what the vault holds.
TEST_F(LockableVaultTest, ConcurrentChangesNeverLeaveABrokenFile) {
  ASSERT_TRUE(vault.unlock(path, master_key()));
  // The file must exist before the reader starts, since a missing one reads as empty bytes and
  // would be counted as broken. No writer touches this name, so it must survive to the end.
  ASSERT_TRUE(store->set_secret("seed", SecretString("0")));

  std::atomic<bool> writers_done{false};
  std::atomic<int> unexpected_errors{0};
  std::atomic<int> broken_files{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 16; ++t) {
    threads.emplace_back([&, t] {
      // Sixteen threads make 40 changes each to just seven names, so they collide often. In each
      // thread every third step is a delete: i = 2, 5, up to 38.
      for (int i = 0; i < 40; ++i) {
        // GCC 12 at -O2 takes std::string's copy of a short text for an overlapping one (a false positive).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
        const std::string name = "k" + std::to_string((t + i) % 7);
#pragma GCC diagnostic pop
        auto done = (i % 3 == 2) ? store->delete_secret(name)
                                 : store->set_secret(name, SecretString(std::to_string(t * 1000 + i)));
        // A locker may have closed the vault at that moment, so a Locked error is expected here
        // and any other error counts as a fault.
        if (!done && !is_locked_error(done.error())) ++unexpected_errors;
      }
    });
  }
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&] {
      while (!writers_done) {
        vault.lock();
        // Unlocking loads the file again, so a save that was lost or written out of order would
        // replace newer values in memory with older ones.
        if (!vault.unlock(path, master_key())) ++unexpected_errors;
      }
    });
  }
  std::thread reader([&] {
    while (!writers_done) {
      // Reads the file without any lock of the vault, so a file that was written in place could be
      // caught half finished and fail to decode.
      if (!gcm_codec::decode(kKey, read_bytes(path))) ++broken_files;
    }
  });
  // The writers occupy the first 16 slots and end by themselves. The lockers and the reader loop
  // until the flag is set, so joining them before that would hang.
  for (int t = 0; t < 16; ++t) threads[t].join();
  writers_done = true;
  for (std::size_t t = 16; t < threads.size(); ++t) threads[t].join();
  reader.join();

  EXPECT_EQ(unexpected_errors, 0);
  EXPECT_EQ(broken_files, 0);
  // Each locker ends its loop with an unlock, so once both have been joined the vault is open.
  ASSERT_FALSE(vault.is_locked());
  const auto on_disk = file_secrets(path);
  for (int k = 0; k < 7; ++k) {
    const std::string name = "k" + std::to_string(k);
    const auto it = on_disk.find(name);
    // A name whose last change was a delete must be missing from both the file and the vault.
    EXPECT_EQ(secret_text(store->get_secret(name)), it == on_disk.end() ? "<none>" : it->second) << name;
  }
  EXPECT_EQ(on_disk.at("seed"), "0");
}

}  // namespace
}  // namespace zevrindb::core
