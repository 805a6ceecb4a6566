/*
 * Checks how configuration keys are named and how configuration maps are kept in memory, behind a
 * generic store and on disk. The in-memory tests feed text to a factory and compare the resulting
 * map or the exact error text. The file tests work in a fresh temporary folder and look at results
 * from two sides: through the store's own calls, and through helpers that read the raw bytes,
 * permission bits and inode. Two tests alter process-wide state, the environment in one and the
 * limit on file size in the other, so neither may run beside other tests in the same process.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "zevrin_secrets_manager_core/config_keys.hpp"
#include "zevrin_secrets_manager_core/storage.hpp"
#include "zevrin_secrets_manager_core/utils.hpp"
#include "zevrindb/testing/test_env.hpp"

namespace zsm = zevrin_secrets_manager_core;
using zsm::config_keys::ConfigKeys;
using zsm::config_keys::ConfigMap;
using zsm::storage::FileKeyValueStorage;
using zsm::storage::InMemoryKeyValueStorage;
using zsm::storage::KvStoreType;

namespace {

// Encodes with padding first and then strips the trailing '=' signs on request, so both forms come
// from the same encoder and differ in nothing else.
std::string base64(std::string_view text, bool padded) {
  auto encoded =
      zsm::utils::bytes_to_base64(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  if (!padded) {
    while (!encoded.empty() && encoded.back() == '=') encoded.pop_back();
  }
  return encoded;
}

// Reads in binary mode so that the comparison sees the exact bytes, including whether a final
// newline was written.
std::string slurp(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream buffer;
  buffer << file.rdbuf();
  return buffer.str();
}

// Masks off the file type bits, so a regular file with owner-only access compares as 0600 and not
// as 0100600.
mode_t mode_of(const std::filesystem::path& path) {
  struct stat info{};
  ::stat(path.c_str(), &info);
  return info.st_mode & 0777;
}

// Tells a replaced file from one rewritten in place: writing into the same file keeps its inode,
// while renaming another file over it brings a new one.
ino_t inode_of(const std::filesystem::path& path) {
  struct stat info{};
  ::stat(path.c_str(), &info);
  return info.st_ino;
}

}  // namespace

TEST(ZsmConfigKeysTest, NamesAndLookup) {
  EXPECT_EQ(zsm::config_keys::get_enum("clientId"), ConfigKeys::KeyClientId);
  EXPECT_EQ(zsm::config_keys::get_enum("bat"), ConfigKeys::KeyBindingToken);
  EXPECT_EQ(zsm::config_keys::get_enum("appOwnerPublicKey"), ConfigKeys::KeyOwnerPublicKey);
  // Lookup is exact: different case, the enumerator's own name, a leading space and the empty
  // string must each find nothing.
  for (const char* other : {"ClientId", "clientid", "KeyClientId", " clientId", ""}) {
    EXPECT_FALSE(zsm::config_keys::get_enum(other)) << other;
  }
  // variant_name gives the enumerator's spelling, json_name the spelling used in stored JSON. The
  // two differ, as with KeyBindingToken and "bat", so they can't be swapped.
  EXPECT_EQ(zsm::config_keys::variant_name(ConfigKeys::KeyBindingToken), "KeyBindingToken");
  EXPECT_EQ(zsm::config_keys::json_name(ConfigKeys::KeyServerPublicKeyId), "serverPublicKeyId");

  EXPECT_EQ(nlohmann::json(ConfigKeys::KeyHostname), "hostname");
  EXPECT_EQ(nlohmann::json("privateKey").get<ConfigKeys>(), ConfigKeys::KeyPrivateKey);
  // Reading an unknown name has to throw and not fall back to some default key. The message lists
  // the accepted JSON names, so adding a key or changing their order changes this text.
  try {
    (void)nlohmann::json("KeyUrl").get<ConfigKeys>();
    FAIL() << "an unknown name was read";
  } catch (const nlohmann::json::exception& error) {
    EXPECT_NE(std::string(error.what())
                  .find("unknown variant `KeyUrl`, expected one of `url`, `clientId`, `clientKey`, `appKey`, "
                        "`appOwnerPublicKey`, `privateKey`, `serverPublicKeyId`, `bat`, `bindingKey`, `hostname`"),
              std::string::npos)
        << error.what();
  }
}

TEST(ZsmInMemoryStorageTest, ConfigurationTextForms) {
  const std::string json = R"({"clientId": "c1",  "hostname": "EU"})";
  const ConfigMap expected{{ConfigKeys::KeyClientId, "c1"}, {ConfigKeys::KeyHostname, "EU"}};
  // The text is 37 bytes long, one more than a multiple of three, so its base64 ends in two '='
  // signs: 52 characters padded, 50 without. With a length divisible by three, both base64 cases
  // would test the same string.
  ASSERT_NE(json.size() % 3, 0u) << "the unpadded form must differ from the padded one";

  struct Case {
    const char* what;
    std::optional<std::string> text;
    std::string result;  // "ok", "empty", or the error's display text
  };
  // The "null" row shows that text which decodes as base64 is treated as base64 before JSON: its
  // four letters decode to the bytes 9E E9 65, and 9E can't begin a UTF-8 character. The two rows
  // with an unknown name show that the value's type is checked before the name, since a number
  // there is reported as a non-string and only a string leads to the invalid key error.
  const Case cases[] = {
      {"plain", json, "ok"},
      {"padded base64", base64(json, true), "ok"},
      {"unpadded base64", base64(json, false), "ok"},
      {"plain with whitespace", "\n  " + json + "\n", "ok"},
      {"no text", std::nullopt, "empty"},
      {"empty text", "", "empty"},
      {"empty object", "{}", "empty"},
      {"null: valid base64 that is not UTF-8", "null",
       "String Conversion Error: Failed to convert decoded bytes to string: invalid utf-8 sequence of 1 bytes from "
       "index 0"},
      {"number under an unknown name", R"({"bogus": 5})",
       "JSON serialization/deserialization failed: Expected string value for key: bogus"},
      {"string under an unknown name", R"({"clientId": "c", "bogus": "x"})",
       "JSON serialization/deserialization failed: Invalid key in JSON: bogus"},
      {"document order decides", R"({"bogus": "x", "clientId": 5})",
       "JSON serialization/deserialization failed: Invalid key in JSON: bogus"},
      {"nested value", R"({"clientId": {"a": "b"}})",
       "JSON serialization/deserialization failed: Expected string value for key: clientId"},
      {"not an object", "[\"clientId\"]", "JSON serialization/deserialization failed: Expected JSON object"},
  };
  for (const auto& c : cases) {
    // Absent text and empty text take different routes into the factory, but both must end in an
    // empty map and not in an error.
    auto store = c.text ? InMemoryKeyValueStorage::create(std::string_view(*c.text))
                        : InMemoryKeyValueStorage::create(std::nullopt);
    if (c.result == "ok" || c.result == "empty") {
      ASSERT_TRUE(store) << c.what << ": " << store.error();
      EXPECT_EQ(*store->read_storage(), c.result == "ok" ? expected : ConfigMap{}) << c.what;
    } else {
      ASSERT_FALSE(store) << c.what;
      EXPECT_EQ(store.error().display(), c.result) << c.what;
    }
  }

  // The text stops inside a string value. The parser's own message would quote what it had read so
  // far, so the test demands that the configuration value does not show up in the error.
  auto malformed = InMemoryKeyValueStorage::create(std::string_view(R"({"clientId": "secret-value)"));
  ASSERT_FALSE(malformed);
  EXPECT_EQ(malformed.error().kind(), zsm::ZSMRErrorKind::SerializationError);
  EXPECT_TRUE(malformed.error().message().starts_with("Failed to parse JSON: ")) << malformed.error();
  EXPECT_EQ(malformed.error().message().find("secret-value"), std::string::npos) << malformed.error();

  // A repeated name is not an error; the later value replaces the earlier one.
  auto duplicate = InMemoryKeyValueStorage::create(std::string_view(R"({"clientId": "first", "clientId": "last"})"));
  EXPECT_EQ(duplicate->get(ConfigKeys::KeyClientId).value(), "last");
}

TEST(ZsmInMemoryStorageTest, OperationsReturnCopiesOfTheWholeMap) {
  InMemoryKeyValueStorage store;
  EXPECT_EQ(store.get(ConfigKeys::KeyAppKey).value(), std::nullopt);
  // Both changing calls hand back the map as it stands after the change. Setting a key again
  // replaces its value, and deleting a key that isn't there succeeds and leaves the map as it was.
  EXPECT_EQ(store.set(ConfigKeys::KeyAppKey, "k1").value(), (ConfigMap{{ConfigKeys::KeyAppKey, "k1"}}));
  EXPECT_EQ(store.set(ConfigKeys::KeyAppKey, "k2").value(), (ConfigMap{{ConfigKeys::KeyAppKey, "k2"}}));
  EXPECT_EQ(store.delete_key(ConfigKeys::KeyUrl).value(), (ConfigMap{{ConfigKeys::KeyAppKey, "k2"}}));
  EXPECT_EQ(store.delete_key(ConfigKeys::KeyAppKey).value(), ConfigMap{});
}

TEST(ZsmKvStoreTypeTest, NoStoreAndIndependentCopies) {
  // A default-constructed store holds no backend. Reading from it succeeds with no value, whereas
  // set and delete_key must fail, so that a caller can't believe something was kept.
  KvStoreType none;
  EXPECT_EQ(none.get(ConfigKeys::KeyHostname).value(), std::nullopt);
  for (auto result : {none.set(ConfigKeys::KeyHostname, "h"), none.delete_key(ConfigKeys::KeyHostname)}) {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().display(), "Storage Error: No storage available when None is type here");
  }

  KvStoreType original(InMemoryKeyValueStorage(ConfigMap{{ConfigKeys::KeyClientId, "c"}}));
  // Copying duplicates the in-memory map: a key set through the copy must not appear in the
  // original, while keys from before the copy are in both.
  KvStoreType copy = original;
  ASSERT_TRUE(copy.set(ConfigKeys::KeyAppKey, "app"));
  EXPECT_EQ(original.get(ConfigKeys::KeyAppKey).value(), std::nullopt);
  EXPECT_EQ(copy.get(ConfigKeys::KeyAppKey).value(), "app");
  EXPECT_EQ(copy.get(ConfigKeys::KeyClientId).value(), "c");
}

TEST(ZsmFileStorageTest, MissingPathGetsPrivateFoldersAndAnEmptyObject) {
  zevrindb::testing::TempDir dir;
  // Neither "a" nor "b" exists yet, so the first read has to create both folders and the file.
  // Each new folder must be closed to other users, not just the innermost one.
  const auto path = dir.path() / "a" / "b" / "client-config.json";
  KvStoreType store(FileKeyValueStorage(path.string()));
  EXPECT_EQ(store.get(ConfigKeys::KeyClientId).value(), std::nullopt);
  EXPECT_EQ(slurp(path), "{}");
  EXPECT_EQ(mode_of(path), 0600u);
  EXPECT_EQ(mode_of(dir.path() / "a"), 0700u);
  EXPECT_EQ(mode_of(dir.path() / "a" / "b"), 0700u);

  // The keys are set in the reverse of the order expected in the file, which shows that the output
  // order comes from the map and not from the calls.
  ASSERT_TRUE(store.set(ConfigKeys::KeyServerPublicKeyId, "10"));
  ASSERT_TRUE(store.set(ConfigKeys::KeyClientId, "c1"));
  EXPECT_EQ(slurp(path), "{\n  \"clientId\": \"c1\",\n  \"serverPublicKeyId\": \"10\"\n}");
  // Checked again after the saves, because a file that takes the place of the old one needs its
  // permissions set anew.
  EXPECT_EQ(mode_of(path), 0600u);
  EXPECT_EQ(store.get(ConfigKeys::KeyClientId).value(), "c1");

  // Deleting an absent key still writes the file again.
  const auto before = inode_of(path);
  auto unchanged = store.delete_key(ConfigKeys::KeyAppKey);
  ASSERT_TRUE(unchanged);
  EXPECT_EQ(unchanged->size(), 2u);
  // A new inode proves that the save put another file in place of the old one instead of writing
  // into it.
  EXPECT_NE(inode_of(path), before);
  EXPECT_EQ(store.delete_key(ConfigKeys::KeyClientId).value(), (ConfigMap{{ConfigKeys::KeyServerPublicKeyId, "10"}}));
  // Counts the folder's entries: the configuration file alone must remain after all the saves.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(path.parent_path()), {}), 1)
      << "a temporary file was left";
}

TEST(ZsmFileStorageTest, ExistingFileIsReadAsItIsAndBadContentIsReported) {
  zevrindb::testing::TempDir dir;
  const auto path = dir.path() / "config.json";
  struct Case {
    const char* content;
    const char* error;  // nothing: reads as {"clientId": "c"}
  };
  const Case cases[] = {
      {R"({"clientId": "c"})", nullptr},
      {R"({"bogus": "c"})", "unknown variant `bogus`"},
      {R"({"clientId": 5})", "invalid type: number, expected a string"},
      {R"(["clientId"])", "invalid type: array, expected a map"},
      {R"({"privateKey": "MIGHAgEAMBMGByqGSM49)", "missing closing quote"},
  };
  for (const auto& c : cases) {
    // The stream is a temporary that closes at the end of this statement, so the content is
    // flushed before the store opens the file.
    std::ofstream(path, std::ios::trunc) << c.content;
    FileKeyValueStorage store(path.string());
    auto value = store.get(ConfigKeys::KeyClientId);
    if (c.error == nullptr) {
      EXPECT_EQ(value.value(), "c");
      continue;
    }
    ASSERT_FALSE(value) << c.content;
    const auto text = value.error().display();
    // The prefix repeats because each layer wraps the full display text of the error below it; the
    // parser's own reason comes last.
    EXPECT_TRUE(
        text.starts_with("Storage Error: Failed to Read storage: Storage Error: Failed to parse JSON: Storage Error: "
                         "Failed to parse JSON: "))
        << text;
    EXPECT_NE(text.find(c.error), std::string::npos) << text;
    EXPECT_EQ(text.find("MIGHAgEA"), std::string::npos) << "a key excerpt reached the message: " << text;
    // A malformed file is left for the user to mend.
    EXPECT_EQ(slurp(path), c.content);
    // set reads the file before changing it, so bad content stops it as well. Its wrapper spells
    // "read" in lower case where get has "Read", which matters to anyone matching on the text.
    EXPECT_TRUE(store.set(ConfigKeys::KeyUrl, "u")
                    .error()
                    .display()
                    .starts_with("Storage Error: Failed to read storage: Storage Error: Failed to parse JSON: "));
  }
}

TEST(ZsmFileStorageTest, AFailedSaveLeavesThePreviousFile) {
  zevrindb::testing::TempDir dir;
  const auto path = dir.path() / "config.json";
  FileKeyValueStorage store(path.string());
  // Makes the file larger than the 200 bytes allowed below. The limit applies to writing only, so
  // the store can still read this file before its rewrite fails.
  ASSERT_TRUE(store.set(ConfigKeys::KeyPrivateKey, std::string(300, 'p')));
  ASSERT_TRUE(store.set(ConfigKeys::KeyClientId, "c1"));
  const std::string before = slurp(path);

  // Files may not grow past 200 bytes for a moment: the rewrite runs out of room
  // half-way. Root is not exempt from this limit.
  std::signal(SIGXFSZ, SIG_IGN);
  // By default SIGXFSZ ends the process. With the signal ignored, a write past the limit fails
  // with an error code that the store can report.
  rlimit original{};
  ::getrlimit(RLIMIT_FSIZE, &original);
  rlimit limited = original;
  // Only the soft limit goes down. The hard limit stays, so the process may raise the soft one
  // again without privileges.
  limited.rlim_cur = 200;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
  // The result is kept and judged after the limit is restored; an assertion that returned earlier
  // would leave the limit on for the rest of the process.
  auto failed = store.set(ConfigKeys::KeyAppKey, std::string(500, 'a'));
  ::setrlimit(RLIMIT_FSIZE, &original);

  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().display(),
            "Storage Error: Failed to save updated config: Storage Error: Failed to write JSON to config file: "
            "File too large (os error 27)");
  // The old bytes are intact although the write broke off part-way, so the partial output never
  // reached the real path.
  EXPECT_EQ(slurp(path), before);
  EXPECT_EQ(store.get(ConfigKeys::KeyClientId).value(), "c1");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1) << "a temporary file was left";
}

TEST(ZsmFileStorageTest, DefaultPathComesFromTheEnvironment) {
  ::setenv("ZSM_CONFIG_FILE", "/somewhere/zsm.json", 1);
  // The variable is read when a store is constructed and not remembered: the next store, made
  // after it is unset, falls back to the relative default name.
  EXPECT_EQ(FileKeyValueStorage().path(), "/somewhere/zsm.json");
  ::unsetenv("ZSM_CONFIG_FILE");
  EXPECT_EQ(FileKeyValueStorage().path(), "client-config.json");
  EXPECT_EQ(FileKeyValueStorage("given.json").path(), "given.json");
}

TEST(ZsmFileStorageTest, UnusableFolderIsADirectoryCreationError) {
  zevrindb::testing::TempDir dir;
  // A regular file stands where the folder should be. Creating a folder there fails for root too,
  // which a test built on permissions would not ensure.
  std::ofstream(dir.path() / "plain-file") << "x";
  FileKeyValueStorage store((dir.path() / "plain-file" / "config.json").string());
  auto created = store.create_config_file_if_missing();
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().kind(), zsm::ZSMRErrorKind::DirectoryCreationError);
  // The error names the folder that could not be made, not the configuration file inside it.
  EXPECT_EQ(created.error().path(), (dir.path() / "plain-file").string());
  EXPECT_TRUE(store.get(ConfigKeys::KeyUrl)
                  .error()
                  .display()
                  .starts_with("Storage Error: Failed to Read storage: Storage Error: Failed to ensure config file "
                               "exists: Directory Creation failed: "));
}
