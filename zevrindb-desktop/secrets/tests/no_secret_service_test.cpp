// A session bus on which nothing answers for the Secret Service, as on a
// headless machine without a keyring: the stores fail plainly and quickly,
// and nothing moves to the file store on its own.

#include <gtest/gtest.h>

#include "support/private_session_bus.hpp"
#include "support/run_sync.hpp"
#include "zevrindb/core/logging.hpp"
#include "zevrindb/desktop/desktop_secrets.hpp"

namespace zevrindb::desktop::testing {
namespace {

const bool kBus = (register_session_bus_environment(/*with_keyring=*/false), true);

constexpr std::string_view kNoAccess = "Couldn't access platform secure storage: ";

TEST(NoSecretServiceTest, StoresFailWithTheAccessTextAndTheHintIsLoggedOnce) {
  zevrindb::testing::TempDir dir;
  core::logging::LogCapture capture;
  DesktopSecrets secrets =
      make_desktop_secrets({os_keychain::KeychainChoice::SecretService, OwnerPromptChoice::Allow}, dir.path());

  auto got = secrets.make_secret_store()->get_secret("conn:1:password");
  ASSERT_FALSE(got.has_value());
  const std::string message = got.error().get_if<core::errors::Internal>()->message;
  EXPECT_EQ(message.rfind("Keychain error: " + std::string(kNoAccess), 0), 0u) << message;
  EXPECT_FALSE(secrets.make_secret_store()->set_secret("conn:1:password", core::SecretString("x")).has_value());

  auto exists = run_sync(secrets.master_key_store->exists());
  ASSERT_FALSE(exists.has_value());
  EXPECT_EQ(exists.error().kind(), core::MasterKeyError::Kind::Keychain);
  EXPECT_EQ(exists.error().detail().rfind(kNoAccess, 0), 0u) << exists.error().detail();
  auto initialized = run_sync(secrets.master_key_store->initialize());
  ASSERT_FALSE(initialized.has_value());
  EXPECT_EQ(initialized.error().detail().rfind(kNoAccess, 0), 0u) << initialized.error().detail();

  int hints = 0;
  for (const auto& event : capture.events()) {
    if (event.message.find("ZEVRINDB_KEYCHAIN=file") != std::string::npos) ++hints;
  }
  EXPECT_EQ(hints, 1);
  EXPECT_FALSE(std::filesystem::exists(os_keychain::file_keychain_path(dir.path())))
      << "no silent fall-back to the file store";
}

}  // namespace
}  // namespace zevrindb::desktop::testing
