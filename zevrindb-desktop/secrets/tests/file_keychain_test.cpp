/*
 * Runs the shared back-end cases on the file keychain, then looks at the file behind it. The
 * shared cases see what the stores and entries return; the two tests here check the place,
 * permissions and text of the document on disk, and that a damaged one is left alone. Both find
 * the file through file_keychain_path(), given the same data directory as the keychain.
 */
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "support/backend_fixture.hpp"

namespace zevrindb::desktop::testing {
namespace {

INSTANTIATE_TEST_SUITE_P(FileKeychain, KeychainBackendTest,
                         ::testing::Values(KeychainBackend{"file",
                                                           [](const std::filesystem::path& data_dir) {
                                                             return os_keychain::make_file_keychain(data_dir);
                                                           }}),
                         backend_name);

// A file that can't be opened gives an empty text and no error, so it shows only in what the
// caller compares.
std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Drops the file type bits: a regular file with st_mode 0100600 gives 0600. If stat() fails, the
// failure is recorded and the zeroed struct gives 0.
mode_t mode_of(const std::filesystem::path& path) {
  struct stat info{};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 0777;
}

TEST(FileKeychainTest, KeepsOnePrivateDocumentInTheDataDirectory) {
  zevrindb::testing::TempDir dir;
  // Not created here, so the first set_secret() has to make it.
  const auto data_dir = dir.path() / "data";
  KeychainSecretStore store(os_keychain::make_file_keychain(data_dir), "com.example.app");
  ASSERT_TRUE(store.set_secret("conn:1:password", core::SecretString("hunter2")).has_value());
  ASSERT_TRUE(store.set_secret("conn:2:password", core::SecretString("swordfish")).has_value());

  const auto path = os_keychain::file_keychain_path(data_dir);
  EXPECT_EQ(path.parent_path().parent_path(), data_dir);
  EXPECT_EQ(mode_of(path), 0600u);
  EXPECT_EQ(mode_of(path.parent_path()), 0700u);
  // Only the document itself is left in its folder: the temporary files were renamed.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(path.parent_path()), {}), 1);
  const std::string text = slurp(path);
  EXPECT_NE(text.find("\"account\": \"conn:2:password\""), std::string::npos) << text;
  EXPECT_EQ(text.find("hunter2"), std::string::npos) << "values are stored as base64 bytes";
}

TEST(FileKeychainTest, UnreadableDocumentFailsAndIsNeverOverwritten) {
  zevrindb::testing::TempDir dir;
  const auto path = os_keychain::file_keychain_path(dir.path());
  std::filesystem::create_directories(path.parent_path());
  const std::string broken = "{\"version\": 1, \"items\": [{\"service\": \"com.example.app\"";
  // The temporary stream closes at the end of this statement, so the text is in the file before
  // the keychain reads it.
  std::ofstream(path) << broken;

  KeychainSecretStore store(os_keychain::make_file_keychain(dir.path()), "com.example.app");
  auto got = store.get_secret("conn:1:password");
  ASSERT_FALSE(got.has_value());
  const std::string message = got.error().get_if<core::errors::Internal>()->message;
  // Position 0 means that the message starts with this text; the rest is searched for separately.
  EXPECT_EQ(message.rfind("Keychain error: Platform secure storage failure: keychain file ", 0), 0u) << message;
  EXPECT_NE(message.find("is not a valid keychain document"), std::string::npos) << message;

  EXPECT_FALSE(store.set_secret("conn:1:password", core::SecretString("x")).has_value());
  EXPECT_FALSE(store.delete_secret("conn:1:password").has_value());
  EXPECT_EQ(slurp(path), broken) << "a write over an unreadable document would lose every secret";
}

}  // namespace
}  // namespace zevrindb::desktop::testing
