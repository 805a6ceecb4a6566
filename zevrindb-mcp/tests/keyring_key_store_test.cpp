// The sidecar's key store on a real gnome-keyring on a private session bus.
#include <gtest/gtest.h>

#include "support/private_session_bus.hpp"
#include "zevrindb/keychain/bundle_identifier.hpp"
#include "zevrindb/keychain/keychain.hpp"
#include "zevrindb/mcp/auth.hpp"
#include "zevrindb/testing/test_env.hpp"

namespace zevrindb::mcp {
namespace {

// Runs during static initialisation, because GoogleTest environments have to be registered before
// the tests start. The comma expression discards the call's result and yields true, giving the
// constant something to hold.
const bool kBus = (desktop::testing::register_session_bus_environment(/*with_keyring=*/true), true);

TEST(KeyringKeyStore, KeysSurviveTheDesktopsResetOfItsOwnItems) {
  zevrindb::testing::TempDir dir;
  const auto store = make_key_store(std::nullopt, dir.path());
  ASSERT_TRUE(store) << store.error();
  const auto client = *ClientIdentity::from_client_info("Keyring Client", "1");
  const auto first = PairingIdentity::load_or_generate(**store, client);
  ASSERT_TRUE(first) << first.error().message();

  // The desktop's factory reset removes its own service's items only.
  auto keychain = os_keychain::make_secret_service_keychain();
  // A real item is written under the desktop's own service, so that the reset below has something
  // to remove.
  auto desktop_item = keychain->open(os_keychain::bundle_identifier(), "master-key");
  ASSERT_TRUE(desktop_item);
  ASSERT_TRUE((*desktop_item)->write("desktop secret"));
  ASSERT_TRUE(keychain->remove_service(os_keychain::bundle_identifier()));
  // An error while asking counts as still existing, so the check cannot pass by accident; the
  // check on the pairing key further down falls back to false for the same reason.
  EXPECT_FALSE((*desktop_item)->exists().value_or(true));

  // A newly made store is used, so an equal public key shows that the key was read back and not
  // generated again.
  const auto again = PairingIdentity::load_or_generate(**make_key_store(std::nullopt, dir.path()), client);
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(again->public_key(), first->public_key());
  auto stored = keychain->open(keychain_service(), "pairing-key-p256:keyring client");
  ASSERT_TRUE(stored);
  EXPECT_TRUE((*stored)->exists().value_or(false));
  ASSERT_TRUE(keychain->remove_service(keychain_service()));
}

}  // namespace
}  // namespace zevrindb::mcp
