// The sidecar's key store on a session bus where no Secret Service answers:
// a clear failure, never a silent move to the file.
#include <gtest/gtest.h>

#include "support/private_session_bus.hpp"
#include "zevrindb/mcp/auth.hpp"
#include "zevrindb/testing/test_env.hpp"

namespace zevrindb::mcp {
namespace {

const bool kBus = (desktop::testing::register_session_bus_environment(/*with_keyring=*/false), true);

TEST(NoKeyringKeyStore, PairingKeysAreUnavailable) {
  zevrindb::testing::TempDir dir;
  const auto store = make_key_store(std::string("secret-service"), dir.path());
  ASSERT_TRUE(store) << store.error();
  const auto identity = PairingIdentity::load_or_generate(**store, *ClientIdentity::from_client_info("Any", "1"));
  ASSERT_FALSE(identity);
  EXPECT_EQ(identity.error().code(), "zevrindb_error");
  EXPECT_TRUE(identity.error().message().starts_with("OS keychain unavailable: ")) << identity.error().message();
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "keychain"));
}

}  // namespace
}  // namespace zevrindb::mcp
