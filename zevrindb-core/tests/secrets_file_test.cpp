/*
 * Checks the secrets-vault file from both directions: what SecretsVault::save writes is opened
 * with gcm_codec, and what gcm_codec builds is opened with decrypt, so a mistake shared by the
 * program's own writer and reader would still show. One fixed key serves both sides, and small
 * helpers turn secrets into plain maps and files into byte vectors for comparison. The other tests
 * pin the error texts for damaged files and bad payloads, the fresh nonce and private mode of a
 * save, the old file's survival of a failed write, and a search of freed memory for plaintext.
 */
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "alloc_probe.hpp"
#include "gcm_file_codec.hpp"
#include "zevrindb/core/secrets_vault/secrets_vault.hpp"
#include "zevrindb/testing/test_env.hpp"

namespace zevrindb::core {
namespace {

namespace fs = std::filesystem;
using PlainSecrets = std::map<std::string, std::string>;

// Byte i is i * 7 + 3 cut to eight bits: 3, 10, 17 and so on. The bytes differ from one another,
// so a side that reordered the key would fail to open the other's file.
const gcm_codec::Key kKey = [] {
  gcm_codec::Key key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return key;
}();

// The default is the key that decode_to_text uses; a caller passes another key only to provoke a
// mismatch.
MasterKeyBytes master_key(const gcm_codec::Key& key = kKey) { return MasterKeyBytes(std::span(key)); }

SecretsMap secrets_of(const PlainSecrets& plain) {
  SecretsMap out;
  for (const auto& [name, value] : plain) out.emplace(name, SecretString(value));
  return out;
}

// Makes ordinary string copies, which nothing wipes. The freed-memory test therefore compares
// through expose_secret instead of calling this.
PlainSecrets plain_of(const SecretsMap& secrets) {
  PlainSecrets out;
  for (const auto& [name, value] : secrets) out.emplace(name, std::string(value.expose_secret()));
  return out;
}

// A file that cannot be opened yields an empty vector, not an error, so it shows up as a failed
// comparison or decode in the caller.
std::vector<std::uint8_t> read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_bytes(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Looks only at names directly inside the folder. The prefix has to match the one save gives its
// temporary files, or the check passes without having looked at anything.
std::vector<std::string> leftover_temp_files(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(".tmp")) names.push_back(name);
  }
  return names;
}

// On failure it returns a marker that equals no expected payload, so the caller's comparison fails
// and prints the marker.
std::string decode_to_text(const fs::path& path) {
  auto plaintext = gcm_codec::decode(kKey, read_bytes(path));
  return plaintext.value_or("<does not decode>");
}

TEST(SecretsFile, ProgramFileOpensWithAnIndependentDecoder) {
  zevrindb::testing::TempDir dir;
  const PlainSecrets plain = {{"pg/password", "p\"w\\d\n"}, {"openai", "sk-\u00e9\u4e2d"}, {"empty", ""}};
  SecretsVault vault{dir.path() / "secrets.enc", secrets_of(plain)};
  ASSERT_TRUE(vault.save(master_key()));
  const std::string text = decode_to_text(vault.path);
  EXPECT_EQ(nlohmann::json::parse(text), nlohmann::json(plain));
  // The JSON must be compact, with the line feed of the password written as an escape. This works
  // only while no sample name or value contains a blank.
  EXPECT_EQ(text.find_first_of(" \n"), std::string::npos) << text;

  // With a single entry the order of names cannot matter, so the exact text can be compared.
  SecretsVault single{dir.path() / "single.enc", secrets_of({{"db", "s3cr\"et"}})};
  ASSERT_TRUE(single.save(master_key()));
  EXPECT_EQ(decode_to_text(single.path), R"({"db":"s3cr\"et"})");

  SecretsVault none{dir.path() / "none.enc", {}};
  ASSERT_TRUE(none.save(master_key()));
  EXPECT_EQ(decode_to_text(none.path), "{}");
  // Four bytes of magic, twelve of nonce, the two of {} and a sixteen-byte tag: 34 in all, as GCM
  // ciphertext is as long as its plaintext.
  EXPECT_EQ(read_bytes(none.path).size(), 4u + 12 + 2 + 16);
}

TEST(SecretsFile, IndependentlyEncodedFileOpensInTheProgram) {
  const gcm_codec::Nonce nonce = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  const auto file = gcm_codec::encode(kKey, nonce, R"({"a":"x","b":"y\u00e9\n","a2":""})");
  auto opened = decrypt(file, master_key());
  ASSERT_TRUE(opened) << opened.error().message();
  EXPECT_EQ(plain_of(*opened), (PlainSecrets{{"a", "x"}, {"b", "y\u00e9\n"}, {"a2", ""}}));
}

TEST(SecretsFile, RefusesDamagedFiles) {
  const gcm_codec::Nonce nonce = {9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9};
  const auto good = gcm_codec::encode(kKey, nonce, R"({"name":"value"})");
  ASSERT_TRUE(decrypt(good, master_key()));

  const std::string invalid = "Invalid secrets-vault file format";
  const std::string failed = "Decryption failed \u2014 wrong master key or corrupted file";
  struct Case {
    const char* what;
    std::vector<std::uint8_t> content;
    std::string expected;
  };
  // XOR with a nonzero mask is certain to change the byte. Offsets 0 to 3 are the magic, 4 to 15
  // the nonce, and the 16 ciphertext bytes and the tag follow, so 3, 9, 20 and the last byte each
  // hit another part.
  auto changed = [&](std::size_t offset, std::uint8_t mask) {
    auto copy = good;
    copy[offset] ^= mask;
    return copy;
  };
  // 4 + 28 = 32 bytes is the shortest length with the right form, holding no ciphertext at all. It
  // gets as far as the tag check, while 31 bytes is refused for its form.
  std::vector<std::uint8_t> garbage = {'Z', 'D', 'B', '1'};
  for (int i = 0; i < 28; ++i) garbage.push_back(static_cast<std::uint8_t>(i * 37));
  const Case cases[] = {
      {"magic changed", changed(3, 0x01), invalid},
      {"one nonce bit", changed(9, 0x10), failed},
      {"one ciphertext byte", changed(20, 0xFF), failed},
      {"the tag", changed(good.size() - 1, 0x80), failed},
      {"empty file", {}, invalid},
      {"31 bytes", std::vector<std::uint8_t>(good.begin(), good.begin() + 31), invalid},
      {"ZDB1 and 28 bytes of garbage", garbage, failed},
  };
  for (const auto& c : cases) {
    auto opened = decrypt(c.content, master_key());
    ASSERT_FALSE(opened) << c.what;
    EXPECT_EQ(opened.error().message(), c.expected) << c.what;
  }

  // A tag mismatch does not tell which input was wrong, so one flipped key bit must give the same
  // text as a damaged file.
  gcm_codec::Key other = kKey;
  other[0] ^= 1;
  auto wrong_key = decrypt(good, master_key(other));
  ASSERT_FALSE(wrong_key);
  EXPECT_EQ(wrong_key.error().message(), failed);
}

TEST(SecretsFile, RefusesAPlaintextThatIsNotAnObjectOfStrings) {
  const gcm_codec::Nonce nonce{};
  // These payloads decrypt well and fail only as JSON. In the second, the 5 is the 22nd character,
  // hence column 22. Comparing whole messages also shows that the value already read, topsecret,
  // is not repeated in the error.
  const std::pair<const char*, const char*> cases[] = {
      {R"(["a"])", "invalid type: sequence, expected a map at line 1 column 1"},
      {R"({"a":"topsecret","b":5})", "invalid type: integer `5`, expected a string at line 1 column 22"},
      {R"({"a":"x")", "EOF while parsing an object at line 1 column 8"},
  };
  for (const auto& [plaintext, detail] : cases) {
    auto opened = decrypt(gcm_codec::encode(kKey, nonce, plaintext), master_key());
    ASSERT_FALSE(opened) << plaintext;
    EXPECT_EQ(opened.error().kind(), SecretsVaultError::Kind::Payload) << plaintext;
    EXPECT_EQ(opened.error().message(), std::string("Vault payload (de)serialisation failed: ") + detail);
  }
}

// GCM loses its protection when a nonce repeats under one key, so saving unchanged secrets twice
// must still draw two nonces.
TEST(SecretsFile, EverySaveDrawsANewNonceAndWritesAPrivateFile) {
  zevrindb::testing::TempDir dir;
  SecretsVault vault{dir.path() / "nested" / "deeper" / "secrets.enc", secrets_of({{"k", "v"}})};
  ASSERT_TRUE(vault.save(master_key()));
  const auto first = read_bytes(vault.path);
  ASSERT_TRUE(vault.save(master_key()));
  const auto second = read_bytes(vault.path);

  EXPECT_NE(first, second);
  // Bytes 4 to 15 are the nonce; comparing them alone ties the difference to the nonce.
  EXPECT_NE(std::vector(first.begin() + 4, first.begin() + 16), std::vector(second.begin() + 4, second.begin() + 16));
  EXPECT_EQ(decode_to_text(vault.path), R"({"k":"v"})");
  struct stat info{};
  ASSERT_EQ(::stat(vault.path.c_str(), &info), 0);
  // The mask keeps the set-id and sticky bits along with the permissions, so nothing beyond owner
  // read and write may be set.
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  EXPECT_TRUE(leftover_temp_files(vault.path.parent_path()).empty());
}

TEST(SecretsFile, SaveIntoAFolderThatIsAFileFails) {
  zevrindb::testing::TempDir dir;
  write_bytes(dir.path() / "plain-file", {'x'});
  SecretsVault vault{dir.path() / "plain-file" / "secrets.enc", secrets_of({{"k", "v"}})};
  auto saved = vault.save(master_key());
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().kind(), SecretsVaultError::Kind::Io);
  EXPECT_TRUE(saved.error().message().starts_with("I/O error: ")) << saved.error().message();
  EXPECT_EQ(read_bytes(dir.path() / "plain-file"), std::vector<std::uint8_t>{'x'});
}

// A write cut short by the file-size limit must leave the old file whole and no temporary file.
TEST(SecretsFile, FailedWriteLeavesThePreviousFile) {
  zevrindb::testing::TempDir dir;
  SecretsVault vault{dir.path() / "secrets.enc", secrets_of({{"k", "old"}})};
  ASSERT_TRUE(vault.save(master_key()));
  const auto before = read_bytes(vault.path);

  vault.secrets = secrets_of({{"k", std::string(4096, 'n')}});
  // By default SIGXFSZ ends the process when a write passes the limit. Ignored, the write fails
  // with EFBIG instead, and save can report it.
  auto* previous_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit saved_limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved_limit), 0);
  rlimit small = saved_limit;
  // Only the soft limit is lowered, because a process without privileges could not raise a lowered
  // hard limit again. The old file fits into 1024 bytes, the new 4096-byte secret does not.
  small.rlim_cur = 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // The limit holds for the whole process, so nothing but the save runs under it, and it is lifted
  // before the first assertion that could leave the test.
  auto saved = vault.save(master_key());
  ::setrlimit(RLIMIT_FSIZE, &saved_limit);
  std::signal(SIGXFSZ, previous_handler);

  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().message(), "I/O error: File too large");
  EXPECT_EQ(read_bytes(vault.path), before);
  EXPECT_EQ(decode_to_text(vault.path), R"({"k":"old"})");
  EXPECT_TRUE(leftover_temp_files(dir.path()).empty());
}

TEST(SecretsFile, RefusesToSaveTextThatCouldNotBeReadBack) {
  zevrindb::testing::TempDir dir;
  // The bytes 0xFF and 0xFE occur in no valid UTF-8 text.
  SecretsVault vault{dir.path() / "secrets.enc", secrets_of({{"k", "\xff\xfe"}})};
  auto saved = vault.save(master_key());
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().message(), "Vault payload (de)serialisation failed: a secret value is not valid UTF-8");
  EXPECT_FALSE(fs::exists(vault.path));
}

TEST(SecretsFile, SaveAndOpenLeaveNoPlaintextInFreedMemory) {
  zevrindb::testing::TempDir dir;
  // The quote makes the reader unescape through its scratch buffer.
  SecretsVault vault{dir.path() / "secrets.enc", secrets_of({{"k", "needle-9f3a\"tail"}, {"other", "x"}})};
  // Built before the scan starts, like the vault, so the ordinary strings freed while making them
  // do not count.
  const auto key = master_key();
  {
    probe::FreedMemoryScan scan("needle-9f3a");
    ASSERT_TRUE(vault.save(key));
    auto content = read_bytes(vault.path);
    {
      // The inner block ends before the check, so the memory of the decrypted map has been freed
      // by then and is covered too.
      auto opened = decrypt(content, key);
      ASSERT_TRUE(opened);
      EXPECT_EQ(opened->at("k").expose_secret(), "needle-9f3a\"tail");
    }
    EXPECT_FALSE(scan.found());
  }
}

TEST(MasterKeyErrors, DisplayTheirTexts) {
  EXPECT_EQ(MasterKeyError::cancelled().message(), "User cancelled the unlock prompt");
  EXPECT_EQ(MasterKeyError::keychain("item not found").message(), "Keychain error: item not found");
  EXPECT_EQ(MasterKeyError::not_initialised().message(), "Master key not initialised \u2014 run setup first");
}

}  // namespace
}  // namespace zevrindb::core
